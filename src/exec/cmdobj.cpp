// Command execution for one object: the call sequence of one command for
// one direct object, the repeat verb, the verb templates and the message for
// a verb that does not apply.
#include "exec/cmd.h"

#include "cache/mcm.h"
#include "err/err.h"
#include "parser/vocab.h"
#include "parser/vocmsg.h"
#include "exec/cmdpriv.h"
#include "exec/tmr.h"
#include "format/le.h"
#include "format/prp.h"
#include "interp/run.h"
#include "object/obj.h"
#include "output/fmt.h"
#include "parser/voc.h"

namespace {

// The calls inside cmdobj's guarded block, for the command as it stands
// after the repeat verb has been replaced.
void cmdseq(voccx *ctx, mcmon actor, mcmon verb, mcmon dobj, mcmon prep, mcmon iobj, const tplent &t)
{
    runcx *rc = ctx->voccxvm;
    fmtcx *f = rc->runcxout;

    cmdcall(ctx, actor, PRP_ACTORHOOK, {verb, dobj, prep, iobj});

    // A location that is not an object, or the object value that means
    // none, has no hook to call.
    cmdcall(ctx, actor, PRP_PLACE, {});
    mcmon loc = runstktype(rc) == DT_OBJECT ? runstkpopobj(rc) : MCMON_NONE;
    if (loc != MCMON_NONE)
        cmdcall(ctx, loc, PRP_PLACEHOOK, {actor, verb, dobj, prep, iobj});

    if (iobj != MCMON_NONE && !cmdown(ctx, iobj, t.tplactio))
        cmdcall(ctx, iobj, PRP_IOBJFALLBACK, {actor, verb, dobj, prep});
    if (dobj != MCMON_NONE && !cmdown(ctx, dobj, iobj == MCMON_NONE ? t.tplactdo : t.tplchkdo))
        cmdcall(ctx, dobj, PRP_DOBJFALLBACK, {actor, verb, iobj, prep});

    // From here on, anything a check method prints makes it fail; what the
    // hooks and fallbacks printed does not count.
    fmthide(f);
    fmtunhide(f);

    if (dobj == MCMON_NONE) {
        cmdcall(ctx, verb, PRP_ACTION, {actor});
        return;
    }
    if (!cmdhas(ctx, dobj, t.tplchkdo)) {
        cmdnohow(ctx, verb, dobj, MCMON_NONE, MCMON_NONE);
        return;
    }
    if (iobj == MCMON_NONE) {
        cmdcall(ctx, dobj, t.tplchkdo, {actor});
        if (!fmtunhide(f))
            cmdcall(ctx, dobj, t.tplactdo, {actor});
        return;
    }
    if (!cmdhas(ctx, iobj, t.tplchkio)) {
        cmdnohow(ctx, verb, MCMON_NONE, prep, iobj);
        return;
    }
    // With an indirect object the direct object's action is never called:
    // the indirect object's action does the work.
    cmdcall(ctx, dobj, t.tplchkdo, {actor, iobj});
    if (fmtunhide(f))
        return;
    cmdcall(ctx, iobj, t.tplchkio, {actor});
    if (fmtunhide(f))
        return;
    cmdcall(ctx, iobj, t.tplactio, {actor, dobj});
}

} // namespace

tplent tplget(const uint8_t *src)
{
    tplent t;
    t.tplprep = lerd16(src + TPL_PREP);
    t.tplchkio = lerd16(src + TPL_CHKIO);
    t.tplactio = lerd16(src + TPL_ACTIO);
    t.tplchkdo = lerd16(src + TPL_CHKDO);
    t.tplactdo = lerd16(src + TPL_ACTDO);
    return t;
}

void tplput(uint8_t *dst, const tplent &t)
{
    lewr16(dst + TPL_PREP, t.tplprep);
    lewr16(dst + TPL_CHKIO, t.tplchkio);
    lewr16(dst + TPL_ACTIO, t.tplactio);
    lewr16(dst + TPL_CHKDO, t.tplchkdo);
    lewr16(dst + TPL_ACTDO, t.tplactdo);
}

