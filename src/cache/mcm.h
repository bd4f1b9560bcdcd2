// The object cache: numbered, relocatable, lockable blocks of object data in a
// bounded heap of 32 KB chunks, discarded in least-recently-used order and
// brought back from the game file (through the client's load callback) or from
// the swap file.
//
// Two contexts. The global context (mcmgcx, one per run) owns the heap, the
// entry table, the lists and the swap context. A client context (mcmcx) maps
// the client's object numbers to global entries and carries the client's
// callbacks; everything outside the cache talks to a client context.
//
// A data pointer is valid only while its object is locked: unlocked blocks
// move when the heap is compacted and may be discarded. Hold locks through
// mcmlockg so that every path, including a raise, releases them. After
// changing an object's data, call mcmtouch while still holding the lock.
//
// Inside the cache, entries have global numbers of 32 bits (mcmgn), so that
// every client number (16 bits, all but MCMON_NONE) can have an object, and
// the entry pages, the free blocks and the temporary entries of loading and
// resizing still have entries of their own.
//
// Failures raise numbered errors (facility VELK) through the error context:
//   1  system memory exhausted (context, mapping page, entry page)
//   2, 3, 6, 7  swap file errors (see mcs.h)
//   5  a resize must move an object that is locked more than once
//   9  the client number is already in use
//   10 no free client number is left, or the number is outside the mapping
//      pages (or is MCMON_NONE)
//   11 no block can be found even after compacting and discarding
//   12 a resize obtained no block
//   14 no free entry is left for a registered object, or the cache already
//      holds MCM_MAXOBJS objects (of every client together)
//   15 an absent object has no load callback
//   16 freeing a temporary entry that is still locked
//   1010 the client number names no object (lock, resize, size)
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "err/err.h"
#include "format/dt.h"
#include "format/le.h"

// Entry flags.
enum : uint16_t {
    MCF_DIRTY = 0x0001,     // changed since the last write to the swap file
    MCF_CHANGED = 0x0002,   // changed since loaded: only the swap file has its data
    MCF_LOCKED = 0x0004,    // lock count above zero
    MCF_PRESENT = 0x0008,   // data is in memory
    MCF_INLRU = 0x0010,     // on the LRU list
    MCF_NOSWAP = 0x0020,    // never swapped (entry 0 only)
    MCF_NODISCARD = 0x0040, // never discarded (entry 0 only)
    MCF_FREEBLK = 0x0080,   // describes a free heap block, not an object
    MCF_REVERT = 0x0100,    // run the revert callback when next loaded
    // Inside the cache only (mcmflags leaves them out): the bytes, in units
    // of two, by which a present object's block is larger than its data
    // (see mcmload).
    MCF_SLACK = 0x7E00,
};
inline constexpr unsigned MCF_SLACKSHIFT = 9;
inline constexpr uint16_t MCM_SLACKMAX = 126;

// Load callback: fill dst (size bytes) with the data of the object whose load
// position is pos. It may raise; the cache then releases the block it made.
using mcmloadfn = void (*)(void *ctx, uint32_t pos, uint8_t *dst, uint16_t size);
// Revert callback: bring the just-loaded (or present) client object n back to
// the state in which the game file delivers it. If it changes the data it
// must mcmtouch the object, as any other writer does.
using mcmrevertfn = void (*)(void *ctx, mcmon n);
// Release callback: give up any locks the client can do without (by calling
// mcmunlock on them). The cache asks once per allocation that finds no free
// block, before it compacts or discards anything, and when a resize must move
// an object whose lock count is not exactly 1, before refusing with error 5.
// It may raise (the request then fails with that error) but must call no
// cache operation other than mcmunlock.
using mcmreleasefn = void (*)(void *ctx);

struct mcmgcx;
struct mcmcx;

// Contexts are owned through these pointers. The global context must outlive
// every client context made from it.
struct mcmgcxdel {
    void operator()(mcmgcx *gcx) const noexcept;
};
struct mcmcxdel {
    void operator()(mcmcx *cx) const noexcept;
};
using mcmgcxptr = std::unique_ptr<mcmgcx, mcmgcxdel>;
using mcmcxptr = std::unique_ptr<mcmcx, mcmcxdel>;

