// The run-time context: the value stack of 5-byte slots and the heap of the
// strings and lists those slots refer to. The heap has no allocator: values
// are appended at its top, and compaction keeps only the blocks that some
// stack slot still refers to.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "format/zmem.h"
#include "object/dat.h"

struct errcx;
struct mcmcx;
struct voccx;
struct objucx;
struct fmtcx;
struct bifcx;
struct bifentry;
struct runcode;
struct runinl;
struct runinlfree {
    void operator()(runinl *p) const noexcept;
};

// The verdict of the verifier on one body of code that cannot change while
// the game runs (see runverify), by the code object and the body's offset.
struct runvfyent {
    uint32_t key = 0xFFFFFFFFu; // code object << 16 | offset of the body
    uint16_t len = 0;
    uint16_t need = 0;          // slots the body needs above the stack top at entry
    uint8_t args = 0;           // arguments a call must pass for it to run verified
    bool ok = false;            // verified: runs without the per-instruction checks
    // The body's quickened copy (see runqmake), or null: owned by the
    // context's store of copies, not by this entry.
    const uint8_t *q = nullptr;
};
inline constexpr unsigned RUN_VFYSIZE = 1024; // a power of two

// A remembered property lookup: what the lookup of prop from target (from
// its superclasses when super is set) found while the property tables stood
// at generation gen (objtablegen): the record at off of def, or nothing when
// def is MCMON_NONE. When the record's value fits a stack slot and was read
// while the values stood at generation vgen (objvaluegen), vslot is the slot
// it made.
// target and prop make one key (runlkkey), compared at once, as property
// instructions carry them side by side. A lookup from the superclasses has
// RUN_LKSUPER set in gen and vgen: the generations never reach that bit, so
// one comparison with the generation standing also tells the two kinds apart.
// need is the verdict on the method body found (def, off) when it was run
// through this lookup: the stack slots it needs when the verifier passed
// it, 0 when no verdict has been kept since the lookup was remembered (a
// passed body needs one slot at least), and args the arguments a call must
// pass for it to run verified (see runverify). It spares the method's calls
// the search of the verdict table.
struct runlkent {
    uint64_t gen = 0;
    uint64_t vgen = 0;
    uint32_t key = 0xFFFFFFFFu; // target | prop << 16
    valslot vslot{};
    uint8_t args = 0;           // in the byte the slot leaves before def
    mcmon def = MCMON_NONE;
    uint16_t off = 0;
    uint16_t need = 0;
};
static_assert(sizeof(runlkent) == 32, "a remembered lookup is found by a shift");
inline constexpr uint64_t RUN_LKSUPER = uint64_t{1} << 63;
inline constexpr uint32_t runlkkey(mcmon target, propid prop)
{
    return static_cast<uint32_t>(target) | static_cast<uint32_t>(prop) << 16;
}
inline constexpr unsigned RUN_LKSIZE = 512; // a power of two

// Jumps taken and calls between two polls of runcxpoll.
inline constexpr int32_t RUN_POLLTICKS = 1024;

// One external function: its name and, when its code was loaded, the code.
struct runxdef {
    char runxnam[40] = {};
    std::unique_ptr<uint8_t[]> runxcode;
    uint16_t runxsize = 0;
};

struct runcx {
    errcx *runcxerr = nullptr;
    mcmcx *runcxmem = nullptr;

    // Value stack: [runcxstk, runcxstke); runcxsp is the next free slot.
    valslot *runcxstk = nullptr;
    valslot *runcxstke = nullptr;
    valslot *runcxsp = nullptr;
    valslot *runcxbp = nullptr; // first local of the innermost running function
    int runcxargc = 0;          // argument count of that function (its frame's)
    int runcxdepth = 0;         // bodies of game code running, one inside the other

    // Heap: blocks in [runcxheap, runcxhp); free space up to runcxhe.
    uint8_t *runcxheap = nullptr;
    uint8_t *runcxhp = nullptr;
    uint8_t *runcxhe = nullptr;
    // Counts compactions and resets of the heap: while it stands, a block
    // stays where it is with the bytes it had, and no new block takes the
    // place of a dropped one.
    uint32_t runcxheapgen = 0;
    // The last list element found by index: element runcxidxn of the list at
    // heap offset runcxidxlist lies at runcxidxoff in it, while the heap
    // stands at runcxidxgen. Indexing further on walks on from there.
    uint32_t runcxidxgen = 0xFFFFFFFFu;
    uint32_t runcxidxlist = 0;
    uint16_t runcxidxn = 0;
    uint16_t runcxidxoff = 0;

