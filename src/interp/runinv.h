// One invocation of a body as the interpreter's loop and the assignments
// see it: its state, the stack-slot helpers, and the inline steps that the
// loop (runi.cpp) and the generic assignment (runassign.cpp) share. Private
// to the interpreter.
#pragma once
#include <cstdint>
#include <cstring>

#include "format/le.h"
#include "format/opc.h"
#include "interp/runpriv.h"
#include "object/dat.h"
#include "object/obj.h"

constexpr int runmkoproom()
{
    int m = 0;
    for (uint8_t v : runopmin)
        m = v > m ? v : m;
    return m + 1;
}
// An opcode and all its fixed operands fit whenever this many bytes remain.
constexpr int RUN_OPROOM = runmkoproom();
static_assert(RUN_OPROOM <= 8);

// The state of one invocation that the helpers outside the loop need.
struct runinv {
    runcx *ctx;
    runcode *code;
    mcmon self;
    propid prop;
    int argc;
    const uint8_t *start; // first byte of the code (valid while locked)
    const uint8_t *end;   // one past its last byte
    valslot *bp;          // the frame base once entered; the caller's before
    valslot *stmt;        // statement base
    valslot *callerbp;
    int callerargc;
    int nlocals;          // locals addressable (0 until the frame is entered)
    int nargs;            // arguments addressable (0 until the frame is entered)
    bool framed;
    // The last source-line record passed: its source reference (2 bytes)
    // and line (4 bytes) as the record has them (see runsrcline); line 0:
    // none yet. Eight bytes, so that a group of a quickened copy takes a
    // record with one load and one store (the last two bytes are whatever
    // followed the record).
    uint8_t srcpos[8];
    uint16_t need;        // verified: the slots the body needs above its entry's stack top
    uint8_t args;         // and the arguments a call must pass to run it verified
    int inl;              // calls running in this invocation's loop (see L_OP_CALL)
};

// A source position (runinv's srcpos): its line and source reference;
// the position from a record's six bytes at rec; no position.
inline uint32_t runsrcline(const uint8_t *pos) { return lerd32(pos + 2); }
inline uint16_t runsrcref(const uint8_t *pos) { return lerd16(pos); }
inline void runsrcset(uint8_t *pos, const uint8_t *rec) { std::memcpy(pos, rec, 6); }
inline void runsrcclear(uint8_t *pos) { std::memset(pos, 0, 8); }

// Raises the error: the interpreter's one way out of a failed instruction.
[[noreturn, gnu::cold]] void runfail(runcx *ctx, errcode code);

// Slot helpers: the value layer's stack encoding, inlined.
inline void runsnum(valslot *s, int32_t n)
{
    s->valslottype = DT_NUMBER;
    lewr32(s->valslotpay, static_cast<uint32_t>(n));
}
inline int32_t rungnum(const valslot *s) { return lerd32s(s->valslotpay); }
inline uint16_t rungword(const valslot *s) { return lerd16(s->valslotpay); }
inline void runsword(valslot *s, uint8_t t, uint16_t w)
{
    s->valslottype = t;
    lewr16(s->valslotpay, w);
    s->valslotpay[2] = s->valslotpay[3] = 0;
}
inline void runsbare(valslot *s, uint8_t t)
{
    s->valslottype = t;
    std::memset(s->valslotpay, 0, 4);
}
inline void runslog(valslot *s, bool v) { runsbare(s, v ? DT_TRUE : DT_NIL); }
// A slot copy as its type byte and its payload word, the widths every slot
// is read with: a copy of five bytes as four and one would be stored in
// pieces that the next read of the payload straddles, which the processor
// cannot forward from its store buffer.
inline void runscopy(valslot *d, const valslot *s)
{
    d->valslottype = s->valslottype;
    std::memcpy(d->valslotpay, s->valslotpay, 4);
}

// The top n values (error 1004 when there are fewer).
inline valslot *runtop(runcx *ctx, int n)
{
    if (n > 0 && ctx->runcxsp < ctx->runcxstk + n)
        runfail(ctx, ERR_STKUND);
    return ctx->runcxsp - n;
}
// A new slot on top (error 1001 when the stack is full).
inline valslot *runpush(runcx *ctx)
{
    if (ctx->runcxsp >= ctx->runcxstke)
        runfail(ctx, ERR_STKOVF);
    return ctx->runcxsp++;
}
// Moves the stack top to a slot at or below where a statement began. When
// the top lies below it (the code took more than it pushed), the uncovered
// slots become nil.
inline void runsettop(runcx *ctx, valslot *to)
{
    for (valslot *s = ctx->runcxsp; s < to; ++s)
        runsbare(s, DT_NIL);
    ctx->runcxsp = to;
}