bool tplfind(voccx *ctx, mcmon verb, mcmon prep, uint16_t off, tplent *out)
{
    if (off == 0)
        return false;
    mcmcx *mc = ctx->voccxcache;
    mcmlockg lk(mc, verb);
    const uint8_t *obj = lk.ptr();
    // The record must lie in the block; the count byte may promise more
    // entries than the value holds, and only those it holds are read.
    uint32_t block = mcmsize(mc, verb);
    if (uint32_t(off) + OBJP_VAL > block || objptype(obj, off) != DT_TPL)
        return false;
    uint32_t size = objpsize(obj, off);
    if (size < 1 || uint32_t(off) + OBJP_VAL + size > block)
        return false;
    const uint8_t *v = objpval(obj, off);
    uint32_t n = v[0];
    if (n > (size - 1) / TPL_SIZE)
        n = (size - 1) / TPL_SIZE;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t *e = v + 1 + i * TPL_SIZE;
        if (lerd16(e + TPL_PREP) == prep) {
            *out = tplget(e);
            return true;
        }
    }
    return false;
}

int cmdobj(voccx *ctx, mcmon actor, mcmon verb, mcmon dobj, mcmon *prepvar, mcmon iobj, bool last,
           const tplent *tpl)
{
    fmtcx *f = ctx->voccxvm->runcxout;
    mcmon prep = prepvar ? *prepvar : MCMON_NONE;
    tplent t = tpl ? *tpl : tplent{};

    if (actor == MCMON_NONE)
        actor = ctx->voccxplayer;

    if (verb != MCMON_NONE && verb == ctx->voccxagainverb) {
        actor = ctx->voccxagact;
        verb = ctx->voccxagverb;
        dobj = ctx->voccxagdobj;
        iobj = ctx->voccxagiobj;
        prep = ctx->voccxagprep;
        t = tplget(ctx->voccxagtpl);
        if (verb == MCMON_NONE) {
            vocmsg(ctx, VOCM_NOREPEAT);
            fmtendline(f);
            return 0;
        }
        if ((dobj != MCMON_NONE && !vocchkobj(ctx, dobj, PRP_DOBJUSABLE, 0, actor, verb)) ||
            (iobj != MCMON_NONE && !vocchkobj(ctx, iobj, PRP_IOBJUSABLE, 0, actor, verb))) {
            vocmsg(ctx, VOCM_CANTAGAIN);
            fmtendline(f);
            return 0;
        }
    } else {
        ctx->voccxagact = actor;
        ctx->voccxagverb = verb;
        ctx->voccxagdobj = dobj;
        ctx->voccxagiobj = iobj;
        ctx->voccxagprep = prep;
        // A command without objects has no form; the saved one stays.
        if (tpl)
            tplput(ctx->voccxagtpl, *tpl);
    }

    fmtsetactor(f, actor);

    try {
        cmdseq(ctx, actor, verb, dobj, prep, iobj, t);
    } catch (const errframe &fr) {
        switch (fr.errfcode) {
        case ERR_EXIT:
            break;
        case ERR_ABORT:
        case ERR_ASKDO:
            return fr.errfcode;
        case ERR_ASKIO:
            // The instruction that raises it always carries the preposition;
            // without one the question asks for no particular preposition.
            if (prepvar)
                *prepvar = fr.errfargc > 0 ? static_cast<mcmon>(fr.errfargv[0].errargint) : MCMON_NONE;
            return ERR_ASKIO;
        default:
            errrethrow(ctx->voccxerr, fr);
        }
    }

    if (last)
        tmrturnend(ctx);
    return 0;
}

void cmdnohow(voccx *ctx, mcmon verb, mcmon dobj, mcmon prep, mcmon iobj)
{
    vocmsg(ctx, VOCM_NOHOW);
    cmdcall(ctx, verb, PRP_SHOWNAME, {});
    if (dobj != MCMON_NONE) {
        vocmsg(ctx, VOCM_NOHOWDO);
        cmdcall(ctx, dobj, PRP_SHOWDEFNAME, {});
    } else {
        vocmsg(ctx, VOCM_NOHOWANY);
        if (prep != MCMON_NONE)
            cmdcall(ctx, prep, PRP_SHOWNAME, {});
        else
            vocmsg(ctx, VOCM_NOHOWTO);
        vocmsg(ctx, VOCM_NOHOWIO);
        if (iobj != MCMON_NONE)
            cmdcall(ctx, iobj, PRP_SHOWDEFNAME, {});
    }
    vocmsg(ctx, VOCM_NOHOWEND);
}
