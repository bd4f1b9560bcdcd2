// Swap file: segments of swapped object data, best-fit reuse of free segments,
// clean copies, packing, and creation and removal of the file itself.
#include "cache/mcs.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "format/le.h"

// Descriptor layout (14 bytes).
enum : uint8_t {
    MCSD_POS = 0,    // 32-bit file offset
    MCSD_ALLOC = 4,  // bytes reserved in the file
    MCSD_USED = 6,   // bytes last written
    MCSD_OBJ = 8,    // 32-bit global entry number of the object it holds or held
    MCSD_FLAGS = 12, // MCSSEG_INUSE
};

static uint8_t *mcsdp(const mcscx *sx, uint32_t seg)
{
    return sx->mcscxtab[seg >> 8].get() + (seg & 0xFF) * MCS_DESCSIZE;
}

// ---- the free set ----

static constexpr uint16_t MCSF_NONE = 0xFFFF;

static uint16_t mcsfreebucket(const mcscx *sx, uint32_t seg)
{
    return lerd16(mcsdp(sx, seg) + MCSD_ALLOC);
}

static void mcsfbitset(mcsfreeset *f, uint32_t b)
{
    f->bits[b >> 6] |= uint64_t{1} << (b & 63);
    f->sum[b >> 12] |= uint64_t{1} << ((b >> 6) & 63);
    f->top = static_cast<uint16_t>(f->top | 1u << (b >> 12));
}

static void mcsfbitclear(mcsfreeset *f, uint32_t b)
{
    uint32_t w = b >> 6;
    f->bits[w] &= ~(uint64_t{1} << (b & 63));
    if (f->bits[w] == 0) {
        f->sum[w >> 6] &= ~(uint64_t{1} << (w & 63));
        if (f->sum[w >> 6] == 0)
            f->top = static_cast<uint16_t>(f->top & ~(1u << (w >> 6)));
    }
}

static bool mcsfbittest(const mcsfreeset *f, uint32_t b)
{
    return (f->bits[b >> 6] >> (b & 63)) & 1;
}

// The first non-empty bucket at or above b, or SIZES.
static uint32_t mcsfbitnext(const mcsfreeset *f, uint32_t b)
{
    uint32_t w = b >> 6;
    if (uint64_t m = f->bits[w] & (~uint64_t{0} << (b & 63)))
        return w << 6 | static_cast<uint32_t>(std::countr_zero(m));
    uint32_t i = w >> 6, j = (w & 63) + 1;
    uint64_t sm = j < 64 ? f->sum[i] & (~uint64_t{0} << j) : 0;
    if (!sm) {
        uint32_t t = i + 1 < 16 ? f->top & (0xFFFFu << (i + 1)) & 0xFFFFu : 0;
        if (!t)
            return mcsfreeset::SIZES;
        i = static_cast<uint32_t>(std::countr_zero(t));
        sm = f->sum[i];
    }
    uint32_t w2 = i << 6 | static_cast<uint32_t>(std::countr_zero(sm));
    return w2 << 6 | static_cast<uint32_t>(std::countr_zero(f->bits[w2]));
}

static void mcsfclear(mcsfreeset *f)
{
    for (uint32_t t = f->top; t; t &= t - 1) {
        uint32_t i = static_cast<uint32_t>(std::countr_zero(t));
        for (uint64_t sm = f->sum[i]; sm; sm &= sm - 1)
            f->bits[i << 6 | static_cast<uint32_t>(std::countr_zero(sm))] = 0;
        f->sum[i] = 0;
    }
    f->top = 0;
}

// Two heaps' roots (either may be none) made one; the lower number is the root.
static uint16_t mcsfmeld(mcsfreeset *f, uint16_t a, uint16_t b)
{
    if (a == MCSF_NONE)
        return b;
    if (b == MCSF_NONE)
        return a;
    if (b < a)
        std::swap(a, b);
    mcsfreeset::link &la = f->lnk[a], &lb = f->lnk[b];
    lb.sib = la.child;
    if (la.child != MCSF_NONE)
        f->lnk[la.child].prev = b;
    lb.prev = a;
    la.child = b;
    return a;
}

// The heap made of the sibling list from c (a removed node's children): melded
// in pairs from the left, then the pairs from the right.
static uint16_t mcsfcombine(mcsfreeset *f, uint16_t c)
{
    uint16_t pairs = MCSF_NONE; // the melded pairs, last first, through sib
    while (c != MCSF_NONE) {
        uint16_t a = c, b = f->lnk[a].sib;
        c = b == MCSF_NONE ? MCSF_NONE : f->lnk[b].sib;
        f->lnk[a].sib = f->lnk[a].prev = MCSF_NONE;
        if (b != MCSF_NONE)
            f->lnk[b].sib = f->lnk[b].prev = MCSF_NONE;
        uint16_t m = mcsfmeld(f, a, b);
        f->lnk[m].sib = pairs;
        pairs = m;
    }
    uint16_t r = MCSF_NONE;
    while (pairs != MCSF_NONE) {
        uint16_t next = f->lnk[pairs].sib;
        f->lnk[pairs].sib = MCSF_NONE;
        r = mcsfmeld(f, pairs, r);
        pairs = next;
    }
    return r;
}

