// Bound programs: a copy of the vq program with a game bound to it, which
// plays that game when it is started without a file name. Used by vqbind
// and by vqc --bind.
#pragma once
#include <cstdint>
#include <span>
#include <string>

// The vq built beside the running tool (its own directory, then "vq").
std::string gwbindvq();

// Writes output, made executable: the program image of program (any game
// already bound to it left out), a 4-byte little-endian word holding the
// copy's total length, and the game file's bytes. Raises gwerror saying what
// failed; a partly written output is removed.
void gwbindfile(const std::string &program, std::span<const uint8_t> game, const std::string &output);
