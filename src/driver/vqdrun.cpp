// Run-time set-up: creates the run-time's contexts in their fixed order, loads
// the game, runs the play loop and cleans up. Every context is made once and
// lives until the game ends; the guards release them on every path, so that an
// error leaves no swap file behind and closes the game file.
#include "driver/vqdrun.h"

#include "cache/mcm.h"
#include "cache/mcs.h"
#include "driver/vqd.h"
#include "files/fio.h"
#include "interp/run.h"
#include "object/obj.h"
#include "object/undo.h"
#include "parser/voc.h"

namespace {

// Closes the game file however the set-up is left.
struct fioguard {
    fioldr *ldr;
    ~fioguard() { fioclose(ldr); }
};

} // namespace

void vqdrun(vqdtopcx *top, vqdsettings *set)
{
    errcx *ec = &top->ec;

    // The swap file, unless swapping is off or limited to nothing; deleted
    // when this function is left by any path.
    std::unique_ptr<mcsfile> swap;
    if (set->swapon && set->swaplimit != 0)
        swap = mcscreate(ec, set->swapname.c_str());

    // The cache and the game's client context. The limits are compared as
    // unsigned numbers: a negative setting means no limit.
    fioldr ldr;
    fioguard ldrguard{&ldr};
    mcmgcxptr cache = mcmini(static_cast<uint32_t>(set->memlimit), 128, static_cast<uint32_t>(set->swaplimit),
                             swap ? swap->mcsffp : nullptr, ec);
    mcmcxptr mem = mcmclient(cache.get(), 128, fiogetobj, &ldr, nullptr, nullptr);
    // Reverting an object reads the client context itself.
    mcmsetrevert(mem.get(), objrevert, mem.get());

    // The undo log (none when its size is 0); the timer tables add their
    // own records to it once they exist.
    objucxptr undo = undocreate(mem.get(), ec, set->undosize);

    // The parser context, then the value stack and heap.
    auto voc = std::make_unique<voccx>();
    auto run = std::make_unique<runcx>();
    vocsetup(voc.get(), ec, mem.get(), run.get(), undo.get());
    runinit(run.get(), ec, mem.get(), set->stacksize, set->heapsize);
    run->runcxvoc = voc.get();
    run->runcxundo = undo.get();

    // Load the game, by name or bound to the program.
    fiohooks hooks;
    hooks.run = run.get();
    fioresult res;
    int options = FIOL_RUNSTART | (set->preload ? FIOL_PRELOAD : 0);
    fiord(&ldr, ec, mem.get(), voc.get(), set->gamename, top->progpath, options, hooks, &res);

    if (set->pause) {
        conprint(&top->con, "[strike a key to exit]");
        conwaitkey(&top->con);
        conprint(&top->con, "\n");
    }
}
