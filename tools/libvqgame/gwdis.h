// The disassembler: a game file's bytes to the writer's model and to the text
// form, such that assembling the text gives back the same bytes.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "gw.h"

// Read a game file into the model. Whatever has a structure that writes back
// to the same bytes is kept as that structure (records, values, tables);
// everything else is kept as raw bytes. Never fails: a file too short for a
// header is kept whole as raw bytes.
gwgame gwdecode(std::span<const uint8_t> file);

// The text form of a model, as the assembler reads it.
std::string gwprint(const gwgame &g);

// Disassemble: gwdecode, then gwprint. The text is checked by assembling it
// again; should that not give back the file (which would be a fault of the
// disassembler), the text falls back to the file's bytes in hexadecimal, and
// *exact is set to false. Never fails.
std::string gwdis(std::span<const uint8_t> file, bool *exact = nullptr);

// One line of a code listing.
struct gwdisline {
    uint32_t pos;          // offset in the code
    std::string label;     // the label placed here, or empty
    std::string text;      // the instruction or directive
};

// A listing of a body of byte code, each line as the assembler reads it.
// Every jump lands on a label or is written as its raw offset; bytes that are
// no instruction are written as bytes. The names of objects (as operands and
// inside values), properties and external functions come from the callbacks.
struct gwnames {
    std::string (*obj)(void *cx, uint16_t num);
    std::string (*valobj)(void *cx, uint16_t num);
    std::string (*prop)(void *cx, uint16_t num);
    std::string (*xfn)(void *cx, uint16_t num);
    void *cx;
};
std::vector<gwdisline> gwdiscode(std::span<const uint8_t> code, const gwnames &names);