// A descriptor leaves use: it joins its size's bucket (the structure holds
// every descriptor, so this needs no memory).
static void mcsfreeadd(mcscx *sx, uint32_t seg)
{
    mcsfreeset *f = sx->mcscxfree.get();
    uint16_t b = mcsfreebucket(sx, seg), n = static_cast<uint16_t>(seg);
    f->lnk[n] = {MCSF_NONE, MCSF_NONE, MCSF_NONE};
    if (mcsfbittest(f, b)) {
        f->root[b] = mcsfmeld(f, f->root[b], n);
    } else {
        f->root[b] = n;
        mcsfbitset(f, b);
    }
    ++sx->mcscxnfree;
}

// A free descriptor goes back into use.
static void mcsfreedel(mcscx *sx, uint32_t seg)
{
    mcsfreeset *f = sx->mcscxfree.get();
    uint16_t b = mcsfreebucket(sx, seg), n = static_cast<uint16_t>(seg);
    mcsfreeset::link &l = f->lnk[n];
    uint16_t sub = mcsfcombine(f, l.child);
    if (f->root[b] == n) {
        if (sub == MCSF_NONE)
            mcsfbitclear(f, b);
        else
            f->root[b] = sub;
    } else {
        uint16_t p = l.prev;
        if (f->lnk[p].child == n)
            f->lnk[p].child = l.sib;
        else
            f->lnk[p].sib = l.sib;
        if (l.sib != MCSF_NONE)
            f->lnk[l.sib].prev = p;
        f->root[b] = mcsfmeld(f, f->root[b], sub);
    }
    --sx->mcscxnfree;
}

bool mcsisfree(const mcscx *sx, uint32_t seg)
{
    const mcsfreeset *f = sx->mcscxfree.get();
    if (!f || seg >= sx->mcscxmsg)
        return false;
    uint16_t b = mcsfreebucket(sx, seg);
    if (!mcsfbittest(f, b))
        return false;
    // Up the heap: a node whose previous one does not have it as first
    // child is that one's next sibling.
    uint32_t n = seg, steps = 0;
    while (f->lnk[n].prev != MCSF_NONE) {
        if (++steps > MCS_MAXDESC)
            return false;
        n = f->lnk[n].prev;
    }
    return n == f->root[b];
}

uint32_t mcsfreecount(const mcscx *sx)
{
    const mcsfreeset *f = sx->mcscxfree.get();
    if (!f)
        return 0;
    uint32_t count = 0;
    std::vector<uint16_t> todo;
    for (uint32_t b = mcsfbitnext(f, 0); b < mcsfreeset::SIZES;
         b = b + 1 < mcsfreeset::SIZES ? mcsfbitnext(f, b + 1) : mcsfreeset::SIZES) {
        todo.push_back(f->root[b]);
        while (!todo.empty() && count <= MCS_MAXDESC) {
            uint16_t n = todo.back();
            todo.pop_back();
            ++count;
            for (uint16_t c = f->lnk[n].child; c != MCSF_NONE && count + todo.size() <= MCS_MAXDESC; c = f->lnk[c].sib)
                todo.push_back(c);
        }
    }
    return count;
}

mcmon mcsbestfit(const mcscx *sx, uint16_t size)
{
    const mcsfreeset *f = sx->mcscxfree.get();
    if (!f)
        return MCMON_NONE;
    uint32_t b = mcsfbitnext(f, size);
    return b < mcsfreeset::SIZES ? f->root[b] : MCMON_NONE;
}

void mcsini(mcscx *sx, mcsmovedfn moved, void *movedcx, uint32_t limit, std::FILE *fp, errcx *ec)
{
    sx->mcscxfp = fp;
    sx->mcscxfd = fp ? ::fileno(fp) : -1;
    sx->mcscxpwrite = ::pwrite;
    sx->mcscxpread = ::pread;
    sx->mcscxerr = ec;
    sx->mcscxend = 0;
    sx->mcscxroom = limit;
    for (auto &pg : sx->mcscxtab)
        pg.reset();
    sx->mcscxmsg = 0;
    sx->mcscxnfree = 0;
    sx->mcscxlive = 0;
    if (!sx->mcscxfree) {
        sx->mcscxfree.reset(new (std::nothrow) mcsfreeset);
        if (!sx->mcscxfree)
            errsig(ec, ERR_NOMEM);
    } else {
        mcsfclear(sx->mcscxfree.get());
    }
    sx->mcscxmoved = moved;
    sx->mcscxmovedcx = movedcx;
    sx->mcscxwrites = 0;
    sx->mcscxtab[0].reset(new (std::nothrow) uint8_t[MCS_PAGESIZE]);
    if (!sx->mcscxtab[0])
        errsig(ec, ERR_NOMEM);
    std::memset(sx->mcscxtab[0].get(), 0, MCS_PAGESIZE);
    mcssetbuf(sx, fp ? MCS_BUFSIZE : 0);
}

