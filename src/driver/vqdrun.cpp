// Run-time set-up: creates the run-time's contexts in their fixed order, loads
// the game (its start function may run while it loads), runs the play loop
// and cleans up. Every context is made once and lives until the
// game ends; the guards release them on every path, so that an error leaves no
// swap file behind and closes the game file.
#include "driver/vqdrun.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "builtin/bif.h"
#include "cache/mcm.h"
#include "cache/mcs.h"
#include "driver/cmdscr.h"
#include "driver/ply.h"
#include "driver/vqd.h"
#include "driver/vqdsig.h"
#include "exec/tmr.h"
#include "files/fio.h"
#include "format/gam.h"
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

// askfile asks through the console's file selector first.
int vqdaskfile(void *ctx, const char *prompt, char *buf, size_t size)
{
    return cmdaskfile(static_cast<scrcx *>(ctx), prompt, buf, size);
}

void vqdsetfmt(void *ctx, const uint8_t *table, size_t size)
{
    auto *fmt = static_cast<fmtcx *>(ctx);
    fmtsetfmt(fmt, fmt->fmtcxcallctx, table, size);
}

// The interpreter's poll: the signal check, the screen brought up to date
// when it has not shown the story for a while, then the embedder's own.
struct vqdpollcx {
    concx *con;
    void (*poll)(void *ctx);
    void *pollcx;
};

void vqdpoll(void *ctx)
{
    auto *p = static_cast<vqdpollcx *>(ctx);
    vqdsigcheck(p->con);
    conpoll(p->con);
    if (p->poll)
        p->poll(p->pollcx);
}

// A file by its device and inode number.
struct vqdfileid {
    dev_t dev;
    ino_t ino;
};

void vqdaddid(std::vector<vqdfileid> *ids, const struct stat &st)
{
    ids->push_back({st.st_dev, st.st_ino});
}
void vqdaddpath(std::vector<vqdfileid> *ids, const std::string &path)
{
    struct stat st;
    if (!path.empty() && ::stat(path.c_str(), &st) == 0)
        vqdaddid(ids, st);
}
void vqdaddfile(std::vector<vqdfileid> *ids, std::FILE *f)
{
    struct stat st;
    if (f && ::fstat(::fileno(f), &st) == 0)
        vqdaddid(ids, st);
}

// Every file the run reads or keeps: the game (or the program it is bound
// to), the script, the message file, the configuration file, the swap file.
std::vector<vqdfileid> vqdreadset(vqdtopcx *top, const vqdsettings *set, std::FILE *swapfp)
{
    std::vector<vqdfileid> ids;
    vqdaddpath(&ids, set->gamename.empty() ? top->progpath : set->gamename);
    vqdaddpath(&ids, set->script);
    vqdaddfile(&ids, top->ec.errcxmsgf);
    vqdaddpath(&ids, top->cfgpath);
    vqdaddfile(&ids, swapfp);
    return ids;
}

// Opens an output file as "w" does, unless it is one the run reads; none
// when it is refused or cannot be had. Opening never blocks (a FIFO without
// a reader is refused), and nothing is emptied before it is known to be no
// input.
std::FILE *vqdcreate(const char *name, const std::vector<vqdfileid> &reading)
{
    int fd = ::open(name, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    bool ok = fd >= 0;
    struct stat st;
    if (ok)
        ok = ::fstat(fd, &st) == 0;
    for (const vqdfileid &id : reading)
        if (ok && id.dev == st.st_dev && id.ino == st.st_ino)
            ok = false;
    int fl = ok ? ::fcntl(fd, F_GETFL) : -1;
    ok = ok && fl >= 0 && ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0;
    if (ok && S_ISREG(st.st_mode))
        ok = ::ftruncate(fd, 0) == 0;
    std::FILE *f = ok ? ::fdopen(fd, "w") : nullptr;
    if (!f && fd >= 0)
        ::close(fd);
    return f;
}

// The same for the options' files: one that cannot be had is reported on a
// line of its own (error 1501) and the run goes on without it.
vqdfile vqdopenout(vqdtopcx *top, const std::string &name, const std::vector<vqdfileid> &reading)
{
    std::FILE *f = vqdcreate(name.c_str(), reading);
    if (!f)
        errreport1s(&top->ec, ERR_OUTFILE, name.c_str());
    return vqdfile(f);
}

// The transcript the player names with logging is held to the same rule:
// besides the files read from the start, neither the command record nor a
// script playing at the time may be replaced.
struct vqdlogcx {
    std::vector<vqdfileid> reading;
    scrcx *scr;
};

std::FILE *vqdopenlog(void *ctx, const char *name)
{
    auto *l = static_cast<vqdlogcx *>(ctx);
    std::vector<vqdfileid> reading = l->reading;
    vqdaddfile(&reading, l->scr->scrcxrec.get());
    vqdaddfile(&reading, l->scr->scrcxfile.get());
    return vqdcreate(name, reading);
}

} // namespace

