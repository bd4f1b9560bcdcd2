// The swap file: where the cache keeps the data of changed objects it had to
// discard. The file is a list of segments, one per swapped data image; free
// segments are reused by best fit, a segment read back stays as a clean copy
// that its object can reuse without writing, and the file is packed when its
// size limit is reached or when what it holds beyond the data in use would
// outgrow that data (MCS_PACKSLACK).
//
// Errors (facility VELK): 2 a seek failed, 3 a read failed, 6 no room within
// the size limit even after packing (also: no swap file open, or the 65,536
// descriptors all used), 7 a write failed twice with a packing between,
// 13 the swap file cannot be created (argument: its name).
//
// File layout: the signature MCS_SIGNATURE, then the segments; a segment's
// position counts from the first byte after the signature.
//
// The file is read and written through its descriptor with positioned calls
// only; the stream it was opened as is never read or written here, so its
// buffer and position play no part (a stream without a descriptor fails
// every read and write). A positioned call that fails as a seek would (the
// file cannot seek, or the position is out of the file's range) is error 2,
// like a failed seek.
//
// Segments are read and written through a buffer of a few blocks of the
// file (MCS_BUFBLOCKS of MCS_BUFSIZE bytes), so that neighbouring segments
// cost one read and one write of the block between them, even while the
// segments read back and those stored lie in different blocks. A segment
// across a block's end takes both of its blocks (with room for two). A
// segment stored may thus still be in the buffer only: reading it back finds it
// there, and its write to the file happens when its block leaves the buffer.
// Should that write fail, it is reported like a failed write of the segment
// whose storing needs the room (packing, one more try, then error 7 from that
// mcsout or from mcsflush); the buffer keeps the bytes it could not write, so
// nothing stored is lost, and reads meanwhile go to the file around them.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <sys/types.h>

#include "err/err.h"
#include "format/dt.h"

// A positioned write and read, as ::pwrite and ::pread: the swap file's only
// ways to its bytes (tests put in ones that fail, are interrupted or move
// only part of what they were asked).
using mcspwritefn = ssize_t (*)(int fd, const void *buf, size_t n, off_t pos);
using mcspreadfn = ssize_t (*)(int fd, void *buf, size_t n, off_t pos);

// Objects are named by the cache's global entry numbers, which are 32 bits
// wide; this one names none.
inline constexpr uint32_t MCS_NOOBJ = 0xFFFFFFFF;

// Told when packing renumbers a segment (newseg 0xFFFF: the segment was dropped).
using mcsmovedfn = void (*)(void *ctx, uint32_t obj, mcmon newseg, mcmon oldseg);

// Segment descriptors: 14 bytes, 256 to a page, at most 256 pages.
inline constexpr uint16_t MCS_DESCSIZE = 14;
inline constexpr uint16_t MCS_PAGESIZE = 256 * MCS_DESCSIZE;
inline constexpr uint32_t MCS_MAXDESC = 65536;
// The buffer's default block size (a power of two) and number of blocks, and
// the base of a buffer block that holds none of the file.
inline constexpr uint32_t MCS_BUFSIZE = 16384;
inline constexpr uint32_t MCS_BUFBLOCKS = 4;
inline constexpr uint64_t MCS_NOBLOCK = UINT64_MAX;
// A new segment is not added to a file whose space beyond the data in use
// (freed segments, clean copies, segments larger than their data) would then
// exceed that data plus this many bytes: the file is packed first. So the
// file stays within twice the data it must keep, plus this and one segment,
// while packing's copying is paid for by at least as many bytes stored.
inline constexpr uint32_t MCS_PACKSLACK = 65536;

