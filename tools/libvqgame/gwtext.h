// What the assembler and the disassembler share about the text form: the
// names of fixed properties, required-object slots and header flags, and how
// strings are written.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/dt.h"

// Property names every source knows: the run-time's fixed properties (their
// PRP_ names in lower case, without the prefix) and the word classes.
std::optional<propid> gwtextfixedprop(std::string_view name);
std::string_view gwtextfixedname(propid num);     // "" when the number has no fixed name
std::vector<propid> gwtextfixednums();

// REQ slots in word order.
inline constexpr std::string_view gwtextreq[] = {"player",  "actorverb", "strobj",     "numobj", "emptyfn",
                                                 "againverb", "initfn",  "preparsefn", "perrfn", "promptfn"};

// Header flag bits by name.
struct gwtextflag {
    std::string_view name;
    uint16_t bit;
};
extern const gwtextflag gwtextflags[4];

// Game authors' first property number: the one above the fixed ones.
propid gwtextfirstprop();

// A string in the text form: 'text' or "text" holds the bytes as written,
// except that a doubled quote stands for one quote, and a backslash and the
// character after it are kept as they are (they are the output formatter's
// escapes: 'It\'s' holds the four bytes It\'s and 'It''s' the four bytes It's).
// x'48 69' writes the bytes in hexadecimal. Quote is ' or ".
std::string gwtextquote(std::string_view bytes, char quote);

// Hexadecimal bytes, two digits a byte, a space between bytes.
std::string gwtexthex(const uint8_t *p, size_t n);
