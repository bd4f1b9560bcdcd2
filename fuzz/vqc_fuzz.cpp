// Fuzz target for the compiler of the authoring language: any bytes as a
// source must end in messages or a game, never a crash, a hang or a read out
// of bounds. A source that parses is also compiled, and a game compiled
// without errors is encoded and must load in the run-time, every object
// readable (the start function is not run: game code may loop forever).
//
//   cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DVQ_FUZZ=ON -DVQ_TESTS=OFF
//   cmake --build build-fuzz --target vqc_fuzz
//   build-fuzz/vqc_fuzz -dict=fuzz/vqc.dict -max_total_time=60 CORPUS tests/vqc/golden tests/vqc/games
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

#include "cache/mcm.h"
#include "fuzzmem.h"
#include "err/err.h"
#include "files/fio.h"
#include "interp/run.h"
#include "object/obj.h"
#include "parser/voc.h"
#include "vqc.h"

namespace {

// Loads the game file's bytes as vq does; false when the loader refuses them.
bool loads(const std::vector<uint8_t> &game)
{
    static fuzzmemfile file("vq-vqc-fuzz");
    if (!file.fill(game.data(), game.size()))
        return true;
    const std::string &path = file.path();
    errcx ec;
    fioldr ldr;
    mcmgcxptr cache = mcmini(0x1000000, 128, 0, nullptr, &ec);
    mcmcxptr mem = mcmclient(cache.get(), 128, fiogetobj, &ldr, objrevert, nullptr);
    mcmsetrevert(mem.get(), objrevert, mem.get());
    voccx voc;
    runcx run;
    vocsetup(&voc, &ec, mem.get(), &run, nullptr);
    fiohooks hooks;
    hooks.run = &run;
    fioresult res;
    bool ok = true;
    try {
        fiord(&ldr, &ec, mem.get(), &voc, path, "", 0, hooks, &res);
        for (unsigned n = 0; n < 65535; ++n)
            if (mcmknown(mem.get(), static_cast<mcmon>(n)))
                mcmlockg g(mem.get(), static_cast<mcmon>(n));
    } catch (const errframe &) {
        ok = false;
    }
    fioclose(&ldr);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    vqccx cx;
    cx.quiet = true;
    std::string_view text(reinterpret_cast<const char *>(data), size);
    std::vector<vqcdecl> decls = vqcparsetext(&cx, "fuzz.vq", text);
    // Every message names a place inside the source, with its line shown.
    for (const std::string &m : cx.msgs)
        if (m.rfind("fuzz.vq:", 0) != 0 && m.rfind("vqc: ", 0) != 0)
            std::abort();
    if (cx.nerrors)
        return 0;
    gwgame g = vqcgen(&cx, decls);
    if (cx.nerrors)
        return 0;
    std::vector<uint8_t> game;
    try {
        game = gwwrite(g);
    } catch (const gwerror &) {
        // Limits of the file format the generator does not check (a body or
        // an object over 64 KB) are reported by the writer.
        return 0;
    }
    if (!loads(game))
        std::abort();
    return 0;
}