void mcssetbuf(mcscx *sx, uint32_t size, uint32_t blocks)
{
    sx->mcscxbuf.reset();
    sx->mcscxbsize = 0;
    sx->mcscxbcount = 0;
    sx->mcscxblk.fill(mcsbuffered{});
    sx->mcscxbclock = 0;
    sx->mcscxblast = 0;
    blocks = std::clamp<uint32_t>(blocks, 1, MCS_BUFBLOCKS);
    if (size == 0)
        return;
    size = std::bit_ceil(std::min<uint32_t>(size, 1u << 30));
    sx->mcscxbuf.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size) * blocks]);
    if (!sx->mcscxbuf)
        errsig(sx->mcscxerr, ERR_NOMEM);
    sx->mcscxbsize = size;
    sx->mcscxbcount = blocks;
}

void mcsterm(mcscx *sx) noexcept
{
    for (auto &pg : sx->mcscxtab)
        pg.reset();
    mcssetbuf(sx, 0);
    sx->mcscxmsg = 0;
    sx->mcscxnfree = 0;
    sx->mcscxlive = 0;
    sx->mcscxfree.reset();
}

mcsdesc mcsgetdesc(const mcscx *sx, uint32_t seg)
{
    mcsdesc d;
    if (seg >= sx->mcscxmsg)
        return d;
    const uint8_t *p = mcsdp(sx, seg);
    d.mcsdpos = lerd32(p + MCSD_POS);
    d.mcsdalloc = lerd16(p + MCSD_ALLOC);
    d.mcsdused = lerd16(p + MCSD_USED);
    d.mcsdobj = lerd32(p + MCSD_OBJ);
    d.mcsdflags = lerd16(p + MCSD_FLAGS);
    return d;
}

// The outcome of a read or write.
enum class mcsio : uint8_t {
    ok,
    seek, // failed as a seek would: the file cannot seek, or the offset is out of its range
    fail, // the read or write itself failed (or the file ended)
};

// The file offset of swap position pos, or -1 when off_t cannot hold it.
static off_t mcsoff(uint64_t pos)
{
    uint64_t off = MCS_HDRSIZE + pos;
    return off > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) ? -1 : static_cast<off_t>(off);
}

static mcsio mcsfailed(int e)
{
    return e == ESPIPE || e == EINVAL || e == EOVERFLOW ? mcsio::seek : mcsio::fail;
}

// Nothing to move: only whether the position can be reached, as a seek
// would find (neither a read nor a write is asked of the file).
static mcsio mcsreach(const mcscx *sx, uint64_t pos)
{
    off_t off = mcsoff(pos);
    return off < 0 || ::lseek(sx->mcscxfd, off, SEEK_SET) < 0 ? mcsio::seek : mcsio::ok;
}

// Moves n (> 0) bytes at file offset off through op (a positioned read or
// write), going on after interruptions and partial transfers.
template <typename P, typename Op>
static mcsio mcsrawloop(P buf, size_t n, off_t off, Op op)
{
    while (n) {
        ssize_t k = op(buf, n, off);
        if (k < 0) {
            if (errno == EINTR)
                continue;
            return mcsfailed(errno);
        }
        if (k == 0)
            return mcsio::fail;
        buf += k;
        n -= static_cast<size_t>(k);
        off += k;
    }
    return mcsio::ok;
}

// Read n (> 0) bytes at swap position pos from the file itself.
static mcsio mcsrawread(const mcscx *sx, uint64_t pos, uint8_t *buf, size_t n)
{
    return mcsrawloop(buf, n, mcsoff(pos),
                      [sx](uint8_t *b, size_t m, off_t o) { return sx->mcscxpread(sx->mcscxfd, b, m, o); });
}

// Write n (> 0) bytes at swap position pos to the file itself.
static mcsio mcsrawwrite(const mcscx *sx, uint64_t pos, const uint8_t *buf, size_t n)
{
    return mcsrawloop(buf, n, mcsoff(pos),
                      [sx](const uint8_t *b, size_t m, off_t o) { return sx->mcscxpwrite(sx->mcscxfd, b, m, o); });
}

// ---- the buffer ----
//
// The buffer holds a few blocks of the file, each mcscxbsize bytes from a
// multiple of that size. A held block's first bytes (up to mcsbkvalid) are
// its current data: those the file held when the block was read in, up to
// the file's end, and those written since; of them, mcsbkdlo .. mcsbkdhi are
// not yet in the file. Every read and write of a held block goes through the
// buffer, so the file never holds newer bytes there than the buffer; the
// rest of the file is read and written directly. A block leaves the buffer
// only once its pending bytes are written; while they cannot be, it keeps
// them (and serves reads of them).

static uint8_t *mcsbbytes(const mcscx *sx, uint32_t i)
{
    return sx->mcscxbuf.get() + static_cast<size_t>(i) * sx->mcscxbsize;
}

// The buffer block holding the file's block at base, or -1.
static int mcsbfind(const mcscx *sx, uint64_t base)
{
    for (uint32_t i = 0; i < sx->mcscxbcount; ++i)
        if (sx->mcscxblk[i].mcsbkbase == base)
            return static_cast<int>(i);
    return -1;
}

