// Run-time set-up: creates the run-time's contexts in their fixed order, loads
// the game, runs the play loop and cleans up. Every context is made once and
// lives until the game ends; the guards release them on every path, so that an
// error leaves no swap file behind and closes the game file.
#include "driver/vqdrun.h"

#include "builtin/bif.h"
#include "cache/mcm.h"
#include "cache/mcs.h"
#include "driver/cmdscr.h"
#include "driver/vqd.h"
#include "exec/tmr.h"
#include "files/fio.h"
#include "interp/run.h"
#include "object/obj.h"
#include "object/undo.h"
#include "output/fmt.h"
#include "output/stat.h"
#include "parser/voc.h"

namespace {

// Closes the game file however the set-up is left.
struct fioguard {
    fioldr *ldr;
    ~fioguard() { fioclose(ldr); }
};

// A format reference calls the format actor's property from inside running
// game code, so the stack is left as it is.
void vqdfmtcall(void *ctx, mcmon obj, propid prop)
{
    runppr(static_cast<runcx *>(ctx), obj, prop, 0);
}

// The start function is a top-level call: it starts from an empty stack and heap.
void vqdrunstart(void *ctx, mcmon fn)
{
    auto *run = static_cast<runcx *>(ctx);
    runreset(run);
    runcallfunc(run, fn, 0);
}

// The parser reads the player's lines through the command reader.
int vqdreadline(void *ctx, const char *prompt, char *buf, size_t size)
{
    return cmdgetline(static_cast<scrcx *>(ctx), prompt, buf, size);
}

void vqdsetfmt(void *ctx, const uint8_t *table, size_t size)
{
    auto *fmt = static_cast<fmtcx *>(ctx);
    fmtsetfmt(fmt, fmt->fmtcxcallctx, table, size);
}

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

    // The undo log (none when its size is 0), whose client records are the
    // timer tables' slot changes, restored through the parser context.
    auto voc = std::make_unique<voccx>();
    objucxptr undo;
    if (set->undosize != 0)
        undo = objuini(mem.get(), ec, set->undosize, tmrrestore, tmrrecsize, voc.get());

    // The parser context with its timer tables, then the value stack and heap.
    auto run = std::make_unique<runcx>();
    vocsetup(voc.get(), ec, mem.get(), run.get(), undo.get());
    auto timers = std::make_unique<tmrcx>();
    tmrsetup(voc.get(), timers.get(), 50, 50, 100);
    runinit(run.get(), ec, mem.get(), set->stacksize, set->heapsize);

    // The output formatter, with the transcript of -l, and the command reader.
    auto fmt = std::make_unique<fmtcx>();
    fmtinit(fmt.get(), &top->con);
    fmt->fmtcxcall = vqdfmtcall;
    fmt->fmtcxcallctx = run.get();
    if (!set->transcriptname.empty())
        fmtlogopen(fmt.get(), set->transcriptname.c_str()); // not written when it cannot be made
    auto scr = std::make_unique<scrcx>();
    scrinit(scr.get(), fmt.get(), &top->con);
    scr->scrcxrec = std::move(set->record);
    if (!set->script.empty())
        scropen(scr.get(), set->script.c_str(), true);
    voc->voccxread = vqdreadline;
    voc->voccxreadcx = scr.get();

    // The run-time context and the built-in table.
    run->runcxvoc = voc.get();
    run->runcxundo = undo.get();
    run->runcxout = fmt.get();
    auto bifs = std::make_unique<biftable>();
    bifinit(bifs.get(), ec);
    auto bcx = std::make_unique<bifcx>();
    bifsetup(bcx.get(), ec, run.get(), bifs.get(), &top->con);
    auto sup = std::make_unique<supcontcx>();
    supsetup(sup.get(), ec, mem.get(), voc.get(), run.get());

    // The status line, redrawn by the command reader.
    statcx stat;
    statinit(&stat, voc.get(), run.get(), fmt.get(), &top->con);
    scr->scrcxstat = statlinehook;
    scr->scrcxstatctx = &stat;

    // Load the game, by name or bound to the program; the start function may
    // run while it loads.
    fiohooks hooks;
    hooks.run = run.get();
    hooks.runstart = vqdrunstart;
    hooks.runstartcx = run.get();
    hooks.setfmt = vqdsetfmt;
    hooks.setfmtcx = fmt.get();
    fioresult res;
    int options = FIOL_RUNSTART | (set->preload ? FIOL_PRELOAD : 0);
    try {
        fiord(&ldr, ec, mem.get(), voc.get(), set->gamename, top->progpath, options, hooks, &res);
    } catch (const errframe &fr) {
        // What the start function printed comes before the error line.
        fmtendline(fmt.get());
        errrethrow(ec, fr);
    }
    fmtendline(fmt.get());

    if (set->pause) {
        conprint(&top->con, "[strike a key to exit]");
        conwaitkey(&top->con);
        conprint(&top->con, "\n");
    }
}
