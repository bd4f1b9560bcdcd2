// Inside the object cache: the context records, the byte layout of entries
// and chunks, and the accessors shared by the cache and its tests.
//
// Entries are 22 bytes, 256 to a page (5632 bytes), read and written through
// the little-endian helpers:
//   0  data address (32 bits: chunk number << 16 | offset of the data in it)
//   4  location (load position, or swap segment in the low 16 bits)
//   8  next entry on the entry's list (LRU, free-block or spare), 32 bits,
//      MCMGN_NONE none
//  12  previous entry on the LRU or free-block list, 32 bits, MCMGN_NONE none
//  16  flags (MCF_)
//  18  lock count
//  20  block size in bytes (of a present object; of an absent one, the size
//      of its data)
//
// A present object's data is its block less the slack its flags hold
// (MCF_SLACK): a load asks for a block of the object's size rounded up and
// takes a free block a little larger whole, as any allocation does, but the
// object keeps its own size, so that loading it again and again cannot make
// it grow (nor its swap image).
//
// A chunk is a run of blocks with no gaps, each a 4-byte header holding its
// entry number followed by the entry's data, closed by an end marker of
// MCMGN_NONE.
// Entry page 0 is itself the block of entry 0, the first block of the first
// chunk, and never moves.
#pragma once
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "cache/mcm.h"
#include "cache/mcs.h"
#include "format/le.h"
#include "format/zmem.h"

inline constexpr uint16_t MCM_ENTSIZE = 22;
inline constexpr uint16_t MCM_PAGESIZE = 256 * MCM_ENTSIZE;
inline constexpr uint16_t MCM_HDR = 4;            // a block's header
inline constexpr uint16_t MCM_MAPPAGESIZE = 256 * 4; // a client mapping page
inline constexpr uint32_t MCM_CHUNK = 32768;      // budget charged per chunk
// A further chunk: the link to the one before, one block and the end marker.
inline constexpr uint32_t MCM_CHUNKALLOC = 4 + MCM_HDR + MCM_MAXBLOCK + MCM_HDR;
inline constexpr uint16_t MCM_SPLITMIN = 64;      // smallest remainder worth splitting
// Room at the start of the first chunk for the context record, in the size
// it takes in the fixed layout. The table of entry-page pointers, of any
// number of slots, is held beside the chunk and not charged to it: entry
// page 0 of 22-byte entries takes about the room that a page of 18-byte
// entries and a table of 256 slots took together, so the smallest cache
// keeps its room for objects (27,056 bytes).
inline constexpr uint16_t MCM_CXAREA = 64;

// The entry offsets (MCMO_) are in mcm.h, beside the inline functions that
// read entries.

// The LRU index: every entry joining the newest end of the LRU list takes the
// next stamp, so the list is in stamp order. The ring maps a stamp (mod
// MCM_RING) to its entry; a max-tree over the ring holds, for each slot, the
// block size of its entry as last entered. Discarding finds the oldest entry
// of at least n bytes by a descent of the tree instead of a walk of the list.
// Only the stamp and ring stores happen as entries move; the tree is brought
// up to date when discarding needs it, and a slot is trusted only when its
// entry is still on the list with that very stamp (stale slots are cleared
// as they are met). The list holds no more than the objects (at most
// MCM_MAXOBJS) and, for a moment, the temporary entry of a failed load, so
// while the oldest stamp is within MCM_RING of the next one every live stamp
// has a slot of its own; when it falls further behind, the list is stamped
// afresh.
inline constexpr uint32_t MCM_RING = 65536;

struct mcmchunk {
    std::unique_ptr<uint8_t[]> mcmchmem;
    uint32_t mcmchsize = 0;  // bytes allocated
    uint16_t mcmchfirst = 0; // offset of the first block header
};