    objucx *runcxundo = nullptr;
    fmtcx *runcxout = nullptr;
    bifcx *runcxbcx = nullptr;
    const bifentry *runcxbif = nullptr;
    uint16_t runcxbifcnt = 0;
    voccx *runcxvoc = nullptr;
    // Produces the value of a deferred property (the contents-list builder).
    void (*runcxdmd)(void *ctx, mcmon obj, propid prop) = nullptr;
    void *runcxdmc = nullptr;

    std::unique_ptr<runxdef[]> runcxext;
    uint16_t runcxexs = 0;

    // The game's source file names, by source reference (the SRC section's
    // records in order), for the positions of errors raised in game code.
    std::vector<std::string> runcxsrcnames;

    // Object numbers found to name a sound object record (bit 0 of each
    // entry) and to have nothing but sound object records among their
    // superclasses at any depth (bit 1). Soundness lasts: the object layer
    // only ever writes sound records, and superclass lists never change.
    // Bit 2: a body of the object's code has a quickened copy (runq.cpp).
    zmemarr<uint8_t> runcxobjok;
    // Code length of each function object once it has been called (0: not
    // yet). Blocks never shrink, so a length once read stays within its block.
    zmemarr<uint16_t> runcxfnlen;
    // By function object: the stack slots its body needs once the verifier
    // has passed it, else 0 (see runlkent's need).
    zmemarr<uint16_t> runcxfnneed;
    // And the arguments a call must pass for that body to run verified.
    zmemarr<uint8_t> runcxfnargs;
    // Remembered lookups, by a hash of target, property and kind.
    std::unique_ptr<runlkent[]> runcxlk;
    // The verifier's verdicts, by a hash of the body's key.
    std::unique_ptr<runvfyent[]> runcxvfy;
    // The quickened copies of verified bodies (runq.cpp), by the body's key
    // and length (runqkey), and the scratch copy they are made in. A copy
    // is never freed while the context lives, so a body running on one never
    // sees it go; runcxqbytes, their total size with RUN_QENTRY for each
    // entry, stays within runcxqmax: bodies verified after that run from
    // their code.
    std::unordered_map<uint64_t, std::unique_ptr<uint8_t[]>> runcxq;
    size_t runcxqbytes = 0;
    size_t runcxqmax = size_t{4} << 20;
    std::vector<uint8_t> runcxqtmp;
    // Every body runs with the per-instruction checks, verified or not (so
    // that tests can compare the two ways of running the same code).
    bool runcxchecked = false;
    // Locks on code objects of bodies that are calling out (see runcode).
    runcode *runcxyield = nullptr;
    // The states of callers whose calls run in their own loop, by depth
    // (the interpreter's; allocated once game code first runs).
    std::unique_ptr<runinl[], runinlfree> runcxinl;

    // Game code that never ends by itself can still be ended from outside (a
    // signal, the output gone, an instruction budget): every jump taken and
    // every call counts runcxtick down, and at 0 runpoll calls runcxpoll,
    // which may raise, and starts the count again.
    int32_t runcxtick = RUN_POLLTICKS;
    void (*runcxpoll)(void *ctx) = nullptr;
    void *runcxpollcx = nullptr;

    // Storage of the stack and the heap.
    std::unique_ptr<valslot[]> runcxstkmem;
    std::unique_ptr<uint8_t[]> runcxheapmem;
};

// Allocates a stack of stacksize slots and a heap of heapsize bytes (error 1).
void runinit(runcx *ctx, errcx *ec, mcmcx *mem, uint16_t stacksize, uint16_t heapsize);
// Empties the stack and the heap (before every top-level call into game code).
void runreset(runcx *ctx);
// The count of runcxtick has run out: starts it again and calls runcxpoll.
[[gnu::cold]] void runpoll(runcx *ctx);
// Counts one jump or call; the stack top must be current, since the poll
// may raise.
inline void runtick(runcx *ctx)
{
    if (--ctx->runcxtick == 0) [[unlikely]]
        runpoll(ctx);
}

// The heap value a string or list slot refers to (its length word).
inline uint8_t *runref(runcx *ctx, const valslot *s)
{
    return ctx->runcxheap + valslotgetref(s);
}

