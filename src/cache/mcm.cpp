// Object cache: the entry table, the chunked heap with best-fit allocation,
// compaction and least-recently-used discarding, loading and resizing.
#include "cache/mcm.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "cache/mcmpriv.h"

// ---- entry fields ----

static void mcmset16(mcmgcx *g, mcmgn e, uint8_t off, uint16_t v)
{
    lewr16(mcmgobje(g, e) + off, v);
}
static void mcmset32(mcmgcx *g, mcmgn e, uint8_t off, uint32_t v)
{
    lewr32(mcmgobje(g, e) + off, v);
}
static mcmgn mcmenext(const mcmgcx *g, mcmgn e)
{
    return lerd32(mcmgobje(g, e) + MCMO_NEXT);
}
static mcmgn mcmeprev(const mcmgcx *g, mcmgn e)
{
    return lerd32(mcmgobje(g, e) + MCMO_PREV);
}
static void mcmsetflags(mcmgcx *g, mcmgn e, uint16_t f)
{
    mcmset16(g, e, MCMO_FLAGS, f);
}

// Write the header of the block whose data starts at addr.
static void mcmsethdr(mcmgcx *g, uint32_t addr, mcmgn e)
{
    lewr32(mcmaddrptr(g, addr) - MCM_HDR, e);
}

// ---- lists ----

static void mcmsparepush(mcmgcx *g, mcmgn e)
{
    mcmsetflags(g, e, 0);
    mcmset16(g, e, MCMO_LOCKS, 0);
    mcmset32(g, e, MCMO_PREV, MCMGN_NONE);
    mcmset32(g, e, MCMO_NEXT, g->mcmgcxspare);
    g->mcmgcxspare = e;
}

static void mcmfreepush(mcmgcx *g, mcmgn e)
{
    mcmset32(g, e, MCMO_PREV, MCMGN_NONE);
    mcmset32(g, e, MCMO_NEXT, g->mcmgcxfreeh);
    if (g->mcmgcxfreeh != MCMGN_NONE)
        mcmset32(g, g->mcmgcxfreeh, MCMO_PREV, e);
    g->mcmgcxfreeh = e;
}

static void mcmfreeunlink(mcmgcx *g, mcmgn e)
{
    mcmgn nx = mcmenext(g, e), pv = mcmeprev(g, e);
    if (pv != MCMGN_NONE)
        mcmset32(g, pv, MCMO_NEXT, nx);
    else
        g->mcmgcxfreeh = nx;
    if (nx != MCMGN_NONE)
        mcmset32(g, nx, MCMO_PREV, pv);
    mcmset32(g, e, MCMO_NEXT, MCMGN_NONE);
    mcmset32(g, e, MCMO_PREV, MCMGN_NONE);
}

// The LRU functions below take each entry's address once, and the page table
// into a local: a store through a byte pointer could alias the table, so the
// compiler would otherwise look everything up again after every store.
static void mcmlruunlink(mcmgcx *g, mcmgn e)
{
    uint8_t *ent = mcmgobje(g, e);
    mcmgn nx = lerd32(ent + MCMO_NEXT), pv = lerd32(ent + MCMO_PREV);
    if (pv != MCMGN_NONE)
        lewr32(mcmgobje(g, pv) + MCMO_NEXT, nx);
    else
        g->mcmgcxlruh = nx;
    if (nx != MCMGN_NONE)
        lewr32(mcmgobje(g, nx) + MCMO_PREV, pv);
    else
        g->mcmgcxlrut = pv;
    lewr32(ent + MCMO_NEXT, MCMGN_NONE);
    lewr32(ent + MCMO_PREV, MCMGN_NONE);
    lewr16(ent + MCMO_FLAGS, lerd16(ent + MCMO_FLAGS) & ~MCF_INLRU);
}

// Store flags f with MCF_INLRU into entry e (at ent) and move the entry to the
// newest end of the LRU list, taking it out first if it is on the list
// already. Used when its lock count has just gone to zero.
static void mcmlrutail(mcmgcx *g, mcmgn e, uint8_t *ent, uint16_t f)
{
    uint8_t *const *pages = g->mcmgcxpage.data();
    const auto at = [pages](mcmgn x) { return pages[x >> 8] + (x & 0xFF) * MCM_ENTSIZE; };
    mcmgn tail = g->mcmgcxlrut;
    if ((f & MCF_INLRU) && tail == e) {
        // Already the newest: it keeps its place, and its stamp too while the
        // index has not yet entered it or holds its size as it is (a block
        // resized meanwhile takes a new stamp, so that its new size is
        // entered). Locking and unlocking one object over and over then
        // leaves no stale slots behind for discarding to step over.
        uint64_t old = g->mcmgcxstamp[e];
        if (old >= g->mcmgcxbuilt ||
            g->mcmgcxtree[MCM_RING + (old & (MCM_RING - 1))] == lerd16(ent + MCMO_SIZE)) {
            lewr16(ent + MCMO_FLAGS, f | MCF_INLRU);
            return;
        }
    }
    uint64_t st = g->mcmgcxnext++;
    g->mcmgcxstamp[e] = st;
    g->mcmgcxring[st & (MCM_RING - 1)] = e;
    lewr16(ent + MCMO_FLAGS, f | MCF_INLRU);
    if (f & MCF_INLRU) {
        // Already the newest: moving it would change nothing.
        if (tail == e)
            return;
        // Not the tail, so it has a next entry, and the tail stays the tail.
        mcmgn nx = lerd32(ent + MCMO_NEXT), pv = lerd32(ent + MCMO_PREV);
        lewr32(at(nx) + MCMO_PREV, pv);
        if (pv != MCMGN_NONE)
            lewr32(at(pv) + MCMO_NEXT, nx);
        else
            g->mcmgcxlruh = nx;
    }
    lewr32(ent + MCMO_NEXT, MCMGN_NONE);
    lewr32(ent + MCMO_PREV, tail);
    if (tail != MCMGN_NONE)
        lewr32(at(tail) + MCMO_NEXT, e);
    else
        g->mcmgcxlruh = e;
    g->mcmgcxlrut = e;
}

// ---- spare entries ----

// Pop a spare entry, adding an entry page when the spare list is empty and a
// page slot is left. MCMGN_NONE when there is none.
static mcmgn mcmoal(mcmgcx *g)
{
    if (g->mcmgcxspare == MCMGN_NONE) {
        if (g->mcmgcxpages >= g->mcmgcxslots)
            return MCMGN_NONE;
        std::unique_ptr<uint8_t[]> pg(new (std::nothrow) uint8_t[MCM_PAGESIZE]);
        if (!pg)
            errsig(g->mcmcxerr, ERR_NOMEM);
        std::memset(pg.get(), 0, MCM_PAGESIZE);
        uint16_t idx = g->mcmgcxpages;
        g->mcmgcxpage[idx] = pg.get();
        g->mcmgcxpown.push_back(std::move(pg));
        ++g->mcmgcxpages;
        // Chain the page's entries in ascending order.
        mcmgn base = static_cast<mcmgn>(idx) << 8;
        uint8_t *ents = g->mcmgcxpage[idx];
        mcmgn spare = g->mcmgcxspare;
        for (uint32_t i = 256; i-- > 0;) {
            mcmgn e = base + i;
            lewr32(ents + i * MCM_ENTSIZE + MCMO_PREV, MCMGN_NONE);
            lewr32(ents + i * MCM_ENTSIZE + MCMO_NEXT, spare);
            spare = e;
        }
        g->mcmgcxspare = spare;
    }
    mcmgn e = g->mcmgcxspare;
    g->mcmgcxspare = mcmenext(g, e);
    mcmset32(g, e, MCMO_NEXT, MCMGN_NONE);
    return e;
}

// ---- allocation ----

// Split the block of e down to n bytes when at least MCM_SPLITMIN bytes would
// be left and a spare entry can describe them; the tail becomes a free block.
static void mcmsplit(mcmgcx *g, mcmgn e, uint16_t n)
{
    uint16_t sz = mcmesize(g, e);
    if (sz < n + MCM_SPLITMIN)
        return;
    mcmgn s = mcmoal(g);
    if (s == MCMGN_NONE)
        return;
    uint32_t addr = mcmeaddr(g, e) + n + MCM_HDR;
    mcmsethdr(g, addr, s);
    mcmset32(g, s, MCMO_ADDR, addr);
    mcmset32(g, s, MCMO_LOC, MCMON_NONE);
    mcmset16(g, s, MCMO_SIZE, static_cast<uint16_t>(sz - n - MCM_HDR));
    mcmset16(g, s, MCMO_LOCKS, 0);
    mcmsetflags(g, s, MCF_FREEBLK);
    mcmfreepush(g, s);
    mcmset16(g, e, MCMO_SIZE, n);
}

