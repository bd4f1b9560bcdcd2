// The assembler: the text form of a game file (docs/gametext.md) to the
// writer's model and to the file's bytes.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gw.h"

// Assemble source text. filename is used in the messages only. On success the
// model is stored in *out and the result is true; otherwise every error is
// appended to *errors as "filename:line: message" and the result is false.
// What the run-time would refuse but may be meant (a return before any enter,
// a file whose last section is not $EOF) is reported in *warnings, when
// given, as "filename:line: warning: message", and assembled all the same.
bool gwasm(std::string_view text, std::string_view filename, gwgame *out, std::vector<std::string> *errors,
           std::vector<std::string> *warnings = nullptr);

// The same, down to the game file's bytes.
bool gwasmfile(std::string_view text, std::string_view filename, std::vector<uint8_t> *out,
               std::vector<std::string> *errors, std::vector<std::string> *warnings = nullptr);

// Most errors reported for one source; the assembler stops after them.
inline constexpr size_t GWASM_MAXERRORS = 50;
