// The fuse, daemon and notifier tables: adding, removing, counting turns,
// the two walks of the turn end, and their undo records.
#include "exec/tmr.h"

#include <climits>
#include <cstring>
#include <new>

#include "err/err.h"
#include "format/le.h"
#include "interp/run.h"
#include "object/undo.h"
#include "parser/voc.h"

namespace {

// A table of the parser context with its slot count; tab is null for a
// table that is none of the three.
struct tmrref {
    tmrtab *tab = nullptr;
    uint16_t cnt = 0;
};

tmrref tmrlook(voccx *ctx, const tmrtab *tab)
{
    if (tab) {
        if (tab == ctx->voccxdtab)
            return {ctx->voccxdtab, ctx->voccxdcnt};
        if (tab == ctx->voccxftab)
            return {ctx->voccxftab, ctx->voccxfcnt};
        if (tab == ctx->voccxntab)
            return {ctx->voccxntab, ctx->voccxncnt};
    }
    return {};
}

tmrref tmrbykind(voccx *ctx, uint8_t kind)
{
    switch (kind) {
    case TMR_DAEMONS:
        return {ctx->voccxdtab, ctx->voccxdcnt};
    case TMR_FUSES:
        return {ctx->voccxftab, ctx->voccxfcnt};
    case TMR_NOTIFIERS:
        return {ctx->voccxntab, ctx->voccxncnt};
    default:
        return {};
    }
}

bool tmrmatch(const tmrslot &s, mcmon obj, propid prop, const valslot *val)
{
    if (s.tmrobj == MCMON_NONE || s.tmrobj != obj || s.tmrprop != prop)
        return false;
    if (!val)
        return true;
    return s.tmrval.valslottype == val->valslottype &&
           std::memcmp(s.tmrval.valslotpay, val->valslotpay, tmrdatasize(val->valslottype)) == 0;
}

void vocinialo(voccx *ctx, tmrtab *tab, uint8_t kind, uint16_t count)
{
    tab->tmrtkind = kind;
    tab->tmrtslot.reset(new (std::nothrow) tmrslot[count ? count : 1]);
    if (!tab->tmrtslot)
        errsig(ctx->voccxerr, ERR_NOMEM);
}

// Where each call of a walk starts from (see tmrdaemons): the stack top and
// the frame registers when the walk began, or nothing to keep when no game
// code was running.
struct tmrbase {
    runcx *rc;
    bool keep;
    valslot *sp;
    valslot *bp;
    int argc;
};

tmrbase tmrmark(voccx *ctx)
{
    runcx *rc = ctx->voccxvm;
    return {rc, rc->runcxdepth > 0, rc->runcxsp, rc->runcxbp, rc->runcxargc};
}

void tmrreset(const tmrbase &b)
{
    if (!b.keep) {
        runreset(b.rc);
        return;
    }
    b.rc->runcxsp = b.sp;
    b.rc->runcxbp = b.bp;
    b.rc->runcxargc = b.argc;
}

// A walk run by game code leaves the stack as the walk found it.
void tmrdone(const tmrbase &b)
{
    if (b.keep)
        tmrreset(b);
}

// The guarded call of one daemon or fuse function, or of one notifier's
// method (fn is MCMON_NONE).
void tmrcall(const tmrbase &b, mcmon fn, const valslot &val, mcmon obj, propid prop)
{
    try {
        tmrreset(b);
        if (fn != MCMON_NONE) {
            // The value is the one the game gave: a number, an object or a
            // word, nil or true, never a heap reference.
            runstkpushraw(b.rc, &val);
            runcallfunc(b.rc, fn, 1);
        } else {
            runppr(b.rc, obj, prop, 0);
        }
    } catch (const errframe &fr) {
        if (fr.errfcode != ERR_EXIT && fr.errfcode != ERR_ABORT)
            errrethrow(b.rc->runcxerr, fr);
    }
}

// Frees slot i of the table, after its undo record.
void tmrfree(voccx *ctx, tmrtab *tab, uint16_t i)
{
    tmrnote(ctx, tab, i);
    tab->tmrtslot[i].tmrobj = MCMON_NONE;
}

} // namespace

