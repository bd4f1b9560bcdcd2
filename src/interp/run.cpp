// The value stack and the self-compacting heap.
#include "interp/run.h"

#include <cstring>
#include <new>

#include "err/err.h"
#include "format/le.h"

// Keeps the game's values in stack slots and the bytes of its strings and lists in a heap that
// those slots refer to by offset. Pushing a string or list appends a block at the heap top. When
// room runs short, compaction slides the blocks still referred to towards the base and rewrites
// the slots. Popping only lowers the stack top, so a dropped block stays until the next
// compaction. Code here therefore takes heap pointers afresh from slots after anything that may
// allocate. runinit must run before everything else, and it ends in runreset.
void runinit(runcx *ctx, errcx *ec, mcmcx *mem, uint16_t stacksize, uint16_t heapsize)
{
    ctx->runcxerr = ec;
    ctx->runcxmem = mem;
    // A size of 0 still allocates one element, but the end pointers set below use the given size,
    // so the first push then raises.
    ctx->runcxstkmem.reset(new (std::nothrow) valslot[stacksize ? stacksize : 1]);
    ctx->runcxheapmem.reset(new (std::nothrow) uint8_t[heapsize ? heapsize : 1]);
    // One entry for each 16-bit object number, so such a number indexes these four tables without
    // a range check.
    ctx->runcxobjok = zmemalloc<uint8_t>(0x10000);
    ctx->runcxfnlen = zmemalloc<uint16_t>(0x10000);
    ctx->runcxfnneed = zmemalloc<uint16_t>(0x10000);
    ctx->runcxfnargs = zmemalloc<uint8_t>(0x10000);
    ctx->runcxlk.reset(new (std::nothrow) runlkent[RUN_LKSIZE]);
    ctx->runcxvfy.reset(new (std::nothrow) runvfyent[RUN_VFYSIZE]);
    // The copies were of the bodies whose verdicts went with the old table.
    ctx->runcxq.clear();
    ctx->runcxqbytes = 0;
    if (!ctx->runcxstkmem || !ctx->runcxheapmem || !ctx->runcxobjok || !ctx->runcxfnlen || !ctx->runcxfnneed || !ctx->runcxfnargs ||
        !ctx->runcxlk ||
        !ctx->runcxvfy)
        errsig(ec, ERR_NOMEM);
    ctx->runcxstk = ctx->runcxstkmem.get();
    ctx->runcxstke = ctx->runcxstk + stacksize;
    ctx->runcxheap = ctx->runcxheapmem.get();
    ctx->runcxhe = ctx->runcxheap + heapsize;
    runreset(ctx);
}

void runreset(runcx *ctx)
{
    ctx->runcxsp = ctx->runcxstk;
    ctx->runcxbp = ctx->runcxstk;
    ctx->runcxargc = 0;
    ctx->runcxhp = ctx->runcxheap;
    // Makes a list position remembered under the old generation stale, since new blocks will reuse
    // the same offsets.
    ++ctx->runcxheapgen;
}

void runpoll(runcx *ctx)
{
    // Restarted before the call because runcxpoll may raise: a count left at 0 would go negative
    // at the next tick and miss the test for 0.
    ctx->runcxtick = RUN_POLLTICKS;
    if (ctx->runcxpoll)
        ctx->runcxpoll(ctx->runcxpollcx);
}

// Slot writers, inline: the stack encoding of dat.h.
static inline void runputnum(valslot *s, int32_t n)
{
    s->valslottype = DT_NUMBER;
    lewr32(s->valslotpay, static_cast<uint32_t>(n));
}
// Writes all four payload bytes, so the two above the word are zero and nothing of the slot's
// earlier value remains.
static inline void runputword(valslot *s, uint8_t type, uint16_t w)
{
    s->valslottype = type;
    lewr32(s->valslotpay, w);
}
static inline void runputbare(valslot *s, uint8_t type)
{
    s->valslottype = type;
    lewr32(s->valslotpay, 0);
}

static inline void runchkpush(runcx *ctx)
{
    if (ctx->runcxsp >= ctx->runcxstke)
        errsig(ctx->runcxerr, ERR_STKOVF);
}

static inline void runchkpop(runcx *ctx)
{
    if (ctx->runcxsp <= ctx->runcxstk)
        errsig(ctx->runcxerr, ERR_STKUND);
}

// Copies a length-prefixed value to the heap top, where room for it has been
// made, and returns its offset.
static uint32_t runheapput(runcx *ctx, const uint8_t *src, uint16_t len)
{
    uint32_t off = static_cast<uint32_t>(ctx->runcxhp - ctx->runcxheap);
    std::memmove(ctx->runcxhp, src, len);
    ctx->runcxhp += len;
    return off;
}

