// Command dispatch: from the verb's words and the unresolved object lists to
// the verb object, the undo step, the game's consent, the verb's form, the
// resolved objects and the pronouns, then one run of the command per direct
// object. A missing object sends the command to the default objects and the
// questions (cmddef.cpp), after which it is attempted again.
#include "exec/cmd.h"

#include <cstring>

#include "err/err.h"
#include "exec/cmdpriv.h"
#include "format/prp.h"
#include "interp/run.h"
#include "object/obj.h"
#include "object/undo.h"
#include "output/fmt.h"
#include "parser/voc.h"
#include "parser/vocab.h"
#include "parser/vocmsg.h"

namespace {

std::span<npent> cmdlist(npent *l)
{
    return {l, VOC_NPLISTSIZE};
}

cmdout cmdlooped(cmdrs *R, int r)
{
    if (r == ERR_ASKDO || r == ERR_ASKIO) {
        R->ask = r;
        return cmdout::ask;
    }
    // 0, or the command abandoned (1014): the parser goes on.
    return cmdout::done;
}

// One attempt at the command, from the lists as they now stand.
cmdout cmdattempt(cmdrs *R)
{
    voccx *ctx = R->ctx;
    bool nodo = npisend(R->dobjs[0]);
    bool noio = npisend(R->iobjs[0]);

    if (nodo && noio) {
        if (R->hasaction || R->verb == ctx->voccxagainverb)
            return cmdlooped(R, cmdloop(ctx, R->actor, R->verb, nullptr, &R->prep, MCMON_NONE, R->all, nullptr));
        return cmddefdo(R);
    }

    npent dres[VOC_NPLISTSIZE];
    tplent t;
    if (noio) {
        if (!tplfind(ctx, R->verb, MCMON_NONE, R->tploff, &t))
            return cmddefio(R);
        if (vocresolve(ctx, dres, cmdlist(R->dobjs), PRP_DOBJCHOICES, PRP_DOBJUSABLE, t.tplchkdo, MCMON_NONE,
                       R->actor, R->verb, R->prep, R->cmd))
            return cmdout::drop;
        cmdpronouns(ctx, dres);
        return cmdlooped(R, cmdloop(ctx, R->actor, R->verb, dres, &R->prep, MCMON_NONE, R->all, &t));
    }

    if (!tplfind(ctx, R->verb, R->prep, R->tploff, &t)) {
        vocmsg(ctx, VOCM_NOFORM);
        return cmdout::drop;
    }
    npent ires[VOC_NPLISTSIZE];
    if (vocresolve(ctx, ires, cmdlist(R->iobjs), PRP_IOBJCHOICES, PRP_IOBJUSABLE, t.tplchkio, MCMON_NONE, R->actor,
                   R->verb, R->prep, R->cmd))
        return cmdout::drop;
    // Refused before any direct object is resolved: resolving them could ask
    // the player a question about a command that cannot run.
    if (voccount(ires) > 1) {
        vocmsg(ctx, VOCM_MANYIO);
        return cmdout::drop;
    }
    mcmon iobj = ires[0].npobj;
    if (vocresolve(ctx, dres, cmdlist(R->dobjs), PRP_DOBJCHOICES, PRP_DOBJUSABLE, t.tplchkdo, iobj, R->actor,
                   R->verb, R->prep, R->cmd))
        return cmdout::drop;
    cmdpronouns(ctx, dres);
    return cmdlooped(R, cmdloop(ctx, R->actor, R->verb, dres, &R->prep, iobj, R->all, &t));
}

// The attempt inside its guarded block: a request for an object raised by
// anything it calls becomes the kind of object to ask for; every other
// error passes on.
cmdout cmdguarded(cmdrs *R)
{
    R->ask = 0;
    try {
        return cmdattempt(R);
    } catch (const errframe &fr) {
        switch (fr.errfcode) {
        case ERR_ASKDO:
            R->ask = ERR_ASKDO;
            return cmdout::ask;
        case ERR_ASKIO:
            R->ask = ERR_ASKIO;
            R->prep = fr.errfargc > 0 ? static_cast<mcmon>(fr.errfargv[0].errargint) : MCMON_NONE;
            return cmdout::ask;
        default:
            errrethrow(R->ctx->voccxerr, fr);
        }
    }
}

} // namespace

