// The byte-code interpreter: one body of game code, run from its first
// instruction until it returns.
//
// Dispatch is one lookup in a table of 256 handler addresses built from the
// opcode table: every slot starts as the invalid-instruction handler, then
// the rows of the table fill theirs, and the generic assignments 192 to 255
// share one handler (with fast paths for the common local forms; the
// general case is runassigngen, in runassign.cpp). The table is built at
// the loop's first entry: a label's address exists only inside its function.
// The loop's state and helpers are in runinv.h, its macros in runimac.h.
//
// Game code is outside input, so the loop never reads or jumps outside the
// body's code, nor addresses a slot outside its frame:
//  - At each dispatch, while more than RUN_OPROOM bytes of code remain, every
//    fixed operand fits; nearer the end the opcode and its operands are
//    checked against the end. Operands that carry their own length (strings,
//    lists, source records, case tables) are checked by their handlers.
//  - Every jump target is checked to lie inside the code.
//  - The opcodes that address locals and arguments check the index against
//    the frame that OP_ENTER built, and that the slot lies below the stack top.
//  - Every slot below the stack top holds a sound value: whatever raises the
//    stack top without pushing (OP_DISCARD, OP_ENTER) fills the slots it
//    uncovers with nil, so that no stale reference into the heap comes back.
//  - The frame base a body returns to is the one it saved in its own state
//    when it entered its frame, not the stack slot that game code could
//    have overwritten.
// The errors are 1039 (see runpriv.h) unless a more exact code exists.
//
// A body whose code cannot change is verified once (runverify, runv.cpp) for
// all of the above that can be known before it runs; a verified body runs in
// the same loop compiled without those checks (runloop<false>), after one
// check of the stack room it needs. Its calls out are checked to leave the
// stack as the verifier assumed, else the checked loop takes over. The
// verified loop runs a body on its quickened copy when it has one (runq.cpp):
// the same bytes at the same offsets, but for internal opcodes that run a
// group of instructions at once; leaving for the checked loop goes on at
// the same offset of the code object.
//
// Hot state: the code position lives in a local. Around every call-out
// (calls, built-ins, property evaluation that runs code, and an assignment
// to a property of the code's own object, which may grow it) it is turned
// into an offset and the code object unlocked; afterwards the object is
// locked again and the position rebuilt, since the cache may have moved or
// reloaded it.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "format/bifnum.h"
#include "format/le.h"
#include "format/opc.h"
#include "interp/runinv.h"
#include "interp/runpriv.h"
#include "object/obj.h"
#include "output/fmt.h"

[[noreturn, gnu::cold]] void runfail(runcx *ctx, errcode code)
{
    errsig(ctx->runcxerr, code);
}

namespace {

// An error leaves a body that has passed a source-line record: unless a body
// inside it did so first, the error was raised at that record's position.
[[gnu::cold]] void runsrcmark(runcx *ctx, const uint8_t *pos)
{
    uint32_t srcline = runsrcline(pos);
    uint16_t srcref = runsrcref(pos);
    errcx *ec = ctx->runcxerr;
    if (ec->errcxsrcline != 0)
        return;
    ec->errcxsrcline = srcline;
    const std::vector<std::string> &names = ctx->runcxsrcnames;
    std::string_view name = srcref < names.size() ? std::string_view(names[srcref]) : std::string_view();
    size_t n = std::min(name.size(), sizeof ec->errcxsrcname - 1);
    if (n != 0) // an empty view may have no data at all
        std::memcpy(ec->errcxsrcname, name.data(), n);
    ec->errcxsrcname[n] = '\0';
}

// The poll of a call that runs in its caller's loop, with the callee's
// code object locked: an error raised by the poll unlocks it.
[[gnu::cold, gnu::noinline]] void runpollheld(runcx *ctx, mcmon held)
{
    try {
        runpoll(ctx);
    } catch (...) {
        mcmunlock(ctx->runcxmem, held);
        throw;
    }
}

// A method run in its caller's loop (see runinl) has returned: the caller's
// code position from its offset, its lock taken back; an error raised on
// the way (its code came back broken) leaves the method's lock released.
inline const uint8_t *runinlcaller(runcode *caller, runcode *callee, uint16_t off)
{
    try {
        return caller->restore(off);
    } catch (...) {
        callee->release();
        throw;
    }
}

// Whether the stored list at p (len bytes) is sound: every element, of
// every nested list too, fits exactly in its list. Uses no allocation for
// up to RUN_LISTDEPTH levels; deeper nesting is checked by the value layer.
constexpr int RUN_LISTDEPTH = 32;
} // namespace

// The state of a verified body that has called itself, while the call runs
// in the same loop: what the call changes of its invocation and cannot be
// found again when it returns. The rest is the callee's own or follows
// from it: the code, self and the verdict are the same; the caller was
// inside its frame (a verified body enters it first and once), so its
// frame base and argument count are those the callee was called with
// (callerbp, callerargc), its locals as many as the callee's, and its
// statement base the slot after them. Kept: the caller's own caller's
// frame, its source position, the offset of the instruction after the call
// and the stack top the verifier assumed after the call.
//
// A verified method called from a verified body through a remembered
// lookup runs in the caller's loop as well (RUN_METHOD): then method is set,
// inv is the caller's whole invocation, callee the lock on the method's code
// and retoff the caller's code position, its lock yielded as for any call.
struct runinl {
    valslot *callerbp;
    valslot *want;
    int callerargc;
    uint8_t srcpos[8];
    uint16_t retoff;
    bool method = false;
    runinv inv;
    runcode callee;
};

void runinlfree::operator()(runinl *p) const noexcept
{
    delete[] p;
}

bool runlistok(const uint8_t *p, uint16_t len)
{
    const uint8_t *ends[RUN_LISTDEPTH];
    int depth = 0;
    const uint8_t *cur = p + 2;
    const uint8_t *end = p + len;
    for (;;) {
        while (cur == end) {
            if (depth == 0)
                return true;
            end = ends[--depth];
        }
        uint32_t room = static_cast<uint32_t>(end - cur - 1);
        uint8_t t = cur[0];
        uint32_t siz;
        switch (t) {
        case DT_SSTRING:
        case DT_LIST:
        case DT_DSTRING:
            if (room < 2 || lerd16(cur + 1) < 2)
                return false;
            siz = lerd16(cur + 1);
            break;
        case DT_TPL:
            if (room < 1)
                return false;
            siz = cur[1] * 10u + 1;
            break;
        default:
            siz = valsize(t, cur + 1);
            break;
        }
        if (siz > room)
            return false;
        if (t == DT_LIST) {
            if (depth == RUN_LISTDEPTH)
                return valcheck(DT_LIST, cur + 1, room);
            ends[depth++] = end;
            end = cur + 1 + siz;
            cur += 3;
        } else {
            cur += 1 + siz;
        }
    }
}

// Offset from the list's start of element n (from 1): valelem, walked here
// with the element sizes inlined (indexing is the hot operation of lists).
// Lists on the stack are sound, but an element that would run past its list
// still ends the walk as an index past the end. The list lies in the heap;
// a walk starts from the last element found in it when that lies no
// further on, so indexing in ascending order costs no walk from the start.
[[gnu::noinline]] uint16_t runelemoff1(runcx *ctx, const uint8_t *list, uint16_t n)
{
    if (n == 0)
        runfail(ctx, ERR_IDXZERO);
    uint32_t len = lerd16(list);
    uint32_t off = 2;
    uint16_t i = 1;
    uint32_t at = static_cast<uint32_t>(list - ctx->runcxheap);
    if (ctx->runcxidxgen == ctx->runcxheapgen && ctx->runcxidxlist == at && ctx->runcxidxn <= n) {
        i = ctx->runcxidxn;
        off = ctx->runcxidxoff;
    }
    for (; i < n; ++i) {
        if (off >= len)
            runfail(ctx, ERR_IDXEND);
        const uint8_t *e = list + off;
        // Numbers first: the common element, and the cheapest test.
        if (e[0] == DT_NUMBER) {
            off += 5;
            continue;
        }
        uint32_t siz;
        switch (e[0]) {
        case DT_OBJECT:
        case DT_FUNCPTR:
        case DT_PROPNUM:
        case DT_REDIRECT:
            siz = 2;
            break;
        case DT_SSTRING:
        case DT_LIST:
        case DT_DSTRING:
            siz = off + 3 <= len ? lerd16(e + 1) : len;
            break;
        case DT_TPL:
            siz = off + 2 <= len ? e[1] * 10u + 1 : len;
            break;
        default:
            siz = 0;
            break;
        }
        off += 1 + siz;
    }
    if (off >= len)
        runfail(ctx, ERR_IDXEND);
    ctx->runcxidxgen = ctx->runcxheapgen;
    ctx->runcxidxlist = at;
    ctx->runcxidxn = n;
    ctx->runcxidxoff = static_cast<uint16_t>(off);
    return static_cast<uint16_t>(off);
}

