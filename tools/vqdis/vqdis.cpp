// vqdis: writes a game file's text form to standard output.
//
//   vqdis GAME          a game file
//   vqdis -b PROGRAM    the game bound to a program
//
// Assembling the output with vqasm gives back the game file byte for byte.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "format/exe.h"
#include "gwdis.h"

static int usage()
{
    std::fprintf(stderr, "usage: vqdis GAME | vqdis -b PROGRAM\n");
    return 2;
}

int main(int argc, char **argv)
{
    std::string name;
    bool bound = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-b") == 0)
            bound = true;
        else if (argv[i][0] != '-' && name.empty())
            name = argv[i];
        else
            return usage();
    }
    if (name.empty())
        return usage();

    long start = 0;
    exefile f;
    if (bound) {
        f = boundgame(name, &start);
        if (!f) {
            std::fprintf(stderr, "vqdis: no game is bound to %s\n", name.c_str());
            return 1;
        }
    } else {
        f.reset(std::fopen(name.c_str(), "rb"));
        if (!f) {
            std::fprintf(stderr, "vqdis: cannot open %s\n", name.c_str());
            return 1;
        }
    }
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0)
        data.insert(data.end(), buf, buf + n);
    if (std::ferror(f.get())) {
        std::fprintf(stderr, "vqdis: cannot read %s\n", name.c_str());
        return 1;
    }
    bool exact = true;
    std::string text = gwdis(data, &exact);
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (!exact)
        std::fprintf(stderr, "vqdis: %s could not be written in structured form; its bytes are listed instead\n",
                     name.c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
}
