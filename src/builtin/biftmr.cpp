// The built-ins for fuses, daemons and notifiers: game code's way into the
// timer tables of the parser context.
#include "builtin/bifpriv.h"
#include "exec/tmr.h"
#include "parser/voc.h"

namespace {

voccx *bifvoc(bifcx *ctx)
{
    return ctx->bifcxrun->runcxvoc;
}

// A fuse's or daemon's argument: any value but a list or a string, which
// live in the heap and would not outlast the call (1027).
valslot bifpoptmrval(bifcx *ctx)
{
    runcx *rc = ctx->bifcxrun;
    uint8_t t = runstktype(rc);
    if (t == DT_LIST || t == DT_SSTRING)
        errsig(ctx->bifcxerr, ERR_TMRARG);
    return runstkpop(rc);
}

// A turn count: the low 16 bits of a number.
int16_t bifpopturns(bifcx *ctx)
{
    return static_cast<int16_t>(static_cast<uint16_t>(runstkpopnum(ctx->bifcxrun)));
}

} // namespace

// setfuse(function, turns, value)
void bifsetfuse(bifcx *ctx, int argc)
{
    bifargc(ctx, argc, 3);
    runcx *rc = ctx->bifcxrun;
    mcmon fn = runstkpopfunc(rc);
    int16_t turns = bifpopturns(ctx);
    valslot val = bifpoptmrval(ctx);
    voccx *voc = bifvoc(ctx);
    tmradd(voc, voc->voccxftab, fn, 0, turns, &val, ERR_NOFUSE);
}

// remfuse(function, value)
void bifremfuse(bifcx *ctx, int argc)
{
    bifargc(ctx, argc, 2);
    runcx *rc = ctx->bifcxrun;
    mcmon fn = runstkpopfunc(rc);
    valslot val = runstkpop(rc);
    voccx *voc = bifvoc(ctx);
    tmrdel(voc, voc->voccxftab, fn, 0, &val);
}

// setdaemon(function, value)
void bifsetdaemon(bifcx *ctx, int argc)
{
    bifargc(ctx, argc, 2);
    mcmon fn = runstkpopfunc(ctx->bifcxrun);
    valslot val = bifpoptmrval(ctx);
    voccx *voc = bifvoc(ctx);
    tmradd(voc, voc->voccxdtab, fn, 0, 0, &val, ERR_NODAEMON);
}

// remdaemon(function, value)
void bifremdaemon(bifcx *ctx, int argc)
{
    bifargc(ctx, argc, 2);
    runcx *rc = ctx->bifcxrun;
    mcmon fn = runstkpopfunc(rc);
    valslot val = runstkpop(rc);
    voccx *voc = bifvoc(ctx);
    tmrdel(voc, voc->voccxdtab, fn, 0, &val);
}

// notify(object, &property, turns): 0 turns is every turn.
void bifnotify(bifcx *ctx, int argc)
{
    bifargc(ctx, argc, 3);
    runcx *rc = ctx->bifcxrun;
    mcmon obj = runstkpopobj(rc);
    propid prop = runstkpopprop(rc);
    int16_t turns = bifpopturns(ctx);
    if (turns == 0)
        turns = -1;
    voccx *voc = bifvoc(ctx);
    tmradd(voc, voc->voccxntab, obj, prop, turns, nullptr, ERR_NONOTIFY);
}

// unnotify(object, &property)
void bifunnotify(bifcx *ctx, int argc)
{
    bifargc(ctx, argc, 2);
    runcx *rc = ctx->bifcxrun;
    mcmon obj = runstkpopobj(rc);
    propid prop = runstkpopprop(rc);
    voccx *voc = bifvoc(ctx);
    tmrdel(voc, voc->voccxntab, obj, prop, nullptr);
}

// getfuse(function, value) or getfuse(object, &property): the turns left,
// read as unsigned (a notifier run every turn gives 65535), or nil.
void bifgetfuse(bifcx *ctx, int argc)
{
    bifargc(ctx, argc, 2);
    runcx *rc = ctx->bifcxrun;
    voccx *voc = bifvoc(ctx);
    const tmrslot *s;
    if (runstktype(rc) == DT_FUNCPTR) {
        mcmon fn = runstkpopfunc(rc);
        valslot val = runstkpop(rc);
        s = tmrfind(voc, voc->voccxftab, fn, 0, &val);
    } else {
        mcmon obj = runstkpopobj(rc);
        propid prop = runstkpopprop(rc);
        s = tmrfind(voc, voc->voccxntab, obj, prop, nullptr);
    }
    if (s)
        runstkpushnum(rc, static_cast<uint16_t>(s->tmrturns));
    else
        runstkpushnil(rc);
}

void bifincturn(bifcx *ctx, int argc)
{
    bifargc(ctx, argc, 0);
    tmrturn(bifvoc(ctx));
}

void bifrundaemons(bifcx *ctx, int argc)
{
    bifargc(ctx, argc, 0);
    tmrdaemons(bifvoc(ctx));
}

void bifrunfuses(bifcx *ctx, int argc)
{
    bifargc(ctx, argc, 0);
    bool fired = tmrfuses(bifvoc(ctx));
    runstkpushlog(ctx->bifcxrun, fired);
}
