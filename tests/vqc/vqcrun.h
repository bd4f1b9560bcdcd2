// Helpers of the compiler's tests: reading a file whole, what a game printed
// (vq's output after its banner), and compiling a source held in memory.
// Header only, without the test framework, so that the fuzz targets can use
// it as well as the unit tests.
#pragma once
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vqc.h"

inline std::string vqtslurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// vq's output after the banner's two lines.
inline std::string vqtafterbanner(const std::string &out)
{
    size_t p = out.find('\n');
    p = p == std::string::npos ? p : out.find('\n', p + 1);
    return p == std::string::npos ? std::string() : out.substr(p + 1);
}

// What the game printed: after the banner, up to the blank line and the
// prompt vq shows when the start function has returned (the input empty).
inline std::string vqtprinted(const std::string &out)
{
    std::string s = vqtafterbanner(out);
    if (s.size() >= 3 && s.compare(s.size() - 3, 3, "\n\n>") == 0)
        s.resize(s.size() - 2);
    return s;
}

// The game file of a source compiled with the rules and source positions
// given, without warnings; false and the messages when it does not compile.
inline bool vqtcompile(const std::string &src, uint32_t rules, bool lines, std::vector<uint8_t> *game,
                       std::string *msgs)
{
    vqccx cx;
    cx.quiet = true;
    cx.nowarn = true;
    cx.opts = rules;
    cx.lines = lines;
    std::vector<vqcdecl> decls = vqcparsetext(&cx, "gen.vq", src);
    gwgame g;
    if (!cx.nerrors)
        g = vqcgen(&cx, decls);
    for (const std::string &m : cx.msgs)
        *msgs += m + "\n";
    if (cx.nerrors)
        return false;
    *game = gwwrite(g);
    return true;
}
