// Calls into game code: functions, property evaluation with inheritance,
// deferred values, and the code-position protocol around call-outs.
#include <cstring>

#include "format/le.h"
#include "format/prp.h"
#include "interp/runpriv.h"
#include "object/obj.h"
#include "output/fmt.h"

void runcallfunc(runcx *ctx, mcmon fn, int argc)
{
    // A function object's data is its code, from the first byte to the end
    // of its block.
    runcode c(ctx->runcxmem, ctx->runcxerr, fn);
    c.len = mcmsize(ctx->runcxmem, fn);
    c.func = true;
    runinterp(ctx, &c, MCMON_NONE, 0, argc);
}

void runcallprop1(runcx *ctx, runcode *caller, const uint8_t **pc, mcmon target, propid prop,
                  bool superonly, int argc, mcmon self)
{
    mcmcx *mem = ctx->runcxmem;
    errcx *ec = ctx->runcxerr;
    if (target == MCMON_NONE)
        errsig(ec, RUN_ERRNOOBJ);
    bool produced = false;
    for (;;) {
        mcmon def = MCMON_NONE;
        uint16_t off = objlookup(mem, ec, target, prop, &def, superonly);
        if (off == 0) {
            runstkpushnil(ctx);
            return;
        }
        runcode d(mem, ec, def);
        uint8_t type = objptype(d.base, off);
        switch (type) {
        case DT_CODE: {
            d.off = static_cast<uint16_t>(off + OBJP_VAL);
            d.len = objpsize(d.base, off);
            if (static_cast<uint32_t>(d.off) + d.len > mcmsize(mem, def))
                errsig(ec, RUN_ERRCODE);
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
            return;
        }
        // A deferred value: the callback sets the property, then the lookup
        // starts again. A second deferred record means it did not.
        // Only the contents property is ever deferred; the callback serves
        // no other, so any other is refused here rather than passed on.
        d.release();
        if (produced || !ctx->runcxdmd || prop != PRP_CONTENTS)
            errsig(ec, RUN_ERRDEFER);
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
    runcode view(ctx->runcxmem, ctx->runcxerr, callerobj, runcode::borrow{});
    view.len = 0;
    runcallprop1(ctx, &view, callerpc, target, prop, superonly, argc, self);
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
