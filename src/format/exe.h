// The program file, as the loader and the tools see it: the running
// executable's own path, where a program image ends, and the game bound after
// it (the image, a 4-byte little-endian word holding the whole file's length,
// then the game file).
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

struct exefileclose {
    void operator()(std::FILE *f) const { if (f) std::fclose(f); }
};
using exefile = std::unique_ptr<std::FILE, exefileclose>;

// The running executable's real path (not argv[0] as typed), or "" if unknown.
std::string exeprogpath();

// Where the program image ends, from the executable's own header; -1 if the
// header cannot be read.
int64_t boundimageend(std::FILE *f);
// Opens the program file positioned at its bound game, or gives none.
exefile boundgame(const std::string &progpath, long *gamestart = nullptr);