unsigned tmrdatasize(uint8_t type)
{
    switch (type) {
    case DT_NUMBER:
        return 4;
    case DT_OBJECT:
    case DT_FUNCPTR:
    case DT_PROPNUM:
        return 2;
    default:
        return 0;
    }
}

void tmrslotput(uint8_t *dst, const tmrslot &s)
{
    lewr16(dst, s.tmrobj);
    dst[2] = s.tmrval.valslottype;
    std::memcpy(dst + 3, s.tmrval.valslotpay, 4);
    lewr16(dst + 7, s.tmrprop);
    lewr16(dst + 9, static_cast<uint16_t>(s.tmrturns));
}

tmrslot tmrslotget(const uint8_t *src)
{
    tmrslot s;
    s.tmrobj = lerd16(src);
    s.tmrval.valslottype = src[2];
    std::memcpy(s.tmrval.valslotpay, src + 3, 4);
    s.tmrprop = lerd16(src + 7);
    s.tmrturns = lerd16s(src + 9);
    return s;
}

void tmrsetup(voccx *ctx, tmrcx *store, uint16_t fuses, uint16_t daemons, uint16_t notifiers)
{
    vocinialo(ctx, &store->tmrcxd, TMR_DAEMONS, daemons);
    vocinialo(ctx, &store->tmrcxf, TMR_FUSES, fuses);
    vocinialo(ctx, &store->tmrcxn, TMR_NOTIFIERS, notifiers);
    ctx->voccxdtab = &store->tmrcxd;
    ctx->voccxdcnt = daemons;
    ctx->voccxftab = &store->tmrcxf;
    ctx->voccxfcnt = fuses;
    ctx->voccxntab = &store->tmrcxn;
    ctx->voccxncnt = notifiers;
}

void tmradd(voccx *ctx, tmrtab *tab, mcmon obj, propid prop, int16_t turns, const valslot *val, errcode errfull)
{
    tmrref t = tmrlook(ctx, tab);
    if (!t.tab)
        errsig(ctx->voccxerr, ERR_TMRADD);
    for (uint16_t i = 0; i < t.cnt; ++i) {
        tmrslot &s = t.tab->tmrtslot[i];
        if (s.tmrobj != MCMON_NONE)
            continue;
        tmrnote(ctx, t.tab, i);
        s.tmrobj = obj;
        if (val)
            s.tmrval = *val;
        s.tmrprop = prop;
        s.tmrturns = turns;
        return;
    }
    errsig(ctx->voccxerr, errfull);
}

void tmrdel(voccx *ctx, tmrtab *tab, mcmon obj, propid prop, const valslot *val)
{
    tmrref t = tmrlook(ctx, tab);
    if (!t.tab)
        errsig(ctx->voccxerr, ERR_TMRREM);
    for (uint16_t i = 0; i < t.cnt; ++i) {
        if (tmrmatch(t.tab->tmrtslot[i], obj, prop, val)) {
            tmrfree(ctx, t.tab, i);
            return;
        }
    }
}

const tmrslot *tmrfind(voccx *ctx, const tmrtab *tab, mcmon obj, propid prop, const valslot *val)
{
    tmrref t = tmrlook(ctx, tab);
    for (uint16_t i = 0; i < t.cnt; ++i)
        if (tmrmatch(t.tab->tmrtslot[i], obj, prop, val))
            return &t.tab->tmrtslot[i];
    return nullptr;
}

