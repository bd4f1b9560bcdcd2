// Inside the interpreter: the lock on a running body's code object, and the
// entry points the calls and the interpreter loop share.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cache/mcm.h"
#include "err/err.h"
#include "format/le.h"
#include "format/opc.h"
#include "interp/run.h"
#include "object/obj.h"

// The code of one running body and the lock on the object that holds it:
// [base + off, base + off + len) is the code while the object is locked.
//
// While the body calls out (save) its lock is kept but put on the context's
// stack of yielded locks; when the call-out comes back (restore) the lock is
// taken off that stack, and the code is where it was. The cache asks for the
// yielded locks when it needs unlocked blocks (to discard, compact or move
// one): runyield then gives every yielded lock up, and a restore after that
// locks the object again (it may have moved or been reloaded meanwhile).
// So a body's code is never held against the cache while it calls out, as
// if it had been unlocked, but costs nothing when the cache has room.
//
// The destructor releases the lock only while it is held, so an error raised
// during a call-out never unlocks the object twice.
struct runcode {
    runcx *ctx;
    mcmon obj;
    const uint8_t *base = nullptr;
    uint16_t off = 0;
    uint16_t len = 0;
    bool locked = false;
    bool yielded = false;  // locked, on the stack of yielded locks
    bool func = false;     // a function object, not a method of an object
    bool borrowed = false; // the lock belongs to someone else: never released here
    // The code cannot change while the game runs (a function's, or a method
    // delivered by the game file), so a verdict of the verifier on it lasts.
    bool fixed = false;
    runcode *below = nullptr; // next on the stack of yielded locks
    // While the verified loop runs the body from its quickened copy (see
    // runqmake): the copy's first byte, else null. Positions are then
    // pointers into the copy; their offsets (save) are the same as in the
    // code object, so that a position saved on the copy can be restored on
    // the original once the copy is left (q set to null).
    const uint8_t *q = nullptr;
    // Where the verdict on this body may be kept (the need and args of
    // runlkent), or null.
    uint16_t *vfy = nullptr;
    uint8_t *vfyargs = nullptr;

    // No object, nothing locked (a record that a lock may be put in later).
    runcode() : ctx(nullptr), obj(MCMON_NONE) {}
    runcode(runcx *c, mcmon o) : ctx(c), obj(o)
    {
        base = mcmlock(c->runcxmem, o);
        locked = true;
    }
    // A view of a code object that an outside caller holds locked.
    struct borrow {};
    runcode(runcx *c, mcmon o, borrow) : ctx(c), obj(o), borrowed(true)
    {
        base = mcmlock(c->runcxmem, o);
        mcmunlock(c->runcxmem, o);
        locked = true;
    }
    ~runcode()
    {
        if (yielded) {
            // Leaving by an error while calling out: the lock goes as if
            // it had been given up for the call, whoever it belongs to.
            unyield();
            mcmunlock(ctx->runcxmem, obj);
        } else if (locked && !borrowed) {
            mcmunlock(ctx->runcxmem, obj);
        }
    }
    runcode(const runcode &) = delete;
    runcode &operator=(const runcode &) = delete;

    // The code position as an offset; the lock is yielded.
    uint16_t save(const uint8_t *pc)
    {
        uint16_t o = static_cast<uint16_t>(q ? (pc - q) + off : pc - base);
        yielded = true;
        below = ctx->runcxyield;
        ctx->runcxyield = this;
        return o;
    }
    // Takes the lock back, or locks the object again when the lock was
    // given up (it may have moved or been reloaded), and rebuilds the
    // position. Code that no longer fits the object's block (it came back
    // smaller while the body was calling out) is refused.
    const uint8_t *restore(uint16_t o)
    {
        if (yielded) {
            unyield();
            return at(o);
        }
        const uint8_t *was = base;
        base = mcmlock(ctx->runcxmem, obj);
        locked = true;
        // Blocks only grow in place; one that moved may have been resized.
        if (base != was && static_cast<uint32_t>(off) + len > mcmsize(ctx->runcxmem, obj))
            errsig(ctx->runcxerr, ERR_BADCODE);
        return at(o);
    }
    // The position of offset o (as save gives it) in what the body runs on.
    const uint8_t *at(uint16_t o) const { return q ? q + (o - off) : base + o; }
    // The first byte of what the body runs on.
    const uint8_t *start() const { return q ? q : base + off; }
    // Unlocks for good (the body has finished with its code).
    void release()
    {
        if (yielded)
            unyield();
        if (locked) {
            locked = false;
            if (!borrowed)
                mcmunlock(ctx->runcxmem, obj);
        }
    }
    // Takes this lock off the stack of yielded locks (the top, unless an
    // error is unwinding bodies out of order).
    void unyield()
    {
        runcode **p = &ctx->runcxyield;
        while (*p && *p != this)
            p = &(*p)->below;
        if (*p)
            *p = below;
        yielded = false;
        below = nullptr;
    }
};