// The start of the block holding pos (the block size is a power of two).
static uint64_t mcsbbase(const mcscx *sx, uint64_t pos)
{
    return pos & ~static_cast<uint64_t>(sx->mcscxbsize - 1);
}

// Within one block of the buffer's size.
static bool mcsoneblock(const mcscx *sx, uint64_t pos, size_t n)
{
    return ((pos ^ (pos + n - 1)) & ~static_cast<uint64_t>(sx->mcscxbsize - 1)) == 0;
}

// Write buffer block i's pending bytes to the file.
static mcsio mcsbflush1(mcscx *sx, uint32_t i)
{
    mcsbuffered &bk = sx->mcscxblk[i];
    if (bk.mcsbkdlo >= bk.mcsbkdhi)
        return mcsio::ok;
    mcsio r = mcsrawwrite(sx, bk.mcsbkbase + bk.mcsbkdlo, mcsbbytes(sx, i) + bk.mcsbkdlo, bk.mcsbkdhi - bk.mcsbkdlo);
    if (r == mcsio::ok)
        bk.mcsbkdlo = bk.mcsbkdhi = 0;
    return r;
}

// Write every block's pending bytes; the first failure, the others tried all
// the same.
static mcsio mcsbflush(mcscx *sx)
{
    mcsio res = mcsio::ok;
    for (uint32_t i = 0; i < sx->mcscxbcount; ++i) {
        mcsio r = mcsbflush1(sx, i);
        if (res == mcsio::ok)
            res = r;
    }
    return res;
}

// Let the buffer hold the block of n (> 0) bytes at pos, or both blocks when
// they run into the next one and the buffer has two or more. The block that
// makes room is an empty one, else the least recently used of those with
// nothing pending, else the least recently used; its
// pending bytes are written first (a failure is returned, and the block then
// stays). The new block is read in as far as the file holds it; when that
// read fails, the room stays empty and the bytes go to and from the file
// directly.
static mcsio mcsbtake(mcscx *sx, uint64_t base, int keep);

static mcsio mcsbmove(mcscx *sx, uint64_t pos, size_t n)
{
    if (!sx->mcscxbuf)
        return mcsio::ok;
    uint64_t base = mcsbbase(sx, pos);
    if (mcsoneblock(sx, pos, n))
        return mcsbtake(sx, base, -1);
    // Bytes that run into the next block: with room for two blocks, both
    // are taken (the first kept while the second makes room), so that a
    // segment across a block's end costs no read and write of its own.
    if (sx->mcscxbcount < 2 || n > sx->mcscxbsize)
        return mcsio::ok;
    mcsio r = mcsbtake(sx, base, -1);
    if (r != mcsio::ok)
        return r;
    return mcsbtake(sx, base + sx->mcscxbsize, mcsbfind(sx, base));
}

// Let the buffer hold the file's block at base; block keep (>= 0) is not the
// one that makes room.
static mcsio mcsbtake(mcscx *sx, uint64_t base, int keep)
{
    int held = mcsbfind(sx, base);
    if (held >= 0) {
        sx->mcscxblk[static_cast<uint32_t>(held)].mcsbkused = ++sx->mcscxbclock;
        sx->mcscxblast = static_cast<uint32_t>(held);
        return mcsio::ok;
    }
    if (mcsoff(base + sx->mcscxbsize) < 0)
        return mcsio::ok;
    uint32_t v = keep == 0 ? 1 : 0;
    auto rank = [](const mcsbuffered &bk) {
        return bk.mcsbkbase == MCS_NOBLOCK ? 0 : bk.mcsbkdlo >= bk.mcsbkdhi ? 1 : 2;
    };
    for (uint32_t i = v + 1; i < sx->mcscxbcount; ++i) {
        const mcsbuffered &a = sx->mcscxblk[i], &b = sx->mcscxblk[v];
        if (static_cast<int>(i) != keep &&
            (rank(a) < rank(b) || (rank(a) == rank(b) && a.mcsbkused < b.mcsbkused)))
            v = i;
    }
    mcsio r = mcsbflush1(sx, v);
    if (r != mcsio::ok)
        return r;
    mcsbuffered &bk = sx->mcscxblk[v];
    bk.mcsbkbase = MCS_NOBLOCK;
    bk.mcsbkvalid = 0;
    uint8_t *buf = mcsbbytes(sx, v);
    off_t off = mcsoff(base);
    uint32_t got = 0;
    // Only a read of nothing is the file's end: a block that took a short
    // read for it would hold as its data fewer bytes than the file has, and
    // storing past them would take the rest for zeros.
    while (got < sx->mcscxbsize) {
        ssize_t k = sx->mcscxpread(sx->mcscxfd, buf + got, sx->mcscxbsize - got, off + got);
        if (k < 0) {
            if (errno == EINTR)
                continue;
            return mcsio::ok;
        }
        if (k == 0)
            break;
        got += static_cast<uint32_t>(k);
    }
    bk.mcsbkbase = base;
    bk.mcsbkvalid = got;
    bk.mcsbkused = ++sx->mcscxbclock;
    sx->mcscxblast = v;
    return mcsio::ok;
}