// Add a chunk with one free block filling it, if the budget and the system
// allow and an entry can describe the block.
static bool mcmnewchunk(mcmgcx *g)
{
    if (g->mcmgcxbudget < MCM_CHUNK || g->mcmgcxchunk.size() >= 0xFFFF)
        return false;
    std::unique_ptr<uint8_t[]> mem(new (std::nothrow) uint8_t[MCM_CHUNKALLOC]);
    if (!mem) {
        g->mcmgcxbudget = 0;
        return false;
    }
    mcmgn e = mcmoal(g);
    if (e == MCMGN_NONE)
        return false;
    g->mcmgcxbudget -= MCM_CHUNK;
    // Link to the previous chunk (its number + 1; 0 = none), header, free
    // block, end marker.
    uint8_t *p = mem.get();
    std::memset(p, 0, MCM_CHUNKALLOC);
    uint16_t id = static_cast<uint16_t>(g->mcmgcxchunk.size());
    lewr32(p, id);
    lewr32(p + 4, e);
    lewr32(p + 4 + MCM_HDR + MCM_MAXBLOCK, MCMGN_NONE);
    mcmchunk ch;
    ch.mcmchsize = MCM_CHUNKALLOC;
    ch.mcmchfirst = 4;
    g->mcmgcxbase.push_back(p);
    ch.mcmchmem = std::move(mem);
    g->mcmgcxchunk.push_back(std::move(ch));
    mcmset32(g, e, MCMO_ADDR, (static_cast<uint32_t>(id) << 16) | (4 + MCM_HDR));
    mcmset32(g, e, MCMO_LOC, MCMON_NONE);
    mcmset16(g, e, MCMO_SIZE, MCM_MAXBLOCK);
    mcmset16(g, e, MCMO_LOCKS, 0);
    mcmsetflags(g, e, MCF_FREEBLK);
    mcmfreepush(g, e);
    return true;
}

// One allocation attempt of n bytes (even): best fit on the free-block list,
// adding chunks while the budget allows. The block's entry is returned with
// flags 0, or MCMGN_NONE.
static mcmgn mcmalo1(mcmgcx *g, uint16_t n)
{
    for (;;) {
        mcmgn best = MCMGN_NONE;
        uint16_t bestsz = 0;
        for (mcmgn e = g->mcmgcxfreeh; e != MCMGN_NONE; e = mcmenext(g, e)) {
            uint16_t sz = mcmesize(g, e);
            if (sz == n) {
                best = e;
                break;
            }
            if (sz > n && (best == MCMGN_NONE || sz < bestsz)) {
                best = e;
                bestsz = sz;
            }
        }
        if (best != MCMGN_NONE) {
            // Split first: finding a spare entry may raise, and the block must
            // then still be on the free-block list.
            mcmsplit(g, best, n);
            mcmfreeunlink(g, best);
            mcmsetflags(g, best, 0);
            mcmset16(g, best, MCMO_LOCKS, 0);
            mcmset32(g, best, MCMO_LOC, (mcmeloc(g, best) & 0xFFFF0000u) | MCMON_NONE);
            return best;
        }
        if (!mcmnewchunk(g))
            return MCMGN_NONE;
    }
}

// Compaction can only make a block of n bytes when the free blocks together,
// with the headers that merging frees, hold at least n bytes; otherwise it
// would move every unlocked object for nothing.
static bool mcmcompactuseful(const mcmgcx *g, uint16_t n)
{
    uint32_t total = 0, count = 0;
    for (mcmgn e = g->mcmgcxfreeh; e != MCMGN_NONE; e = mcmenext(g, e)) {
        total += mcmesize(g, e) + uint32_t{MCM_HDR};
        ++count;
    }
    return count >= 2 && total - MCM_HDR >= n;
}

// Allocate a block of size bytes (odd sizes go up by one) for client cx:
// allocate; let the client release what locks it can; compact; then discard,
// allocate and compact in turn until a block is found or nothing more can be
// discarded (error 11).
static mcmgn mcmalloc(mcmcx *cx, uint32_t size)
{
    mcmgcx *g = cx->mcmcxgl;
    uint32_t n32 = (size + 1) & ~1u;
    if (n32 > MCM_MAXBLOCK)
        errsig(g->mcmcxerr, ERR_CACHEFULL);
    uint16_t n = static_cast<uint16_t>(n32);
    mcmgn e = mcmalo1(g, n);
    if (e != MCMGN_NONE)
        return e;
    // Unlocking frees no block, but lets compaction move, and discarding
    // drop, what the client gave up. Nothing is held across the call.
    if (cx->mcmcxrelfn)
        cx->mcmcxrelfn(cx->mcmcxrelcx);
    if (mcmcompactuseful(g, n))
        mcmcompact(g);
    for (;;) {
        if ((e = mcmalo1(g, n)) != MCMGN_NONE)
            return e;
        if (!mcmfreeup(g, n)) {
            if ((e = mcmalo1(g, n)) != MCMGN_NONE)
                return e;
            errsig(g->mcmcxerr, ERR_CACHEFULL);
        }
        if ((e = mcmalo1(g, n)) != MCMGN_NONE)
            return e;
        if (mcmcompactuseful(g, n))
            mcmcompact(g);
    }
}

// Turn a temporary entry into a free block.
static void mcmfrtemp(mcmgcx *g, mcmgn e)
{
    if (mcmelocks(g, e) != 0)
        errsig(g->mcmcxerr, ERR_FREELOCK);
    if (mcmeflags(g, e) & MCF_INLRU)
        mcmlruunlink(g, e);
    mcmsetflags(g, e, MCF_FREEBLK);
    mcmfreepush(g, e);
}

// Release one lock of entry e at ent; an entry that is not locked is left alone.
static inline void mcmentunlock(mcmgcx *g, mcmgn e, uint8_t *ent)
{
    uint16_t f = lerd16(ent + MCMO_FLAGS);
    if (!(f & MCF_LOCKED))
        return;
    uint16_t locks = static_cast<uint16_t>(lerd16(ent + MCMO_LOCKS) - 1);
    lewr16(ent + MCMO_LOCKS, locks);
    if (locks == 0)
        mcmlrutail(g, e, ent, static_cast<uint16_t>(f & ~MCF_LOCKED));
}

static void mcmgunlock(mcmgcx *g, mcmgn e)
{
    mcmentunlock(g, e, mcmgobje(g, e));
}

// ---- compaction ----

// The header at offset hoff of chunk id names entry e, and e's address
// points just past it. The heap checks (ERR_ASSERT) of compaction and
// resizing test this and the like: a failure means internal corruption, not
// bad input.
static bool mcmhdrok(const mcmgcx *g, uint16_t id, uint32_t hoff, mcmgn e)
{
    return e < static_cast<uint32_t>(g->mcmgcxpages) << 8 &&
           mcmeaddr(g, e) == ((static_cast<uint32_t>(id) << 16) | (hoff + MCM_HDR));
}