// The element at offset eoff of the list that slot lst refers to, as a
// stack value; a string or list is copied to the heap top. lst lies below
// the stack top, so a compaction made for the copy moves it along.
valslot runelem(runcx *ctx, const valslot *lst, uint16_t eoff)
{
    const uint8_t *e = runref(ctx, lst) + eoff;
    uint8_t t = e[0];
    valslot v;
    switch (t) {
    case DT_NUMBER:
        runsnum(&v, lerd32s(e + 1));
        return v;
    case DT_OBJECT:
    case DT_FUNCPTR:
    case DT_PROPNUM:
        runsword(&v, t, lerd16(e + 1));
        return v;
    case DT_SSTRING:
    case DT_LIST: {
        uint16_t len = lerd16(e + 1);
        runheapneed(ctx, len, 0);
        e = runref(ctx, lst) + eoff;
        uint32_t off = static_cast<uint32_t>(ctx->runcxhp - ctx->runcxheap);
        std::memcpy(ctx->runcxhp, e + 1, len);
        ctx->runcxhp += len;
        return valslotref(t, off);
    }
    case DT_DSTRING:
    case DT_TPL:
    case DT_REDIRECT:
        runsbare(&v, DT_NIL); // as runstkpushstored: no slot can carry them
        return v;
    default:
        runsbare(&v, t);
        return v;
    }
}

// A new list: the list in slot lst with element idx replaced by value nv.
// Every slot involved lies below the stack top (nv may also be a value
// without heap bytes held elsewhere).
valslot runsetelem(runcx *ctx, const valslot *lst, const valslot *idx, const valslot *nv)
{
    uint16_t n = static_cast<uint16_t>(rungnum(idx));
    const uint8_t *lb = runref(ctx, lst);
    uint16_t eoff = runelemoff(ctx, lb, n);
    uint16_t esz = static_cast<uint16_t>(1 + valsize(lb[eoff], lb + eoff + 1));
    uint16_t len = lerd16(lb);
    uint32_t newlen = static_cast<uint32_t>(len) - esz + 1 + valstksize(nv, ctx->runcxheap);
    if (newlen > 0xFFFF)
        runfail(ctx, ERR_HEAPOVF);
    runheapneed(ctx, newlen, 0);
    lb = runref(ctx, lst);
    uint8_t *dst = ctx->runcxhp;
    std::memcpy(dst, lb, eoff);
    uint8_t *q = valstore(dst + eoff, nv, ctx->runcxheap);
    std::memcpy(q, lb + eoff + esz, len - eoff - esz);
    lewr16(dst, static_cast<uint16_t>(newlen));
    ctx->runcxhp += newlen;
    return valslotref(DT_LIST, static_cast<uint32_t>(dst - ctx->runcxheap));
}