// Read n bytes at swap position pos: block by block, from the buffer what it
// holds, the rest from the file (runs of it in one read).
static mcsio mcsget(const mcscx *sx, uint64_t pos, uint8_t *dst, size_t n)
{
    if (mcsoff(pos + n) < 0)
        return mcsio::seek;
    if (n == 0)
        return mcsreach(sx, pos);
    if (!sx->mcscxbuf)
        return mcsrawread(sx, pos, dst, n);
    uint64_t end = pos + n, run = pos; // [run, p) still to be read from the file
    // Mostly the bytes lie in the block last used.
    const mcsbuffered &last = sx->mcscxblk[sx->mcscxblast];
    if (last.mcsbkbase != MCS_NOBLOCK && pos >= last.mcsbkbase && end <= last.mcsbkbase + last.mcsbkvalid) {
        std::memcpy(dst, mcsbbytes(sx, sx->mcscxblast) + (pos - last.mcsbkbase), n);
        return mcsio::ok;
    }
    for (uint64_t p = pos; p < end;) {
        uint64_t base = mcsbbase(sx, p);
        uint64_t next = std::min(end, base + sx->mcscxbsize);
        int i = mcsbfind(sx, base);
        if (i >= 0) {
            const mcsbuffered &bk = sx->mcscxblk[static_cast<uint32_t>(i)];
            uint64_t have = std::min(next, base + bk.mcsbkvalid);
            if (p < have) {
                if (run < p) {
                    mcsio r = mcsrawread(sx, run, dst + (run - pos), p - run);
                    if (r != mcsio::ok)
                        return r;
                }
                std::memcpy(dst + (p - pos), mcsbbytes(sx, static_cast<uint32_t>(i)) + (p - base), have - p);
                run = have;
            }
        }
        p = next;
    }
    return run < end ? mcsrawread(sx, run, dst + (run - pos), end - run) : mcsio::ok;
}

// Copy the n bytes at pos, all in buffer block i, into it.
static void mcsbstore(mcscx *sx, uint32_t i, uint64_t pos, const uint8_t *src, size_t n)
{
    mcsbuffered &bk = sx->mcscxblk[i];
    uint8_t *buf = mcsbbytes(sx, i);
    auto lo = static_cast<uint32_t>(pos - bk.mcsbkbase), hi = static_cast<uint32_t>(lo + n);
    // Bytes between the block's data and these lie past the end of the file.
    if (lo > bk.mcsbkvalid)
        std::memset(buf + bk.mcsbkvalid, 0, lo - bk.mcsbkvalid);
    std::memcpy(buf + lo, src, n);
    bk.mcsbkvalid = std::max(bk.mcsbkvalid, hi);
    if (bk.mcsbkdlo >= bk.mcsbkdhi) {
        bk.mcsbkdlo = lo;
        bk.mcsbkdhi = hi;
    } else {
        bk.mcsbkdlo = std::min(bk.mcsbkdlo, lo);
        bk.mcsbkdhi = std::max(bk.mcsbkdhi, hi);
    }
}

// Write n bytes at swap position pos: block by block, into the buffer what
// falls in a held block, the rest to the file (runs of it in one write).
// The file's part is written first, so that a failure changes no block.
static mcsio mcsput(mcscx *sx, uint64_t pos, const uint8_t *src, size_t n)
{
    if (mcsoff(pos + n) < 0)
        return mcsio::seek;
    if (n == 0)
        return mcsreach(sx, pos);
    if (!sx->mcscxbuf)
        return mcsrawwrite(sx, pos, src, n);
    uint64_t end = pos + n, run = pos;
    // Mostly the bytes lie in the block last used.
    const mcsbuffered &last = sx->mcscxblk[sx->mcscxblast];
    if (last.mcsbkbase != MCS_NOBLOCK && pos >= last.mcsbkbase && end <= last.mcsbkbase + sx->mcscxbsize) {
        mcsbstore(sx, sx->mcscxblast, pos, src, n);
        return mcsio::ok;
    }
    for (uint64_t p = pos; p < end;) {
        uint64_t base = mcsbbase(sx, p);
        uint64_t next = std::min(end, base + sx->mcscxbsize);
        if (mcsbfind(sx, base) >= 0) {
            if (run < p) {
                mcsio r = mcsrawwrite(sx, run, src + (run - pos), p - run);
                if (r != mcsio::ok)
                    return r;
            }
            run = next;
        }
        p = next;
    }
    if (run < end) {
        mcsio r = mcsrawwrite(sx, run, src + (run - pos), end - run);
        if (r != mcsio::ok)
            return r;
    }
    for (uint64_t p = pos; p < end;) {
        uint64_t base = mcsbbase(sx, p);
        uint64_t next = std::min(end, base + sx->mcscxbsize);
        int i = mcsbfind(sx, base);
        if (i >= 0)
            mcsbstore(sx, static_cast<uint32_t>(i), p, src + (p - pos), next - p);
        p = next;
    }
    return mcsio::ok;
}

