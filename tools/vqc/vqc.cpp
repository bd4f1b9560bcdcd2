// vqc: compiles games written in the authoring language (docs/language.md).
//
//   vqc SOURCE... [-o GAME] [-I DIR]... [-w] [-s] [--no-opt[=RULE,...]]
//   vqc SOURCE... --bind [-o PROGRAM] [-p VQ] [-I DIR]... [-w] [-s] [--no-opt[=RULE,...]]
//   vqc SOURCE... --web -o FOLDER [-I DIR]... [-w] [-s] [--no-opt[=RULE,...]]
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
//
// An include of a relative path is looked for beside the including file,
// then in each folder given with -I DIR (in order), then in the library
// folder that ships with vqc: beside the program (the build puts the
// adventure library there, as lib/), then PREFIX/share/vq for a vqc
// installed as PREFIX/bin/vqc. So 'lib/adv.vq' names the library from a
// game in any folder.
//
// --no-opt leaves the code as generated; --no-opt=RULE,... switches only
// those rules off (fold, fuse, thread, jumpret, dead, discard, lines).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include "gwbind.h"
#include "gwweb.h"
#include "vqc.h"

// What a successful run built last is left for the end of the process to
// take back (the game file, and what is left of the model once written).
// Kept through this pointer, it is still reachable for the leak checker.
struct vqckeep {
    gwgame game;
    std::vector<uint8_t> bytes;
};
static vqckeep *vqckept;

// The library folders, found from where this program is.
static std::vector<std::string> vqclibdirs(const char *argv0)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        exe = fs::absolute(argv0, ec);
    fs::path dir = exe.parent_path();
    return {dir.string(), (dir.parent_path() / "share" / "vq").string()};
}

static int usage()
{
    std::fprintf(stderr, "usage: vqc SOURCE... [-o GAME] [-I DIR]... [-w] [-s] [--no-opt[=RULE,...]]\n"
                         "       vqc SOURCE... --bind [-o PROGRAM] [-p VQ] [-I DIR]... [-w] [-s] [--no-opt[=RULE,...]]\n"
                         "       vqc SOURCE... --web -o FOLDER [-I DIR]... [-w] [-s] [--no-opt[=RULE,...]]\n");
    return 2;
}

// A large game's compile touches tens of megabytes once each, and most of
// its system time went to a page fault for every 4 KB. The heap is set up
// at the start: large buffers come from it too and nothing is given back,
// and it is grown at once by 80 MB of address space (pages still come only
// as they are touched), which is marked for the kernel's transparent huge
// pages where the system gives them on request, so that a fault there
// brings 2 MB. Where it does not, this changes nothing but the step.
static void vqcheap()
{
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_TOP_PAD, 64 << 20);
#ifdef MADV_HUGEPAGE
    void *first = std::malloc(16 << 20);
    void *top = sbrk(0);
    constexpr uintptr_t HUGE = uintptr_t{2} << 20;
    uintptr_t lo = (reinterpret_cast<uintptr_t>(first) + HUGE - 1) & ~(HUGE - 1);
    uintptr_t hi = reinterpret_cast<uintptr_t>(top) & ~(HUGE - 1);
    if (first && top != reinterpret_cast<void *>(-1) && hi > lo)
        madvise(reinterpret_cast<void *>(lo), hi - lo, MADV_HUGEPAGE);
    std::free(first);
#endif
}

int main(int argc, char **argv)
{
    vqcheap();
    std::vector<std::string> srcs;
    std::string out, program;
    bool bind = false, web = false;
    vqccx cx;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc)
            out = argv[++i];
        else if (std::strcmp(argv[i], "-p") == 0 && i + 1 < argc)
            program = argv[++i];
        else if (std::strcmp(argv[i], "-I") == 0 && i + 1 < argc)
            cx.incdirs.push_back(argv[++i]);
        else if (std::strncmp(argv[i], "-I", 2) == 0 && argv[i][2])
            cx.incdirs.push_back(argv[i] + 2);
        else if (std::strcmp(argv[i], "--bind") == 0)
            bind = true;
        else if (std::strcmp(argv[i], "--web") == 0)
            web = true;
        else if (std::strcmp(argv[i], "-w") == 0)
            cx.nowarn = true;
        else if (std::strcmp(argv[i], "-s") == 0)
            cx.lines = false;
        else if (std::strcmp(argv[i], "--no-opt") == 0)
            cx.opts = 0;
        else if (std::strncmp(argv[i], "--no-opt=", 9) == 0) {
            std::string_view list = argv[i] + 9;
            while (!list.empty()) {
                size_t comma = list.find(',');
                std::string_view name = list.substr(0, comma);
                const vqcoptrule *r = vqcoptfind(name);
                if (!r) {
                    std::string names;
                    for (const vqcoptrule &k : vqcoptrules)
                        names += (names.empty() ? "" : ", ") + std::string(k.name);
                    std::fprintf(stderr, "vqc: unknown rule '%.*s' (%s)\n", static_cast<int>(name.size()), name.data(),
                                 names.c_str());
                    return 2;
                }
                cx.opts &= ~r->bit;
                list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
            }
        }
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

    cx.libdirs = vqclibdirs(argv[0]);
    std::vector<vqcdecl> decls = vqcparse(&cx, srcs);
    if (cx.nerrors)
        return 1;
    gwgame g = vqcgenfree(&cx, &decls);
    if (cx.nerrors)
        return 1;
    // Nothing reads the declarations or the sources once the game's model is
    // made (the generator has let go of most of what the declarations held),
    // and the model's items go as the file is written: the file is never
    // held beside all of them.
    std::vector<vqcdecl>().swap(decls);
    for (vqcfile &f : cx.files)
        std::string().swap(f.text);
    std::vector<uint8_t> game;
    try {
        game = gwwritefree(&g);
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
        vqckept = new vqckeep{std::move(g), std::move(game)};
        return 0;
    }
    if (bind) {
        try {
            gwbindfile(program.empty() ? gwbindvq() : program, game, out);
        } catch (const gwerror &e) {
            std::fprintf(stderr, "vqc: %s\n", e.what());
            return 1;
        }
        vqckept = new vqckeep{std::move(g), std::move(game)};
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
    vqckept = new vqckeep{std::move(g), std::move(game)};
    return 0;
}