int cmdloop(voccx *ctx, mcmon actor, mcmon verb, const npent *dobjs, mcmon *prep, mcmon iobj, bool all,
            const tplent *tpl)
{
    fmtcx *f = ctx->voccxvm->runcxout;
    int n = dobjs ? voccount(std::span<const npent>(dobjs, VOC_NPLISTSIZE)) : 1;
    if (n < 1)
        n = 1;
    for (int i = 0; i < n; ++i) {
        mcmon dobj = dobjs ? dobjs[i].npobj : MCMON_NONE;
        if ((all || n > 1) && dobj != MCMON_NONE) {
            cmdcall(ctx, dobj, PRP_SHOWNAME, {});
            vocmsg(ctx, VOCM_OBJCOLON);
        }
        int r = cmdobj(ctx, actor, verb, dobj, prep, iobj, i + 1 == n, tpl);
        if (r != 0)
            return r;
        fmtendline(f);
    }
    return 0;
}

void cmdpronouns(voccx *ctx, const npent *dobjs)
{
    int n = voccount(std::span<const npent>(dobjs, VOC_NPLISTSIZE));
    if (n == 1) {
        mcmon o = dobjs[0].npobj;
        ctx->voccxpit = o;
        ctx->voccxpthcnt = 0;
        runcx *rc = ctx->voccxvm;
        cmdcall(ctx, o, PRP_MASCULINE, {});
        if (runstkpop(rc).valslottype == DT_TRUE)
            ctx->voccxphim = o;
        cmdcall(ctx, o, PRP_FEMININE, {});
        if (runstkpop(rc).valslottype == DT_TRUE)
            ctx->voccxpher = o;
    } else if (n > 1) {
        int k = n < VOC_MAXTHEM ? n : VOC_MAXTHEM;
        for (int i = 0; i < k; ++i)
            ctx->voccxpthem[i] = dobjs[i].npobj;
        ctx->voccxpthcnt = static_cast<uint16_t>(k);
        ctx->voccxpit = MCMON_NONE;
    }
}

int cmdrun(voccx *ctx, mcmon actor, mcmon prep, const char *verb1, const char *verb2, npent *dobjs, npent *iobjs,
           char **, std::span<char> cmd)
{
    auto w1 = reinterpret_cast<const uint8_t *>(verb1);
    auto w2 = reinterpret_cast<const uint8_t *>(verb2);
    vocwrec *vr = vocfindw(ctx, w1, std::strlen(verb1), w2, verb2 ? std::strlen(verb2) : 0, VOCC_VERB);
    if (!vr) {
        vocmsg(ctx, VOCM_NOSENSE);
        return 1;
    }

    // The state lives beside the answer buffers, which the lists may point
    // into until the command is done.
    cmdrs R;
    R.ctx = ctx;
    R.verb = vr->wrobj;
    R.actor = actor == MCMON_NONE ? ctx->voccxplayer : actor;
    R.prep = prep;
    R.dobjs = dobjs;
    R.iobjs = iobjs;
    R.cmd = cmd;

    // Every command begins an undo step, even one the game then refuses.
    if (ctx->voccxulog)
        undosavept(ctx->voccxulog);

    // The player's actor, not the command's, consents to the verb.
    cmdcall(ctx, ctx->voccxplayer, PRP_VERBALLOWED, {R.verb});
    if (!runstkpoplog(ctx->voccxvm))
        return 0;

    R.tploff = objownprop(ctx->voccxcache, R.verb, PRP_VERBFORMS);
    R.hasaction = cmdown(ctx, R.verb, PRP_ACTION);
    if (R.tploff == 0 && !R.hasaction && R.verb != ctx->voccxagainverb) {
        vocmsg(ctx, VOCM_NOACTION);
        return 1;
    }

    for (int i = 0; i < VOC_MAXNP && !npisend(dobjs[i]); ++i)
        if (dobjs[i].npflags == NPF_ALL)
            R.all = true;

    for (;;) {
        cmdout o = cmdguarded(&R);
        if (o == cmdout::ask)
            o = cmdask(&R);
        switch (o) {
        case cmdout::retry:
            continue;
        case cmdout::done:
            return 0;
        default:
            return 1;
        }
    }
}