void tmrturn(voccx *ctx)
{
    // Notifiers first, then fuses; -1 on a notifier means every turn.
    for (tmrref t : {tmrref{ctx->voccxntab, ctx->voccxncnt}, tmrref{ctx->voccxftab, ctx->voccxfcnt}}) {
        bool notifiers = t.tab == ctx->voccxntab;
        for (uint16_t i = 0; i < t.cnt; ++i) {
            tmrslot &s = t.tab->tmrtslot[i];
            if (s.tmrobj == MCMON_NONE || s.tmrturns == 0 || s.tmrturns == INT16_MIN ||
                (notifiers && s.tmrturns == -1))
                continue;
            tmrnote(ctx, t.tab, i);
            --s.tmrturns;
        }
    }
}

void tmrdaemons(voccx *ctx)
{
    tmrbase b = tmrmark(ctx);
    // Every slot is read afresh: a call may add or remove entries.
    for (uint16_t i = 0; i < ctx->voccxdcnt; ++i) {
        const tmrslot s = ctx->voccxdtab->tmrtslot[i];
        if (s.tmrobj != MCMON_NONE)
            tmrcall(b, s.tmrobj, s.tmrval, MCMON_NONE, 0);
    }
    for (uint16_t i = 0; i < ctx->voccxncnt; ++i) {
        const tmrslot s = ctx->voccxntab->tmrtslot[i];
        if (s.tmrobj != MCMON_NONE && s.tmrturns == -1)
            tmrcall(b, MCMON_NONE, s.tmrval, s.tmrobj, s.tmrprop);
    }
    tmrdone(b);
}

bool tmrfuses(voccx *ctx)
{
    tmrbase b = tmrmark(ctx);
    bool fired = false;
    // A fuse is gone before its function runs; one that the function sets
    // again lands in a slot the walk has passed and waits for the next walk.
    for (uint16_t i = 0; i < ctx->voccxfcnt; ++i) {
        const tmrslot s = ctx->voccxftab->tmrtslot[i];
        if (s.tmrobj == MCMON_NONE || s.tmrturns != 0)
            continue;
        fired = true;
        tmrfree(ctx, ctx->voccxftab, i);
        tmrcall(b, s.tmrobj, s.tmrval, MCMON_NONE, 0);
    }
    for (uint16_t i = 0; i < ctx->voccxncnt; ++i) {
        const tmrslot s = ctx->voccxntab->tmrtslot[i];
        if (s.tmrobj == MCMON_NONE || s.tmrturns != 0)
            continue;
        fired = true;
        tmrfree(ctx, ctx->voccxntab, i);
        tmrcall(b, MCMON_NONE, s.tmrval, s.tmrobj, s.tmrprop);
    }
    tmrdone(b);
    return fired;
}

void tmrturnend(voccx *ctx)
{
    tmrdaemons(ctx);
    tmrfuses(ctx);
}

void tmrclear(voccx *ctx)
{
    for (uint8_t k : {TMR_DAEMONS, TMR_FUSES, TMR_NOTIFIERS}) {
        tmrref t = tmrbykind(ctx, k);
        for (uint16_t i = 0; i < t.cnt; ++i)
            t.tab->tmrtslot[i].tmrobj = MCMON_NONE;
    }
}

void tmrnote(voccx *ctx, const tmrtab *tab, uint16_t idx)
{
    objucx *u = ctx->voccxulog;
    if (!u || !undohassave(u))
        return;
    uint8_t *p = undorecord(u, UNDO_CLIENT, TMR_RECSIZE);
    p[0] = tab->tmrtkind;
    p[1] = 0;
    lewr16(p + 2, idx);
    tmrslotput(p + 4, tab->tmrtslot[idx]);
}

void tmrrestore(void *c, const uint8_t *rec)
{
    auto *ctx = static_cast<voccx *>(c);
    tmrref t = tmrbykind(ctx, rec[0]);
    uint16_t idx = lerd16(rec + 2);
    // Only tmrnote writes these records, for slots that exist.
    ERR_ASSERT(t.tab && idx < t.cnt, "tmr");
    t.tab->tmrtslot[idx] = tmrslotget(rec + 4);
}

uint16_t tmrrecsize(void *, const uint8_t *)
{
    return TMR_RECSIZE;
}