namespace {

// OP_INDEX on the top two slots (list, then index on top): they are
// replaced by the element.
void runindex(runcx *ctx)
{
    valslot *s = runtop(ctx, 2);
    if (s[1].valslottype != DT_NUMBER)
        runfail(ctx, ERR_REQNUM);
    if (s[0].valslottype != DT_LIST)
        runfail(ctx, ERR_REQLIST);
    uint16_t n = static_cast<uint16_t>(rungnum(&s[1]));
    const uint8_t *lb = runref(ctx, &s[0]);
    uint16_t eoff = runelemoff(ctx, lb, n);
    if (lb[eoff] == DT_NUMBER) {
        s[0].valslottype = DT_NUMBER;
        std::memcpy(s[0].valslotpay, lb + eoff + 1, 4);
    } else {
        valslot v = runelem(ctx, &s[0], eoff);
        runscopy(&s[0], &v);
    }
    ctx->runcxsp = s + 1;
}

// OP_MAKELIST: the top count values become a list, the top one element 1.
// The values stay on the stack while the list is written, so the one
// reservation for the whole list cannot drop them.
void runmakelist(runcx *ctx, uint16_t count)
{
    valslot *s = runtop(ctx, count);
    uint32_t len = 2;
    for (valslot *v = ctx->runcxsp; v > s;) {
        --v;
        len += 1u + valstksize(v, ctx->runcxheap);
    }
    if (len > 0xFFFF)
        runfail(ctx, ERR_HEAPOVF);
    runheapneed(ctx, len, 0);
    uint8_t *dst = ctx->runcxhp;
    uint8_t *q = dst + 2;
    for (valslot *v = ctx->runcxsp; v > s;) {
        --v;
        q = valstore(q, v, ctx->runcxheap);
    }
    lewr16(dst, static_cast<uint16_t>(len));
    ctx->runcxhp += len;
    ctx->runcxsp = s;
    *runpush(ctx) = valslotref(DT_LIST, static_cast<uint32_t>(dst - ctx->runcxheap));
}

// OP_SWITCH: pc is at the word offset of the case table. Returns the
// position of the case taken.
const uint8_t *runswitch(runinv *iv, const uint8_t *pc)
{
    runcx *ctx = iv->ctx;
    const uint8_t *p = runtarget(iv, pc);
    valslot *vs = runtop(ctx, 1);
    valslot v = *vs;
    ctx->runcxsp = vs;
    // The value's string or list bytes stay where they are: nothing below
    // makes heap room.
    uint8_t want = opcpushfor(v.valslottype);
    auto need = [&](size_t n) {
        if (static_cast<size_t>(iv->end - p) < n)
            runfail(ctx, ERR_BADCODE);
    };
    need(2);
    uint16_t count = lerd16(p);
    p += 2;
    for (uint16_t i = 0; i < count; ++i) {
        need(1);
        uint8_t op = *p++;
        int csz = runcasesize(op, p, static_cast<size_t>(iv->end - p));
        if (csz < 0)
            runfail(ctx, ERR_BADCODE);
        size_t osz = static_cast<size_t>(csz);
        need(osz + 2);
        bool match;
        if (op == OP_PUSHSELF) {
            match = v.valslottype == DT_OBJECT && rungword(&v) == iv->self;
        } else if (op != want) {
            match = false;
        } else {
            switch (op) {
            case OP_PUSHNUM:
                match = lerd32(p) == lerd32(v.valslotpay);
                break;
            case OP_PUSHOBJ:
            case OP_PUSHFN:
            case OP_PUSHPN:
                match = lerd16(p) == rungword(&v);
                break;
            case OP_PUSHSTR:
            case OP_PUSHLST: {
                const uint8_t *h = runref(ctx, &v);
                match = lerd16(h) == osz && std::memcmp(h, p, osz) == 0;
                break;
            }
            default:
                match = true; // nil and true: by type
                break;
            }
        }
        p += osz;
        if (match)
            return runtarget(iv, p);
        p += 2;
    }
    need(2);
    return runtarget(iv, p);
}

// Relation R of two numbers (or of an ordering's result and 0).
template <int R>
[[gnu::always_inline]] inline bool runqholds(int32_t a, int32_t b)
{
    if constexpr (R == RUN_EQ)
        return a == b;
    else if constexpr (R == RUN_NE)
        return a != b;
    else if constexpr (R == RUN_GT)
        return a > b;
    else if constexpr (R == RUN_GE)
        return a >= b;
    else if constexpr (R == RUN_LT)
        return a < b;
    else
        return a <= b;
}

// Relation R between the top two slots (s[0] below s[1]): equality as
// valeq, order as valcmp with two numbers compared inline. sp is the stack
// top, stored into the context before valcmp, which can raise 1006. Each
// handler passes its relation as a constant, so the others fold away.
template <int R>
[[gnu::always_inline]] inline bool runcompare(runcx *ctx, const valslot *s, valslot *sp)
{
    if constexpr (R == RUN_EQ || R == RUN_NE) {
        return valeq(&s[0], &s[1], ctx->runcxheap) == (R == RUN_EQ);
    } else {
        int c;
        if (s[0].valslottype == DT_NUMBER && s[1].valslottype == DT_NUMBER) {
            int32_t a = rungnum(&s[0]), b = rungnum(&s[1]);
            c = a < b ? -1 : a > b ? 1 : 0;
        } else {
            ctx->runcxsp = sp;
            c = valcmp(ctx->runcxerr, &s[0], &s[1], ctx->runcxheap);
        }
        return runqholds<R>(c, 0);
    }
}


// Leaving the verified loop for the checked one at pc: the checked loop
// runs on the code object, so a position in a quickened copy becomes the
// same offset of the original, and the body no longer runs on the copy.
[[gnu::cold]] const uint8_t *runqleave(runinv &iv, const uint8_t *pc)
{
    runcode *c = iv.code;
    if (c->q) {
        pc = c->base + c->off + (pc - c->q);
        c->q = nullptr;
        iv.start = c->start();
        iv.end = iv.start + c->len;
    }
    return pc;
}

#ifdef VQ_TRACE
// The instruction trace of a build with VQ_TRACE: one line per instruction
// on standard error, before it runs.
// A group of a quickened copy (see runq.cpp) is one line, at its start.
[[gnu::noinline]] void runtrace(runcx *ctx, const runcode *code, const uint8_t *start, const uint8_t *pc, int depth,
                                bool checked)
{
    (void)ctx;
    const opcinfo *o = opcfind(*pc);
    const char *name = o ? o->opcname : !checked && *pc >= RUNQ_CMPJ && *pc < RUNQ_END ? runqname(*pc) : "(invalid)";
    std::fprintf(stderr, "vq trace: %s %u+%u %s depth %d\n", checked ? "checked" : "verified",
                 static_cast<unsigned>(code->obj), static_cast<unsigned>(pc - start), name, depth);
}
#endif

#include "interp/runimac.h"

// The interpreter's loop over one body from pc, with the state in iv (and
// the stack top in the context); returns null when the body has returned.
// CK: every instruction checks what the verifier would have (the end of the
// code, jump targets, the frame, stack room and underflow). Without CK the
// body has been verified, and the loop returns the position of the next
// instruction when a call out has left the stack outside what the verifier
// assumed, for the checked loop to go on from there.
template <bool CK>
const uint8_t *runloop(runinv &iv, const uint8_t *pc)
{
    // The dispatch table: every slot starts as the invalid instruction, the
    // rows of the opcode table fill theirs (assignment rows all lead to the
    // generic handler), then the fast paths replace a few of them.
#define RUN_LABEL(name, code, layout, doc) &&L_##name,
    static void *const rowlab[] = {OPC_TABLE(RUN_LABEL)};
#undef RUN_LABEL
    static void *disp[256];
    // The handlers of the internal opcodes, in their order (see runpriv.h).
    static void *const qlab[] = {
        &&L_qcj0, &&L_qcj1, &&L_qcj2, &&L_qcj3, &&L_qcj4, &&L_qcj5,
        &&L_qcc0, &&L_qcc1, &&L_qcc2, &&L_qcc3, &&L_qcc4, &&L_qcc5,
        &&L_qlcj0, &&L_qlcj1, &&L_qlcj2, &&L_qlcj3, &&L_qlcj4, &&L_qlcj5,
        &&L_qlcc0, &&L_qlcc1, &&L_qlcc2, &&L_qlcc3, &&L_qlcc4, &&L_qlcc5,
        &&L_qsetl0, &&L_qsetl1, &&L_qsetn0, &&L_qsetn1, &&L_qsetp0, &&L_qsetp1,
        &&L_qsetLl0, &&L_qsetLl1, &&L_qsetLn0, &&L_qsetLn1, &&L_qsetLp0, &&L_qsetLp1,
        &&L_qsetjl0, &&L_qsetjl1, &&L_qsetjn0, &&L_qsetjn1, &&L_qsetjp0, &&L_qsetjp1,
        &&L_qsetjLl0, &&L_qsetjLl1, &&L_qsetjLn0, &&L_qsetjLn1, &&L_qsetjLp0, &&L_qsetjLp1,
        &&L_qpushl0, &&L_qpushl1, &&L_qpushn0, &&L_qpushn1,
        &&L_qpushLl0, &&L_qpushLl1, &&L_qpushLn0, &&L_qpushLn1,
        &&L_qsetp, &&L_qsetpL, &&L_qsetpj, &&L_qsetpLj,
        &&L_qladd0, &&L_qladd1, &&L_qladdj0, &&L_qladdj1,
        &&L_qpadd0, &&L_qpadd1, &&L_qpaddj0, &&L_qpaddj1,
        &&L_qstepj0, &&L_qstepj1,
    };
    static_assert(std::size(qlab) == RUNQ_END - RUNQ_CMPJ);
    static bool ready = false;
    if (!ready) {
        for (void *&d : disp)
            d = &&L_invalid;
        for (int i = 0; i < OPC_COUNT; ++i)
            disp[opctab[i].opccode] = rowlab[i];
        disp[OP_SETLCL] = &&L_fast_setlcl;
        disp[OP_SETLCL_NEW] = &&L_fast_setlcl;
        disp[OP_SETP] = &&L_fast_setp;
        disp[OP_SETP_NEW] = &&L_fast_setp;
        disp[OP_INCLCL] = &&L_fast_inclcl;
        disp[OP_INCLCL_NEW] = &&L_fast_inclcl;
        disp[OP_DECLCL] = &&L_fast_declcl;
        disp[OP_DECLCL_NEW] = &&L_fast_declcl;
        disp[OP_ADDLCL] = &&L_fast_addlcl;
        disp[OP_ADDLCL_NEW] = &&L_fast_addlcl;
        disp[OP_SUBLCL] = &&L_fast_sublcl;
        disp[OP_SUBLCL_NEW] = &&L_fast_sublcl;
        // The groups of quickened copies, which only verified bodies run on.
        if constexpr (!CK)
            for (int i = 0; i < RUNQ_END - RUNQ_CMPJ; ++i)
                disp[RUNQ_CMPJ + i] = qlab[i];
        ready = true;
    }

    runcx *const ctx = iv.ctx;
    // The code and self change only when a method runs in this loop: read
    // from iv, they hold no register.
    runcode *&code = iv.code;
    mcmon &self = iv.self;
    int argc = iv.argc;
    errcx *const ec = ctx->runcxerr;

    // The hot state lives in locals whose address is never taken, so that
    // the byte stores into stack slots (which may alias anything) do not
    // force them back to memory: the stack top (written back to the
    // context before anything outside the loop can look at it, and read
    // again afterwards), the code bounds and the frame (copies of the
    // fields in iv, refreshed whenever those change).
    valslot *sp = ctx->runcxsp;
    valslot *const stk = ctx->runcxstk;
    valslot *const stke = ctx->runcxstke;
    const uint8_t *cstart = iv.start;
    const uint8_t *cend = iv.end;
    valslot *fbp = iv.bp;
    valslot *fstmt = iv.stmt;
    int nloc = iv.nlocals;
    int narg = iv.nargs;
    uint16_t pcoff;
    // The opcode of the generic assignment at pc (see L_genop).
    uint8_t gop;
    // A call of this function by itself may run in this loop (L_OP_CALL),
    // when there is room for the records of such calls: then selffn is the
    // function, else a number no operand can be.
    int32_t selffn = code->func && ctx->runcxinl ? static_cast<int32_t>(code->obj) : -1;
    // The body to run in this loop, from RUN_OWNCALL to L_owncall.
    struct {
        const uint8_t *base;
        uint16_t *vfy;
        uint8_t *vfyargs;
        int n;
        mcmon obj, self;
        propid prop;
        uint16_t off, len;
        bool func;
    } oc;

    RUN_NEXT();

L_invalid:
    RUN_FAIL(ERR_BADCODE);

L_OP_PUSHNUM: {
    valslot *s;
    RUN_PUSH(s);
    s->valslottype = DT_NUMBER;
    std::memcpy(s->valslotpay, pc, 4);
    pc += 4;
}
    RUN_NEXT();

L_OP_PUSHOBJ: {
    valslot *s;
    RUN_PUSH(s);
    runsword(s, DT_OBJECT, lerd16(pc));
    pc += 2;
}
    RUN_NEXT();

L_OP_NEG: {
    valslot *s;
    RUN_TOP(s, 1);
    if (s->valslottype != DT_NUMBER)
        RUN_FAIL(ERR_REQNUM);
    runsnum(s, static_cast<int32_t>(0u - static_cast<uint32_t>(rungnum(s))));
}
    RUN_NEXT();

L_OP_NOT: {
    valslot *s;
    RUN_TOP(s, 1);
    switch (s->valslottype) {
    case DT_TRUE:
        runslog(s, false);
        break;
    case DT_NIL:
        runslog(s, true);
        break;
    case DT_NUMBER:
        runslog(s, rungnum(s) == 0);
        break;
    default:
        RUN_FAIL(ERR_REQNUM);
    }
}
    RUN_NEXT();

L_OP_ADD: {
    valslot *s;
    RUN_TOP(s, 2);
    if (s[0].valslottype == DT_NUMBER && s[1].valslottype == DT_NUMBER) {
        runsnum(&s[0], static_cast<int32_t>(lerd32(s[0].valslotpay) + lerd32(s[1].valslotpay)));
    } else {
        // A verified l = l + r, the sum assigned to the local whose copy is
        // the left operand and then discarded: grown in place as l += r
        // would be (runassign), the copy left out of the count of slots
        // referring to the block. The verifier has seen that an
        // instruction follows each of these.
        if constexpr (!CK) {
            if ((pc[0] & ~OPA_NEW) == OP_SETLCL && pc[3] == OP_DISCARD && lerd16s(pc + 1) > 0) {
                valslot *l = fbp + (lerd16s(pc + 1) - 1);
                uint8_t lt = s[0].valslottype;
                if (l->valslottype == lt && lerd32(l->valslotpay) == lerd32(s[0].valslotpay) &&
                    (lt == DT_LIST || (lt == DT_SSTRING && s[1].valslottype == DT_SSTRING))) {
                    // The copy goes (the local keeps the block); the stack
                    // top stays where an error of the sum would find it.
                    runsbare(&s[0], DT_NIL);
                    RUN_SYNC();
                    if (runappendlocal(ctx, l, &s[1])) {
                        pc += 4;
                        sp = s;
                        RUN_SETTOP(fstmt);
                        RUN_NEXT();
                    }
                    runscopy(&s[0], l);
                }
            }
        }
        // Both operands stay below the stack top while the sum is made.
        RUN_SYNC();
        runvalheap vh;
        runvalheapinit(&vh, ctx, 0);
        valadd(ec, &vh.h, &s[0], &s[0], &s[1]);
    }
    sp = s + 1;
}
    RUN_NEXT();

L_OP_SUB: {
    valslot *s;
    RUN_TOP(s, 2);
    if (s[0].valslottype == DT_NUMBER && s[1].valslottype == DT_NUMBER) {
        runsnum(&s[0], static_cast<int32_t>(lerd32(s[0].valslotpay) - lerd32(s[1].valslotpay)));
    } else {
        RUN_SYNC();
        runvalheap vh;
        runvalheapinit(&vh, ctx, 0);
        valsub(ec, &vh.h, &s[0], &s[0], &s[1]);
    }
    sp = s + 1;
}
    RUN_NEXT();

L_OP_MUL: {
    valslot *s;
    RUN_TOP(s, 2);
    if (s[0].valslottype != DT_NUMBER || s[1].valslottype != DT_NUMBER)
        RUN_FAIL(ERR_REQNUM);
    runsnum(&s[0], static_cast<int32_t>(lerd32(s[0].valslotpay) * lerd32(s[1].valslotpay)));
    sp = s + 1;
}
    RUN_NEXT();

L_OP_DIV: {
    valslot *s;
    RUN_TOP(s, 2);
    if (s[0].valslottype != DT_NUMBER || s[1].valslottype != DT_NUMBER)
        RUN_FAIL(ERR_REQNUM);
    int32_t a = rungnum(&s[0]), b = rungnum(&s[1]);
    if (b == 0)
        RUN_FAIL(ERR_DIVZERO);
    // The one quotient that does not fit wraps, as a product would.
    runsnum(&s[0], b == -1 ? static_cast<int32_t>(0u - static_cast<uint32_t>(a)) : a / b);
    sp = s + 1;
}
    RUN_NEXT();

    // The comparisons push true or nil; the compare-and-jump instructions
    // pop both operands and jump when the relation holds.
    // A verified comparison followed by a conditional jump on its result
    // runs as the compare-and-jump would (the jump's trace line included):
    // the result is never pushed.
#define RUN_CMPOP(name, rel)                                  \
    L_##name: {                                               \
        valslot *s;                                           \
        RUN_TOP(s, 2);                                        \
        bool r_ = runcompare<rel>(ctx, s, sp);                \
        if (!CK && (*pc == OP_JF || *pc == OP_JT)) {          \
            sp = s + 1; /* the depth the jump's trace shows */ \
            RUN_TRACE();                                      \
            sp = s;                                           \
            if (r_ == (*pc++ == OP_JT))                       \
                RUN_JUMP();                                   \
            else                                              \
                pc += 2;                                      \
            RUN_TAKELINE();                                   \
            RUN_NEXT();                                       \
        }                                                     \
        runslog(&s[0], r_);                                   \
        sp = s + 1;                                           \
    }                                                         \
    RUN_NEXT();
#define RUN_JCMPOP(name, rel)                                 \
    L_##name: {                                               \
        valslot *s;                                           \
        RUN_TOP(s, 2);                                        \
        bool r_ = runcompare<rel>(ctx, s, sp);                \
        sp = s;                                               \
        if (r_)                                               \
            RUN_JUMP();                                       \
        else                                                  \
            pc += 2;                                          \
    }                                                         \
    RUN_NEXT();

    RUN_CMPOP(OP_EQ, RUN_EQ)
    RUN_CMPOP(OP_NE, RUN_NE)
    RUN_CMPOP(OP_GT, RUN_GT)
    RUN_CMPOP(OP_GE, RUN_GE)
    RUN_CMPOP(OP_LT, RUN_LT)
    RUN_CMPOP(OP_LE, RUN_LE)