struct mcmgcx {
    std::vector<uint8_t *> mcmgcxpage;                  // entry page pointers, one per slot
    std::vector<std::unique_ptr<uint8_t[]>> mcmgcxpown; // pages 1.. (page 0 is in chunk 0)
    errcx *mcmcxerr = nullptr;
    std::vector<mcmchunk> mcmgcxchunk; // by chunk number; newest last
    std::vector<uint8_t *> mcmgcxbase; // chunk memory by chunk number
    mcscx mcmgcxswap;
    uint32_t mcmgcxbudget = 0;
    uint32_t mcmgcxmax = 0;        // the limit after raising
    mcmgn mcmgcxlruh = MCMGN_NONE; // oldest
    mcmgn mcmgcxlrut = MCMGN_NONE; // newest
    mcmgn mcmgcxfreeh = MCMGN_NONE;
    mcmgn mcmgcxspare = MCMGN_NONE;
    uint16_t mcmgcxpages = 0;
    uint16_t mcmgcxslots = 0;
    uint32_t mcmgcxobjs = 0;       // objects of every client
    zmemarr<uint64_t> mcmgcxstamp; // by entry number: stamp on joining the LRU list
    zmemarr<mcmgn> mcmgcxring;     // by stamp mod MCM_RING: the entry
    zmemarr<uint16_t> mcmgcxtree;  // max-tree over the ring, leaves at MCM_RING..
    uint64_t mcmgcxnext = 0;                 // the next stamp
    uint64_t mcmgcxbuilt = 0;                // stamps below this are entered in the tree
    std::vector<uint64_t> mcmgcxdropped;     // entered stamps of entries discarded since
    // Compaction's scratch table: by chunk, the offset of its first free
    // block's header and its number of free blocks.
    std::vector<std::pair<uint32_t, uint32_t>> mcmgcxspan;
    uint32_t mcmgcxloads = 0;
    uint32_t mcmgcxswapins = 0;
    uint32_t mcmgcxdiscards = 0;
};

inline uint8_t *mcmgobje(const mcmgcx *g, mcmgn e)
{
    return g->mcmgcxpage[e >> 8] + (e & 0xFF) * MCM_ENTSIZE;
}

inline uint8_t *mcmaddrptr(const mcmgcx *g, uint32_t addr)
{
    return g->mcmgcxbase[addr >> 16] + (addr & 0xFFFF);
}

inline uint16_t mcmeflags(const mcmgcx *g, mcmgn e)
{
    return lerd16(mcmgobje(g, e) + MCMO_FLAGS);
}
inline uint16_t mcmesize(const mcmgcx *g, mcmgn e)
{
    return lerd16(mcmgobje(g, e) + MCMO_SIZE);
}
// The bytes of a present object's block beyond its data.
inline uint16_t mcmeslack(const mcmgcx *g, mcmgn e)
{
    return static_cast<uint16_t>(((mcmeflags(g, e) & MCF_SLACK) >> MCF_SLACKSHIFT) * 2);
}
// The size of an object's data.
inline uint16_t mcmedata(const mcmgcx *g, mcmgn e)
{
    return static_cast<uint16_t>(mcmesize(g, e) - mcmeslack(g, e));
}
inline uint16_t mcmelocks(const mcmgcx *g, mcmgn e)
{
    return lerd16(mcmgobje(g, e) + MCMO_LOCKS);
}
inline uint32_t mcmeloc(const mcmgcx *g, mcmgn e)
{
    return lerd32(mcmgobje(g, e) + MCMO_LOC);
}
inline uint32_t mcmeaddr(const mcmgcx *g, mcmgn e)
{
    return lerd32(mcmgobje(g, e) + MCMO_ADDR);
}
inline uint8_t *mcmeptr(const mcmgcx *g, mcmgn e)
{
    return mcmaddrptr(g, mcmeaddr(g, e));
}

// Global entry of a client number, or MCMGN_NONE.
inline mcmgn mcmcxent(const mcmcx *cx, mcmon n)
{
    const mcmcxslot *s = mcmcxslotof(cx, n);
    return s ? s->mcmsle : MCMGN_NONE;
}

// Global entry of a client number as the mapping pages hold it, or MCMGN_NONE.
inline mcmgn mcmcxmapent(const mcmcx *cx, mcmon n)
{
    unsigned pg = n >> 8;
    if (pg >= cx->mcmcxmap.size() || !cx->mcmcxmap[pg])
        return MCMGN_NONE;
    return lerd32(cx->mcmcxmap[pg].get() + (n & 0xFF) * 4);
}

// The entry the first pass of discarding n bytes takes: the oldest on the LRU
// list that may be discarded and holds at least n bytes; MCMGN_NONE when
// there is none (exposed for tests).
mcmgn mcmfreeupfirst(mcmgcx *g, uint16_t n);
// Compact the heap (exposed for tests).
void mcmcompact(mcmgcx *g);
// Discard least-recently-used objects until n bytes are freed (exposed for tests).
bool mcmfreeup(mcmgcx *g, uint16_t n);
// Check a client's mapping against the global table, taking it to be the only
// client (every object entry must be one of its objects), and its flat table
// against its mapping pages; empty when consistent.
std::string mcmverifycx(const mcmcx *cx);