void runstkpush(runcx *ctx, const valslot *s)
{
    runchkpush(ctx);
    if (s->valslottype == DT_SSTRING || s->valslottype == DT_LIST) {
        // The value is a heap block that a compaction may move or drop: keep
        // it referenced from the slot being filled while the copy is made.
        *ctx->runcxsp = *s;
        // Read before room is made: if s lies outside the stack, compaction does not update it,
        // and its offset may then be wrong.
        uint16_t len = lerd16(runref(ctx, s));
        runheapneed(ctx, len, 1);
        // The source is found again through the slot being filled, which compaction has rewritten
        // if the block moved.
        uint32_t off = runheapput(ctx, runref(ctx, ctx->runcxsp), len);
        *ctx->runcxsp++ = valslotref(s->valslottype, off);
        return;
    }
    *ctx->runcxsp++ = *s;
}

// The new slot shares the block of a string or list with the old one, so this push needs no heap
// room and cannot cause a compaction.
void runstkpushraw(runcx *ctx, const valslot *s)
{
    runchkpush(ctx);
    *ctx->runcxsp++ = *s;
}

void runstkpushnum(runcx *ctx, int32_t n)
{
    runchkpush(ctx);
    runputnum(ctx->runcxsp++, n);
}

void runstkpushobj(runcx *ctx, mcmon obj)
{
    runchkpush(ctx);
    if (obj == MCMON_NONE)
        runputbare(ctx->runcxsp++, DT_NIL);
    else
        runputword(ctx->runcxsp++, DT_OBJECT, obj);
}

void runstkpushnil(runcx *ctx)
{
    runstkpushbare(ctx, DT_NIL);
}

void runstkpushtrue(runcx *ctx)
{
    runstkpushbare(ctx, DT_TRUE);
}

void runstkpushlog(runcx *ctx, bool v)
{
    runstkpushbare(ctx, v ? DT_TRUE : DT_NIL);
}

void runstkpushbare(runcx *ctx, uint8_t type)
{
    runchkpush(ctx);
    runputbare(ctx->runcxsp++, type);
}

void runstkpushword(runcx *ctx, uint8_t type, uint16_t w)
{
    runchkpush(ctx);
    runputword(ctx->runcxsp++, type, w);
}

// payload must not point into the heap: it is read again after room is made, when a compaction may
// have moved what it pointed to.
void runstkpushstored(runcx *ctx, uint8_t type, const uint8_t *payload)
{
    switch (type) {
    case DT_NUMBER:
        runstkpushnum(ctx, lerd32s(payload));
        break;
    case DT_OBJECT:
    case DT_FUNCPTR:
    case DT_PROPNUM:
        runstkpushword(ctx, type, lerd16(payload));
        break;
    case DT_SSTRING:
    case DT_LIST: {
        runchkpush(ctx);
        uint16_t len = lerd16(payload);
        runheapneed(ctx, len, 0);
        uint32_t off = runheapput(ctx, payload, len);
        *ctx->runcxsp++ = valslotref(type, off);
        break;
    }
    case DT_DSTRING:
    case DT_TPL:
    case DT_REDIRECT:
        // Their stored form has a payload that a stack slot cannot carry: a
        // bare slot of one of them would be stored into a list or property
        // as a type byte without its payload, and the list would no longer
        // walk. They are property-only types; read as values they are nil.
        runstkpushnil(ctx);
        break;
    default:
        runstkpushbare(ctx, type);
        break;
    }
}

void runstkpushtext(runcx *ctx, const char *text, uint16_t len)
{
    runchkpush(ctx);
    // The length word counts its own two bytes and must fit 16 bits, so the longest text is 65533
    // bytes. A text of 5 bytes makes a block of 7.
    if (len > 0xFFFF - 2)
        errsig(ctx->runcxerr, ERR_HEAPOVF);
    uint16_t total = static_cast<uint16_t>(len + 2);
    runheapneed(ctx, total, 0);
    uint8_t *p = ctx->runcxhp;
    lewr16(p, total);
    std::memcpy(p + 2, text, len);
    ctx->runcxhp += total;
    *ctx->runcxsp++ = valslotref(DT_SSTRING, static_cast<uint32_t>(p - ctx->runcxheap));
}

valslot runstkpop(runcx *ctx)
{
    runchkpop(ctx);
    return *--ctx->runcxsp;
}

// The type is tested before the top moves, so a value of the wrong type is still on the stack when
// the error is raised.
static valslot runpoptyped(runcx *ctx, uint8_t type, errcode err)
{
    runchkpop(ctx);
    if (ctx->runcxsp[-1].valslottype != type)
        errsig(ctx->runcxerr, err);
    return *--ctx->runcxsp;
}

int32_t runstkpopnum(runcx *ctx)
{
    valslot s = runpoptyped(ctx, DT_NUMBER, ERR_REQNUM);
    return lerd32s(s.valslotpay);
}

mcmon runstkpopobj(runcx *ctx)
{
    valslot s = runpoptyped(ctx, DT_OBJECT, ERR_REQOBJ);
    return valslotgetword(&s);
}