L_OP_CALL: {
    int n = pc[0];
    mcmon fn = lerd16(pc + 1);
    pc += 3;
    // A verified function calling itself: the callee is this same body
    // with the same verdict, and its code is already locked. It runs in
    // this loop, on the caller's lock, with the caller's state kept in the
    // context's record for its depth; whatever would make runinterp raise
    // or run the callee checked takes the common way below, which raises
    // the same errors at the same point.
    // The verifier guarantees the n arguments on the stack and that the
    // caller is inside its frame.
    if (!CK && static_cast<int32_t>(fn) == selffn && ctx->runcxdepth < RUN_MAXDEPTH && stke - sp >= iv.need &&
        n >= iv.args) {
        if (--ctx->runcxtick == 0) [[unlikely]] {
            RUN_SYNC();
            runpoll(ctx);
        }
        runinl &r = ctx->runcxinl[ctx->runcxdepth++];
        r.callerbp = iv.callerbp;
        r.callerargc = iv.callerargc;
        std::memcpy(r.srcpos, iv.srcpos, 8);
        r.want = sp - n + 1;
        r.retoff = static_cast<uint16_t>(pc - cstart);
        iv.callerbp = fbp;
        iv.callerargc = argc;
        iv.argc = argc = n;
        iv.stmt = fstmt = sp;
        iv.nlocals = nloc = 0;
        iv.nargs = narg = 0;
        iv.framed = false;
        runsrcclear(iv.srcpos);
        ++iv.inl;
        pc = cstart;
        RUN_NEXT();
    }
    // Any other verified function runs in this loop too, with a lock of
    // its own (see runinl), as runcallfunc and runinterp would run it.
    if (!CK && ctx->runcxfnneed[fn] != 0 && stke - sp >= ctx->runcxfnneed[fn] && n >= ctx->runcxfnargs[fn] &&
        ctx->runcxdepth < RUN_MAXDEPTH && ctx->runcxinl && !ctx->runcxchecked) {
        RUN_SYNC();
        const uint8_t *b = mcmlock(ctx->runcxmem, fn);
        RUN_OWNCALL(fn, b, 0, ctx->runcxfnlen[fn], true, &ctx->runcxfnneed[fn], &ctx->runcxfnargs[fn], MCMON_NONE, 0,
                    n);
    }
    valslot *sp0 = sp;
    RUN_SAVE();
    runcallfunc(ctx, fn, n);
    RUN_RESTORE();
    RUN_BAILUNLESS(sp0 - n + 1);
}
    RUN_NEXT();

L_OP_GETP: {
    int n = pc[0];
    propid p = lerd16(pc + 1);
    pc += 3;
    valslot *s;
    RUN_TOP(s, 1);
    if (s->valslottype != DT_OBJECT)
        RUN_FAIL(ERR_REQOBJ);
    mcmon obj = rungword(s);
    sp = s;
    runlkent &k = runlkslot(ctx, obj, p, false);
    if (runlkhasvalue(k, obj, p, false)) {
        runscopy(sp++, &k.vslot);
        RUN_NEXT();
    }
    RUN_METHOD(k, obj, p, n, obj);
    RUN_PROP(obj, p, false, n, obj, &k);
}
    RUN_NEXT();

L_OP_GETLCL: {
    const valslot *l;
    RUN_LOCAL(l, lerd16s(pc));
    pc += 2;
    valslot *s;
    RUN_PUSH(s);
    runscopy(s, l);
}
    RUN_NEXT();

L_OP_RETURN:
    RUN_LEAVEFRAME(true);
    RUN_RETURN();

L_OP_RETVAL: {
    valslot *s;
    RUN_TOP(s, 1);
    valslot v;
    runscopy(&v, s);
    RUN_LEAVEFRAME(true);
    runscopy(ctx->runcxsp++, &v); // room: the frame's own slot was just freed
}
    RUN_RETURN();

L_OP_ENTER: {
    uint16_t n = lerd16(pc);
    pc += 2;
    // In a verified body nothing leads back here and nothing has been
    // pushed yet, and the room checked before it ran includes the frame.
    if (CK && iv.framed)
        RUN_FAIL(ERR_BADCODE);
    if constexpr (CK)
        RUN_SETTOP(fstmt);
    // The saved frame: a reference to the caller's frame base, by slot index.
    valslot *f;
    RUN_PUSH(f);
    f->valslottype = DT_FRAME;
    lewr32(f->valslotpay, static_cast<uint32_t>(iv.callerbp - stk));
    fbp = sp;
    if (CK && sp + n > stke)
        RUN_FAIL(ERR_STKOVF);
    for (uint16_t i = 0; i < n; ++i)
        runsbare(sp++, DT_NIL);
    fstmt = sp;
    nloc = n;
    narg = argc;
    iv.bp = fbp;
    iv.stmt = fstmt;
    iv.framed = true;
    iv.nlocals = nloc;
    iv.nargs = narg;
    ctx->runcxbp = fbp;
    ctx->runcxargc = argc;
}
    RUN_NEXT();

