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
#include <sys/stat.h>
#include <vector>

#include "format/exe.h"
#include "format/le.h"

static int usage()
{
    std::fprintf(stderr, "usage: vqbind GAME -o OUTPUT [-p PROGRAM]\n");
    return 2;
}

static bool readall(const std::string &name, std::vector<uint8_t> *out)
{
    exefile f(std::fopen(name.c_str(), "rb"));
    if (!f)
        return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0)
        out->insert(out->end(), buf, buf + n);
    return !std::ferror(f.get());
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
    if (program.empty()) {
        // The vq built beside this tool.
        std::string self = exeprogpath();
        size_t cut = self.find_last_of('/');
        program = (cut == std::string::npos ? std::string() : self.substr(0, cut + 1)) + "vq";
    }

    exefile pf(std::fopen(program.c_str(), "rb"));
    if (!pf) {
        std::fprintf(stderr, "vqbind: cannot open program %s\n", program.c_str());
        return 1;
    }
    int64_t end = boundimageend(pf.get());
    pf.reset();
    std::vector<uint8_t> prog, data;
    if (end < 0 || !readall(program, &prog) || static_cast<uint64_t>(end) > prog.size()) {
        std::fprintf(stderr, "vqbind: %s is not a program image\n", program.c_str());
        return 1;
    }
    if (!readall(game, &data)) {
        std::fprintf(stderr, "vqbind: cannot read game %s\n", game.c_str());
        return 1;
    }
    uint64_t total = static_cast<uint64_t>(end) + 4 + data.size();
    if (total > UINT32_MAX) {
        std::fprintf(stderr, "vqbind: the bound program would exceed 4 GB\n");
        return 1;
    }
    uint8_t lw[4];
    lewr32(lw, static_cast<uint32_t>(total));

    exefile of(std::fopen(output.c_str(), "wb"));
    if (!of) {
        std::fprintf(stderr, "vqbind: cannot create %s\n", output.c_str());
        return 1;
    }
    bool ok = std::fwrite(prog.data(), 1, static_cast<size_t>(end), of.get()) == static_cast<size_t>(end) &&
              std::fwrite(lw, 1, 4, of.get()) == 4 &&
              (data.empty() || std::fwrite(data.data(), 1, data.size(), of.get()) == data.size());
    ok = std::fclose(of.release()) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "vqbind: writing %s failed\n", output.c_str());
        std::remove(output.c_str());
        return 1;
    }
    chmod(output.c_str(), 0755);
    return 0;
}