// What runcxobjok tells of an object once it has been checked.
enum : uint8_t {
    RUN_OBJSOUND = 0x01, // the record itself
    RUN_HIERSOUND = 0x02, // and every superclass at any depth
    RUN_OBJQ = 0x04,      // a body of its code has a quickened copy (runqmake)
};

// The cache's release hook while game code runs: every yielded lock is
// given up, the outermost body's first.
void runyield(void *ctx);

// Most bodies of game code running one inside the other. Each nesting
// costs the interpreter's own stack, and a body may call without building a
// frame, so the value stack alone does not bound it; deeper nesting is a
// stack overflow (1001).
inline constexpr int RUN_MAXDEPTH = 1000;

// Bytes of operands an opcode needs before its handler can read them: the
// fixed operands, plus the length word or byte of those that carry a length.
constexpr std::array<uint8_t, 256> runmkopmin()
{
    std::array<uint8_t, 256> a{};
    for (const opcinfo &o : opctab) {
        const opcoperands &ops = opclayoutops[o.opclay];
        int n = 0;
        for (int i = 0; i < ops.n; ++i) {
            opckind k = ops.kind[i];
            n += opcksize[k] ? opcksize[k] : (k == OPK_LINE ? 1 : 2);
        }
        a[o.opccode] = static_cast<uint8_t>(n);
    }
    return a;
}
inline constexpr std::array<uint8_t, 256> runopmin = runmkopmin();

// Whether the stored list at p (len bytes) is sound: every element, of
// every nested list too, fits exactly in its list.
bool runlistok(const uint8_t *p, uint16_t len);

// Checks a body of code once, before it runs, for everything the
// interpreter otherwise checks at every instruction: true when, on every
// path the body's instructions can take,
//  - it begins with an optional OP_CHKARGC and then OP_ENTER, and nothing
//    leads back into these two;
//  - every instruction and its operands (strings, lists and source records
//    by their own lengths) lie inside the body, no instruction overlaps
//    another or a case table, and none runs off the end;
//  - every jump and every case of a switch lands on an instruction;
//  - locals lie inside the frame OP_ENTER declares; *args is the highest
//    argument read beyond what an OP_CHKARGC at entry guarantees (0: none),
//    which every call must pass for the body to run verified (a call with
//    fewer runs it checked, which raises the error where the argument is
//    read); a body reading an argument above 255, which no call can pass,
//    is not verified;
//  - no instruction takes more values than its statement has pushed, so
//    the stack top never falls below the statement base.
// *need is then the most slots the body uses above the stack top it starts
// from. Calls out are taken to leave the stack as their callee's calling
// convention says; the interpreter checks that they did.
bool runverify(const uint8_t *code, uint16_t len, uint16_t *need, uint8_t *args);
// The same, and when it passes, (*kinds)[i] is RUN_VSTART where an
// instruction that some path reaches begins.
inline constexpr uint8_t RUN_VSTART = 1;
bool runverify(const uint8_t *code, uint16_t len, uint16_t *need, uint8_t *args, std::vector<uint8_t> *kinds);