void vqdrun(vqdtopcx *top, vqdsettings *set)
{
    errcx *ec = &top->ec;

    // The swap file, unless swapping is off or limited to nothing; deleted
    // when this function is left by any path. The default name falls back to
    // a private temporary file where the current directory is not writable.
    std::unique_ptr<mcsfile> swap;
    bool swapping = set->swapon && set->swaplimit != 0;
    if (swapping && !set->swapfp)
        swap = mcscreate(ec, set->swapname.c_str(), !set->swapnamed);
    std::FILE *swapfp = !swapping ? nullptr : swap ? swap->mcsffp : set->swapfp;
    // The name a second signal deletes, forgotten before the file goes.
    vqdsigswap(swap ? swap->mcsfname.c_str() : nullptr);
    struct swapnameg {
        ~swapnameg() { vqdsigswap(nullptr); }
    } swapname;

    // The transcript and the command record: neither may replace a file this
    // run reads.
    std::vector<vqdfileid> reading = vqdreadset(top, set, swapfp);
    // Nor may the two be one file.
    vqdfile transcript = set->transcriptname.empty() ? nullptr : vqdopenout(top, set->transcriptname, reading);
    vqdaddfile(&reading, transcript.get());
    vqdfile record = set->recordname.empty() ? nullptr : vqdopenout(top, set->recordname, reading);

    // The cache and the game's client context. The limits are compared as
    // unsigned numbers: a negative setting means no limit.
    // The cache's mapping pages cover every object number, as the parser's
    // inheritance pages do; its entry pages twice as many, for the free
    // blocks beside a game of every object number.
    fioldr ldr;
    fioguard ldrguard{&ldr};
    mcmgcxptr cache = mcmini(static_cast<uint32_t>(set->memlimit), 2 * VOC_INHPAGES,
                             static_cast<uint32_t>(set->swaplimit), swapfp, ec);
    mcmcxptr mem = mcmclient(cache.get(), VOC_INHPAGES, fiogetobj, &ldr, nullptr, nullptr);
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
    // Game code that loops is ended by a signal or by the end of its output.
    vqdpollcx poll{&top->con, set->poll, set->pollcx};
    run->runcxpoll = vqdpoll;
    run->runcxpollcx = &poll;

    // The output formatter, with the transcript of -l, and the command reader.
    auto fmt = std::make_unique<fmtcx>();
    fmtinit(fmt.get(), &top->con);
    fmt->fmtcxcall = vqdfmtcall;
    fmt->fmtcxcallctx = run.get();
    if (transcript) {
        std::snprintf(fmt->fmtcxlogname, sizeof fmt->fmtcxlogname, "%s", set->transcriptname.c_str());
        fmt->fmtcxlog.reset(transcript.release());
    }
    auto scr = std::make_unique<scrcx>();
    scrinit(scr.get(), fmt.get(), &top->con);
    scr->scrcxrec = std::move(record);
    scr->scrcxrecname = set->recordname;
    scr->scrcxerr = ec;
    if (!set->script.empty())
        scropen(scr.get(), set->script.c_str(), true);
    voc->voccxread = cmdreadfn;
    voc->voccxreadcx = scr.get();
    voc->voccxask = vqdaskfile;

    // The run-time context and the built-in table.
    run->runcxvoc = voc.get();
    run->runcxundo = undo.get();
    run->runcxout = fmt.get();
    auto bifs = std::make_unique<biftable>();
    bifinit(bifs.get(), ec);
    auto bcx = std::make_unique<bifcx>();
    bifsetup(bcx.get(), ec, run.get(), bifs.get(), &top->con);
    vqdlogcx logcx{vqdreadset(top, set, swapfp), scr.get()};
    bcx->bifcxopenout = vqdopenlog;
    bcx->bifcxopenoutcx = &logcx;
    auto sup = std::make_unique<supcontcx>();
    supsetup(sup.get(), ec, mem.get(), voc.get(), run.get());

    // The status line, redrawn by the command reader.
    statcx stat;
    statinit(&stat, fmt.get(), &top->con, &voc->voccxplayer, runtopobj, run.get());
    scr->scrcxstat = statlinehook;
    scr->scrcxstatctx = &stat;
    // The command-line editor and review mode redraw it too, while it lives.
    top->con.constatfn = statlinehook;
    top->con.constatctx = &stat;
    struct constatg {
        concx *con;
        ~constatg() { con->constatfn = nullptr; con->constatctx = nullptr; }
    } constatguard{&top->con};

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

    // The loader has run the start function unless the game's flags hold it
    // back for the play loop.
    bool startdone = !(res.flags & (GAMF_NOSTART1 | GAMF_NOSTART10));
    plyrun(run.get(), voc.get(), scr.get(), res.preinit, startdone);
    fmtendline(fmt.get());
    scrcheckout(scr.get());

    if (set->pause) {
        conprint(&top->con, "[strike a key to exit]");
        conwaitkey(&top->con);
        vqdsigcheck(&top->con);
        conprint(&top->con, "\n");
    }
}