void mcmcompact(mcmgcx *g)
{
    // Each chunk's first free block and number of free blocks, from the
    // free-block list: the blocks before the first and after the last free
    // block of a chunk stay where they are, so the walk covers only the
    // stretch between them.
    std::vector<std::pair<uint32_t, uint32_t>> &span = g->mcmgcxspan;
    span.assign(g->mcmgcxchunk.size(), {UINT32_MAX, 0});
    for (mcmgn e = g->mcmgcxfreeh; e != MCMGN_NONE; e = mcmenext(g, e)) {
        uint32_t a = mcmeaddr(g, e);
        auto &sp = span[a >> 16];
        sp.first = std::min(sp.first, (a & 0xFFFF) - MCM_HDR);
        ++sp.second;
    }
    for (size_t ci = g->mcmgcxchunk.size(); ci-- > 0;) {
        uint16_t id = static_cast<uint16_t>(ci);
        uint8_t *base = g->mcmgcxbase[ci];
        uint32_t cid = static_cast<uint32_t>(id) << 16;

        // Find the first free block at or after offset p; false at the end.
        auto nextfree = [&](uint32_t p, uint32_t &fp) {
            for (mcmgn h; (h = lerd32(base + p)) != MCMGN_NONE; p += MCM_HDR + mcmesize(g, h)) {
                ERR_ASSERT(mcmhdrok(g, id, p, h), "mcm");
                if (mcmeflags(g, h) & MCF_FREEBLK) {
                    fp = p;
                    return true;
                }
            }
            return false;
        };

        // Free blocks after the one in hand (f) still to be met.
        uint32_t left = span[ci].second;
        if (left < 2)
            continue;
        uint32_t fp = span[ci].first;
        --left;
        mcmgn f = lerd32(base + fp);
        ERR_ASSERT(mcmhdrok(g, id, fp, f) && (mcmeflags(g, f) & MCF_FREEBLK), "mcm");
        uint32_t q = fp + MCM_HDR + mcmesize(g, f);
        for (mcmgn h; left > 0 && (h = lerd32(base + q)) != MCMGN_NONE;) {
            ERR_ASSERT(mcmhdrok(g, id, q, h), "mcm");
            uint16_t fl = mcmeflags(g, h);
            if (fl & MCF_LOCKED) {
                // A locked block stays: carry on from the next free block after it.
                if (!nextfree(q + MCM_HDR + mcmesize(g, h), fp))
                    break;
                --left;
                f = lerd32(base + fp);
                q = fp + MCM_HDR + mcmesize(g, f);
            } else if (fl & MCF_FREEBLK) {
                --left;
                uint32_t start = fp + MCM_HDR + mcmesize(g, f);
                if (q != start) {
                    // Slide the unlocked objects between the two free blocks
                    // down over the first one, then put it back just before
                    // the second.
                    uint32_t len = q - start;
                    std::memmove(base + fp, base + start, len);
                    for (uint32_t p = fp; p < fp + len;) {
                        mcmgn m = lerd32(base + p);
                        ERR_ASSERT(m != 0, "mcm");
                        mcmset32(g, m, MCMO_ADDR, cid | (p + MCM_HDR));
                        p += MCM_HDR + mcmesize(g, m);
                    }
                    fp += len;
                    lewr32(base + fp, f);
                    mcmset32(g, f, MCMO_ADDR, cid | (fp + MCM_HDR));
                }
                ERR_ASSERT(mcmhdrok(g, id, fp, f), "mcm");
                ERR_ASSERT(mcmhdrok(g, id, q, h), "mcm");
                mcmset16(g, f, MCMO_SIZE,
                         static_cast<uint16_t>(mcmesize(g, f) + mcmesize(g, h) + MCM_HDR));
                mcmfreeunlink(g, h);
                mcmsparepush(g, h);
                q = fp + MCM_HDR + mcmesize(g, f);
            } else {
                q += MCM_HDR + mcmesize(g, h);
            }
        }
    }
}

// ---- discarding ----

static void mcmindexdrop(mcmgcx *g, mcmgn e);

// Discard one unlocked present object: write it to the swap file when it was
// changed, and give its block to a spare entry as a free block. False when no
// spare entry is left (the object then stays).
static bool mcmdiscard(mcmgcx *g, mcmgn e)
{
    mcmgn s = mcmoal(g);
    if (s == MCMGN_NONE)
        return false;
    uint16_t f = mcmeflags(g, e);
    uint16_t sz = mcmesize(g, e), data = mcmedata(g, e);
    uint32_t addr = mcmeaddr(g, e);
    if (f & (MCF_DIRTY | MCF_CHANGED)) {
        mcmon seg;
        try {
            seg = mcsout(&g->mcmgcxswap, e, mcmaddrptr(g, addr), data,
                         static_cast<mcmon>(mcmeloc(g, e) & 0xFFFF), (f & MCF_DIRTY) != 0);
        } catch (errframe &fr) {
            mcmsparepush(g, s);
            errrethrow(g->mcmcxerr, fr);
        }
        mcmset32(g, e, MCMO_LOC, seg);
    }
    mcmset32(g, s, MCMO_ADDR, addr);
    mcmset32(g, s, MCMO_LOC, MCMON_NONE);
    mcmset16(g, s, MCMO_SIZE, sz);
    mcmset16(g, s, MCMO_LOCKS, 0);
    mcmsetflags(g, s, MCF_FREEBLK);
    mcmsethdr(g, addr, s);
    mcmfreepush(g, s);
    if (mcmeflags(g, e) & MCF_INLRU) {
        mcmindexdrop(g, e);
        mcmlruunlink(g, e);
    }
    // Absent, the object's entry holds the size of its data.
    mcmsetflags(g, e, mcmeflags(g, e) & ~(MCF_PRESENT | MCF_SLACK));
    mcmset16(g, e, MCMO_SIZE, data);
    ++g->mcmgcxdiscards;
    return true;
}

// ---- the LRU index ----

static void mcmtreeset(mcmgcx *g, uint32_t slot, uint16_t v)
{
    uint16_t *t = g->mcmgcxtree.get();
    uint32_t i = slot + MCM_RING;
    t[i] = v;
    for (i >>= 1; i; i >>= 1) {
        uint16_t m = std::max(t[2 * i], t[2 * i + 1]);
        if (t[i] == m)
            break;
        t[i] = m;
    }
}

// Entry e, on the LRU list, is leaving it for good (it is being discarded).
// When the tree has entered its stamp, the slot is noted, to be cleared when
// discarding next brings the tree up to date, so that the search does not
// descend to it only to find it stale. Clearing it then, after the stamps
// handed out meanwhile are entered, rather than now, keeps the climbs short:
// an object loaded in place of the one discarded takes the next slots, and a
// value entered beside a stale one of the same size, or cleared beside a live
// one, stops within a level or two instead of climbing to the root.
static void mcmindexdrop(mcmgcx *g, mcmgn e)
{
    uint64_t st = g->mcmgcxstamp[e];
    if (st < g->mcmgcxbuilt && g->mcmgcxring[st & (MCM_RING - 1)] == e)
        g->mcmgcxdropped.push_back(st);
}

// Slot s of the ring still describes an entry on the LRU list.
static bool mcmslotlive(const mcmgcx *g, uint64_t s, mcmgn *out)
{
    mcmgn e = g->mcmgcxring[s & (MCM_RING - 1)];
    if (g->mcmgcxstamp[e] != s || !(mcmeflags(g, e) & MCF_INLRU))
        return false;
    *out = e;
    return true;
}

// Bring the tree up to date with the stamps handed out since it was last
// built, stamping the whole list afresh when its oldest entry has fallen out
// of the ring's reach.
static void mcmindexsync(mcmgcx *g)
{
    if (g->mcmgcxlruh == MCMGN_NONE)
        return;
    uint64_t oldest = g->mcmgcxstamp[g->mcmgcxlruh];
    bool full = g->mcmgcxnext - g->mcmgcxbuilt > MCM_RING / 8;
    if (g->mcmgcxnext - oldest > MCM_RING) {
        for (mcmgn e = g->mcmgcxlruh; e != MCMGN_NONE; e = mcmenext(g, e)) {
            uint64_t st = g->mcmgcxnext++;
            g->mcmgcxstamp[e] = st;
            g->mcmgcxring[st & (MCM_RING - 1)] = e;
        }
        full = true;
    }
    uint16_t *t = g->mcmgcxtree.get();
    if (full) {
        std::fill(t, t + 2 * MCM_RING, uint16_t{0});
        for (mcmgn e = g->mcmgcxlruh; e != MCMGN_NONE; e = mcmenext(g, e))
            t[MCM_RING + (g->mcmgcxstamp[e] & (MCM_RING - 1))] = mcmesize(g, e);
        for (uint32_t i = MCM_RING; --i > 0;)
            t[i] = std::max(t[2 * i], t[2 * i + 1]);
    } else {
        for (uint64_t s = g->mcmgcxbuilt; s < g->mcmgcxnext; ++s) {
            mcmgn e;
            mcmtreeset(g, static_cast<uint32_t>(s & (MCM_RING - 1)),
                       mcmslotlive(g, s, &e) ? mcmesize(g, e) : 0);
        }
    }
    g->mcmgcxbuilt = g->mcmgcxnext;
    // The slots of discarded entries. One whose ring slot a newer stamp has
    // taken and the tree has entered holds that stamp's value, not the
    // discarded entry's, and stays (after a full build, clearing is a no-op).
    for (uint64_t st : g->mcmgcxdropped)
        if (st + MCM_RING >= g->mcmgcxbuilt)
            mcmtreeset(g, static_cast<uint32_t>(st & (MCM_RING - 1)), 0);
    g->mcmgcxdropped.clear();
}

// The first slot in [lo, hi) of the ring whose tree value is at least n, or
// MCM_RING when there is none: from leaf lo, climb while the subtrees to the
// right hold nothing large enough, then descend to the leftmost leaf that
// does.
static uint32_t mcmtreefind(const mcmgcx *g, uint32_t lo, uint32_t hi, uint16_t n)
{
    const uint16_t *t = g->mcmgcxtree.get();
    uint32_t i = lo + MCM_RING;
    while (t[i] < n) {
        while (i & 1) {
            if (i == 1)
                return MCM_RING;
            i >>= 1;
        }
        ++i;
    }
    while (i < MCM_RING) {
        i <<= 1;
        if (t[i] < n)
            ++i;
    }
    i -= MCM_RING;
    return i < hi ? i : MCM_RING;
}

