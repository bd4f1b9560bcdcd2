// Calls into game code: functions, property evaluation with inheritance,
// deferred values, and the code-position protocol around call-outs.
#include <cstring>
#include <optional>

#include "format/le.h"
#include "format/prp.h"
#include "interp/runpriv.h"
#include "object/obj.h"
#include "output/fmt.h"

void runcallfunc(runcx *ctx, mcmon fn, int argc)
{
    // A function object's data is its code, from the first byte to the end
    // of its block.
    runcode c(ctx, fn);
    uint16_t &len = ctx->runcxfnlen[fn];
    if (len == 0)
        len = mcmsize(ctx->runcxmem, fn);
    c.len = len;
    c.func = true;
    c.fixed = true;
    c.vfy = &ctx->runcxfnneed[fn];
    c.vfyargs = &ctx->runcxfnargs[fn];
    runinterp(ctx, &c, MCMON_NONE, 0, argc);
}

static void runhiersound(runcx *ctx, mcmon obj, int depth)
{
    uint8_t &bits = ctx->runcxobjok[obj];
    if (bits & RUN_HIERSOUND)
        return;
    if (depth > OBJ_MAXDEPTH)
        errsig(ctx->runcxerr, ERR_REDIR);
    mcmlockg l(ctx->runcxmem, obj);
    if (!(bits & RUN_OBJSOUND)) {
        if (!objcheck(l.ptr(), mcmsize(ctx->runcxmem, obj)))
            errsig(ctx->runcxerr, ERR_REQOBJ);
        bits |= RUN_OBJSOUND;
    }
    uint16_t n = objnsc(l.ptr());
    for (uint16_t i = 0; i < n; ++i)
        runhiersound(ctx, objsc(l.ptr(), i), depth + 1);
    bits |= RUN_HIERSOUND;
}

void runobjsound(runcx *ctx, mcmon obj)
{
    if (!(ctx->runcxobjok[obj] & RUN_HIERSOUND))
        runhiersound(ctx, obj, 0);
}

// The record of prop that the lookup from target finds, with its definer
// locked in *d (left empty when nothing defines it): the answer of
// objlookup. Along a chain of objects with one superclass each, the common
// case, every object is locked once and the definer's lock is the one kept;
// several superclasses, a redirect or a chain longer than the lookup's bound
// are left to objlookup, which also raises its errors.
static uint16_t runlookup1(runcx *ctx, mcmon target, propid prop, bool superonly, std::optional<runcode> *d)
{
    mcmcx *mem = ctx->runcxmem;
    errcx *ec = ctx->runcxerr;
    // Where objlookup takes over: from the start (a redirect, a chain too
    // long), or over the superclasses of an object with several.
    mcmon from = target;
    bool fromsuper = superonly;
    mcmon cur = target;
    bool skipown = superonly;
    for (int step = 0;; ++step) {
        if (step > OBJ_MAXDEPTH)
            break;
        d->emplace(ctx, cur);
        const uint8_t *p = (*d)->base;
        if (!skipown) {
            uint16_t off = objownlive(p, prop);
            if (off != 0) {
                if (objptype(p, off) != DT_REDIRECT)
                    return off;
                break;
            }
        }
        skipown = false;
        uint16_t nsc = objnsc(p);
        if (nsc == 0) {
            d->reset();
            return 0;
        }
        if (nsc != 1) {
            from = cur;
            fromsuper = true;
            break;
        }
        cur = objsc(p, 0);
        d->reset();
    }
    d->reset();
    mcmon def = MCMON_NONE;
    uint16_t off = objlookup(mem, ec, from, prop, &def, fromsuper);
    if (off != 0)
        d->emplace(ctx, def);
    return off;
}

// runlookup1 through the remembered lookup k: while no property table has
// changed since k was remembered, its answer stands, and only the definer is
// locked. The one change that leaves the tables as they were, an appended
// record overwritten in place, may have turned the record into a redirect,
// which the full lookup follows.
static uint16_t runlookup(runcx *ctx, runlkent &k, mcmon target, propid prop, bool superonly,
                          std::optional<runcode> *d)
{
    if (runlkstands(k, runlkkey(target, prop), superonly)) {
        if (k.def == MCMON_NONE)
            return 0;
        d->emplace(ctx, k.def);
        if (objptype((*d)->base, k.off) != DT_REDIRECT)
            return k.off;
        d->reset();
    }
    uint16_t off = runlookup1(ctx, target, prop, superonly, d);
    // The tables as they stand now, after any object the lookup loaded was
    // reverted. A redirect followed ends at another property's record: not
    // remembered.
    if (off == 0 || objpprop((*d)->base, off) == prop) {
        k.gen = runlkgen(superonly);
        k.vgen = 0;
        k.key = runlkkey(target, prop);
        k.def = off ? (*d)->obj : MCMON_NONE;
        k.off = off;
        k.need = 0;
        k.args = 0;
    }
    return off;
}