L_OP_DISCARD:
    RUN_SETTOP(fstmt);
    RUN_NEXT();

L_OP_JMP:
L_OP_JMP2:
    RUN_JUMP();
    RUN_NEXT();

L_OP_JF: {
    valslot *s;
    RUN_TOP(s, 1);
    switch (s->valslottype) {
    case DT_NIL:
        sp = s;
        RUN_JUMP();
        break;
    case DT_NUMBER:
        sp = s;
        if (rungnum(s) == 0)
            RUN_JUMP();
        else
            pc += 2;
        break;
    case DT_TRUE:
        sp = s;
        pc += 2;
        break;
    default:
        // Any other value counts as true and stays until the next discard.
        pc += 2;
        break;
    }
}
    RUN_NEXT();

L_OP_PUSHSELF: {
    valslot *s;
    RUN_PUSH(s);
    runsword(s, DT_OBJECT, self);
}
    RUN_NEXT();

L_OP_SAY: {
    uint16_t len;
    RUN_INLEN(len);
    // Printed straight from the code, which stays locked meanwhile; a format
    // reference may run game code, after which the frame registers are ours again.
    pc += len;
    if (ctx->runcxout) {
        valslot *sp0 = sp;
        RUN_SYNC();
        outlenstr(ctx->runcxout, pc - len, len);
        RUN_REBASE();
        RUN_LOAD();
        RUN_BAILUNLESS(sp0);
    }
}
    RUN_NEXT();

L_OP_BUILTIN: {
    int n = pc[0];
    uint16_t idx = lerd16(pc + 1);
    pc += 3;
    if (!ctx->runcxbif || idx >= ctx->runcxbifcnt || !ctx->runcxbif[idx].biffunc)
        RUN_FAIL(ERR_BADCODE);
    biffn f = ctx->runcxbif[idx].biffunc;
    valslot *sp0 = sp;
    RUN_SAVE();
    f(ctx->runcxbcx, n);
    RUN_RESTORE();
    RUN_BAILUNLESS(sp0 - n + 1);
}
    RUN_NEXT();

L_OP_PUSHSTR: {
    uint16_t len;
    RUN_INLEN(len);
    RUN_OUT(runstkpushstored(ctx, DT_SSTRING, pc));
    pc += len;
}
    RUN_NEXT();

L_OP_PUSHLST: {
    uint16_t len;
    RUN_INLEN(len);
    if (CK && !runlistok(pc, len))
        RUN_FAIL(ERR_BADCODE);
    RUN_OUT(runstkpushstored(ctx, DT_LIST, pc));
    pc += len;
}
    RUN_NEXT();

L_OP_PUSHNIL: {
    valslot *s;
    RUN_PUSH(s);
    runsbare(s, DT_NIL);
}
    RUN_NEXT();

L_OP_PUSHTRUE: {
    valslot *s;
    RUN_PUSH(s);
    runsbare(s, DT_TRUE);
}
    RUN_NEXT();

L_OP_PUSHFN: {
    valslot *s;
    RUN_PUSH(s);
    runsword(s, DT_FUNCPTR, lerd16(pc));
    pc += 2;
}
    RUN_NEXT();

L_OP_CALLPTR: {
    int n = pc[0];
    pc += 1;
    valslot *s;
    RUN_TOP(s, 1);
    if (s->valslottype != DT_FUNCPTR)
        RUN_FAIL(ERR_REQFN);
    mcmon fn = rungword(s);
    sp = s;
    RUN_SAVE();
    runcallfunc(ctx, fn, n);
    RUN_RESTORE();
    RUN_BAILUNLESS(s - n + 1);
}
    RUN_NEXT();

L_OP_INHPTR: {
    int n = pc[0];
    pc += 1;
    valslot *s;
    RUN_TOP(s, 1);
    if (s->valslottype != DT_PROPNUM)
        RUN_FAIL(ERR_REQPROP);
    propid p = rungword(s);
    sp = s;
    if (code->func)
        RUN_FAIL(ERR_BADCODE);
    RUN_PROP(code->obj, p, true, n, self);
}
    RUN_NEXT();

L_OP_GETPPTR: {
    int n = pc[0];
    pc += 1;
    valslot *s;
    RUN_TOP(s, 2);
    if (s[1].valslottype != DT_PROPNUM)
        RUN_FAIL(ERR_REQPROP);
    if (s[0].valslottype != DT_OBJECT)
        RUN_FAIL(ERR_REQOBJ);
    propid p = rungword(&s[1]);
    mcmon obj = rungword(&s[0]);
    sp = s;
    RUN_PROP(obj, p, false, n, obj);
}
    RUN_NEXT();

L_OP_PASS: {
    propid p = lerd16(pc);
    pc += 2;
    if (code->func)
        RUN_FAIL(ERR_BADCODE);
    // Leave the frame but keep the arguments: they are the inherited
    // method's. This body is finished with its code.
    RUN_LEAVEFRAME(false);
    code->release();
    runcallprop1(ctx, nullptr, nullptr, code->obj, p, true, argc, self);
}
    RUN_RETURN();

L_OP_ENDCMD:
    RUN_FAIL(ERR_EXIT);
L_OP_CANCELCMD:
    RUN_FAIL(ERR_ABORT);
L_OP_ASKDIRECT:
    RUN_FAIL(ERR_ASKDO);
L_OP_ASKINDIRECT:
    RUN_SYNC();
    errsig1n(ec, ERR_ASKIO, static_cast<int16_t>(lerd16(pc)));

    RUN_JCMPOP(OP_JE, RUN_EQ)
    RUN_JCMPOP(OP_JNE, RUN_NE)
    RUN_JCMPOP(OP_JGT, RUN_GT)
    RUN_JCMPOP(OP_JGE, RUN_GE)
    RUN_JCMPOP(OP_JLT, RUN_LT)
    RUN_JCMPOP(OP_JLE, RUN_LE)
#undef RUN_CMPOP
#undef RUN_JCMPOP

    // The first operand decides when it is nil (jnand: jump) or true (jnor:
    // go on); only otherwise is the second popped, and nil jumps.
#define RUN_JLOGOP(name, nor)                  \
    L_##name: {                                \
        bool a_;                               \
        RUN_OUT(a_ = runstkpoplog(ctx));       \
        if (a_ == (nor)) {                     \
            if (nor)                           \
                pc += 2;                       \
            else                               \
                RUN_JUMP();                    \
        } else {                               \
            bool b_;                           \
            RUN_OUT(b_ = runstkpoplog(ctx));   \
            if (!b_)                           \
                RUN_JUMP();                    \
            else                               \
                pc += 2;                       \
        }                                      \
    }                                          \
    RUN_NEXT();

    RUN_JLOGOP(OP_JNAND, false)
    RUN_JLOGOP(OP_JNOR, true)
#undef RUN_JLOGOP

L_OP_JT: {
    valslot *s;
    RUN_TOP(s, 1);
    bool take;
    switch (s->valslottype) {
    case DT_TRUE:
        take = true;
        break;
    case DT_NIL:
        take = false;
        break;
    case DT_NUMBER:
        take = rungnum(s) != 0;
        break;
    default:
        RUN_FAIL(ERR_REQNUM);
    }
    sp = s;
    if (take)
        RUN_JUMP();
    else
        pc += 2;
}
    RUN_NEXT();

L_OP_GETPSELF: {
    int n = pc[0];
    propid p = lerd16(pc + 1);
    pc += 3;
    runlkent &k = runlkslot(ctx, self, p, false);
    if (runlkhasvalue(k, self, p, false) && (!CK || sp < stke)) {
        runscopy(sp++, &k.vslot);
        RUN_NEXT();
    }
    RUN_METHOD(k, self, p, n, self);
    RUN_PROP(self, p, false, n, self, &k);
}
    RUN_NEXT();

L_OP_GETPOBJ: {
    int n = pc[0];
    // The object and the property side by side are the lookup's key.
    uint32_t key = lerd32(pc + 1);
    mcmon obj = static_cast<mcmon>(key);
    propid p = static_cast<propid>(key >> 16);
    pc += 5;
    runlkent &k = runlkslotk(ctx, key, false);
    if (runlkhasvaluek(k, key, false) && (!CK || sp < stke)) {
        runscopy(sp++, &k.vslot);
        RUN_NEXT();
    }
    RUN_METHOD(k, obj, p, n, obj);
    RUN_PROP(obj, p, false, n, obj, &k);
}
    RUN_NEXT();

L_OP_INDEX:
    RUN_OUT(runindex(ctx));
    RUN_NEXT();