// The oldest entry, from stamp from on, whose tree value is at least n and
// whose slot is live (stale slots met on the way are cleared); its stamp in
// *at. MCMGN_NONE when there is none.
static mcmgn mcmindexfind(mcmgcx *g, uint64_t from, uint16_t n, uint64_t *at)
{
    for (;;) {
        uint64_t end = g->mcmgcxnext;
        if (from >= end)
            return MCMGN_NONE;
        uint32_t lo = static_cast<uint32_t>(from & (MCM_RING - 1));
        uint64_t count = end - from;
        uint32_t slot;
        if (lo + count <= MCM_RING) {
            slot = mcmtreefind(g, lo, static_cast<uint32_t>(lo + count), n);
        } else {
            slot = mcmtreefind(g, lo, MCM_RING, n);
            if (slot == MCM_RING)
                slot = mcmtreefind(g, 0, static_cast<uint32_t>(lo + count - MCM_RING), n);
        }
        if (slot == MCM_RING)
            return MCMGN_NONE;
        uint64_t s = from + ((slot - lo) & (MCM_RING - 1));
        mcmgn e;
        if (!mcmslotlive(g, s, &e)) {
            mcmtreeset(g, slot, 0);
            from = s;
            continue;
        }
        // A block resized while locked on the list keeps its old slot value
        // until it is unlocked; the size that counts is the entry's own.
        if (mcmesize(g, e) < n) {
            mcmtreeset(g, slot, mcmesize(g, e));
            from = s;
            continue;
        }
        *at = s;
        return e;
    }
}

// Flags that keep an object on the LRU list from being discarded.
static uint16_t mcmkeepflags(const mcmgcx *g)
{
    // Without a swap file a changed object has nowhere to go: it stays.
    return MCF_LOCKED | MCF_NOSWAP | MCF_NODISCARD |
           (g->mcmgcxswap.mcscxfp ? 0 : (MCF_DIRTY | MCF_CHANGED));
}

mcmgn mcmfreeupfirst(mcmgcx *g, uint16_t n)
{
    if (g->mcmgcxlruh == MCMGN_NONE)
        return MCMGN_NONE;
    mcmindexsync(g);
    uint16_t keep = mcmkeepflags(g);
    uint64_t from = g->mcmgcxstamp[g->mcmgcxlruh];
    for (;;) {
        uint64_t at;
        mcmgn e = mcmindexfind(g, from, n, &at);
        if (e == MCMGN_NONE || !(mcmeflags(g, e) & keep))
            return e;
        from = at + 1;
    }
}

bool mcmfreeup(mcmgcx *g, uint16_t n)
{
    uint16_t keep = mcmkeepflags(g);
    if (n == 0)
        return false;
    // First pass: the oldest object large enough for the whole request, by
    // itself. Should it find no spare entry to describe its block, no other
    // object could be discarded either.
    mcmgn e = mcmfreeupfirst(g, n);
    if (e != MCMGN_NONE)
        return mcmdiscard(g, e);
    // Second pass: any objects, oldest first, until n bytes are freed.
    uint32_t total = 0;
    bool any = false;
    for (e = g->mcmgcxlruh; e != MCMGN_NONE && total < n;) {
        mcmgn nx = mcmenext(g, e);
        uint16_t f = mcmeflags(g, e);
        uint16_t sz = mcmesize(g, e);
        if (!(f & keep) && mcmdiscard(g, e)) {
            total += sz;
            any = true;
        }
        e = nx;
    }
    return any;
}

// Packing the swap file renumbers or drops segments.
static void mcmswapmoved(void *ctx, uint32_t obj, mcmon newseg, mcmon oldseg)
{
    mcmgcx *g = static_cast<mcmgcx *>(ctx);
    if (obj >= static_cast<uint32_t>(g->mcmgcxpages) << 8)
        return;
    uint16_t f = mcmeflags(g, obj);
    if (f & MCF_FREEBLK)
        return;
    if (((f & (MCF_DIRTY | MCF_CHANGED)) && (mcmeloc(g, obj) & 0xFFFF) == oldseg) ||
        (f & MCF_PRESENT))
        mcmset32(g, obj, MCMO_LOC, newseg);
}

// ---- contexts ----

void mcmgcxdel::operator()(mcmgcx *gcx) const noexcept
{
    if (gcx)
        mcsterm(&gcx->mcmgcxswap);
    delete gcx;
}

void mcmcxdel::operator()(mcmcx *cx) const noexcept
{
    delete cx;
}

mcmgcxptr mcmini(uint32_t maxbytes, uint16_t pageslots, uint32_t swaplimit, std::FILE *swapfp,
                 errcx *ec)
{
    mcmgcxptr g(new (std::nothrow) mcmgcx);
    if (!g)
        errsig(ec, ERR_NOMEM);
    if (pageslots == 0)
        pageslots = 1;
    if (pageslots > MCM_MAXPAGES)
        pageslots = MCM_MAXPAGES;
    if (maxbytes < MCM_CHUNK)
        maxbytes = MCM_CHUNK;
    g->mcmcxerr = ec;
    g->mcmgcxmax = maxbytes;
    g->mcmgcxbudget = maxbytes - MCM_CHUNK;
    g->mcmgcxslots = pageslots;
    g->mcmgcxpage.assign(pageslots, nullptr);
    g->mcmgcxstamp = zmemalloc<uint64_t>(static_cast<size_t>(pageslots) << 8);
    g->mcmgcxring = zmemalloc<mcmgn>(MCM_RING);
    g->mcmgcxtree = zmemalloc<uint16_t>(2 * MCM_RING);
    if (!g->mcmgcxstamp || !g->mcmgcxring || !g->mcmgcxtree)
        errsig(ec, ERR_NOMEM);

    // First chunk: context area, chunk link, block of entry 0 (entry page
    // 0), one free block (entry 1) filling the rest, end marker.
    std::unique_ptr<uint8_t[]> mem(new (std::nothrow) uint8_t[MCM_CHUNK]);
    if (!mem)
        errsig(ec, ERR_NOMEM);
    uint8_t *p = mem.get();
    std::memset(p, 0, MCM_CHUNK);
    uint32_t area = MCM_CXAREA + 4u;
    uint32_t hdr0 = area;
    uint32_t hdr1 = hdr0 + MCM_HDR + MCM_PAGESIZE;
    uint32_t endm = MCM_CHUNK - MCM_HDR;
    uint16_t freesz = static_cast<uint16_t>(endm - (hdr1 + MCM_HDR));
    mcmchunk ch;
    ch.mcmchsize = MCM_CHUNK;
    ch.mcmchfirst = static_cast<uint16_t>(hdr0);
    g->mcmgcxbase.push_back(p);
    g->mcmgcxpage[0] = p + hdr0 + MCM_HDR;
    ch.mcmchmem = std::move(mem);
    g->mcmgcxchunk.push_back(std::move(ch));
    g->mcmgcxpages = 1;
    lewr32(p + hdr0, 0);
    lewr32(p + hdr1, 1);
    lewr32(p + endm, MCMGN_NONE);
    for (uint32_t i = 0; i < 256; ++i) {
        mcmset32(g.get(), static_cast<mcmgn>(i), MCMO_NEXT, MCMGN_NONE);
        mcmset32(g.get(), static_cast<mcmgn>(i), MCMO_PREV, MCMGN_NONE);
    }
    mcmset32(g.get(), 0, MCMO_ADDR, hdr0 + MCM_HDR);
    mcmset16(g.get(), 0, MCMO_SIZE, MCM_PAGESIZE);
    mcmsetflags(g.get(), 0, MCF_NODISCARD | MCF_NOSWAP | MCF_PRESENT | MCF_CHANGED);
    mcmset32(g.get(), 1, MCMO_ADDR, hdr1 + MCM_HDR);
    mcmset32(g.get(), 1, MCMO_LOC, MCMON_NONE);
    mcmset16(g.get(), 1, MCMO_SIZE, freesz);
    mcmsetflags(g.get(), 1, MCF_FREEBLK);
    g->mcmgcxfreeh = 1;
    for (uint32_t i = 255; i >= 2; --i) {
        mcmset32(g.get(), static_cast<mcmgn>(i), MCMO_NEXT, g->mcmgcxspare);
        g->mcmgcxspare = static_cast<mcmgn>(i);
    }

    try {
        mcsini(&g->mcmgcxswap, mcmswapmoved, g.get(), swaplimit, swapfp, ec);
    } catch (errframe &fr) {
        mcsterm(&g->mcmgcxswap);
        g.reset();
        errrethrow(ec, fr);
    }
    return g;
}