// The internal opcodes of quickened copies, codes the format leaves
// without a row, dispatched by the verified loop alone. Each stands in a
// copy in place of the first opcode of a group of consecutive instructions,
// whose operands stay where they lie, and runs the whole group (see
// runqmake). A family's variants are its base code plus the sum of the
// variant's parts given on its line.
enum : uint8_t {
    // getlcl a, pushnum k, then a jump when the relation (RUN_EQ...) of a
    // to k holds: jrel (11 bytes), or the comparison and jt, or the opposite
    // comparison and jf (12 bytes).
    RUNQ_CMPJ = 0x60,  // + relation + 6 (comparison, then jt/jf) + 12 (a line record first)
    // getlcl a, the right operand, add/sub, setlcl c, discard.
    RUNQ_ASET = 0x78,  // + 1 (sub) + 2 * (0 getlcl b, 1 pushnum k, 2 getpobj 0) + 6 (line) + 12 (then jmp)
    // getlcl a, the right operand, add/sub: the result pushed.
    RUNQ_APUSH = 0x90, // + 1 (sub) + 2 * (0 getlcl b, 1 pushnum k) + 4 (line)
    // getlcl a, pushobj o, setp p, discard.
    RUNQ_SETP = 0x98,  // + 1 (line) + 2 (then jmp)
    // getlcl b, addlcl/sublcl a, discard.
    RUNQ_LADD = 0x9C,  // + 1 (sublcl) + 2 (then jmp)
    // getpobj 0, addlcl/sublcl a, discard.
    RUNQ_PADD = 0xA0,  // + 1 (sublcl) + 2 (then jmp)
    // inclcl/declcl a, discard, jmp.
    RUNQ_STEPJ = 0xA4, // + 1 (declcl)
    RUNQ_END = 0xA6,
};
// The relations of the comparisons and the compare-and-jump instructions,
// in the order of the compare-and-jump groups' variants.
inline constexpr int RUN_EQ = 0, RUN_NE = 1, RUN_GT = 2, RUN_GE = 3, RUN_LT = 4, RUN_LE = 5;
constexpr bool runqfree()
{
    for (const opcinfo &o : opctab)
        if (o.opccode >= RUNQ_CMPJ && o.opccode < RUNQ_END)
            return false;
    return true;
}
static_assert(runqfree(), "the internal opcodes are codes the format does not use");

// What each entry in the store of quickened copies counts for besides its
// copy (see runcxqmax).
inline constexpr size_t RUN_QENTRY = 64;

// The body's key and length as the store of copies has them.
inline uint64_t runqkey(const runcode *code)
{
    return static_cast<uint64_t>(code->len) << 32 | static_cast<uint32_t>(code->obj) << 16 | code->off;
}

// The quickened copy of the verified body code[0, len), whose instruction
// starts are given (as runverify's kinds), kept in the context's store
// under key: null when it has no group worth a copy or the store is full.
const uint8_t *runqmake(runcx *ctx, uint64_t key, const uint8_t *code, uint16_t len, const std::vector<uint8_t> &kinds);
// Makes the quickened form of code[0, len) in out (len bytes): the number
// of groups it holds.
int runquicken(const uint8_t *code, uint16_t len, const std::vector<uint8_t> &kinds, uint8_t *out);
// The name of an internal opcode's group, for the instruction trace.
const char *runqname(uint8_t op);

// The verifier's verdict on the code's body, reached once per body and
// remembered by its key in the context's table (runv.cpp).
const runvfyent &runvfyfind(runcx *ctx, const runcode *code);
// The entry of the verdict table where the verdict on the body of key
// (code object << 16 | offset) is kept.
inline runvfyent &runvfyslot(runcx *ctx, uint32_t key)
{
    return ctx->runcxvfy[((key * 0x9E3779B1u) >> 22) & (RUN_VFYSIZE - 1)];
}
// The quickened copy of a verified body, or null: none when no body of its
// object has one, else from the verdict table when its verdict is still
// there, else from the store.
const uint8_t *runqfind1(runcx *ctx, const runcode *code);
inline const uint8_t *runqfind(runcx *ctx, const runcode *code)
{
    if (!(ctx->runcxobjok[code->obj] & RUN_OBJQ))
        return nullptr;
    const runvfyent &e = runvfyslot(ctx, static_cast<uint32_t>(code->obj) << 16 | code->off);
    if (e.key == (static_cast<uint32_t>(code->obj) << 16 | code->off) && e.len == code->len) [[likely]]
        return e.q;
    return runqfind1(ctx, code);
}

// Whether the code's body has been verified, the stack has the room it
// needs (*need: the slots it uses) and the call passes the arguments it
// reads (*args, as runverify gives it); *q is then its quickened copy, or
// null. The verdict kept with a method's lookup (code->vfy) is tried first,
// and kept there when it has to be found in the table.
inline bool runvfyok(runcx *ctx, const runcode *code, int argc, uint16_t *need, uint8_t *args, const uint8_t **q)
{
    if (code->vfy && *code->vfy != 0) {
        *need = *code->vfy;
        *args = *code->vfyargs;
        if (ctx->runcxstke - ctx->runcxsp < *need || argc < *args)
            return false;
        *q = runqfind(ctx, code);
        return true;
    }
    const runvfyent &e = runvfyfind(ctx, code);
    *need = e.need;
    *args = e.args;
    *q = e.q;
    return e.ok && ctx->runcxstke - ctx->runcxsp >= e.need && argc >= e.args;
}

