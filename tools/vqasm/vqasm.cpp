// vqasm: assembles a game file from its text form.
//
//   vqasm SOURCE [-o GAME]
//
// Without -o the game file is SOURCE with its extension replaced by ".gam".
// Errors are reported as "SOURCE:line: message"; then no file is written and
// the exit status is 1. Warnings ("SOURCE:line: warning: message") leave the
// file written.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gwasm.h"

static int usage()
{
    std::fprintf(stderr, "usage: vqasm SOURCE [-o GAME]\n");
    return 2;
}

int main(int argc, char **argv)
{
    std::string src, out;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc)
            out = argv[++i];
        else if (argv[i][0] != '-' && src.empty())
            src = argv[i];
        else
            return usage();
    }
    if (src.empty())
        return usage();
    if (out.empty()) {
        size_t slash = src.find_last_of('/');
        size_t dot = src.find_last_of('.');
        out = (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? src.substr(0, dot) : src) +
              ".gam";
    }

    std::FILE *f = std::fopen(src.c_str(), "rb");
    if (!f) {
        std::fprintf(stderr, "vqasm: cannot open %s\n", src.c_str());
        return 1;
    }
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    bool rderr = std::ferror(f);
    std::fclose(f);
    if (rderr) {
        std::fprintf(stderr, "vqasm: cannot read %s\n", src.c_str());
        return 1;
    }

    std::vector<uint8_t> game;
    std::vector<std::string> errors, warnings;
    bool assembled = gwasmfile(text, src, &game, &errors, &warnings);
    for (const std::string &w : warnings)
        std::fprintf(stderr, "%s\n", w.c_str());
    if (!assembled) {
        for (const std::string &e : errors)
            std::fprintf(stderr, "%s\n", e.c_str());
        if (errors.size() >= GWASM_MAXERRORS)
            std::fprintf(stderr, "%s: too many errors, stopping\n", src.c_str());
        return 1;
    }

    std::FILE *o = std::fopen(out.c_str(), "wb");
    if (!o) {
        std::fprintf(stderr, "vqasm: cannot create %s\n", out.c_str());
        return 1;
    }
    bool ok = std::fwrite(game.data(), 1, game.size(), o) == game.size();
    ok = std::fclose(o) == 0 && ok;
    if (!assembled) {
        std::remove(out.c_str());
        std::fprintf(stderr, "vqasm: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