// Largest block: the data area of a whole chunk.
inline constexpr uint16_t MCM_MAXBLOCK = 32766;

// A global entry number, and the one that names no entry.
using mcmgn = uint32_t;
inline constexpr mcmgn MCMGN_NONE = 0xFFFFFFFF;
// The most entry pages (of 256 entries) a cache can be given, and the most
// objects it holds: as many as one client can number.
inline constexpr uint16_t MCM_MAXPAGES = 1024;
inline constexpr uint32_t MCM_MAXOBJS = 65535;

// Create the cache. maxbytes is compared as an unsigned number: values below
// 32,768 are raised to 32,768 (only the first chunk, never another), and any
// value that was negative as a signed number means no practical limit.
// pageslots is the number of entry pages allowed (at most MCM_MAXPAGES of 256
// entries); the entries serve the objects, the free blocks and one temporary
// entry while an object is loaded or moved.
// swaplimit is the swap file's size limit in bytes; swapfp the open swap file
// (borrowed: it must stay open while the cache is used, and the cache does not
// close it) or null when swapping is off: changed objects then stay in memory.
mcmgcxptr mcmini(uint32_t maxbytes, uint16_t pageslots, uint32_t swaplimit, std::FILE *swapfp,
                 errcx *ec);

// Create a client context with mapslots mapping pages of 256 numbers each.
// Either callback may be null; they can also be set afterwards.
mcmcxptr mcmclient(mcmgcx *gcx, uint16_t mapslots, mcmloadfn loadfn, void *loadcx,
                   mcmrevertfn revertfn, void *revertcx);
void mcmsetload(mcmcx *cx, mcmloadfn loadfn, void *loadcx);
void mcmsetrevert(mcmcx *cx, mcmrevertfn revertfn, void *revertcx);
// Install (or, with null, remove) the release callback; none at first.
void mcmsetrelease(mcmcx *cx, mcmreleasefn fn, void *ctx);
mcmgcx *mcmcxglobal(mcmcx *cx);

// Create a new object of size bytes (rounded up to even), present, changed and
// locked once; its number is wanted, or the first free one with MCMON_NONE.
// Returns the data pointer; the caller unlocks (mcmlockg::adopt takes the lock).
uint8_t *mcmnew(mcmcx *cx, uint16_t size, mcmon *outn, mcmon wanted);

// Register an absent object: client number n, size bytes, read on first lock
// through the load callback with loadpos. Nothing is read now.
void mcmreg(mcmcx *cx, uint16_t size, mcmon n, uint32_t loadpos);

// Lock an object (loading it when absent) and return its data pointer.
uint8_t *mcmlock(mcmcx *cx, mcmon n);
// Release one lock; an object that is not locked (or no object) is left alone.
void mcmunlock(mcmcx *cx, mcmon n) noexcept;
// Mark an object changed (call while holding the lock, after writing).
void mcmtouch(mcmcx *cx, mcmon n) noexcept;

// One change written at once to an object in memory, in two calls that
// stand for a lock, a touch and an unlock (inline, below). mcmpresent gives
// the data, or null (having done nothing) when the object is not in memory
// or cannot take another lock; the pointer stays good until the next cache
// operation, which must be the mcmwrote of the change, made once the data
// is written: the object is marked changed and, unless it is locked, becomes
// the most recently used, as the unlock would make it.
inline uint8_t *mcmpresent(mcmcx *cx, mcmon n) noexcept;
inline void mcmwrote(mcmcx *cx, mcmon n) noexcept;

// Change an object's size (rounded up to even). The object is locked on return
// (if it was not locked, this took a lock that the caller must release; if it
// was, the lock count is unchanged). The returned pointer replaces the old one.
// Growing may move the object, which needs a lock count of exactly 1 (when it
// is not, the release callback is asked first). A block whose size changed is
// marked changed: the game file no longer describes it.
uint8_t *mcmresize(mcmcx *cx, mcmon n, uint16_t newsize);