// Pack the file: segments in use move toward the start in descriptor order,
// free segments (clean copies included) are dropped, and the cache hears of
// every renumbered or dropped descriptor. *track, when given, follows one
// segment number through the renumbering. Copy errors are not raised here: a
// segment whose bytes could not be moved is marked lost, so that reading it
// back is an error and not another segment's bytes (the segment being
// written when packing was called is written again afterwards).
static void mcspack(mcscx *sx, uint32_t *track)
{
    uint8_t buf[512];
    uint32_t out = 0;
    uint32_t kept = 0;
    for (uint32_t s = 0; s < sx->mcscxmsg; ++s) {
        uint8_t *d = mcsdp(sx, s);
        uint32_t obj = lerd32(d + MCSD_OBJ);
        if (lerd16(d + MCSD_FLAGS) & MCSSEG_INUSE) {
            uint32_t pos = lerd32(d + MCSD_POS);
            uint16_t used = lerd16(d + MCSD_USED);
            if (pos != out) {
                // Data only moves toward the start, so reading each piece
                // before writing it never overwrites bytes still to be read.
                for (uint32_t done = 0; done < used;) {
                    uint32_t piece = used - done < sizeof buf ? used - done : sizeof buf;
                    if (mcsget(sx, pos + done, buf, piece) != mcsio::ok ||
                        mcsput(sx, out + done, buf, piece) != mcsio::ok) {
                        lewr16(d + MCSD_FLAGS, lerd16(d + MCSD_FLAGS) | MCSSEG_LOST);
                        break;
                    }
                    done += piece;
                }
            }
            lewr32(d + MCSD_POS, out);
            lewr16(d + MCSD_ALLOC, used);
            out += used;
            if (kept != s) {
                std::memcpy(mcsdp(sx, kept), d, MCS_DESCSIZE);
                if (track && *track == s)
                    *track = kept;
                if (sx->mcscxmoved && obj != MCS_NOOBJ)
                    sx->mcscxmoved(sx->mcscxmovedcx, obj, static_cast<mcmon>(kept),
                                   static_cast<mcmon>(s));
            }
            ++kept;
        } else if (sx->mcscxmoved && obj != MCS_NOOBJ) {
            sx->mcscxmoved(sx->mcscxmovedcx, obj, MCMON_NONE, static_cast<mcmon>(s));
        }
    }
    sx->mcscxroom += sx->mcscxend - out;
    sx->mcscxend = out;
    sx->mcscxlive = out;
    sx->mcscxmsg = kept;
    sx->mcscxnfree = 0;
    mcsfclear(sx->mcscxfree.get());
}

// Write size bytes to segment seg (already marked in use and naming its
// object), into the buffer when the segment lies in one block, which may
// first write out a block the buffer held to make room (a failure of that
// write counts as this one's). A failed write packs the file and tries once
// more; the segment may be renumbered by that, so the number it ends up with
// is returned. On
// failure the segment is freed and names no object, so that nothing can take
// its bytes for a clean copy.
static uint32_t mcswrite(mcscx *sx, uint32_t seg, const uint8_t *data, uint16_t size)
{
    lewr16(mcsdp(sx, seg) + MCSD_USED, size);
    sx->mcscxlive += size;
    auto fail = [&](errcode code) {
        uint8_t *d = mcsdp(sx, seg);
        sx->mcscxlive -= size;
        lewr32(d + MCSD_OBJ, MCS_NOOBJ);
        lewr16(d + MCSD_USED, 0);
        mcsfreeadd(sx, seg);
        lewr16(d + MCSD_FLAGS, 0);
        errsig(sx->mcscxerr, code);
    };
    auto attempt = [&]() {
        uint32_t pos = lerd32(mcsdp(sx, seg) + MCSD_POS);
        mcsio r = size ? mcsbmove(sx, pos, size) : mcsio::ok;
        if (r == mcsio::ok)
            r = mcsput(sx, pos, data, size);
        if (r == mcsio::seek)
            fail(ERR_SWAPSEEK);
        return r == mcsio::ok;
    };
    if (!attempt()) {
        mcspack(sx, &seg);
        if (!attempt())
            fail(ERR_SWAPWRITE);
        // Packing may have failed to move what this segment held before:
        // its bytes are now the ones just written.
        uint8_t *d = mcsdp(sx, seg);
        lewr16(d + MCSD_FLAGS, lerd16(d + MCSD_FLAGS) & ~MCSSEG_LOST);
    }
    ++sx->mcscxwrites;
    return seg;
}

