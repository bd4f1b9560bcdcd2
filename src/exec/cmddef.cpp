// Default objects and questions for missing objects: the verb's candidates
// that pass their check silently, one of them adopted with its name in
// parentheses, or else the question "What do you want to ...?" and the
// player's answer, which either supplies the objects or is the next command.
#include "exec/cmd.h"

#include <cstring>
#include <vector>

#include "err/err.h"
#include "exec/cmdpriv.h"
#include "format/le.h"
#include "format/prp.h"
#include "interp/run.h"
#include "object/dat.h"
#include "output/fmt.h"
#include "parser/voc.h"
#include "parser/vocab.h"
#include "parser/vocmsg.h"

namespace {

// The outcome of a walk over the candidates.
struct cmdwalked {
    int passed = 0;            // 0, 1, or 2 for "two or more"
    mcmon obj = MCMON_NONE;    // the last that passed
};

// Walks the candidate list the last call left on the stack. The list stays
// on the stack, below everything the checks push, for the whole walk, and is
// popped once at its end. With a check property every object element that
// has it is checked with the output hidden, and passes when the check prints
// nothing; an object without it does not pass. Without one (useprop clear)
// every object element passes.
cmdwalked cmdwalk(cmdrs *R, bool useprop, propid p, bool withnil)
{
    voccx *ctx = R->ctx;
    runcx *rc = ctx->voccxvm;
    valslot s = runstkpop(rc);
    if (s.valslottype != DT_LIST)
        errsig(ctx->voccxerr, ERR_REQLIST);
    runstkpushraw(rc, &s);
    valslot *base = rc->runcxsp;

    // The objects are read out first: the checks may compact the heap.
    std::vector<mcmon> cand;
    {
        const uint8_t *l = runref(rc, &s);
        uint16_t rem = static_cast<uint16_t>(lerd16(l) - 2u);
        for (const uint8_t *e = l + 2; rem > 0; e = valnext(e, &rem))
            if (*e == DT_OBJECT)
                cand.push_back(lerd16(e + 1));
    }

    cmdwalked w;
    for (mcmon o : cand) {
        if (w.passed >= 2)
            break;
        if (useprop) {
            if (!cmdhas(ctx, o, p))
                continue;
            cmdhide h(rc->runcxout);
            if (withnil)
                runstkpushnil(rc);
            runstkpushobj(rc, R->actor);
            runppr(rc, o, p, withnil ? 2 : 1);
            // What the check returned is not looked at.
            while (rc->runcxsp > base)
                runstkdiscard(rc);
            if (h.end())
                continue;
        }
        ++w.passed;
        w.obj = o;
    }
    runstkpop(rc);
    return w;
}

void cmdadopt(npent *list, mcmon obj)
{
    list[0] = npent{obj, nullptr, nullptr, 0};
    npsetend(&list[1]);
}

// "(the lamp)" for a direct object, "(in the box)" for an indirect one.
void cmdsaydefault(voccx *ctx, mcmon prep, mcmon obj, bool indirect)
{
    vocmsg(ctx, VOCM_DEFOPEN);
    if (indirect) {
        cmdcall(ctx, prep, PRP_SHOWNAME, {});
        vocmsg(ctx, VOCM_DEFSPACE);
    }
    cmdcall(ctx, obj, PRP_SHOWDEFNAME, {});
    vocmsg(ctx, VOCM_DEFCLOSE);
    fmtendline(ctx->voccxvm->runcxout);
}

// The result a call left, which must be there.
uint8_t cmdresult(runcx *rc, const valslot *base)
{
    if (rc->runcxsp <= base)
        errsig(rc->runcxerr, ERR_STKUND);
    return rc->runcxsp[-1].valslottype;
}

} // namespace

cmdout cmddefdo(cmdrs *R)
{
    voccx *ctx = R->ctx;
    runcx *rc = ctx->voccxvm;
    cmdcall(ctx, R->verb, PRP_DOBJCHOICES, {R->actor, R->prep, MCMON_NONE});
    if (runstktype(rc) != DT_LIST) {
        runstkdiscard(rc);
        R->ask = ERR_ASKDO;
        return cmdout::ask;
    }

    // The default preposition is asked for above the candidates, without a
    // reset, so that the list survives until its walk.
    valslot *base = rc->runcxsp;
    runppr(rc, R->verb, PRP_PREPCHOICE, 0);
    mcmon d = MCMON_NONE;
    if (cmdresult(rc, base) == DT_OBJECT)
        d = runstkpopobj(rc);
    else
        runstkdiscard(rc);

    tplent t;
    bool found = tplfind(ctx, R->verb, d, R->tploff, &t);
    cmdwalked w = cmdwalk(R, found, t.tplchkdo, d != MCMON_NONE);
    if (w.passed != 1) {
        R->ask = ERR_ASKDO;
        return cmdout::ask;
    }
    cmdadopt(R->dobjs, w.obj);
    cmdsaydefault(ctx, MCMON_NONE, w.obj, false);
    return cmdout::retry;
}

