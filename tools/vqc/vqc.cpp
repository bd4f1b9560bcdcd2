// vqc: compiles games written in the authoring language (docs/language.md).
//
//   vqc SOURCE... [-o GAME] [-w] [-s]
//   vqc SOURCE... --bind [-o PROGRAM] [-p VQ] [-w] [-s]
//   vqc SOURCE... --web -o FOLDER [-w] [-s]
//
// Without -o the game file is the first SOURCE with its extension replaced by
// ".gam". Errors are reported as "file:line:column: message" with the line
// and a caret; then no file is written and the exit status is 1. -w turns the
// warnings off; -s leaves the source positions out of the game (errors at
// run time then name no file and line). --bind writes, instead of a game
// file, a copy of the vq program (VQ, by default the vq beside vqc) with the
// game bound to it, which plays the game when started without a file name;
// without -o it is named after the first SOURCE without its extension.
// --web writes a folder that plays the game in a web browser (see gwweb.h).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gwbind.h"
#include "gwweb.h"
#include "vqc.h"

// What a successful run built is left for the end of the process to take
// back: freeing the syntax tree and the model, millions of small blocks one
// by one, took a quarter of the time of a large compile. Kept through this
// pointer, it is still reachable for the leak checker.
struct vqckeep {
    std::vector<vqcdecl> decls;
    gwgame game;
    std::vector<uint8_t> bytes;
};
static vqckeep *vqckept;

static int usage()
{
    std::fprintf(stderr, "usage: vqc SOURCE... [-o GAME] [-w] [-s]\n"
                         "       vqc SOURCE... --bind [-o PROGRAM] [-p VQ] [-w] [-s]\n"
                         "       vqc SOURCE... --web -o FOLDER [-w] [-s]\n");
    return 2;
}

int main(int argc, char **argv)
{
    std::vector<std::string> srcs;
    std::string out, program;
    bool bind = false, web = false;
    vqccx cx;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc)
            out = argv[++i];
        else if (std::strcmp(argv[i], "-p") == 0 && i + 1 < argc)
            program = argv[++i];
        else if (std::strcmp(argv[i], "--bind") == 0)
            bind = true;
        else if (std::strcmp(argv[i], "--web") == 0)
            web = true;
        else if (std::strcmp(argv[i], "-w") == 0)
            cx.nowarn = true;
        else if (std::strcmp(argv[i], "-s") == 0)
            cx.lines = false;
        else if (argv[i][0] != '-')
            srcs.push_back(argv[i]);
        else
            return usage();
    }
    if (srcs.empty() || (!program.empty() && !bind) || (web && (bind || out.empty())))
        return usage();
    if (out.empty()) {
        const std::string &src = srcs[0];
        size_t slash = src.find_last_of('/');
        size_t dot = src.find_last_of('.');
        out = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? src.substr(0, dot) : src;
        if (!bind)
            out += ".gam";
        else if (out == src) {
            std::fprintf(stderr, "vqc: %s has no extension: name the program with -o\n", src.c_str());
            return 1;
        }
    }

    std::vector<vqcdecl> decls = vqcparse(&cx, srcs);
    if (cx.nerrors)
        return 1;
    gwgame g = vqcgen(&cx, decls);
    if (cx.nerrors)
        return 1;
    std::vector<uint8_t> game;
    try {
        game = gwwrite(g);
        // The stamp says which compile this is, so saved games stay with it.
        gwstampfile(&game);
    } catch (gwerror &e) {
        std::fprintf(stderr, "vqc: cannot write the game: %s\n", e.what());
        return 1;
    }

    if (web) {
        try {
            gwwebpublish(gwwebcore(), game, gwwebstem(srcs[0]), out);
        } catch (const gwerror &e) {
            std::fprintf(stderr, "vqc: %s\n", e.what());
            return 1;
        }
        vqckept = new vqckeep{std::move(decls), std::move(g), std::move(game)};
        return 0;
    }
    if (bind) {
        try {
            gwbindfile(program.empty() ? gwbindvq() : program, game, out);
        } catch (const gwerror &e) {
            std::fprintf(stderr, "vqc: %s\n", e.what());
            return 1;
        }
        vqckept = new vqckeep{std::move(decls), std::move(g), std::move(game)};
        return 0;
    }
    std::FILE *o = std::fopen(out.c_str(), "wb");
    if (!o) {
        std::fprintf(stderr, "vqc: cannot create %s\n", out.c_str());
        return 1;
    }
    bool ok = std::fwrite(game.data(), 1, game.size(), o) == game.size();
    ok = std::fclose(o) == 0 && ok;
    if (!ok) {
        std::remove(out.c_str());
        std::fprintf(stderr, "vqc: cannot write %s\n", out.c_str());
        return 1;
    }
    vqckept = new vqckeep{std::move(decls), std::move(g), std::move(game)};
    return 0;
}