mcmon mcsout(mcscx *sx, uint32_t obj, const uint8_t *data, uint16_t size, mcmon prevseg, bool dirty)
{
    if (!sx->mcscxfp)
        errsig(sx->mcscxerr, ERR_SWAPFULL);

    // A clean copy of this very object, still large enough: nothing to write.
    if (prevseg != MCMON_NONE && prevseg < sx->mcscxmsg && !dirty) {
        uint8_t *d = mcsdp(sx, prevseg);
        if (!(lerd16(d + MCSD_FLAGS) & MCSSEG_INUSE) && lerd32(d + MCSD_OBJ) == obj &&
            lerd16(d + MCSD_ALLOC) >= size) {
            mcsfreedel(sx, prevseg);
            lewr16(d + MCSD_FLAGS, MCSSEG_INUSE);
            sx->mcscxlive += lerd16(d + MCSD_USED);
            return prevseg;
        }
    }

    // Best fit among free segments: the first exact fit, else the smallest
    // larger one (the first met among equals), from the free set's buckets.
    uint32_t best = mcsbestfit(sx, size);
    if (best != MCMON_NONE) {
        mcsfreedel(sx, best);
        uint8_t *d = mcsdp(sx, best);
        lewr32(d + MCSD_OBJ, obj);
        lewr16(d + MCSD_FLAGS, MCSSEG_INUSE);
        return static_cast<mcmon>(mcswrite(sx, best, data, size));
    }

    // A new segment at the end of the file, within the size limit and the
    // number of descriptors, and within twice the data in use (with
    // MCS_PACKSLACK to spare): the free segments none of the images stored
    // fit would otherwise pile up for as long as the run lasts.
    if (sx->mcscxroom < size || sx->mcscxmsg >= MCS_MAXDESC ||
        uint64_t{sx->mcscxend} + size > 2 * uint64_t{sx->mcscxlive} + MCS_PACKSLACK)
        mcspack(sx, nullptr);
    if (sx->mcscxroom < size || sx->mcscxmsg >= MCS_MAXDESC)
        errsig(sx->mcscxerr, ERR_SWAPFULL);
    uint32_t seg = sx->mcscxmsg;
    auto &page = sx->mcscxtab[seg >> 8];
    if (!page) {
        page.reset(new (std::nothrow) uint8_t[MCS_PAGESIZE]);
        if (!page)
            errsig(sx->mcscxerr, ERR_NOMEM);
        std::memset(page.get(), 0, MCS_PAGESIZE);
    }
    uint8_t *d = mcsdp(sx, seg);
    lewr32(d + MCSD_POS, sx->mcscxend);
    lewr16(d + MCSD_ALLOC, size);
    lewr16(d + MCSD_USED, 0);
    lewr32(d + MCSD_OBJ, obj);
    lewr16(d + MCSD_FLAGS, MCSSEG_INUSE);
    sx->mcscxend += size;
    sx->mcscxroom -= size;
    ++sx->mcscxmsg;
    return static_cast<mcmon>(mcswrite(sx, seg, data, size));
}

void mcsflush(mcscx *sx)
{
    mcsio r = mcsbflush(sx);
    if (r == mcsio::fail) {
        mcspack(sx, nullptr);
        r = mcsbflush(sx);
    }
    if (r != mcsio::ok)
        errsig(sx->mcscxerr, r == mcsio::seek ? ERR_SWAPSEEK : ERR_SWAPWRITE);
}

bool mcspeek(const mcscx *sx, uint32_t seg, uint8_t *dst, uint16_t n)
{
    return seg < sx->mcscxmsg && sx->mcscxfp && mcsget(sx, lerd32(mcsdp(sx, seg) + MCSD_POS), dst, n) == mcsio::ok;
}

void mcsin(mcscx *ctx, mcmon seg, uint8_t *dst, uint16_t size)
{
    ERR_ASSERT(seg < ctx->mcscxmsg, "mcs");
    if (!ctx->mcscxfp)
        errsig(ctx->mcscxerr, ERR_SWAPREAD);
    uint8_t *d = mcsdp(ctx, seg);
    if (lerd16(d + MCSD_FLAGS) & MCSSEG_LOST)
        errsig(ctx->mcscxerr, ERR_SWAPREAD);
    uint16_t used = lerd16(d + MCSD_USED);
    uint16_t n = used < size ? used : size;
    uint32_t pos = lerd32(d + MCSD_POS);
    // The buffer takes this block, unless the block it would give up has
    // pending bytes that cannot be written: then this read goes to the file.
    if (n)
        mcsbmove(ctx, pos, n);
    mcsio r = mcsget(ctx, pos, dst, n);
    if (r == mcsio::seek)
        errsig(ctx->mcscxerr, ERR_SWAPSEEK);
    if (r != mcsio::ok)
        errsig(ctx->mcscxerr, ERR_SWAPREAD);
    if (n < size)
        std::memset(dst + n, 0, size - n);
    uint16_t fl = lerd16(d + MCSD_FLAGS);
    if (fl & MCSSEG_INUSE) {
        mcsfreeadd(ctx, seg);
        lewr16(d + MCSD_FLAGS, fl & ~MCSSEG_INUSE);
        ctx->mcscxlive -= used;
    }
}

mcsfile::~mcsfile()
{
    if (mcsffp) {
        std::fclose(mcsffp);
        mcsffp = nullptr;
        if (!mcsfname.empty())
            ::unlink(mcsfname.c_str());
    }
}