L_OP_PUSHPN: {
    valslot *s;
    RUN_PUSH(s);
    runsword(s, DT_PROPNUM, lerd16(pc));
    pc += 2;
}
    RUN_NEXT();

L_OP_ORJMP: {
    valslot *s;
    RUN_TOP(s, 1);
    if (s->valslottype == DT_TRUE) {
        RUN_JUMP();
    } else {
        if (s->valslottype != DT_NIL)
            RUN_FAIL(ERR_REQLOG);
        sp = s;
        pc += 2;
    }
}
    RUN_NEXT();

L_OP_ANDJMP: {
    valslot *s;
    RUN_TOP(s, 1);
    if (s->valslottype == DT_NIL || (s->valslottype == DT_NUMBER && rungnum(s) == 0)) {
        RUN_JUMP();
    } else {
        sp = s;
        pc += 2;
    }
}
    RUN_NEXT();

L_OP_INHERIT: {
    int n = pc[0];
    propid p = lerd16(pc + 1);
    pc += 3;
    if (code->func)
        RUN_FAIL(ERR_BADCODE);
    RUN_PROP(code->obj, p, true, n, self);
}
    RUN_NEXT();

L_OP_EXTCALL: {
    // External functions are never run here: the name is reported.
    uint16_t idx = lerd16(pc + 1);
    if (!ctx->runcxext || idx >= ctx->runcxexs)
        RUN_FAIL(ERR_BADCODE);
    const char *name = ctx->runcxext[idx].runxnam;
    RUN_SYNC();
    errsig1s(ec, ERR_XFNLOAD, errkeepstr(ec, name, static_cast<uint16_t>(strnlen(name, sizeof ctx->runcxext[idx].runxnam))));
}

L_OP_LEAVE:
    RUN_SYNC();
    RUN_RETURN();

L_OP_MAKELIST: {
    uint16_t n = lerd16(pc);
    pc += 2;
    RUN_OUT(runmakelist(ctx, n));
}
    RUN_NEXT();

L_OP_SWITCH: {
    // A case may lead backward: that is a loop too.
    const uint8_t *from = pc;
    RUN_OUT(pc = runswitch(&iv, pc); if (pc < from) runtick(ctx));
}
    RUN_NEXT();

L_OP_ARGC: {
    valslot *s;
    RUN_PUSH(s);
    runsnum(s, argc);
}
    RUN_NEXT();

L_OP_CHKARGC: {
    uint8_t rule = *pc++;
    if ((rule & 0x80) ? argc < (rule & 0x7F) : argc != rule)
        RUN_FAIL(ERR_ARGC);
}
    RUN_NEXT();

L_OP_LINE:
L_OP_LINE2: {
    // A source-position record, its length byte counting itself. The source
    // reference and, in records of seven bytes or more, the 32-bit line
    // number after it are the position errors raised from here on name.
    uint8_t len = *pc;
    if (CK && (len == 0 || len > cend - pc))
        RUN_FAIL(ERR_BADCODE);
    if (len >= 7)
        runsrcset(iv.srcpos, pc + 1);
    pc += len;
}
    RUN_NEXT();

L_OP_DBGFRAME:
    RUN_FAIL(ERR_NODBG);

L_OP_GETPPTRSELF: {
    int n = pc[0];
    pc += 1;
    valslot *s;
    RUN_TOP(s, 1);
    if (s->valslottype != DT_PROPNUM)
        RUN_FAIL(ERR_REQPROP);
    propid p = rungword(s);
    sp = s;
    RUN_PROP(self, p, false, n, self);
}
    RUN_NEXT();

    // A verified body with a lock of its own runs in this loop (see runinl
    // and RUN_OWNCALL): after the poll is counted, the caller's position is
    // saved and its lock yielded, and its whole invocation kept.
L_owncall: {
    if (--ctx->runcxtick == 0) [[unlikely]]
        runpollheld(ctx, oc.obj);
    runinl &r = ctx->runcxinl[ctx->runcxdepth++];
    r.method = true;
    r.want = sp - oc.n + 1;
    r.inv = iv;
    r.retoff = code->save(pc);
    runcode &c = r.callee;
    c.ctx = ctx;
    c.obj = oc.obj;
    c.base = oc.base;
    c.off = oc.off;
    c.len = oc.len;
    c.locked = true;
    c.fixed = true;
    c.func = oc.func;
    c.vfy = oc.vfy;
    c.vfyargs = oc.vfyargs;
    c.q = runqfind(ctx, &c);
    code = &c;
    self = oc.self;
    iv.prop = oc.prop;
    iv.argc = argc = oc.n;
    iv.start = cstart = c.start();
    iv.end = cend = cstart + c.len;
    iv.stmt = fstmt = sp;
    iv.callerbp = ctx->runcxbp;
    iv.callerargc = ctx->runcxargc;
    iv.bp = fbp = iv.callerbp;
    iv.nlocals = nloc = 0;
    iv.nargs = narg = 0;
    iv.framed = false;
    runsrcclear(iv.srcpos);
    iv.need = *c.vfy;
    iv.args = *c.vfyargs;
    ++iv.inl;
    selffn = oc.func ? static_cast<int32_t>(c.obj) : -1;
    pc = cstart;
}
    RUN_NEXT();

    // A call run in this loop has returned (its frame left, its result
    // pushed): the caller goes on with its own state. Its code may have
    // moved while the callee called out, which the shared lock tracked.
L_inlreturn: {
    // Leaving the callee's frame has put the context's frame registers
    // back to the caller's (see runinl for the rest).
    runinl &r = ctx->runcxinl[--ctx->runcxdepth];
    if (r.method) {
        // The caller's lock comes back before the method's goes, as when
        // runcallprop1 returns.
        r.method = false;
        int inl = iv.inl - 1;
        iv = r.inv;
        iv.inl = inl;
        argc = iv.argc;
        fbp = iv.bp;
        fstmt = iv.stmt;
        nloc = iv.nlocals;
        narg = iv.nargs;
        selffn = code->func && ctx->runcxinl ? static_cast<int32_t>(code->obj) : -1;
        // The checked loop goes on in the caller on its original code.
        if constexpr (CK)
            code->q = nullptr;
        pc = runinlcaller(code, &r.callee, r.retoff);
        r.callee.release();
        RUN_REBASE();
        RUN_LOAD();
        RUN_BAILUNLESS(r.want);
        RUN_NEXT();
    }
    --iv.inl;
    iv.bp = fbp = iv.callerbp;
    iv.argc = argc = iv.callerargc;
    iv.nargs = narg = argc;
    iv.stmt = fstmt = fbp + nloc;
    iv.framed = true;
    iv.callerbp = r.callerbp;
    iv.callerargc = r.callerargc;
    std::memcpy(iv.srcpos, r.srcpos, 8);
    pc = cstart + r.retoff;
    RUN_LOAD();
    RUN_BAILUNLESS(r.want);
}
    RUN_NEXT();

    // Fast paths of the common assignments to locals; anything but the
    // plain case goes to the generic handler.
L_fast_setlcl: {
    valslot *s;
    RUN_TOP(s, 1);
    valslot *l;
    RUN_LOCAL(l, lerd16s(pc));
    pc += 2;
    runscopy(l, s);
    if ((!CK || pc < cend) && *pc == OP_DISCARD) {
        ++pc;
        RUN_SETTOP(fstmt);
    }
}
    RUN_NEXT();

L_fast_setp: {
    valslot *s;
    RUN_TOP(s, 2);
    if (s[1].valslottype != DT_OBJECT)
        RUN_FAIL(ERR_REQOBJ);
    mcmon obj = rungword(&s[1]);
    propid p = lerd16(pc);
    pc += 2;
    RUN_SETPROP(obj, p, &s[0]);
    // The value assigned is the result, where it lies.
    sp = s + 1;
    if ((!CK || pc < cend) && *pc == OP_DISCARD) {
        ++pc;
        RUN_SETTOP(fstmt);
    }
}
    RUN_NEXT();

    // Increment and decrement (of a number, the result discarded), each
    // with its own handler so that the operator is known without decoding.
#define RUN_FASTSTEP(label, delta)                                                                  \
    label: {                                                                                       \
        valslot *l;                                                                                \
        RUN_LOCAL(l, lerd16s(pc));                                                                 \
        if (l->valslottype != DT_NUMBER || (CK && cend - pc < 3) || pc[2] != OP_DISCARD)          \
            goto L_generic;                                                                        \
        lewr32(l->valslotpay, lerd32(l->valslotpay) + (delta));                                    \
        pc += 3;                                                                                   \
        RUN_SETTOP(fstmt);                                                                         \
    }                                                                                              \
    RUN_NEXT();

    RUN_FASTSTEP(L_fast_inclcl, 1u)
    RUN_FASTSTEP(L_fast_declcl, 0xFFFFFFFFu)
#undef RUN_FASTSTEP

    // Adding a number to a number local and subtracting it, the result
    // discarded; r is the value on top.