// One block of the buffer: mcsbksize bytes of the file from mcsbkbase, of
// which the first mcsbkvalid are the block's data and mcsbkdlo .. mcsbkdhi
// are not yet written to the file.
struct mcsbuffered {
    uint64_t mcsbkbase = MCS_NOBLOCK;
    uint32_t mcsbkvalid = 0;
    uint32_t mcsbkdlo = 0;
    uint32_t mcsbkdhi = 0;
    uint64_t mcsbkused = 0; // when last used, for choosing the block to give up
};
// Descriptor flag: the segment holds the only copy of a discarded object.
inline constexpr uint16_t MCSSEG_INUSE = 0x0001;
// Descriptor flag: packing could not move the segment's bytes (a read or a
// write of the file failed), so they are gone; reading it back is error 3
// rather than someone else's bytes.
inline constexpr uint16_t MCSSEG_LOST = 0x0002;
// The first bytes of every swap file, by which a file an earlier run left
// behind is known; nothing else is ever reused as a swap file.
inline constexpr char MCS_SIGNATURE[] = "VELK swap file\r\n\x1a";
inline constexpr uint32_t MCS_HDRSIZE = sizeof MCS_SIGNATURE - 1;

// The free descriptors, for best fit: a bucket per allocated size (sizes are
// 16 bits), a bitmap of the buckets that are not empty (with a summary word
// per 64 of its words, and one bit per summary word) to find the smallest
// size at or above the one asked for, and in each bucket a pairing heap of
// descriptor numbers whose root is the bucket's lowest. The heaps' links are
// a table by descriptor number: the whole structure is sized for every
// descriptor when the swap context is set up, so a descriptor joining it
// never needs memory. Only the bitmap is cleared; a bucket's root and a
// descriptor's links are read only while the bucket's bit is set and the
// descriptor is in it.
struct mcsfreeset {
    static constexpr uint32_t SIZES = 65536;
    struct link {
        uint16_t child; // first child, 0xFFFF none
        uint16_t sib;   // next sibling, 0xFFFF none
        uint16_t prev;  // previous sibling, else parent; 0xFFFF for a root
    };
    uint16_t top = 0;                // bit i: summary word i is not zero
    std::array<uint64_t, 16> sum{};  // bit j of word i: bucket word 64i+j is not zero
    std::array<uint64_t, 1024> bits{}; // bit j of word i: bucket 64i+j is not empty
    uint16_t root[SIZES];            // a bucket's lowest descriptor
    link lnk[MCS_MAXDESC];
};

// Swap context, embedded in the cache's global context.
struct mcscx {
    std::FILE *mcscxfp = nullptr; // the open swap file (borrowed), or null
    int mcscxfd = -1;             // its descriptor, through which it is read and written
    mcspwritefn mcscxpwrite = nullptr;
    mcspreadfn mcscxpread = nullptr;
    errcx *mcscxerr = nullptr;
    uint32_t mcscxend = 0;  // first free byte of the file
    uint32_t mcscxroom = 0; // bytes that may still be added at the end
    // Descriptor pages; descriptor s is slot s mod 256 of page s div 256.
    std::array<std::unique_ptr<uint8_t[]>, 256> mcscxtab;
    uint32_t mcscxmsg = 0;   // descriptors 0 .. mcscxmsg-1 exist
    uint32_t mcscxnfree = 0; // of these, the ones not in use
    uint32_t mcscxlive = 0;  // bytes of data the segments in use hold
    // The descriptors not in use, by allocated size, for best fit.
    std::unique_ptr<mcsfreeset> mcscxfree;
    mcsmovedfn mcscxmoved = nullptr;
    void *mcscxmovedcx = nullptr;
    // The buffer: mcscxbcount blocks of mcscxbsize bytes each, block i's
    // bytes at mcscxbuf + i * mcscxbsize.
    std::unique_ptr<uint8_t[]> mcscxbuf;
    uint32_t mcscxbsize = 0;
    uint32_t mcscxbcount = 0;
    std::array<mcsbuffered, MCS_BUFBLOCKS> mcscxblk;
    uint64_t mcscxbclock = 0;
    uint32_t mcscxblast = 0; // the block last taken or found
    uint32_t mcscxwrites = 0; // segment writes (for tests and benchmarks)
};