// Runs the body until it returns. code is locked on entry and on a normal
// return; self is MCMON_NONE for a plain function; prop is 0 for a function.
void runinterp(runcx *ctx, runcode *code, mcmon self, propid prop, int argc);

// Bytes of a case table entry's value after its opcode op, at p with left
// bytes remaining in the body; -1 when op is no case value or a string's or
// list's length word is missing or shorter than itself.
inline int runcasesize(uint8_t op, const uint8_t *p, size_t left)
{
    switch (op) {
    case OP_PUSHNUM:
        return 4;
    case OP_PUSHOBJ:
    case OP_PUSHFN:
    case OP_PUSHPN:
        return 2;
    case OP_PUSHNIL:
    case OP_PUSHTRUE:
    case OP_PUSHSELF:
        return 0;
    case OP_PUSHSTR:
    case OP_PUSHLST: {
        if (left < 2)
            return -1;
        uint16_t n = lerd16(p);
        return n < 2 ? -1 : n;
    }
    default:
        return -1;
    }
}

// The generations a remembered lookup of either kind holds while it stands
// (see runlkent).
inline uint64_t runlkgen(bool superonly) { return objtablegen() | (superonly ? RUN_LKSUPER : 0); }
inline uint64_t runlkvgen(bool superonly) { return objvaluegen() | (superonly ? RUN_LKSUPER : 0); }

// The remembered lookup of the key's target.prop (from its superclasses
// when superonly): a multiplicative hash of the key, whose top bits pick
// the entry.
inline runlkent &runlkslotk(runcx *ctx, uint32_t key, bool superonly)
{
    static_assert(RUN_LKSIZE == 512, "the hash keeps the top 9 bits");
    uint32_t i = (key * 0x9E3779B1u) >> 23;
    return ctx->runcxlk[i ^ (superonly ? 0x155u : 0u)];
}
inline runlkent &runlkslot(runcx *ctx, mcmon target, propid prop, bool superonly)
{
    return runlkslotk(ctx, runlkkey(target, prop), superonly);
}

// Whether the remembered lookup k, of the key's target.prop, stands: no
// property table has changed since it was remembered.
inline bool runlkstands(const runlkent &k, uint32_t key, bool superonly)
{
    return k.gen == runlkgen(superonly) && k.key == key;
}

// Whether the remembered lookup k holds the value of target.prop: it was
// read before and no value of any object has changed since. It can only
// have been remembered after target was found sound (runobjsound).
inline bool runlkhasvaluek(const runlkent &k, uint32_t key, bool superonly)
{
    return k.vgen == runlkvgen(superonly) && k.key == key;
}
inline bool runlkhasvalue(const runlkent &k, mcmon target, propid prop, bool superonly)
{
    return runlkhasvaluek(k, runlkkey(target, prop), superonly);
}

// Whether the remembered lookup k is one of obj.prop, from obj itself, that
// still stands and found obj's own record (at k.off).
inline bool runlkown(const runlkent &k, mcmon obj, propid prop)
{
    return runlkstands(k, runlkkey(obj, prop), false) && k.def == obj;
}

// obj.prop has just been set to the value of this type and stored payload,
// which obj's record at off now holds: k, obj.prop's remembered lookup, is
// made that record's, and for a value a slot holds whole, the value's, so
// that the lookup of obj.prop that comes next gives it without reading the
// object. (The object's own record in force is what a lookup from it finds:
// one that is a redirect is followed by runlookup all the same.)
inline void runlkset(runlkent &k, mcmon obj, propid prop, uint16_t off, uint8_t type, const uint8_t *payload)
{
    k.gen = objtablegen();
    k.key = runlkkey(obj, prop);
    k.def = obj;
    k.off = off;
    if (!valslotwhole(type)) {
        k.vgen = 0;
        return;
    }
    valslot &v = k.vslot;
    v.valslottype = type;
    std::memset(v.valslotpay, 0, 4);
    if (type == DT_NUMBER)
        std::memcpy(v.valslotpay, payload, 4);
    else if (type != DT_NIL && type != DT_TRUE)
        std::memcpy(v.valslotpay, payload, 2);
    k.vgen = objvaluegen();
}

// runcallprop with the caller's code given as its lock (or null): the
// caller's code object is unlocked while a method runs, and *pc rebuilt.
// k is the remembered lookup of target.prop (runlkslot) when the caller has
// already found it, else null.
void runcallprop1(runcx *ctx, runcode *caller, const uint8_t **pc, mcmon target, propid prop,
                  bool superonly, int argc, mcmon self, runlkent *k = nullptr);