#define RUN_FASTADD(label, expr)                                                                   \
    label: {                                                                                       \
        valslot *l;                                                                                \
        RUN_LOCAL(l, lerd16s(pc));                                                                 \
        if (CK && sp <= stk)                                                                       \
            goto L_generic;                                                                        \
        valslot *s = sp - 1;                                                                       \
        if (l->valslottype != DT_NUMBER || s->valslottype != DT_NUMBER || (CK && cend - pc < 3) || \
            pc[2] != OP_DISCARD)                                                                   \
            goto L_generic;                                                                        \
        uint32_t r = lerd32(s->valslotpay);                                                        \
        lewr32(l->valslotpay, lerd32(l->valslotpay) + (expr));                                     \
        pc += 3;                                                                                   \
        sp = s;                                                                                    \
        RUN_SETTOP(fstmt);                                                                         \
    }                                                                                              \
    RUN_NEXT();

    RUN_FASTADD(L_fast_addlcl, r)
    RUN_FASTADD(L_fast_sublcl, 0u - r)
#undef RUN_FASTADD


    // The groups of quickened copies (see runq.cpp), dispatched only by the
    // verified loop: each runs its instructions at once when its fast case
    // holds (numbers, a remembered property), else runs its first
    // instruction as itself, from the group's start; its operands lie where
    // the instructions keep them, g_ being the first after any line record.
    // The verifier has passed every instruction of a group, so locals lie
    // in the frame and nothing need be checked that the plain handlers of
    // the verified loop do not check. The values the plain instructions
    // would push and pop are never written: above the stack top no slot is
    // read before it is written. A group's discard finds the stack above
    // the statement base (a group starts where the verifier's heights hold,
    // and pushes before it discards), so it just sets the top there.
    //
    // The group's first instruction, as itself.
#define RUN_QFIRST(L) \
    do {                        \
        if (L)                  \
            goto L_OP_LINE;     \
        goto L_OP_GETLCL;       \
    } while (0)
    // The source-line record before g_ (of seven bytes), taken as L_OP_LINE
    // takes it: its six bytes and the two after them (see runinv's srcpos).
#define RUN_QLINE(L)                               \
    do {                                           \
        if (L)                                     \
            std::memcpy(iv.srcpos, g_ - 6, 8);     \
    } while (0)
#define RUN_QLCL(off) (fbp + (lerd16s(g_ + (off)) - 1))
    // The right operand x_ of a group's addition, at g_ + 3: a number local
    // (K 0), a number (K 1) or the remembered number value of a property of
    // a constant object (K 2); xs_ its instruction's size.
#define RUN_QRIGHT(K, L)                                                                    \
    constexpr int xs_ = (K) == 0 ? 3 : (K) == 1 ? 5 : 6;                                    \
    uint32_t x_;                                                                            \
    if constexpr ((K) == 0) {                                                               \
        const valslot *b_ = RUN_QLCL(4);                                                    \
        if (b_->valslottype != DT_NUMBER) [[unlikely]]                                      \
            RUN_QFIRST(L);                                                                  \
        x_ = lerd32(b_->valslotpay);                                                        \
    } else if constexpr ((K) == 1) {                                                        \
        x_ = lerd32(g_ + 4);                                                                \
    } else {                                                                                \
        uint32_t key_ = lerd32(g_ + 5);                                                     \
        const runlkent &k_ = runlkslotk(ctx, key_, false);                                  \
        if (!runlkhasvaluek(k_, key_, false) || k_.vslot.valslottype != DT_NUMBER) [[unlikely]] \
            RUN_QFIRST(L);                                                                  \
        x_ = lerd32(k_.vslot.valslotpay);                                                   \
    }

    // [line] getlcl a, pushnum k, and a jump when the relation R of a to k
    // holds, its offset word at g_ + J.
#define RUN_QCMPJ(label, R, L, J)                                  \
    label: {                                                       \
        const uint8_t *g_ = pc - 1 + ((L) ? 8 : 0);                \
        const valslot *a_ = RUN_QLCL(1);                           \
        if (a_->valslottype != DT_NUMBER) [[unlikely]]             \
            RUN_QFIRST(L);                                         \
        RUN_QLINE(L);                                              \
        bool h_ = runqholds<R>(rungnum(a_), lerd32s(g_ + 4));      \
        pc = g_ + (J);                                             \
        if (h_)                                                    \
            RUN_JUMP();                                            \
        else                                                       \
            pc += 2;                                               \
    }                                                              \
    RUN_NEXT();