// Takes the run's lock on the swap file: true when another run holds it. A
// file system without locks leaves the file unlocked.
static bool mcsheld(int fd)
{
    return ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// The swap file holds the player's game state, so it is private to the user:
// created owner-only, and an existing path is taken only when it is a plain
// file of the user with no other name (a second link would let another name
// see or lose data) that is empty or already a swap file (anything else is
// someone's file, which emptying would destroy). Symbolic links are never
// followed. A swap file another run holds (its lock is taken) is never
// touched: *busy is set.
static int mcsreuse(const char *path, bool *busy)
{
    struct stat ls;
    if (::lstat(path, &ls) != 0 || !S_ISREG(ls.st_mode) || ls.st_uid != ::geteuid() || ls.st_nlink != 1)
        return -1;
    // Non-blocking so that a path swapped for a pipe in between cannot hang
    // the open; the descriptor is checked to be the same plain file.
    int fd = ::open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat fs;
    char head[MCS_HDRSIZE];
    int fl = ::fcntl(fd, F_GETFL);
    bool ok = ::fstat(fd, &fs) == 0 && S_ISREG(fs.st_mode) && fs.st_dev == ls.st_dev && fs.st_ino == ls.st_ino &&
              fs.st_nlink == 1 && fl >= 0;
    if (ok && fs.st_size != 0)
        ok = fs.st_size >= static_cast<off_t>(MCS_HDRSIZE) && ::pread(fd, head, MCS_HDRSIZE, 0) == MCS_HDRSIZE &&
             std::memcmp(head, MCS_SIGNATURE, MCS_HDRSIZE) == 0;
    if (ok && mcsheld(fd)) {
        *busy = true;
        ok = false;
    }
    if (!ok || ::fchmod(fd, 0600) != 0 || ::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A private file in the temporary directory, with no name left once open.
static int mcsanon()
{
    const char *dir = std::getenv("TMPDIR");
    std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/velkswap.XXXXXX";
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(tmpl.c_str());
    return fd;
}

static int mcssysopen(const char *path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

// The directory (or its file system) has no room for the file.
static bool mcsnoroom(int e)
{
    return e == ENOSPC || e == EDQUOT;
}

// Write the signature at the start of the file fd and open it as a stream
// placed after it; null (fd closed, errno kept) when either fails.
static std::FILE *mcssign(int fd, mcspwritefn pw)
{
    if (fd < 0)
        return nullptr;
    errno = 0;
    mcsio r = mcsrawloop(reinterpret_cast<const uint8_t *>(MCS_SIGNATURE), MCS_HDRSIZE, 0,
                         [fd, pw](const uint8_t *b, size_t m, off_t o) { return pw(fd, b, m, o); });
    if (r == mcsio::ok && ::lseek(fd, MCS_HDRSIZE, SEEK_SET) < 0)
        r = mcsio::seek;
    std::FILE *fp = r == mcsio::ok ? ::fdopen(fd, "w+b") : nullptr;
    if (!fp) {
        int e = errno ? errno : EIO;
        ::close(fd);
        errno = e;
    }
    return fp;
}

std::unique_ptr<mcsfile> mcscreate(errcx *ec, const char *path, bool fallback, const mcscreateio *io)
{
    static constexpr mcscreateio sysio{mcssysopen, ::pwrite};
    if (!io)
        io = &sysio;
    if (!path || !*path)
        errsig1s(ec, ERR_SWAPCREATE, "");
    auto f = std::make_unique<mcsfile>();
    f->mcsfname = path;
    // The file is locked for as long as the run has it open, so that a
    // second run started in the same directory leaves it alone.
    int fd = io->mcsioopen(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool busy = false;
    if (fd >= 0 && mcsheld(fd)) {
        // Another run took the new file over before the lock: it is theirs.
        busy = true;
        ::close(fd);
        fd = -1;
    } else if (fd < 0 && errno == EEXIST) {
        fd = mcsreuse(path, &busy);
    } else if (fd < 0 && fallback && (errno == EACCES || errno == EROFS || errno == EPERM || mcsnoroom(errno))) {
        fd = mcsanon();
        f->mcsfname.clear();
    }
    if (fd < 0 && busy && fallback) {
        fd = mcsanon();
        f->mcsfname.clear();
    }
    if (fd < 0)
        errsig1s(ec, ERR_SWAPCREATE, errkeepstr(ec, path, static_cast<uint16_t>(std::strlen(path))));
    std::FILE *fp = mcssign(fd, io->mcsiopwrite);
    if (!fp && !f->mcsfname.empty()) {
        // A file of ours that could not take its signature goes; on a full
        // disk the temporary directory may still have room.
        int e = errno;
        ::unlink(path);
        if (fallback && mcsnoroom(e)) {
            f->mcsfname.clear();
            fp = mcssign(mcsanon(), io->mcsiopwrite);
        }
    }
    if (!fp)
        errsig1s(ec, ERR_SWAPCREATE, errkeepstr(ec, path, static_cast<uint16_t>(std::strlen(path))));
    f->mcsffp = fp;
    return f;
}

void mcsdelete(std::unique_ptr<mcsfile> &f) noexcept
{
    f.reset();
}