// Pushing: every push checks for room first (error 1001).
void runstkpush(runcx *ctx, const valslot *s);     // strings and lists are copied to the heap
void runstkpushraw(runcx *ctx, const valslot *s);  // stored unchanged
void runstkpushnum(runcx *ctx, int32_t n);
void runstkpushobj(runcx *ctx, mcmon obj);         // nil for MCMON_NONE
void runstkpushnil(runcx *ctx);
void runstkpushtrue(runcx *ctx);
void runstkpushlog(runcx *ctx, bool v);        // true or nil
void runstkpushbare(runcx *ctx, uint8_t type);
void runstkpushword(runcx *ctx, uint8_t type, uint16_t w);
// A value in its stored encoding (property record, list element); the bytes
// of a string or list are copied to the heap. Self-printing strings,
// templates and redirects, whose payload no slot can carry, push nil; other
// types without a payload push their type alone.
void runstkpushstored(runcx *ctx, uint8_t type, const uint8_t *payload);
void runstkpushtext(runcx *ctx, const char *text, uint16_t len);

// Popping: every pop checks for a value first (error 1004).
valslot runstkpop(runcx *ctx);
int32_t runstkpopnum(runcx *ctx);      // 1003
mcmon runstkpopobj(runcx *ctx);        // 1010
uint8_t *runstkpopstr(runcx *ctx);     // 1007; the string's length word
uint8_t *runstkpoplist(runcx *ctx);    // 1020; the list's length word
mcmon runstkpopfunc(runcx *ctx);       // 1011
propid runstkpopprop(runcx *ctx);      // 1012
bool runstkpoplog(runcx *ctx);         // 1005
uint8_t runstktype(runcx *ctx);        // 1004 when empty
void runstkdiscard(runcx *ctx);

// Makes room for n bytes at the heap top, compacting with the given number of
// slots above the stack top counted as in use (error 1002).
void runheapneed(runcx *ctx, uint32_t n, int protect);
void runheapcompact(runcx *ctx, int protect);
// Reserves n bytes at the heap top for a value being built; returns its offset.
uint32_t runheapalloc(runcx *ctx, uint16_t n, int protect);

// The heap as the value operations see it; protect slots above the stack top
// are kept by the compactions they cause.
struct runvalheap {
    valheap h;
    runcx *ctx;
    int protect;
};
void runvalheapinit(runvalheap *vh, runcx *ctx, int protect);

// Calling game code. Arguments are pushed last first; the result, if any, is
// left on the stack in their place.

// Calls a function object with argc arguments on the stack.
void runcallfunc(runcx *ctx, mcmon fn, int argc);
// Evaluates target.prop with argc arguments: runs a method, prints a
// self-printing string, or pushes the value (nil when nothing defines it).
// callerpc is the running code's position (or null when called from outside
// the interpreter); callerobj/callerprop name the running code. superonly
// starts the lookup at target's superclasses (inherited calls).
void runcallprop(runcx *ctx, const uint8_t **callerpc, mcmon callerobj, propid callerprop, mcmon target,
                 propid prop, bool superonly, int argc, mcmon self);
// The common call from outside the interpreter: target.prop with self = target.
inline void runppr(runcx *ctx, mcmon target, propid prop, int argc)
{
    runcallprop(ctx, nullptr, MCMON_NONE, 0, target, prop, false, argc, target);
}
// Turns a code position into an offset and unlocks the code object, and back.
// (The interpreter keeps its own lock state; these serve outside callers
// that hold a code object locked.)
uint16_t runpcsave(runcx *ctx, const uint8_t *pc, mcmon codeobj);
const uint8_t *runpcrestore(runcx *ctx, uint16_t off, mcmon codeobj);

// Raises 1010 unless obj names a sound object record whose superclasses at
// any depth do too (1043 for a superclass graph beyond the lookup's bounds).
// A number can name a function, whose code is no object record, or a block
// reserved for later: the object layer walks what it is given, so game code
// reaches it only through this check. Each object is checked once a run.
void runobjsound(runcx *ctx, mcmon obj);

// Argument n (from 1) of the innermost running function, or null when n is
// outside its argument count or the slot is not below the stack top.
const valslot *runframearg(runcx *ctx, int n);

// Makes out the output context of self-printing strings and OP_SAY, and
// installs the formatter's hook for format references: a call of the format
// actor's property with no arguments (runfmtcall, context = ctx), which
// drops whatever value the method returns.
void runsetout(runcx *ctx, fmtcx *out);
void runfmtcall(void *ctx, mcmon obj, propid prop);
// An evaluation of obj.prop with no arguments above whatever the stack
// holds, which it leaves as it was: the object it gives, or MCMON_NONE when
// it gives a value of another type (the status line's call-out; ctx is a
// runcx).
mcmon runtopobj(void *ctx, mcmon obj, propid prop);