// Set up an empty swap context. limit is the size limit in bytes; fp the open
// swap file or null. The relocation callback is told about renumbered and
// dropped segments when the file is packed.
void mcsini(mcscx *sx, mcsmovedfn moved, void *movedcx, uint32_t limit, std::FILE *fp, errcx *ec);
// Store size bytes of object obj's data; prevseg is the object's previous
// segment or 0xFFFF (a stale number is tolerated); dirty says whether the data
// changed since it was last read back. Returns the segment now holding it.
mcmon mcsout(mcscx *sx, uint32_t obj, const uint8_t *data, uint16_t size, mcmon prevseg, bool dirty);
// Read segment seg back into dst (at most size bytes; the rest of dst is zeroed);
// it stays as a clean copy.
void mcsin(mcscx *sx, mcmon seg, uint8_t *dst, uint16_t size);
// The segment that storing size bytes of a new image would reuse: the first
// free segment of exactly that size, else the smallest larger one, the first
// in descriptor order among equals; 0xFFFF when no free segment is large
// enough.
mcmon mcsbestfit(const mcscx *sx, uint16_t size);
// For the cache's checks: whether descriptor seg is in the free set, and how
// many descriptors the set holds.
bool mcsisfree(const mcscx *sx, uint32_t seg);
uint32_t mcsfreecount(const mcscx *sx);
// Release the descriptor pages and the buffer (without writing it: the
// file's data is of no use once the cache is gone).
void mcsterm(mcscx *sx) noexcept;
// Give the swap file a buffer of blocks (1 to MCS_BUFBLOCKS) blocks of size
// bytes instead, raised to a power of two (size 0: none, every segment is
// read and written directly); only before the first segment is stored.
void mcssetbuf(mcscx *sx, uint32_t size, uint32_t blocks = MCS_BUFBLOCKS);
// Write what the buffer holds to the file: a failed write packs the file and
// tries once more; a second failure is error 7 (2 when it fails as a seek).
void mcsflush(mcscx *sx);
// Read n bytes of segment seg as reading it back would (from the buffer or
// the file), changing nothing; false when they cannot be read.
bool mcspeek(const mcscx *sx, uint32_t seg, uint8_t *dst, uint16_t n);

// Descriptor fields, for the cache's tests.
struct mcsdesc {
    uint32_t mcsdpos = 0;
    uint16_t mcsdalloc = 0;
    uint16_t mcsdused = 0;
    uint32_t mcsdobj = MCS_NOOBJ;
    uint16_t mcsdflags = 0;
};
mcsdesc mcsgetdesc(const mcscx *sx, uint32_t seg);

// The swap file of a run. Destroying it closes and deletes the file, so that
// only an immediate process exit leaves it behind.
struct mcsfile {
    std::FILE *mcsffp = nullptr;
    std::string mcsfname; // "" for a file that has no name

    mcsfile() = default;
    mcsfile(const mcsfile &) = delete;
    mcsfile &operator=(const mcsfile &) = delete;
    ~mcsfile();
};

// Create the swap file for reading and writing, owner-only, and write its
// signature. The swap file never replaces a file of the user: a new file is
// created exclusively, never through a symbolic link; an existing path is
// reused only when it is a regular file of the current user with no second
// name that is empty or begins with the signature (a swap file an earlier
// run left behind). The file stays locked while it is open: a swap file
// another run is using is never reused. Anything else raises error 13 with
// the path.
//
// fallback: when the path cannot be created because its directory is not
// writable or is full (no room for the file or its signature), or another
// run is using it, a private file in the system's temporary directory is
// used instead (for the default name; a name the player gave stays an
// error). That file has no name from the start, so nothing is ever left
// behind.
//
// The file is created and its signature written through io (tests put in
// calls that fail); by default ::open and ::pwrite.
struct mcscreateio {
    int (*mcsioopen)(const char *path, int flags, mode_t mode);
    mcspwritefn mcsiopwrite;
};
std::unique_ptr<mcsfile> mcscreate(errcx *ec, const char *path, bool fallback = false,
                                   const mcscreateio *io = nullptr);
// Close and delete the swap file, if there is one; f is empty afterwards.
void mcsdelete(std::unique_ptr<mcsfile> &f) noexcept;
