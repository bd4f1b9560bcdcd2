// Swap file: segments of swapped object data, best-fit reuse of free segments,
// clean copies, packing, and creation and removal of the file itself.
#include "cache/mcs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "format/le.h"

// Descriptor layout (12 bytes).
enum : uint8_t {
    MCSD_POS = 0,    // 32-bit file offset
    MCSD_ALLOC = 4,  // bytes reserved in the file
    MCSD_USED = 6,   // bytes last written
    MCSD_OBJ = 8,    // global entry number of the object it holds or held
    MCSD_FLAGS = 10, // MCSSEG_INUSE
};

static uint8_t *mcsdp(const mcscx *sx, uint32_t seg)
{
    return sx->mcscxtab[seg >> 8].get() + (seg & 0xFF) * MCS_DESCSIZE;
}

static uint32_t mcsfreekey(const mcscx *sx, uint32_t seg)
{
    return static_cast<uint32_t>(lerd16(mcsdp(sx, seg) + MCSD_ALLOC)) << 16 | seg;
}

// A descriptor leaves use: it joins the free set (raising error 1 before
// anything changes when the set cannot grow).
static void mcsfreeadd(mcscx *sx, uint32_t seg)
{
    try {
        sx->mcscxfree.insert(mcsfreekey(sx, seg));
    } catch (const std::bad_alloc &) {
        errsig(sx->mcscxerr, ERR_NOMEM);
    }
    ++sx->mcscxnfree;
}

// A free descriptor goes back into use.
static void mcsfreedel(mcscx *sx, uint32_t seg)
{
    sx->mcscxfree.erase(mcsfreekey(sx, seg));
    --sx->mcscxnfree;
}

mcmon mcsbestfit(const mcscx *sx, uint16_t size)
{
    auto it = sx->mcscxfree.lower_bound(static_cast<uint32_t>(size) << 16);
    return it == sx->mcscxfree.end() ? MCMON_NONE : static_cast<mcmon>(*it & 0xFFFF);
}

void mcsini(mcscx *sx, mcsmovedfn moved, void *movedcx, uint32_t limit, std::FILE *fp, errcx *ec)
{
    sx->mcscxfp = fp;
    sx->mcscxfd = fp ? ::fileno(fp) : -1;
    sx->mcscxpwrite = ::pwrite;
    sx->mcscxerr = ec;
    sx->mcscxend = 0;
    sx->mcscxroom = limit;
    for (auto &pg : sx->mcscxtab)
        pg.reset();
    sx->mcscxmsg = 0;
    sx->mcscxnfree = 0;
    sx->mcscxfree.clear();
    sx->mcscxmoved = moved;
    sx->mcscxmovedcx = movedcx;
    sx->mcscxwrites = 0;
    sx->mcscxtab[0].reset(new (std::nothrow) uint8_t[MCS_PAGESIZE]);
    if (!sx->mcscxtab[0])
        errsig(ec, ERR_NOMEM);
    std::memset(sx->mcscxtab[0].get(), 0, MCS_PAGESIZE);
}

void mcsterm(mcscx *sx) noexcept
{
    for (auto &pg : sx->mcscxtab)
        pg.reset();
    sx->mcscxmsg = 0;
    sx->mcscxnfree = 0;
    sx->mcscxfree.clear();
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
    d.mcsdobj = lerd16(p + MCSD_OBJ);
    d.mcsdflags = lerd16(p + MCSD_FLAGS);
    return d;
}

// The outcome of a positioned read or write.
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
static mcsio mcsreach(const mcscx *sx, off_t off)
{
    return ::lseek(sx->mcscxfd, off, SEEK_SET) < 0 ? mcsio::seek : mcsio::ok;
}

