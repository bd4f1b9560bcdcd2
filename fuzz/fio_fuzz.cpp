// Fuzz target for the game-file loader: any bytes as a game file must end in
// a loader error or a loaded game whose objects all read back within bounds.
// The file lives in memory, so that no run leaves anything on disk.
#include <cstdint>
#include <cstdio>
#include <string>

#include "cache/mcm.h"
#include "err/err.h"
#include "files/fio.h"
#include "fuzzmem.h"
#include "interp/run.h"
#include "object/obj.h"
#include "parser/voc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static fuzzmemfile game("vq-fio-fuzz");
    if (!game.fill(data, size))
        return 0;

    errcx ec;
    fioldr ldr;
    mcmgcxptr cache = mcmini(0x100000, 128, 0, nullptr, &ec);
    mcmcxptr mem = mcmclient(cache.get(), 128, fiogetobj, &ldr, objrevert, nullptr);
    mcmsetrevert(mem.get(), objrevert, mem.get());
    voccx voc;
    runcx run;
    vocsetup(&voc, &ec, mem.get(), &run, nullptr);
    fiohooks hooks;
    hooks.run = &run;
    fioresult res;
    try {
        fiord(&ldr, &ec, mem.get(), &voc, game.path(), "", FIOL_RUNSTART, hooks, &res);
    } catch (const errframe &) {
        return 0;
    }
    // Every object the file registered must read back, or fail with an error.
    for (unsigned n = 0; n < 32768; ++n) {
        if (!mcmknown(mem.get(), static_cast<mcmon>(n)))
            continue;
        try {
            mcmlockg g(mem.get(), static_cast<mcmon>(n));
        } catch (const errframe &) {
        }
    }
    fioclose(&ldr);
    return 0;
}