// Local n (>= 1) or argument -n of the running frame.
inline valslot *runlocal(runinv *iv, int n)
{
    if (n > 0 ? n > iv->nlocals : (n == 0 || -n > iv->nargs))
        runfail(iv->ctx, ERR_BADCODE);
    valslot *s = iv->bp + (n - 1);
    if (s >= iv->ctx->runcxsp)
        runfail(iv->ctx, ERR_BADCODE);
    return s;
}

// After a call-out: the code bounds from the (possibly moved) code object,
// and the context's frame registers back to this body's.
inline void runrebase(runinv *iv)
{
    iv->start = iv->code->start();
    iv->end = iv->start + iv->code->len;
    iv->ctx->runcxbp = iv->bp;
    iv->ctx->runcxargc = iv->framed ? iv->argc : iv->callerargc;
}

// The position that the offset word at pc designates, checked to lie in the code.
inline const uint8_t *runtarget(runinv *iv, const uint8_t *pc)
{
    ptrdiff_t t = (pc - iv->start) + lerd16s(pc);
    if (t < 0 || t >= iv->end - iv->start)
        runfail(iv->ctx, ERR_BADCODE);
    return iv->start + t;
}

// List elements (runi.cpp).
uint16_t runelemoff1(runcx *ctx, const uint8_t *list, uint16_t n);
valslot runelem(runcx *ctx, const valslot *lst, uint16_t eoff);
valslot runsetelem(runcx *ctx, const valslot *lst, const valslot *idx, const valslot *nv);

// runelemoff1, but first its commonest walk inline: the element after the
// last one found, which was a number.
inline uint16_t runelemoff(runcx *ctx, const uint8_t *list, uint16_t n)
{
    uint32_t at = static_cast<uint32_t>(list - ctx->runcxheap);
    if (ctx->runcxidxgen == ctx->runcxheapgen && ctx->runcxidxlist == at && n == ctx->runcxidxn + 1u) {
        uint32_t off = ctx->runcxidxoff;
        if (list[off] == DT_NUMBER && off + 5 < lerd16(list)) {
            ctx->runcxidxn = n;
            ctx->runcxidxoff = static_cast<uint16_t>(off + 5);
            return static_cast<uint16_t>(off + 5);
        }
    }
    return runelemoff1(ctx, list, n);
}

// The property store's ways that are not inlined (runassign.cpp).
void runsetprop1(runinv *iv, const uint8_t **pc, mcmon obj, propid prop, const valslot *v, runlkent &k);
void runsetprop2(runinv *iv, const uint8_t **pc, mcmon obj, propid prop, const valslot *v, runlkent &k);

// The lean store of runsetprop: a value a slot holds whole, of stored size
// vsiz, over the record obj has of the property in memory, through objstorein
// with k's offset as its guess. False, having changed nothing, when the case
// does not apply. k, obj.prop's own lookup, stands after it (the store
// changed no property table): only the record's offset and the value it
// remembers change (runlkset, less what stands).
[[gnu::always_inline]] inline bool runsetin(runcx *ctx, mcmon obj, propid prop, const valslot *v, uint16_t vsiz,
                                            runlkent &k)
{
    uint8_t type = v->valslottype;
    uint16_t off = objstorein(ctx->runcxmem, obj, prop, type, v->valslotpay, vsiz, ctx->runcxundo, k.off);
    if (off == 0)
        return false;
    k.off = off;
    k.vslot.valslottype = type;
    uint32_t w = lerd32(v->valslotpay);
    lewr32(k.vslot.valslotpay, vsiz == 4 ? w : vsiz == 2 ? (w & 0xFFFFu) : 0u);
    k.vgen = objvaluegen();
    return true;
}

// runsetprop1, but first the lean case: a value a slot holds whole, stored
// over the record the object has of the property in memory, takes
// objstorein alone, with the remembered lookup's offset as its guess;
// nothing moves then, not even the code object. A number, the common
// value, is stored here with its size known.
[[gnu::always_inline]] inline void runsetprop(runinv *iv, const uint8_t **pc, mcmon obj, propid prop, const valslot *v)
{
    runcx *ctx = iv->ctx;
    runlkent &k = runlkslot(ctx, obj, prop, false);
    // A lookup is remembered only once its target was found sound.
    if (!runlkown(k, obj, prop)) [[unlikely]] {
        runobjsound(ctx, obj);
        return runsetprop1(iv, pc, obj, prop, v, k);
    }
    if (v->valslottype != DT_NUMBER) [[unlikely]]
        return runsetprop2(iv, pc, obj, prop, v, k);
    if (!runsetin(ctx, obj, prop, v, 4, k)) [[unlikely]]
        return runsetprop1(iv, pc, obj, prop, v, k);
}