// The object's block size (even; may exceed the size asked for by up to 62).
uint16_t mcmsize(mcmcx *cx, mcmon n);

// The object's MCF_ flags, or 0 when the number names no object.
uint16_t mcmflags(mcmcx *cx, mcmon n) noexcept;
// True when the number names an object.
bool mcmknown(mcmcx *cx, mcmon n) noexcept;
// Revert an object to its loaded state: at once through the revert callback
// when it is in memory, otherwise when it is next loaded.
void mcmrevert(mcmcx *cx, mcmon n);
// Reverts asked for so far, by every cache of the process: it grows with each
// call of mcmrevert. A revert of an object out of memory changes its data
// only when it comes back, so what was learnt from that data must be
// counted stale from the moment it is asked for.
extern uint64_t mcmreverts;

// Heap walk for tests and debugging: checks every structural invariant of the
// global context (block headers name their entries, chunks are fully covered
// by blocks, list links agree both ways, flags agree with list membership,
// counts and budget). Returns an empty string when all hold, else a
// description of the first violation.
std::string mcmverify(const mcmgcx *gcx);

// Counters for tests and benchmarks.
struct mcmstats {
    uint32_t mcmstchunks = 0;   // chunks in the heap, the first included
    uint32_t mcmstbudget = 0;   // remaining budget in bytes
    uint32_t mcmstfree = 0;     // bytes in free blocks (data areas)
    uint32_t mcmstfreeblk = 0;  // number of free blocks
    uint32_t mcmstlru = 0;      // entries on the LRU list
    uint32_t mcmstspare = 0;    // entries on the spare list
    uint16_t mcmstpages = 0;    // entry pages allocated
    uint32_t mcmstloads = 0;    // loads through the load callback
    uint32_t mcmstswapins = 0;  // loads from the swap file
    uint32_t mcmstdiscards = 0; // objects discarded
};
mcmstats mcmstat(const mcmgcx *gcx);

// A held lock on one object, released on destruction. Movable, not copyable.
class mcmlockg
{
public:
    mcmlockg() noexcept = default;
    mcmlockg(mcmcx *cx, mcmon n) : cx_(cx), n_(n), p_(mcmlock(cx, n)) {}
    // Take over a lock that is already held (for example the one mcmnew returns).
    static mcmlockg adopt(mcmcx *cx, mcmon n, uint8_t *p) noexcept
    {
        mcmlockg g;
        g.cx_ = cx;
        g.n_ = n;
        g.p_ = p;
        return g;
    }
    ~mcmlockg() { release(); }
    mcmlockg(const mcmlockg &) = delete;
    mcmlockg &operator=(const mcmlockg &) = delete;
    mcmlockg(mcmlockg &&o) noexcept : cx_(o.cx_), n_(o.n_), p_(o.p_) { o.cx_ = nullptr; }
    mcmlockg &operator=(mcmlockg &&o) noexcept
    {
        if (this != &o) {
            release();
            cx_ = o.cx_;
            n_ = o.n_;
            p_ = o.p_;
            o.cx_ = nullptr;
        }
        return *this;
    }

    uint8_t *ptr() const noexcept { return p_; }
    mcmon obj() const noexcept { return n_; }
    explicit operator bool() const noexcept { return cx_ != nullptr; }
    void touch() const noexcept { mcmtouch(cx_, n_); }
    // Resize the held object; the guard still holds exactly its one lock.
    uint8_t *resize(uint16_t newsize)
    {
        p_ = mcmresize(cx_, n_, newsize);
        return p_;
    }
    // Take the pointer returned by an mcmresize made on the held object.
    void refresh(uint8_t *p) noexcept { p_ = p; }
    // Unlock now; the guard is then empty.
    void release() noexcept
    {
        if (cx_) {
            mcmunlock(cx_, n_);
            cx_ = nullptr;
            p_ = nullptr;
        }
    }

private:
    mcmcx *cx_ = nullptr;
    mcmon n_ = MCMON_NONE;
    uint8_t *p_ = nullptr;
};