// The popped slot no longer keeps the block alive. The pointer holds only until the next
// compaction, unless the caller has that slot counted through protect.
uint8_t *runstkpopstr(runcx *ctx)
{
    valslot s = runpoptyped(ctx, DT_SSTRING, ERR_REQSTR);
    return runref(ctx, &s);
}

uint8_t *runstkpoplist(runcx *ctx)
{
    valslot s = runpoptyped(ctx, DT_LIST, ERR_REQLIST);
    return runref(ctx, &s);
}

mcmon runstkpopfunc(runcx *ctx)
{
    valslot s = runpoptyped(ctx, DT_FUNCPTR, ERR_REQFN);
    return valslotgetword(&s);
}

propid runstkpopprop(runcx *ctx)
{
    valslot s = runpoptyped(ctx, DT_PROPNUM, ERR_REQPROP);
    return valslotgetword(&s);
}

bool runstkpoplog(runcx *ctx)
{
    runchkpop(ctx);
    uint8_t t = ctx->runcxsp[-1].valslottype;
    // Only true and nil pass; the number 0 is not taken as false but raises.
    if (t != DT_TRUE && t != DT_NIL)
        errsig(ctx->runcxerr, ERR_REQLOG);
    --ctx->runcxsp;
    return t == DT_TRUE;
}

uint8_t runstktype(runcx *ctx)
{
    runchkpop(ctx);
    return ctx->runcxsp[-1].valslottype;
}

void runstkdiscard(runcx *ctx)
{
    runchkpop(ctx);
    --ctx->runcxsp;
}

// Any call may compact, so heap pointers and offsets held outside the counted slots must be taken
// again afterwards.
void runheapneed(runcx *ctx, uint32_t n, int protect)
{
    if (static_cast<uint32_t>(ctx->runcxhe - ctx->runcxhp) > n)
        return;
    runheapcompact(ctx, protect);
    if (static_cast<uint32_t>(ctx->runcxhe - ctx->runcxhp) < n)
        errsig(ctx->runcxerr, ERR_HEAPOVF);
}

// Walks the blocks in address order and searches the slots for each one. With blocks of 6, 4 and 5
// bytes at 0, 6 and 10 and the middle one unreferenced, the third moves to 6 and the top becomes
// 11. Protected slots above the top must hold meaningful values, since they are read and rewritten
// like the others.
void runheapcompact(runcx *ctx, int protect)
{
    valslot *lo = ctx->runcxstk;
    valslot *hi = ctx->runcxsp + protect;
    if (hi > ctx->runcxstke)
        hi = ctx->runcxstke;
    uint8_t *dst = ctx->runcxheap;
    uint8_t *p = ctx->runcxheap;
    while (p < ctx->runcxhp) {
        uint16_t len = lerd16(p);
        if (len < 2 || p + len > ctx->runcxhp)
            len = static_cast<uint16_t>(ctx->runcxhp - p); // a damaged block ends the walk
        uint32_t from = static_cast<uint32_t>(p - ctx->runcxheap);
        uint32_t to = static_cast<uint32_t>(dst - ctx->runcxheap);
        bool live = false;
        // The search goes on after a match because several slots may share a block. A rewritten
        // slot cannot match again: its new offset is at most from, and later blocks start higher.
        for (valslot *s = lo; s < hi; ++s) {
            if ((s->valslottype == DT_SSTRING || s->valslottype == DT_LIST) && valslotgetref(s) == from) {
                live = true;
                *s = valslotref(s->valslottype, to);
            }
        }
        if (live) {
            // Source and destination may overlap when the gap is smaller than the block, hence
            // memmove.
            if (dst != p)
                std::memmove(dst, p, len);
            dst += len;
        }
        p += len;
    }
    ctx->runcxhp = dst;
    ++ctx->runcxheapgen;
}

// The caller must write the block's length word and refer to it from a counted slot before the
// next compaction, which walks by length words and drops unreferenced blocks.
uint32_t runheapalloc(runcx *ctx, uint16_t n, int protect)
{
    runheapneed(ctx, n, protect);
    uint32_t off = static_cast<uint32_t>(ctx->runcxhp - ctx->runcxheap);
    ctx->runcxhp += n;
    return off;
}

// The heap's context is the address of vh itself, so vh must stay in place while h is used. Each
// allocation reads protect anew.
void runvalheapinit(runvalheap *vh, runcx *ctx, int protect)
{
    vh->ctx = ctx;
    vh->protect = protect;
    vh->h.valheapbase = ctx->runcxheap;
    vh->h.valheapcx = vh;
    vh->h.valheapalloc = [](void *c, uint16_t n) -> uint32_t {
        auto *r = static_cast<runvalheap *>(c);
        return runheapalloc(r->ctx, n, r->protect);
    };
}