void runcallprop1(runcx *ctx, runcode *caller, const uint8_t **pc, mcmon target, propid prop,
                  bool superonly, int argc, mcmon self, runlkent *kp)
{
    errcx *ec = ctx->runcxerr;
    if (target == MCMON_NONE)
        errsig(ec, ERR_NOOBJ);
    runobjsound(ctx, target);
    runlkent &k = kp ? *kp : runlkslot(ctx, target, prop, superonly);
    // A value read before, while no value of any object has changed since:
    // the slot it made, with no object locked.
    if (runlkhasvalue(k, target, prop, superonly) && ctx->runcxsp < ctx->runcxstke) {
        *ctx->runcxsp++ = k.vslot;
        return;
    }
    bool produced = false;
    for (;;) {
        std::optional<runcode> dg;
        uint16_t off = runlookup(ctx, k, target, prop, superonly, &dg);
        if (off == 0) {
            runstkpushnil(ctx);
            return;
        }
        runcode &d = *dg;
        uint8_t type = objptype(d.base, off);
        switch (type) {
        case DT_CODE: {
            // The record lies inside its object: the loader checks every
            // object record as it enters memory.
            d.off = static_cast<uint16_t>(off + OBJP_VAL);
            d.len = objpsize(d.base, off);
            // Records the game file delivered are never changed.
            d.fixed = off < objlfree(d.base);
            // The verdict is kept with the lookup that found this record
            // (not after a redirect, which is not remembered).
            if (runlkstands(k, runlkkey(target, prop), superonly) && k.def == d.obj && k.off == off)
            {
                d.vfy = &k.need;
                d.vfyargs = &k.args;
            }
            if (caller) {
                uint16_t o = caller->save(*pc);
                runinterp(ctx, &d, self, prop, argc);
                *pc = caller->restore(o);
            } else {
                runinterp(ctx, &d, self, prop, argc);
            }
            return;
        }
        case DT_DSTRING:
            // The object stays locked while the string is printed, so the
            // text cannot move even if a format reference runs game code.
            if (ctx->runcxout)
                outlenstr(ctx->runcxout, objpval(d.base, off), objpsize(d.base, off));
            return;
        case DT_DEFERRED:
            break;
        default:
            runstkpushstored(ctx, type, objpval(d.base, off));
            // The value is remembered with the lookup that found it (if it
            // was remembered: not after a redirect).
            if (valslotwhole(type) && runlkstands(k, runlkkey(target, prop), superonly)) {
                k.vslot = ctx->runcxsp[-1];
                k.vgen = runlkvgen(superonly);
            }
            return;
        }
        // A deferred value: the callback sets the property, then the lookup
        // starts again. A second deferred record means it did not.
        // Only the contents property is ever deferred; the callback serves
        // no other, so any other is refused here rather than passed on.
        d.release();
        if (produced || !ctx->runcxdmd || prop != PRP_CONTENTS)
            errsig(ec, ERR_DEFER);
        produced = true;
        ctx->runcxdmd(ctx->runcxdmc, target, prop);
    }
}

void runcallprop(runcx *ctx, const uint8_t **callerpc, mcmon callerobj, propid callerprop, mcmon target,
                 propid prop, bool superonly, int argc, mcmon self)
{
    (void)callerprop;
    if (!callerpc || callerobj == MCMON_NONE) {
        runcallprop1(ctx, nullptr, nullptr, target, prop, superonly, argc, self);
        return;
    }
    // The caller holds its code object locked; while a method runs it is
    // unlocked, and it is locked again afterwards. On an error the caller's
    // code object is left unlocked, as the caller's own protocol expects.
    runcode view(ctx, callerobj, runcode::borrow{});
    view.len = 0;
    runcallprop1(ctx, &view, callerpc, target, prop, superonly, argc, self);
}

void runyield(void *c)
{
    auto *ctx = static_cast<runcx *>(c);
    // The stack lists the innermost body first: reversed, so that the
    // innermost caller's code is the last unlocked and the newest.
    runcode *rev = nullptr;
    for (runcode *p = ctx->runcxyield; p;) {
        runcode *n = p->below;
        p->below = rev;
        rev = p;
        p = n;
    }
    ctx->runcxyield = nullptr;
    while (rev) {
        runcode *n = rev->below;
        rev->below = nullptr;
        rev->yielded = false;
        rev->locked = false;
        mcmunlock(ctx->runcxmem, rev->obj);
        rev = n;
    }
}

uint16_t runpcsave(runcx *ctx, const uint8_t *pc, mcmon codeobj)
{
    const uint8_t *base = mcmlock(ctx->runcxmem, codeobj);
    uint16_t off = static_cast<uint16_t>(pc - base);
    mcmunlock(ctx->runcxmem, codeobj);
    mcmunlock(ctx->runcxmem, codeobj);
    return off;
}

const uint8_t *runpcrestore(runcx *ctx, uint16_t off, mcmon codeobj)
{
    return mcmlock(ctx->runcxmem, codeobj) + off;
}

const valslot *runframearg(runcx *ctx, int n)
{
    if (n < 1 || n > ctx->runcxargc)
        return nullptr;
    const valslot *s = ctx->runcxbp - (n + 1);
    if (s < ctx->runcxstk || s >= ctx->runcxsp)
        return nullptr;
    return s;
}

void runfmtcall(void *c, mcmon obj, propid prop)
{
    auto *ctx = static_cast<runcx *>(c);
    valslot *sp = ctx->runcxsp;
    runppr(ctx, obj, prop, 0);
    if (ctx->runcxsp > sp)
        ctx->runcxsp = sp;
}

void runsetout(runcx *ctx, fmtcx *out)
{
    ctx->runcxout = out;
    if (out) {
        out->fmtcxcall = &runfmtcall;
        out->fmtcxcallctx = ctx;
    }
}

mcmon runtopobj(void *c, mcmon obj, propid prop)
{
    auto *ctx = static_cast<runcx *>(c);
    // Called while game code waits inside a built-in for the player's line
    // too (yorn, input, askfile and the parser's questions, read from a
    // script): what lies on the stack belongs to that code.
    valslot *sp = ctx->runcxsp;
    runppr(ctx, obj, prop, 0);
    mcmon r = MCMON_NONE;
    if (ctx->runcxsp > sp && runstktype(ctx) == DT_OBJECT)
        r = runstkpopobj(ctx);
    ctx->runcxsp = sp;
    return r;
}