// ---- the client context, for the inline functions ----

// Entry layout (see mcmpriv.h): byte offsets of the fields.
enum : uint8_t {
    MCMO_ADDR = 0,
    MCMO_LOC = 4,
    MCMO_NEXT = 8,
    MCMO_PREV = 12,
    MCMO_FLAGS = 16,
    MCMO_LOCKS = 18,
    MCMO_SIZE = 20,
};

// One client number's object, found without the page tables: the entry's
// address (entry pages never move once made) and its global number.
struct mcmcxslot {
    uint8_t *mcmslent = nullptr; // null: the number names no object
    mcmgn mcmsle = MCMGN_NONE;
};

// A client context. Its fields belong to the cache; only the inline
// functions of this header read them from outside.
struct mcmcx {
    mcmgcx *mcmcxgl = nullptr;
    // The global context's chunk memory by chunk number (mcmgcxbase).
    const std::vector<uint8_t *> *mcmcxbase = nullptr;
    uint16_t mcmcxslots = 0;
    mcmloadfn mcmcxloadfn = nullptr;
    void *mcmcxloadcx = nullptr;
    mcmrevertfn mcmcxrevertfn = nullptr;
    void *mcmcxrevertcx = nullptr;
    mcmreleasefn mcmcxrelfn = nullptr;
    void *mcmcxrelcx = nullptr;
    // Mapping pages: 256 global entry numbers each (32 bits), MCMGN_NONE for
    // an empty slot.
    std::vector<std::unique_ptr<uint8_t[]>> mcmcxmap;
    // The same mapping as one flat table by client number, for lock and
    // unlock; it covers numbers below mcmcxtabn and is set wherever a mapping
    // slot is (a mapped number keeps its entry for the whole run).
    std::unique_ptr<mcmcxslot[]> mcmcxtab;
    uint32_t mcmcxtabn = 0;
};

// The flat-table slot of a client number, or null when it names no object.
inline const mcmcxslot *mcmcxslotof(const mcmcx *cx, mcmon n)
{
    if (n >= cx->mcmcxtabn)
        return nullptr;
    const mcmcxslot *s = &cx->mcmcxtab[n];
    return s->mcmslent ? s : nullptr;
}

inline uint8_t *mcmpresent(mcmcx *cx, mcmon n) noexcept
{
    const mcmcxslot *s = mcmcxslotof(cx, n);
    if (!s)
        return nullptr;
    const uint8_t *ent = s->mcmslent;
    if (!(lerd16(ent + MCMO_FLAGS) & MCF_PRESENT) || lerd16(ent + MCMO_LOCKS) == 0xFFFF)
        return nullptr;
    uint32_t addr = lerd32(ent + MCMO_ADDR);
    return (*cx->mcmcxbase)[addr >> 16] + (addr & 0xFFFF);
}

// mcmwrote's move of an unlocked entry to the newest end of the LRU list,
// with the flags f (the changed marks already in them).
void mcmwrotelru(mcmcx *cx, mcmon n, uint16_t f) noexcept;

inline void mcmwrote(mcmcx *cx, mcmon n) noexcept
{
    uint8_t *ent = cx->mcmcxtab[n].mcmslent;
    uint16_t f = static_cast<uint16_t>(lerd16(ent + MCMO_FLAGS) | MCF_DIRTY | MCF_CHANGED);
    // An unlocked entry that is already the newest (on the list with no
    // next) keeps its place and its stamp: its size is the one its stamp was
    // entered with (a resize locks, and the unlock stamps), and stamps
    // already rise along the list, so the list and its index stand as a new
    // stamp would leave them.
    if (lerd16(ent + MCMO_LOCKS) == 0 && !((f & MCF_INLRU) && lerd32(ent + MCMO_NEXT) == MCMGN_NONE))
        mcmwrotelru(cx, n, f);
    else
        lewr16(ent + MCMO_FLAGS, f);
}