mcmcxptr mcmclient(mcmgcx *gcx, uint16_t mapslots, mcmloadfn loadfn, void *loadcx,
                   mcmrevertfn revertfn, void *revertcx)
{
    mcmcxptr cx(new (std::nothrow) mcmcx);
    if (!cx)
        errsig(gcx->mcmcxerr, ERR_NOMEM);
    if (mapslots > 256)
        mapslots = 256;
    cx->mcmcxgl = gcx;
    cx->mcmcxbase = &gcx->mcmgcxbase;
    cx->mcmcxslots = mapslots;
    cx->mcmcxloadfn = loadfn;
    cx->mcmcxloadcx = loadcx;
    cx->mcmcxrevertfn = revertfn;
    cx->mcmcxrevertcx = revertcx;
    cx->mcmcxmap.resize(mapslots);
    return cx;
}

void mcmsetload(mcmcx *cx, mcmloadfn loadfn, void *loadcx)
{
    cx->mcmcxloadfn = loadfn;
    cx->mcmcxloadcx = loadcx;
}

void mcmsetrevert(mcmcx *cx, mcmrevertfn revertfn, void *revertcx)
{
    cx->mcmcxrevertfn = revertfn;
    cx->mcmcxrevertcx = revertcx;
}

void mcmsetrelease(mcmcx *cx, mcmreleasefn fn, void *ctx)
{
    cx->mcmcxrelfn = fn;
    cx->mcmcxrelcx = ctx;
}

mcmgcx *mcmcxglobal(mcmcx *cx)
{
    return cx->mcmcxgl;
}

// ---- client numbers ----

static uint8_t *mcmmappage(mcmcx *cx, unsigned pg)
{
    auto &m = cx->mcmcxmap[pg];
    if (!m) {
        m.reset(new (std::nothrow) uint8_t[MCM_MAPPAGESIZE]);
        if (!m)
            errsig(cx->mcmcxgl->mcmcxerr, ERR_NOMEM);
        std::memset(m.get(), 0xFF, MCM_MAPPAGESIZE);
    }
    return m.get();
}

// Make the flat table cover client number n (on a page below the slot count),
// at least doubling it so that numbering a whole game copies little.
static void mcmtabcover(mcmcx *cx, mcmon n)
{
    if (n < cx->mcmcxtabn)
        return;
    uint32_t want = (static_cast<uint32_t>(n >> 8) + 1) << 8;
    uint32_t size = std::min(std::max(want, cx->mcmcxtabn * 2),
                             static_cast<uint32_t>(cx->mcmcxslots) << 8);
    std::unique_ptr<mcmcxslot[]> tab(new (std::nothrow) mcmcxslot[size]);
    if (!tab)
        errsig(cx->mcmcxgl->mcmcxerr, ERR_NOMEM);
    std::copy(cx->mcmcxtab.get(), cx->mcmcxtab.get() + cx->mcmcxtabn, tab.get());
    cx->mcmcxtab = std::move(tab);
    cx->mcmcxtabn = size;
}

// The mapping slot for a new object: the wanted number (error 9 when taken,
// error 10 when outside the mapping), or the first free number (error 10 when
// there is none). The flat table is made to cover the number.
static uint8_t *mcmpickslot(mcmcx *cx, mcmon wanted, mcmon *outn)
{
    errcx *ec = cx->mcmcxgl->mcmcxerr;
    uint8_t *slot = nullptr;
    if (wanted != MCMON_NONE) {
        unsigned pg = wanted >> 8;
        if (pg >= cx->mcmcxslots)
            errsig(ec, ERR_NOOBJNUM);
        slot = mcmmappage(cx, pg) + (wanted & 0xFF) * 4;
        if (lerd32(slot) != MCMGN_NONE)
            errsig(ec, ERR_OBJINUSE);
        *outn = wanted;
    }
    for (unsigned pg = 0; !slot && pg < cx->mcmcxslots; ++pg) {
        uint8_t *m = cx->mcmcxmap[pg].get();
        if (!m)
            continue;
        for (unsigned i = 0; i < 256; ++i) {
            unsigned n = (pg << 8) | i;
            if (n != MCMON_NONE && lerd32(m + i * 4) == MCMGN_NONE) {
                *outn = static_cast<mcmon>(n);
                slot = m + i * 4;
                break;
            }
        }
    }
    for (unsigned pg = 0; !slot && pg < cx->mcmcxslots; ++pg) {
        if (!cx->mcmcxmap[pg]) {
            *outn = static_cast<mcmon>(pg << 8);
            slot = mcmmappage(cx, pg);
        }
    }
    if (!slot)
        errsig(ec, ERR_NOOBJNUM);
    mcmtabcover(cx, *outn);
    return slot;
}

// Map client number n, whose mapping slot is slot, to entry e.
static void mcmmap(mcmcx *cx, uint8_t *slot, mcmon n, mcmgn e)
{
    lewr32(slot, e);
    cx->mcmcxtab[n] = mcmcxslot{mcmgobje(cx->mcmcxgl, e), e};
}

[[noreturn, gnu::cold]] static void mcmunknown(mcmcx *cx)
{
    errsig(cx->mcmcxgl->mcmcxerr, ERR_REQOBJ);
}

static const mcmcxslot *mcmcxobjslot(mcmcx *cx, mcmon n)
{
    const mcmcxslot *s = mcmcxslotof(cx, n);
    if (!s)
        mcmunknown(cx);
    return s;
}

static mcmgn mcmcxobj(mcmcx *cx, mcmon n)
{
    return mcmcxobjslot(cx, n)->mcmsle;
}

// ---- objects ----

// Room for one more object: the LRU index gives every object on the list a
// slot of its own (see MCM_RING), which holds for MCM_MAXOBJS of them.
static void mcmobjcount(mcmgcx *g)
{
    if (g->mcmgcxobjs >= MCM_MAXOBJS)
        errsig(g->mcmcxerr, ERR_NOENTRY);
}

uint8_t *mcmnew(mcmcx *cx, uint16_t size, mcmon *outn, mcmon wanted)
{
    mcmgcx *g = cx->mcmcxgl;
    mcmon n;
    uint8_t *slot = mcmpickslot(cx, wanted, &n);
    mcmobjcount(g);
    mcmgn e = mcmalloc(cx, size);
    mcmsetflags(g, e, MCF_CHANGED | MCF_LOCKED | MCF_PRESENT);
    mcmset16(g, e, MCMO_LOCKS, 1);
    mcmset32(g, e, MCMO_LOC, (mcmeloc(g, e) & 0xFFFF0000u) | MCMON_NONE);
    mcmmap(cx, slot, n, e);
    ++g->mcmgcxobjs;
    if (outn)
        *outn = n;
    return mcmeptr(g, e);
}

void mcmreg(mcmcx *cx, uint16_t size, mcmon n, uint32_t loadpos)
{
    mcmgcx *g = cx->mcmcxgl;
    if (n == MCMON_NONE)
        errsig(g->mcmcxerr, ERR_NOOBJNUM);
    mcmon got;
    uint8_t *slot = mcmpickslot(cx, n, &got);
    mcmobjcount(g);
    mcmgn e = mcmoal(g);
    if (e == MCMGN_NONE)
        errsig(g->mcmcxerr, ERR_NOENTRY);
    // One pointer for every field: a store through a byte pointer would make
    // the compiler fetch the entry's page again for the next.
    uint8_t *ent = mcmgobje(g, e);
    lewr32(ent + MCMO_ADDR, 0);
    lewr32(ent + MCMO_LOC, loadpos);
    lewr32(ent + MCMO_NEXT, MCMGN_NONE);
    lewr32(ent + MCMO_PREV, MCMGN_NONE);
    lewr16(ent + MCMO_FLAGS, 0);
    lewr16(ent + MCMO_LOCKS, 0);
    lewr16(ent + MCMO_SIZE, size);
    mcmmap(cx, slot, n, e);
    ++g->mcmgcxobjs;
}