cmdout cmddefio(cmdrs *R)
{
    voccx *ctx = R->ctx;
    runcx *rc = ctx->voccxvm;
    cmdcall(ctx, R->verb, PRP_PREPCHOICE, {});
    mcmon d = MCMON_NONE;
    if (runstktype(rc) == DT_OBJECT)
        d = runstkpopobj(rc);
    else
        runstkdiscard(rc);
    // The object value that means none is no preposition either.
    if (d == MCMON_NONE) {
        vocmsg(ctx, VOCM_NOFORM);
        return cmdout::drop;
    }
    // The default preposition stays the command's for its retries.
    R->prep = d;

    cmdcall(ctx, R->verb, PRP_IOBJCHOICES, {R->actor, R->prep});
    if (runstktype(rc) != DT_LIST) {
        runstkdiscard(rc);
        R->ask = ERR_ASKIO;
        return cmdout::ask;
    }
    tplent t;
    bool found = tplfind(ctx, R->verb, R->prep, R->tploff, &t);
    cmdwalked w = cmdwalk(R, found, t.tplchkio, false);
    if (w.passed != 1) {
        R->ask = ERR_ASKIO;
        return cmdout::ask;
    }
    cmdadopt(R->iobjs, w.obj);
    cmdsaydefault(ctx, R->prep, w.obj, true);
    return cmdout::retry;
}

cmdout cmdask(cmdrs *R)
{
    voccx *ctx = R->ctx;
    runcx *rc = ctx->voccxvm;
    bool io = R->ask == ERR_ASKIO;
    int kind = io ? 1 : 0;
    npent *list = io ? R->iobjs : R->dobjs;
    mcmon p = R->prep;

    tplent t;
    bool found = tplfind(ctx, R->verb, p, R->tploff, &t);
    if (io)
        cmdcall(ctx, R->verb, PRP_IOBJCHOICES, {R->actor, p});
    else
        cmdcall(ctx, R->verb, PRP_DOBJCHOICES, {R->actor, p, MCMON_NONE});
    if (runstktype(rc) == DT_LIST && found && !R->walked[kind]) {
        // The walk pops the list itself.
        cmdwalked w = cmdwalk(R, true, io ? t.tplchkio : t.tplchkdo, false);
        if (w.passed == 1) {
            R->walked[kind] = true;
            cmdadopt(list, w.obj);
            cmdsaydefault(ctx, p, w.obj, io);
            return cmdout::retry;
        }
    } else {
        runstkpop(rc);
    }

    vocmsg(ctx, VOCM_WHAT);
    cmdcall(ctx, R->verb, PRP_SHOWNAME, {});
    if (io) {
        vocmsg(ctx, VOCM_WHATIT);
        if (p != MCMON_NONE)
            cmdcall(ctx, p, PRP_SHOWNAME, {});
        else
            vocmsg(ctx, VOCM_WHATTO);
    }
    vocmsg(ctx, VOCM_WHATEND);
    fmtendline(rc->runcxout);

    cmdans &a = R->ans[kind];
    // No answer can come any more: the run ends as it does when the player quits.
    if (vocreadcmd(ctx, a.line, sizeof a.line, io ? VOCP_IOBJ : VOCP_DOBJ))
        errsig(ctx->voccxerr, ERR_QUIT);

    int n = voclex(ctx, a.line, a.buf, a.toks, true);
    if (n == 0) {
        if (ctx->voccxemptyfn != MCMON_NONE) {
            runreset(rc);
            runcallfunc(rc, ctx->voccxemptyfn, 0);
        }
        return cmdout::drop;
    }
    if (n < 0)
        return cmdout::drop;
    a.toks[n] = nullptr;
    if (vocwtype(ctx, a.buf, a.toks, a.types, R->cmd))
        return cmdout::drop;

    int next = 0;
    int r = vocnplist(ctx, a.toks, a.types, 0, &next, {list, VOC_NPLISTSIZE}, true, false);
    if (r < 0)
        return cmdout::drop;
    const char *after = r > 0 && next >= 0 && static_cast<size_t>(next) < VOC_MAXTOKS ? a.toks[next] : nullptr;
    if (r == 0 || (after && after[0] && std::strcmp(after, ".") != 0)) {
        // Not an answer: it is the next command, and the rest of the line
        // that held this one is dropped.
        voccopy(R->cmd, a.line);
        ctx->voccxpending = 1;
        return cmdout::drop;
    }
    return cmdout::retry;
}