// Read n bytes at swap position pos into buf.
static mcsio mcsread(const mcscx *sx, uint64_t pos, uint8_t *buf, size_t n)
{
    off_t off = mcsoff(pos + n);
    if (off < 0)
        return mcsio::seek;
    off = mcsoff(pos);
    if (n == 0)
        return mcsreach(sx, off);
    while (n) {
        ssize_t k = ::pread(sx->mcscxfd, buf, n, off);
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

// Write n bytes from buf at swap position pos.
static mcsio mcswriteat(const mcscx *sx, uint64_t pos, const uint8_t *buf, size_t n)
{
    off_t off = mcsoff(pos + n);
    if (off < 0)
        return mcsio::seek;
    off = mcsoff(pos);
    if (n == 0)
        return mcsreach(sx, off);
    while (n) {
        ssize_t k = sx->mcscxpwrite(sx->mcscxfd, buf, n, off);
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

// Pack the file: segments in use move toward the start in descriptor order,
// free segments (clean copies included) are dropped, and the cache hears of
// every renumbered or dropped descriptor. *track, when given, follows one
// segment number through the renumbering. Copy errors are not reported: a
// segment whose bytes could not be moved is rewritten or read back as it is.
static void mcspack(mcscx *sx, uint32_t *track)
{
    uint8_t buf[512];
    uint32_t out = 0;
    uint32_t kept = 0;
    for (uint32_t s = 0; s < sx->mcscxmsg; ++s) {
        uint8_t *d = mcsdp(sx, s);
        mcmon obj = lerd16(d + MCSD_OBJ);
        if (lerd16(d + MCSD_FLAGS) & MCSSEG_INUSE) {
            uint32_t pos = lerd32(d + MCSD_POS);
            uint16_t used = lerd16(d + MCSD_USED);
            if (pos != out) {
                // Data only moves toward the start, so reading each piece
                // before writing it never overwrites bytes still to be read.
                for (uint32_t done = 0; done < used;) {
                    uint32_t piece = used - done < sizeof buf ? used - done : sizeof buf;
                    if (mcsread(sx, pos + done, buf, piece) != mcsio::ok ||
                        mcswriteat(sx, out + done, buf, piece) != mcsio::ok)
                        break;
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
                if (sx->mcscxmoved && obj != MCMON_NONE)
                    sx->mcscxmoved(sx->mcscxmovedcx, obj, static_cast<mcmon>(kept),
                                   static_cast<mcmon>(s));
            }
            ++kept;
        } else if (sx->mcscxmoved && obj != MCMON_NONE) {
            sx->mcscxmoved(sx->mcscxmovedcx, obj, MCMON_NONE, static_cast<mcmon>(s));
        }
    }
    sx->mcscxroom += sx->mcscxend - out;
    sx->mcscxend = out;
    sx->mcscxmsg = kept;
    sx->mcscxnfree = 0;
    sx->mcscxfree.clear();
}

// Write size bytes to segment seg (already marked in use and naming its
// object). A failed write packs the file and tries once more; the segment may
// be renumbered by that, so the number it ends up with is returned. On
// failure the segment is freed and names no object, so that nothing can take
// its bytes for a clean copy.
static uint32_t mcswrite(mcscx *sx, uint32_t seg, const uint8_t *data, uint16_t size)
{
    lewr16(mcsdp(sx, seg) + MCSD_USED, size);
    auto fail = [&](errcode code) {
        uint8_t *d = mcsdp(sx, seg);
        lewr16(d + MCSD_OBJ, MCMON_NONE);
        lewr16(d + MCSD_USED, 0);
        // Should the free set not grow, the descriptor stays in use,
        // holding nothing anyone reads back: only its room is lost.
        mcsfreeadd(sx, seg);
        lewr16(d + MCSD_FLAGS, 0);
        errsig(sx->mcscxerr, code);
    };
    auto attempt = [&]() {
        mcsio r = mcswriteat(sx, lerd32(mcsdp(sx, seg) + MCSD_POS), data, size);
        if (r == mcsio::seek)
            fail(ERR_SWAPSEEK);
        return r == mcsio::ok;
    };
    if (!attempt()) {
        mcspack(sx, &seg);
        if (!attempt())
            fail(ERR_SWAPWRITE);
    }
    ++sx->mcscxwrites;
    return seg;
}

mcmon mcsout(mcscx *sx, mcmon obj, const uint8_t *data, uint16_t size, mcmon prevseg, bool dirty)
{
    if (!sx->mcscxfp)
        errsig(sx->mcscxerr, ERR_SWAPFULL);

    // A clean copy of this very object, still large enough: nothing to write.
    if (prevseg != MCMON_NONE && prevseg < sx->mcscxmsg && !dirty) {
        uint8_t *d = mcsdp(sx, prevseg);
        if (!(lerd16(d + MCSD_FLAGS) & MCSSEG_INUSE) && lerd16(d + MCSD_OBJ) == obj &&
            lerd16(d + MCSD_ALLOC) >= size) {
            mcsfreedel(sx, prevseg);
            lewr16(d + MCSD_FLAGS, MCSSEG_INUSE);
            return prevseg;
        }
    }

    // Best fit among free segments: the first exact fit, else the smallest
    // larger one (the first met among equals), from the ordered free set.
    uint32_t best = mcsbestfit(sx, size);
    if (best != MCMON_NONE) {
        mcsfreedel(sx, best);
        uint8_t *d = mcsdp(sx, best);
        lewr16(d + MCSD_OBJ, obj);
        lewr16(d + MCSD_FLAGS, MCSSEG_INUSE);
        return static_cast<mcmon>(mcswrite(sx, best, data, size));
    }

    // A new segment at the end of the file, within the size limit and the
    // number of descriptors.
    if (sx->mcscxroom < size || sx->mcscxmsg >= MCS_MAXDESC)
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
    lewr16(d + MCSD_OBJ, obj);
    lewr16(d + MCSD_FLAGS, MCSSEG_INUSE);
    sx->mcscxend += size;
    sx->mcscxroom -= size;
    ++sx->mcscxmsg;
    return static_cast<mcmon>(mcswrite(sx, seg, data, size));
}

void mcsin(mcscx *ctx, mcmon seg, uint8_t *dst, uint16_t size)
{
    ERR_ASSERT(seg < ctx->mcscxmsg, "mcs");
    if (!ctx->mcscxfp)
        errsig(ctx->mcscxerr, ERR_SWAPREAD);
    uint8_t *d = mcsdp(ctx, seg);
    uint16_t used = lerd16(d + MCSD_USED);
    uint16_t n = used < size ? used : size;
    mcsio r = mcsread(ctx, lerd32(d + MCSD_POS), dst, n);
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

// The swap file holds the player's game state, so it is private to the user:
// created owner-only, and an existing path is taken only when it is a plain
// file of the user with no other name (a second link would let another name
// see or lose data) that is empty or already a swap file (anything else is
// someone's file, which emptying would destroy). Symbolic links are never
// followed.
static int mcsreuse(const char *path)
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

std::unique_ptr<mcsfile> mcscreate(errcx *ec, const char *path, bool fallback)
{
    if (!path || !*path)
        errsig1s(ec, ERR_SWAPCREATE, "");
    auto f = std::make_unique<mcsfile>();
    f->mcsfname = path;
    int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST)
        fd = mcsreuse(path);
    else if (fd < 0 && fallback && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        fd = mcsanon();
        f->mcsfname.clear();
    }
    if (fd < 0)
        errsig1s(ec, ERR_SWAPCREATE, errkeepstr(ec, path, static_cast<uint16_t>(std::strlen(path))));
    std::FILE *fp = ::fdopen(fd, "w+b");
    if (!fp || std::fwrite(MCS_SIGNATURE, 1, MCS_HDRSIZE, fp) != MCS_HDRSIZE || std::fflush(fp) != 0) {
        if (fp)
            std::fclose(fp);
        else
            ::close(fd);
        if (!f->mcsfname.empty())
            ::unlink(path);
        errsig1s(ec, ERR_SWAPCREATE, errkeepstr(ec, path, static_cast<uint16_t>(std::strlen(path))));
    }
    f->mcsffp = fp;
    return f;
}

void mcsdelete(std::unique_ptr<mcsfile> &f) noexcept
{
    f.reset();
}