// Bring absent object e (client number n) into memory, locked once.
// Kept out of line: the lock of a present object is the hot path.
[[gnu::noinline]] static uint8_t *mcmload(mcmcx *cx, mcmgn e, mcmon n)
{
    mcmgcx *g = cx->mcmcxgl;
    uint16_t f = mcmeflags(g, e);
    uint16_t oldsize = mcmesize(g, e);
    uint32_t oldaddr = mcmeaddr(g, e);
    // The block asked for is the object's size rounded up to MCM_SPLITMIN,
    // so that the blocks objects leave behind fit others of about their
    // size, and are taken whole or split into pieces worth keeping.
    mcmgn t = mcmalloc(cx, std::min<uint32_t>((oldsize + MCM_SPLITMIN - 1u) / MCM_SPLITMIN * MCM_SPLITMIN,
                                              MCM_MAXBLOCK));
    mcmsetflags(g, t, MCF_LOCKED | MCF_PRESENT);
    mcmset16(g, t, MCMO_LOCKS, 1);
    uint32_t addr = mcmeaddr(g, t);
    uint16_t sz = mcmesize(g, t);
    // The object's data keeps its size (an odd one goes up to even, as every
    // block does): were it to grow to its block, every load could make it
    // larger, and its swap image with it. What the block has beyond it is
    // the object's slack (at most the rounding and a remainder too small to
    // split), zeroed, as the data beyond what its source delivers is.
    uint16_t want = static_cast<uint16_t>((uint32_t{oldsize} + 1) & ~1u);
    uint16_t slack = std::min<uint16_t>(static_cast<uint16_t>(sz - want), MCM_SLACKMAX);
    mcmset32(g, e, MCMO_ADDR, addr);
    mcmset16(g, e, MCMO_SIZE, sz);
    uint8_t *p = mcmaddrptr(g, addr);
    try {
        if (f & (MCF_DIRTY | MCF_CHANGED)) {
            // The image is the data's size when it was stored: the rest of
            // the block comes back zeroed.
            mcsin(&g->mcmgcxswap, static_cast<mcmon>(mcmeloc(g, e) & 0xFFFF), p, sz);
            ++g->mcmgcxswapins;
        } else if (cx->mcmcxloadfn) {
            if (sz > oldsize)
                std::memset(p + oldsize, 0, sz - oldsize);
            cx->mcmcxloadfn(cx->mcmcxloadcx, mcmeloc(g, e), p, oldsize);
            ++g->mcmgcxloads;
        } else {
            errsig(g->mcmcxerr, ERR_NOLOAD);
        }
    } catch (errframe &fr) {
        mcmset32(g, e, MCMO_ADDR, oldaddr);
        mcmset16(g, e, MCMO_SIZE, oldsize);
        mcmgunlock(g, t);
        mcmfrtemp(g, t);
        errrethrow(g->mcmcxerr, fr);
    }
    mcmsethdr(g, addr, e);
    mcmsparepush(g, t);
    f = static_cast<uint16_t>((f | MCF_LOCKED | MCF_PRESENT) & ~(MCF_DIRTY | MCF_SLACK));
    mcmsetflags(g, e, static_cast<uint16_t>(f | (slack / 2) << MCF_SLACKSHIFT));
    mcmset16(g, e, MCMO_LOCKS, 1);
    if ((f & MCF_REVERT) && cx->mcmcxrevertfn) {
        try {
            cx->mcmcxrevertfn(cx->mcmcxrevertcx, n);
        } catch (errframe &fr) {
            mcmgunlock(g, e);
            errrethrow(g->mcmcxerr, fr);
        }
        mcmsetflags(g, e, mcmeflags(g, e) & ~MCF_REVERT);
        p = mcmeptr(g, e);
    }
    return p;
}

// Lock count overflow: the system's memory is as good as exhausted.
[[noreturn, gnu::cold]] static void mcmtoomany(mcmcx *cx)
{
    errsig(cx->mcmcxgl->mcmcxerr, ERR_NOMEM);
}

uint8_t *mcmlock(mcmcx *cx, mcmon n)
{
    const mcmcxslot *s = mcmcxobjslot(cx, n);
    uint8_t *ent = s->mcmslent;
    uint16_t f = lerd16(ent + MCMO_FLAGS);
    if (f & MCF_PRESENT) {
        uint16_t locks = lerd16(ent + MCMO_LOCKS);
        if (locks == 0xFFFF)
            mcmtoomany(cx);
        // The address is found before the entry is written (see the LRU
        // functions on aliasing).
        uint8_t *p = mcmaddrptr(cx->mcmcxgl, lerd32(ent + MCMO_ADDR));
        lewr16(ent + MCMO_LOCKS, static_cast<uint16_t>(locks + 1));
        lewr16(ent + MCMO_FLAGS, f | MCF_LOCKED);
        return p;
    }
    return mcmload(cx, s->mcmsle, n);
}

void mcmunlock(mcmcx *cx, mcmon n) noexcept
{
    if (const mcmcxslot *s = mcmcxslotof(cx, n))
        mcmentunlock(cx->mcmcxgl, s->mcmsle, s->mcmslent);
}

void mcmtouch(mcmcx *cx, mcmon n) noexcept
{
    const mcmcxslot *s = mcmcxslotof(cx, n);
    // Only data in memory can have been changed; marking an absent object
    // would send its next load to a swap segment it does not have.
    if (!s)
        return;
    uint8_t *ent = s->mcmslent;
    uint16_t f = lerd16(ent + MCMO_FLAGS);
    if (f & MCF_PRESENT)
        lewr16(ent + MCMO_FLAGS, f | MCF_DIRTY | MCF_CHANGED);
}

void mcmwrotelru(mcmcx *cx, mcmon n, uint16_t f) noexcept
{
    const mcmcxslot *s = mcmcxslotof(cx, n);
    mcmlrutail(cx->mcmcxgl, s->mcmsle, s->mcmslent, static_cast<uint16_t>(f & ~MCF_LOCKED));
}

uint8_t *mcmresize(mcmcx *cx, mcmon n, uint16_t newsize)
{
    mcmgcx *g = cx->mcmcxgl;
    mcmgn e = mcmcxobj(cx, n);
    uint32_t n32 = (static_cast<uint32_t>(newsize) + 1) & ~1u;
    if (n32 > MCM_MAXBLOCK)
        errsig(g->mcmcxerr, ERR_CACHEFULL);
    uint16_t nn = static_cast<uint16_t>(n32);
    bool took = false, pinned = false;
    if (!(mcmeflags(g, e) & MCF_LOCKED)) {
        mcmlock(cx, n);
        took = true;
    }
    // Take back the extra lock that kept the object in place while a block
    // was found; should the release callback have let go of the caller's own
    // lock meanwhile, it stays as the lock the caller is to release.
    const auto unpin = [&] {
        if (pinned && mcmelocks(g, e) > 1)
            mcmset16(g, e, MCMO_LOCKS, static_cast<uint16_t>(mcmelocks(g, e) - 1));
        pinned = false;
    };
    try {
        // Resizing works on the whole block; once it is done, any slack the
        // block had is part of the data (zeroed bytes, like any the object
        // grows by).
        uint16_t cur = mcmesize(g, e);
        uint16_t before = mcmedata(g, e);
        if (cur > nn) {
            mcmsplit(g, e, nn);
        } else if (cur < nn) {
            uint32_t addr = mcmeaddr(g, e);
            uint8_t *p = mcmaddrptr(g, addr);
            mcmgn nx = lerd32(p + cur);
            if (nx != MCMGN_NONE && (mcmeflags(g, nx) & MCF_FREEBLK) &&
                mcmesize(g, nx) >= nn - cur) {
                ERR_ASSERT(mcmeaddr(g, nx) == addr + cur + MCM_HDR, "mcm");
                mcmset16(g, e, MCMO_SIZE, static_cast<uint16_t>(cur + mcmesize(g, nx) + MCM_HDR));
                mcmfreeunlink(g, nx);
                mcmsparepush(g, nx);
                mcmsplit(g, e, nn);
            } else {
                // The client may hold locks it can give up; ask before refusing.
                if (mcmelocks(g, e) != 1 && cx->mcmcxrelfn)
                    cx->mcmcxrelfn(cx->mcmcxrelcx);
                if (mcmelocks(g, e) != 1)
                    errsig(g->mcmcxerr, ERR_LOCKMOVE);
                // A second lock for the search: the release callback may be
                // asked again, and whatever it unlocks, this block stays.
                mcmset16(g, e, MCMO_LOCKS, 2);
                pinned = true;
                mcmgn t = mcmalloc(cx, nn);
                if (t == MCMGN_NONE)
                    errsig(g->mcmcxerr, ERR_NOMOVE);
                // Only a callback that let go of more locks than there were
                // can have unlocked the object; its block may have gone.
                if (mcmelocks(g, e) == 0) {
                    pinned = false;
                    mcmfrtemp(g, t);
                    errsig(g->mcmcxerr, ERR_LOCKMOVE);
                }
                // The object is locked, so nothing above moved it.
                uint32_t oaddr = mcmeaddr(g, e), taddr = mcmeaddr(g, t);
                uint16_t tsize = mcmesize(g, t);
                std::memcpy(mcmaddrptr(g, taddr), mcmaddrptr(g, oaddr), cur);
                mcmset32(g, e, MCMO_ADDR, taddr);
                mcmset16(g, e, MCMO_SIZE, tsize);
                mcmsethdr(g, taddr, e);
                mcmset32(g, t, MCMO_ADDR, oaddr);
                mcmset16(g, t, MCMO_SIZE, cur);
                mcmsethdr(g, oaddr, t);
                mcmfrtemp(g, t);
                unpin();
            }
        }
        // An object of another size can no longer come back from the game
        // file: its data is now the whole block, slack included.
        mcmsetflags(g, e, mcmeflags(g, e) & ~MCF_SLACK);
        if (mcmesize(g, e) != before)
            mcmsetflags(g, e, mcmeflags(g, e) | MCF_DIRTY | MCF_CHANGED);
    } catch (errframe &fr) {
        unpin();
        if (took)
            mcmgunlock(g, e);
        errrethrow(g->mcmcxerr, fr);
    }
    return mcmeptr(g, e);
}

