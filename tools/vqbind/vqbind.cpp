// vqbind: makes a copy of the vq program with a game bound to it, so that the
// copy plays that game when it is started without a file name.
//
//   vqbind GAME -o OUTPUT [-p PROGRAM]
//
// The copy is the program image (any game already bound to PROGRAM is left
// out), a 4-byte little-endian word holding the copy's total length, and the
// game file.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "format/exe.h"
#include "gw.h"
#include "gwbind.h"

static int usage()
{
    std::fprintf(stderr, "usage: vqbind GAME -o OUTPUT [-p PROGRAM]\n");
    return 2;
}

int main(int argc, char **argv)
{
    std::string game, output, program;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc)
            output = argv[++i];
        else if (std::strcmp(argv[i], "-p") == 0 && i + 1 < argc)
            program = argv[++i];
        else if (argv[i][0] != '-' && game.empty())
            game = argv[i];
        else
            return usage();
    }
    if (game.empty() || output.empty())
        return usage();
    if (program.empty())
        program = gwbindvq();

    std::vector<uint8_t> data;
    {
        exefile gf(std::fopen(game.c_str(), "rb"));
        uint8_t buf[65536];
        size_t n;
        while (gf && (n = std::fread(buf, 1, sizeof buf, gf.get())) > 0)
            data.insert(data.end(), buf, buf + n);
        if (!gf || std::ferror(gf.get())) {
            std::fprintf(stderr, "vqbind: cannot read game %s\n", game.c_str());
            return 1;
        }
    }
    try {
        gwbindfile(program, data, output);
    } catch (const gwerror &e) {
        std::fprintf(stderr, "vqbind: %s\n", e.what());
        return 1;
    }
    return 0;
}