// Adds rhs to the list or string in slot lst (a local) in place, when that
// gives what a new value would: no other slot refers to it, so nothing else
// can see it grow, and it is the newest block of the heap, or lies just
// below the newest, the right-hand string or list that it is joined with
// and that no slot but rhs refers to (it goes when the assignment ends).
// The heap room is reserved as for a new value (the old and the new side
// by side) with the same blocks in use: which reservation fails (error
// 1002) depends on those alone, since a compaction leaves just them. A
// string is only joined with a string (the caller sees to it). Returns
// false, having changed nothing, where a new value is needed.
[[gnu::always_inline]] inline bool runappendlocal(runcx *ctx, valslot *lst, const valslot *rhs)
{
    uint32_t at = lerd32(lst->valslotpay);
    uint8_t *b = ctx->runcxheap + at;
    uint16_t len = lerd16(b);
    uint8_t lt = lst->valslottype, rt = rhs->valslottype;
    uint32_t rat = 0xFFFFFFFFu; // the right-hand block just above, when it is the newest
    if (b + len != ctx->runcxhp) {
        if (rt != lt || lerd32(rhs->valslotpay) != at + len)
            return false;
        const uint8_t *r = b + len;
        if (ctx->runcxhp - r < 2 || r + lerd16(r) != ctx->runcxhp)
            return false;
        rat = at + len;
    }
    // Another slot referring to either block: the payload word first, the
    // cheaper test and the one that rarely matches.
    if (rat == 0xFFFFFFFFu) {
        for (const valslot *s = ctx->runcxstk; s < ctx->runcxsp; ++s)
            if (lerd32(s->valslotpay) == at && (s->valslottype == DT_SSTRING || s->valslottype == DT_LIST) &&
                s != lst)
                return false;
    } else {
        for (const valslot *s = ctx->runcxstk; s < ctx->runcxsp; ++s) {
            uint32_t w = lerd32(s->valslotpay);
            if (((w == at && s != lst) || (w == rat && s != rhs)) &&
                (s->valslottype == DT_SSTRING || s->valslottype == DT_LIST))
                return false;
        }
    }
    uint32_t add = rt == DT_NUMBER ? 5u
                   : rt == lt      ? lerd16(runref(ctx, rhs)) - 2u
                                   : 1u + valstksize(rhs, ctx->runcxheap);
    if (len + add > 0xFFFF)
        return false;
    // The room check of runheapneed, inline. A compaction keeps the two
    // blocks in order and the newer one at the top.
    if (static_cast<uint32_t>(ctx->runcxhe - ctx->runcxhp) <= len + add) {
        runheapneed(ctx, static_cast<uint16_t>(len + add), 0);
        b = runref(ctx, lst);
    }
    uint8_t *dst = b + len;
    if (rt == DT_NUMBER) {
        dst[0] = DT_NUMBER;
        std::memcpy(dst + 1, rhs->valslotpay, 4);
    } else if (rt == lt) {
        std::memmove(dst, runref(ctx, rhs) + 2, add);
    } else {
        valstore(dst, rhs, ctx->runcxheap);
    }
    lewr16(b, static_cast<uint16_t>(len + add));
    ctx->runcxhp = dst + add;
    return true;
}

// The generic assignment, codes 192 to 255 (runassign.cpp).
const uint8_t *runassigngen(runinv *iv, const uint8_t *pc, uint8_t code);

// runassigngen, but first the common way lists and strings are built: a
// list in a local grown in place by one value or list, or a string by a
// string, its old value not wanted as the result. The checks of the
// destination and the right-hand value come in the same order as there.
[[gnu::always_inline]] inline const uint8_t *runassign(runinv *iv, const uint8_t *pc, uint8_t code)
{
    if (opaop(code) == OPA_ADD && opadest(code) == OPA_LCL) {
        runcx *ctx = iv->ctx;
        valslot *d = runlocal(iv, lerd16s(pc));
        valslot *rhs = runtop(ctx, 1);
        const uint8_t *next = pc + 2;
        bool discard = next < iv->end && *next == OP_DISCARD;
        // A string is joined only with a string; the generic path pushes a
        // slot for the sum first, which must fail as there when it cannot.
        bool grows = d->valslottype == DT_LIST ||
                     (d->valslottype == DT_SSTRING && rhs->valslottype == DT_SSTRING && ctx->runcxsp < ctx->runcxstke);
        if (grows && (discard || (code & OPA_NEW)) && runappendlocal(ctx, d, rhs)) {
            ctx->runcxsp = rhs;
            if (discard) {
                runsettop(ctx, iv->stmt);
                return next + 1;
            }
            *runpush(ctx) = *d;
            return next;
        }
    }
    return runassigngen(iv, pc, code);
}