uint16_t mcmsize(mcmcx *cx, mcmon n)
{
    return mcmedata(cx->mcmcxgl, mcmcxobj(cx, n));
}

uint16_t mcmflags(mcmcx *cx, mcmon n) noexcept
{
    mcmgn e = mcmcxent(cx, n);
    return e == MCMGN_NONE ? 0 : static_cast<uint16_t>(mcmeflags(cx->mcmcxgl, e) & ~MCF_SLACK);
}

bool mcmknown(mcmcx *cx, mcmon n) noexcept
{
    return mcmcxent(cx, n) != MCMGN_NONE;
}

uint64_t mcmreverts = 0;

void mcmrevert(mcmcx *cx, mcmon n)
{
    mcmgcx *g = cx->mcmcxgl;
    mcmgn e = mcmcxobj(cx, n);
    ++mcmreverts;
    if (mcmeflags(g, e) & MCF_PRESENT) {
        if (cx->mcmcxrevertfn)
            cx->mcmcxrevertfn(cx->mcmcxrevertcx, n);
    } else {
        mcmsetflags(g, e, mcmeflags(g, e) | MCF_REVERT);
    }
}

mcmstats mcmstat(const mcmgcx *g)
{
    mcmstats st;
    st.mcmstchunks = static_cast<uint32_t>(g->mcmgcxchunk.size());
    st.mcmstbudget = g->mcmgcxbudget;
    for (mcmgn e = g->mcmgcxfreeh; e != MCMGN_NONE; e = mcmenext(g, e)) {
        st.mcmstfree += mcmesize(g, e);
        ++st.mcmstfreeblk;
    }
    for (mcmgn e = g->mcmgcxlruh; e != MCMGN_NONE; e = mcmenext(g, e))
        ++st.mcmstlru;
    for (mcmgn e = g->mcmgcxspare; e != MCMGN_NONE; e = mcmenext(g, e))
        ++st.mcmstspare;
    st.mcmstpages = g->mcmgcxpages;
    st.mcmstloads = g->mcmgcxloads;
    st.mcmstswapins = g->mcmgcxswapins;
    st.mcmstdiscards = g->mcmgcxdiscards;
    return st;
}

// ---- verification ----

namespace
{
std::string num(uint32_t v)
{
    return std::to_string(v);
}
} // namespace

std::string mcmverify(const mcmgcx *g)
{
    const uint32_t nent = static_cast<uint32_t>(g->mcmgcxpages) << 8;
    if (g->mcmgcxpages == 0 || g->mcmgcxpages > g->mcmgcxslots)
        return "page count " + num(g->mcmgcxpages) + " outside 1.." + num(g->mcmgcxslots);
    for (uint32_t i = 0; i < g->mcmgcxslots; ++i)
        if ((i < g->mcmgcxpages) != (g->mcmgcxpage[i] != nullptr))
            return "page slot " + num(i) + " disagrees with the page count";
    if (g->mcmgcxbase.size() != g->mcmgcxchunk.size())
        return "chunk tables differ in length";

    // 0 unseen, 1 seen as a block, 2 seen on a list (bits).
    std::vector<uint8_t> blockseen(nent, 0);
    const auto valid = [&](mcmgn e) { return e < nent && e != MCMGN_NONE; };

    // Walk every chunk: blocks cover it exactly and name their entries.
    uint32_t freeblocks = 0;
    for (size_t ci = 0; ci < g->mcmgcxchunk.size(); ++ci) {
        const mcmchunk &ch = g->mcmgcxchunk[ci];
        const uint8_t *base = g->mcmgcxbase[ci];
        if (base != ch.mcmchmem.get())
            return "chunk " + num(static_cast<uint32_t>(ci)) + " base differs";
        uint32_t endpos = ci == 0 ? MCM_CHUNK - MCM_HDR : 4 + MCM_HDR + MCM_MAXBLOCK;
        uint32_t p = ch.mcmchfirst;
        for (;;) {
            if (p + MCM_HDR > ch.mcmchsize)
                return "chunk " + num(static_cast<uint32_t>(ci)) + " runs past its end";
            mcmgn h = lerd32(base + p);
            if (h == MCMGN_NONE)
                break;
            auto where = [&] {
                return "chunk " + num(static_cast<uint32_t>(ci)) + " offset " + num(p);
            };
            if (!valid(h))
                return where() + ": header names entry " + num(h) + " outside the table";
            if (blockseen[h])
                return where() + ": entry " + num(h) + " owns two blocks";
            blockseen[h] = 1;
            uint32_t want = (static_cast<uint32_t>(ci) << 16) | (p + MCM_HDR);
            if (mcmeaddr(g, h) != want)
                return where() + ": entry " + num(h) + " does not point back at its header";
            uint16_t f = mcmeflags(g, h);
            bool isfree = (f & MCF_FREEBLK) != 0;
            bool present = (f & MCF_PRESENT) != 0;
            if (isfree == present)
                return where() + ": entry " + num(h) + " is neither object nor free block (flags " +
                       num(f) + ")";
            if (isfree && f != MCF_FREEBLK)
                return where() + ": free block " + num(h) + " has flags " + num(f);
            if (isfree)
                ++freeblocks;
            uint16_t sz = mcmesize(g, h);
            if (sz & 1)
                return where() + ": odd block size " + num(sz);
            p += MCM_HDR + sz;
        }
        if (p != endpos)
            return "chunk " + num(static_cast<uint32_t>(ci)) + " end marker at " + num(p) +
                   ", expected " + num(endpos);
    }

    // Entry 0 is entry page 0.
    if (mcmeflags(g, 0) != (MCF_NODISCARD | MCF_NOSWAP | MCF_PRESENT | MCF_CHANGED) ||
        mcmesize(g, 0) != MCM_PAGESIZE || mcmeptr(g, 0) != g->mcmgcxpage[0] || !blockseen[0])
        return "entry 0 is not entry page 0";

    // Free-block list: doubly linked, all free blocks, each exactly once.
    uint32_t cnt = 0;
    mcmgn prev = MCMGN_NONE;
    for (mcmgn e = g->mcmgcxfreeh; e != MCMGN_NONE; e = mcmenext(g, e)) {
        if (!valid(e))
            return "free list holds " + num(e);
        if (++cnt > nent)
            return "free list has a cycle";
        if (mcmeflags(g, e) != MCF_FREEBLK || !(blockseen[e] & 1))
            return "free list entry " + num(e) + " is not a free block";
        if (blockseen[e] & 2)
            return "entry " + num(e) + " is on the free list twice";
        blockseen[e] |= 2;
        if (mcmeprev(g, e) != prev)
            return "free list entry " + num(e) + " has a wrong back link";
        prev = e;
    }
    if (cnt != freeblocks)
        return "free list holds " + num(cnt) + " of " + num(freeblocks) + " free blocks";

    // LRU list: doubly linked, present objects marked INLRU, tail matches.
    std::vector<uint8_t> inlru(nent, 0);
    cnt = 0;
    prev = MCMGN_NONE;
    for (mcmgn e = g->mcmgcxlruh; e != MCMGN_NONE; e = mcmenext(g, e)) {
        if (!valid(e))
            return "LRU list holds " + num(e);
        if (++cnt > nent)
            return "LRU list has a cycle";
        uint16_t f = mcmeflags(g, e);
        if (!(f & MCF_INLRU) || !(f & MCF_PRESENT) || (f & MCF_FREEBLK))
            return "LRU entry " + num(e) + " has flags " + num(f);
        if (inlru[e])
            return "entry " + num(e) + " is on the LRU list twice";
        inlru[e] = 1;
        if (mcmeprev(g, e) != prev)
            return "LRU entry " + num(e) + " has a wrong back link";
        uint64_t st = g->mcmgcxstamp[e];
        if ((prev != MCMGN_NONE && st <= g->mcmgcxstamp[prev]) || st >= g->mcmgcxnext ||
            g->mcmgcxring[st & (MCM_RING - 1)] != e)
            return "LRU entry " + num(e) + " is out of stamp order";
        prev = e;
    }
    if (g->mcmgcxlrut != prev)
        return "LRU tail is " + num(g->mcmgcxlrut) + ", list ends at " + num(prev);

    // Spare list: flags 0, no block.
    std::vector<uint8_t> spare(nent, 0);
    cnt = 0;
    for (mcmgn e = g->mcmgcxspare; e != MCMGN_NONE; e = mcmenext(g, e)) {
        if (!valid(e))
            return "spare list holds " + num(e);
        if (++cnt > nent)
            return "spare list has a cycle";
        if (mcmeflags(g, e) != 0 || mcmelocks(g, e) != 0 || blockseen[e] || spare[e])
            return "spare entry " + num(e) + " is in use";
        spare[e] = 1;
    }

    // Every entry: flags agree with its state.
    const mcscx *sx = &g->mcmgcxswap;
    std::vector<uint8_t> seginuse(sx->mcscxmsg, 0);
    for (uint32_t i = 0; i < nent; ++i) {
        mcmgn e = i;
        if (spare[i])
            continue;
        uint16_t f = mcmeflags(g, e);
        uint16_t locks = mcmelocks(g, e);
        auto who = [&] { return "entry " + num(i) + " (flags " + num(f) + ")"; };
        if (((f & MCF_LOCKED) != 0) != (locks != 0))
            return who() + ": lock flag and lock count " + num(locks) + " disagree";
        if (((f & MCF_INLRU) != 0) != (inlru[i] != 0))
            return who() + ": INLRU flag disagrees with the LRU list";
        if ((f & MCF_SLACK) && ((f & MCF_FREEBLK) || !(f & MCF_PRESENT) || mcmeslack(g, e) > mcmesize(g, e)))
            return who() + ": slack on an entry that is no present object, or more than its block";
        if (f & MCF_FREEBLK) {
            if (blockseen[i] != 3)
                return who() + ": free but not a free block on the free list";
            continue;
        }
        if (f & MCF_PRESENT) {
            if (!blockseen[i])
                return who() + ": present but owns no block";
            if (i != 0 && !(f & MCF_LOCKED) && !(f & MCF_INLRU))
                return who() + ": present and unlocked but not on the LRU list";
            continue;
        }
        if (blockseen[i])
            return who() + ": absent but owns a block";
        if (f & (MCF_LOCKED | MCF_INLRU))
            return who() + ": absent but locked or on the LRU list";
        if (f & (MCF_DIRTY | MCF_CHANGED)) {
            // Its data lives only in its swap segment.
            uint32_t seg = mcmeloc(g, e) & 0xFFFF;
            if (seg >= sx->mcscxmsg)
                return who() + ": swapped to segment " + num(seg) + " beyond " + num(sx->mcscxmsg);
            mcsdesc d = mcsgetdesc(sx, seg);
            if (!(d.mcsdflags & MCSSEG_INUSE) || d.mcsdobj != e)
                return who() + ": its segment " + num(seg) + " does not hold it";
            seginuse[seg] = 1;
        }
    }

    // Swap segments: in-use ones are claimed by exactly their object; all lie
    // below the end of the file without overlapping.
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    for (uint32_t s = 0; s < sx->mcscxmsg; ++s) {
        mcsdesc d = mcsgetdesc(sx, s);
        if ((d.mcsdflags & MCSSEG_INUSE) && !seginuse[s])
            return "swap segment " + num(s) + " in use but no absent object owns it";
        if (d.mcsdused > d.mcsdalloc)
            return "swap segment " + num(s) + " uses more than it has";
        if (static_cast<uint64_t>(d.mcsdpos) + d.mcsdalloc > sx->mcscxend)
            return "swap segment " + num(s) + " lies past the end of the file";
        if (d.mcsdalloc)
            spans.emplace_back(d.mcsdpos, d.mcsdpos + d.mcsdalloc);
    }
    uint32_t nfree = 0;
    uint64_t live = 0;
    for (uint32_t s = 0; s < sx->mcscxmsg; ++s) {
        mcsdesc d = mcsgetdesc(sx, s);
        if (d.mcsdflags & MCSSEG_INUSE) {
            live += d.mcsdused;
            continue;
        }
        ++nfree;
        if (!mcsisfree(sx, s))
            return "free swap segment " + num(s) + " is missing from the free set";
    }
    if (uint32_t inset = mcsfreecount(sx); nfree != sx->mcscxnfree || nfree != inset)
        return "swap keeps " + num(sx->mcscxnfree) + " free descriptors and a free set of " + num(inset) +
               ", has " + num(nfree);
    if (live != sx->mcscxlive)
        return "swap counts " + num(sx->mcscxlive) + " bytes in use, its segments hold " +
               num(static_cast<uint32_t>(live));
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i)
        if (spans[i].first < spans[i - 1].second)
            return "swap segments overlap at " + num(spans[i].first);

    // Budget: the first chunk and each further one cost 32,768 bytes.
    uint64_t charged = static_cast<uint64_t>(g->mcmgcxchunk.size()) * MCM_CHUNK;
    if (g->mcmgcxbudget != 0 && charged + g->mcmgcxbudget != g->mcmgcxmax)
        return "budget " + num(g->mcmgcxbudget) + " does not match " +
               num(static_cast<uint32_t>(g->mcmgcxchunk.size())) + " chunks";
    if (charged > g->mcmgcxmax)
        return "more chunks than the limit allows";
    return {};
}