#define RUN_QCMPJ6(label, L, J)            \
    RUN_QCMPJ(label##0, RUN_EQ, L, J)      \
    RUN_QCMPJ(label##1, RUN_NE, L, J)      \
    RUN_QCMPJ(label##2, RUN_GT, L, J)      \
    RUN_QCMPJ(label##3, RUN_GE, L, J)      \
    RUN_QCMPJ(label##4, RUN_LT, L, J)      \
    RUN_QCMPJ(label##5, RUN_LE, L, J)

    RUN_QCMPJ6(L_qcj, 0, 9)
    RUN_QCMPJ6(L_qcc, 0, 10)
    RUN_QCMPJ6(L_qlcj, 1, 9)
    RUN_QCMPJ6(L_qlcc, 1, 10)

    // The position after a group of n bytes from g_ that ends its statement,
    // and the jump that follows it when T.
#define RUN_QEND(n, T)           \
    do {                         \
        sp = fstmt;              \
        pc = g_ + (n);           \
        if (T) {                 \
            ++pc;                \
            RUN_JUMP();          \
        }                        \
    } while (0)
    // r_ := the sum (difference when SUB) of the number local a_ at g_ + 1
    // and the right operand (see RUN_QRIGHT).
#define RUN_QSUM(SUB, K, L)                                                         \
    const uint8_t *g_ = pc - 1 + ((L) ? 8 : 0);                                     \
    const valslot *a_ = RUN_QLCL(1);                                                \
    if (a_->valslottype != DT_NUMBER) [[unlikely]]                                  \
        RUN_QFIRST(L);                                                              \
    RUN_QRIGHT(K, L)                                                                \
    uint32_t r_ = (SUB) ? lerd32(a_->valslotpay) - x_ : lerd32(a_->valslotpay) + x_;

    // [line] getlcl a, right operand, add/sub, setlcl c, discard [, jmp].
#define RUN_QASET(label, SUB, K, L, T)                                              \
    label: {                                                                        \
        RUN_QSUM(SUB, K, L)                                                         \
        runsnum(RUN_QLCL(xs_ + 5), static_cast<int32_t>(r_));                       \
        RUN_QLINE(L);                                                               \
        RUN_QEND(xs_ + 8, T);                                                       \
    }                                                                               \
    RUN_NEXT();
#define RUN_QASET6(label, L, T)             \
    RUN_QASET(label##l0, 0, 0, L, T)         \
    RUN_QASET(label##l1, 1, 0, L, T)         \
    RUN_QASET(label##n0, 0, 1, L, T)         \
    RUN_QASET(label##n1, 1, 1, L, T)         \
    RUN_QASET(label##p0, 0, 2, L, T)         \
    RUN_QASET(label##p1, 1, 2, L, T)

    RUN_QASET6(L_qset, 0, 0)
    RUN_QASET6(L_qsetL, 1, 0)
    RUN_QASET6(L_qsetj, 0, 1)
    RUN_QASET6(L_qsetjL, 1, 1)

    // [line] getlcl a, right operand, add/sub: the result pushed.
#define RUN_QAPUSH(label, SUB, K, L)                                                \
    label: {                                                                        \
        RUN_QSUM(SUB, K, L)                                                         \
        runsnum(sp++, static_cast<int32_t>(r_));                                    \
        RUN_QLINE(L);                                                               \
        pc = g_ + xs_ + 4;                                                          \
    }                                                                               \
    RUN_NEXT();

    RUN_QAPUSH(L_qpushl0, 0, 0, 0)
    RUN_QAPUSH(L_qpushl1, 1, 0, 0)
    RUN_QAPUSH(L_qpushn0, 0, 1, 0)
    RUN_QAPUSH(L_qpushn1, 1, 1, 0)
    RUN_QAPUSH(L_qpushLl0, 0, 0, 1)
    RUN_QAPUSH(L_qpushLl1, 1, 0, 1)
    RUN_QAPUSH(L_qpushLn0, 0, 1, 1)
    RUN_QAPUSH(L_qpushLn1, 1, 1, 1)

    // [line] getlcl a, pushobj o, setp p, discard [, jmp]: a number stored
    // by the lean store of runsetprop, over the record obj has in memory.
#define RUN_QSETP(label, L, T)                                                      \
    label: {                                                                        \
        const uint8_t *g_ = pc - 1 + ((L) ? 8 : 0);                                 \
        const valslot *a_ = RUN_QLCL(1);                                            \
        if (a_->valslottype != DT_NUMBER) [[unlikely]]                              \
            RUN_QFIRST(L);                                                          \
        mcmon o_ = lerd16(g_ + 4);                                                  \
        propid p_ = lerd16(g_ + 7);                                                 \
        runlkent &k_ = runlkslot(ctx, o_, p_, false);                               \
        if (!runlkown(k_, o_, p_) || !runsetin(ctx, o_, p_, a_, 4, k_)) [[unlikely]] \
            RUN_QFIRST(L);                                                          \
        RUN_QLINE(L);                                                               \
        RUN_QEND(10, T);                                                            \
    }                                                                               \
    RUN_NEXT();

    RUN_QSETP(L_qsetp, 0, 0)
    RUN_QSETP(L_qsetpL, 1, 0)
    RUN_QSETP(L_qsetpj, 0, 1)
    RUN_QSETP(L_qsetpLj, 1, 1)

    // getlcl b (P 0) or getpobj 0 o p (P 1), addlcl/sublcl a, discard
    // [, jmp]: a number added to a number local.
#define RUN_QLADD(label, P, SUB, T)                                                 \
    label: {                                                                        \
        const uint8_t *g_ = pc - 1;                                                 \
        constexpr int xs_ = (P) ? 6 : 3;                                            \
        uint32_t x_;                                                                \
        if constexpr (P) {                                                          \
            uint32_t key_ = lerd32(g_ + 2);                                         \
            const runlkent &k_ = runlkslotk(ctx, key_, false);                      \
            if (!runlkhasvaluek(k_, key_, false) || k_.vslot.valslottype != DT_NUMBER) [[unlikely]] \
                goto L_OP_GETPOBJ;                                                  \
            x_ = lerd32(k_.vslot.valslotpay);                                       \
        } else {                                                                    \
            const valslot *b_ = RUN_QLCL(1);                                        \
            if (b_->valslottype != DT_NUMBER) [[unlikely]]                          \
                goto L_OP_GETLCL;                                                   \
            x_ = lerd32(b_->valslotpay);                                            \
        }                                                                           \
        valslot *a_ = RUN_QLCL(xs_ + 1);                                            \
        if (a_->valslottype != DT_NUMBER) [[unlikely]] {                            \
            if (P)                                                                  \
                goto L_OP_GETPOBJ;                                                  \
            goto L_OP_GETLCL;                                                       \
        }                                                                           \
        lewr32(a_->valslotpay, (SUB) ? lerd32(a_->valslotpay) - x_ : lerd32(a_->valslotpay) + x_); \
        RUN_QEND(xs_ + 4, T);                                                       \
    }                                                                               \
    RUN_NEXT();

    RUN_QLADD(L_qladd0, 0, 0, 0)
    RUN_QLADD(L_qladd1, 0, 1, 0)
    RUN_QLADD(L_qladdj0, 0, 0, 1)
    RUN_QLADD(L_qladdj1, 0, 1, 1)
    RUN_QLADD(L_qpadd0, 1, 0, 0)
    RUN_QLADD(L_qpadd1, 1, 1, 0)
    RUN_QLADD(L_qpaddj0, 1, 0, 1)
    RUN_QLADD(L_qpaddj1, 1, 1, 1)

    // inclcl/declcl a, discard, jmp. The step's own handler would take the
    // generic assignment for a local that is not a number: so does this,
    // with the opcode the code object has there.
#define RUN_QSTEPJ(label, delta)                                                    \
    label: {                                                                        \
        const uint8_t *g_ = pc - 1;                                                 \
        valslot *a_ = RUN_QLCL(1);                                                  \
        if (a_->valslottype != DT_NUMBER) [[unlikely]] {                            \
            gop = code->base[code->off + (g_ - cstart)];                            \
            goto L_genop;                                                           \
        }                                                                           \
        lewr32(a_->valslotpay, lerd32(a_->valslotpay) + (delta));                   \
        RUN_QEND(4, true);                                                          \
    }                                                                               \
    RUN_NEXT();

    RUN_QSTEPJ(L_qstepj0, 1u)
    RUN_QSTEPJ(L_qstepj1, 0xFFFFFFFFu)
#undef RUN_QFIRST
#undef RUN_QLINE
#undef RUN_QLCL
#undef RUN_QRIGHT
#undef RUN_QEND
#undef RUN_QSUM
#undef RUN_QCMPJ
#undef RUN_QCMPJ6
#undef RUN_QASET
#undef RUN_QASET6
#undef RUN_QAPUSH
#undef RUN_QSETP
#undef RUN_QLADD
#undef RUN_QSTEPJ

#define RUN_ASSIGNLABEL(name, code, layout, doc) L_##name:
    OPC_ASSIGNS(RUN_ASSIGNLABEL)
#undef RUN_ASSIGNLABEL
L_generic:
    gop = pc[-1];
L_genop:
    RUN_SYNC();
    pc = runassign(&iv, pc, gop);
    cstart = iv.start;
    cend = iv.end;
    RUN_LOAD();
    RUN_NEXT();

}

// An error leaves the body of iv and the calls that ran in its loop (see
// runsrcmark and runinterp).
[[gnu::cold]] void runinlunwind(const runinv *v)
{
    runcx *ctx = v->ctx;
    if (runsrcline(v->srcpos) != 0)
        runsrcmark(ctx, v->srcpos);
    // Innermost first: a method's lock goes as when its runcallprop1 is
    // left by the error.
    for (int i = 1; i <= v->inl; ++i) {
        runinl &c = ctx->runcxinl[ctx->runcxdepth - i];
        if (c.method) {
            c.method = false;
            c.callee.~runcode();
            new (&c.callee) runcode();
            if (runsrcline(c.inv.srcpos) != 0)
                runsrcmark(ctx, c.inv.srcpos);
        } else if (runsrcline(c.srcpos) != 0) {
            runsrcmark(ctx, c.srcpos);
        }
    }
    ctx->runcxdepth -= v->inl;
}

} // namespace

void runinterp(runcx *ctx, runcode *code, mcmon self, propid prop, int argc)
{
    // The outermost body installs the cache's release hook for the yielded
    // locks of the bodies inside it (see runcode), and takes it away again.
    struct depthg {
        runcx *c;
        ~depthg()
        {
            if (--c->runcxdepth == 0)
                mcmsetrelease(c->runcxmem, nullptr, nullptr);
        }
    };
    if (ctx->runcxdepth >= RUN_MAXDEPTH)
        runfail(ctx, ERR_STKOVF);
    runtick(ctx);
    if (ctx->runcxdepth == 0) {
        mcmsetrelease(ctx->runcxmem, &runyield, ctx);
        // Without the room for the records of calls run in their caller's
        // loop, every call takes the common way.
        if (!ctx->runcxinl) [[unlikely]]
            ctx->runcxinl.reset(new (std::nothrow) runinl[RUN_MAXDEPTH]);
    }
    ++ctx->runcxdepth;
    depthg dg{ctx};
    runinv iv;
    iv.ctx = ctx;
    iv.code = code;
    iv.self = self;
    iv.prop = prop;
    iv.argc = argc;
    // The arguments must be on the stack: the frame addresses them below it.
    if (argc < 0 || ctx->runcxsp < ctx->runcxstk + argc)
        runfail(ctx, ERR_STKUND);
    iv.stmt = ctx->runcxsp;
    iv.callerbp = ctx->runcxbp;
    iv.callerargc = ctx->runcxargc;
    iv.bp = iv.callerbp;
    iv.nlocals = 0;
    iv.nargs = 0;
    iv.framed = false;
    runsrcclear(iv.srcpos);
    iv.need = 0;
    iv.args = 0;
    iv.inl = 0;
    // Every return clears the position (RUN_RETURN), so a body left with
    // its position still set is left by an error. Calls that ran in this
    // body's loop and are left by the error too are left as if each had
    // its own invocation: the innermost position marks the error, and
    // each counts off its depth.
    struct srcg {
        const runinv *v;
        ~srcg()
        {
            if (v->inl != 0) [[unlikely]]
                runinlunwind(v);
            else if (runsrcline(v->srcpos) != 0) [[unlikely]]
                runsrcmark(v->ctx, v->srcpos);
        }
    };
    srcg sg{&iv};

    // A body that the verifier passed runs without the per-instruction
    // checks when the stack has the room it needs; a call out that leaves
    // the stack otherwise than the verifier assumed hands the rest of the
    // body to the checked loop, which goes on from the same state.
    // It runs on its quickened copy when it has one.
    const uint8_t *q = nullptr;
    bool fast = code->fixed && !ctx->runcxchecked && runvfyok(ctx, code, argc, &iv.need, &iv.args, &q);
    code->q = fast ? q : nullptr;
    iv.start = code->start();
    iv.end = iv.start + code->len;
    const uint8_t *pc = iv.start;
    if (fast) {
        pc = runloop<false>(iv, pc);
        if (!pc)
            return;
    }
    runloop<true>(iv, pc);
}