std::string mcmverifycx(const mcmcx *cx)
{
    const mcmgcx *g = cx->mcmcxgl;
    const uint32_t nent = static_cast<uint32_t>(g->mcmgcxpages) << 8;
    std::vector<uint8_t> seen(nent, 0);
    std::vector<uint8_t> spare(nent, 0);
    for (mcmgn e = g->mcmgcxspare; e != MCMGN_NONE && e < nent; e = mcmenext(g, e))
        spare[e] = 1;
    for (size_t pg = 0; pg < cx->mcmcxmap.size(); ++pg) {
        const uint8_t *m = cx->mcmcxmap[pg].get();
        if (!m)
            continue;
        for (unsigned i = 0; i < 256; ++i) {
            mcmgn e = lerd32(m + i * 4);
            if (e == MCMGN_NONE)
                continue;
            auto who = [&] { return "client " + num(static_cast<uint32_t>((pg << 8) | i)); };
            if (e == 0 || e >= nent)
                return who() + " maps to entry " + num(e);
            if (seen[e])
                return who() + " shares entry " + num(e);
            seen[e] = 1;
            if (mcmeflags(g, e) & MCF_FREEBLK)
                return who() + " maps to a free block";
            if (spare[e])
                return who() + " maps to a spare entry";
        }
    }
    // The flat table says the same as the mapping pages, with each entry's
    // address.
    if (cx->mcmcxtabn > static_cast<uint32_t>(cx->mcmcxslots) << 8 ||
        (cx->mcmcxtabn & 0xFF) != 0)
        return "flat table covers " + num(cx->mcmcxtabn) + " numbers";
    const mcmcxslot *tab = cx->mcmcxtab.get();
    for (uint32_t pg = 0; pg < cx->mcmcxtabn >> 8; ++pg) {
        const uint8_t *m = cx->mcmcxmap[pg].get();
        const mcmcxslot *sl = tab + (pg << 8);
        for (unsigned i = 0; i < 256; ++i) {
            mcmgn e = m ? lerd32(m + i * 4) : MCMGN_NONE;
            if (e == MCMGN_NONE ? sl[i].mcmslent != nullptr
                                : sl[i].mcmsle != e || sl[i].mcmslent != mcmgobje(g, e))
                return "client " + num((pg << 8) | i) + " has a flat table slot unlike its mapping";
        }
    }
    for (size_t pg = 0; pg < cx->mcmcxmap.size(); ++pg)
        if (cx->mcmcxmap[pg] && (pg << 8) >= cx->mcmcxtabn)
            for (unsigned i = 0; i < 256; ++i)
                if (mcmcxmapent(cx, static_cast<mcmon>((pg << 8) | i)) != MCMGN_NONE)
                    return "client " + num(static_cast<uint32_t>((pg << 8) | i)) +
                           " lies beyond the flat table";
    // With a single client every object entry is one of its objects: an entry
    // that is neither spare, free nor mapped has been lost.
    for (uint32_t i = 1; i < nent; ++i)
        if (!spare[i] && !seen[i] && !(mcmeflags(g, i) & MCF_FREEBLK))
            return "entry " + num(i) + " is lost (flags " + num(mcmeflags(g, i)) + ")";
    return {};
}
