// The swap file: clean copies, best fit, the size limit, packing and
// renumbering, file errors, the descriptor limit, and creating the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cachetest.h"
#include "support/run.h"

namespace
{

struct move {
    uint32_t obj;
    mcmon newseg, oldseg;
    bool operator==(const move &) const = default;
};

// A swap context on its own, recording what packing reports.
struct swapfix {
    errcx ec;
    mcscx sx;
    std::FILE *fp;
    std::vector<move> moves;

    static void moved(void *ctx, uint32_t obj, mcmon newseg, mcmon oldseg)
    {
        static_cast<swapfix *>(ctx)->moves.push_back({obj, newseg, oldseg});
    }
    explicit swapfix(uint32_t limit, std::FILE *f = std::tmpfile()) : fp(f)
    {
        mcsini(&sx, moved, this, limit, fp, &ec);
    }
    ~swapfix()
    {
        mcsterm(&sx);
        if (fp)
            std::fclose(fp);
    }
    swapfix(const swapfix &) = delete;
    swapfix &operator=(const swapfix &) = delete;

    static std::vector<uint8_t> data(uint16_t size, uint8_t seed)
    {
        std::vector<uint8_t> v(size);
        for (uint16_t i = 0; i < size; ++i)
            v[i] = static_cast<uint8_t>(seed * 31 + i);
        return v;
    }
    mcmon out(uint32_t obj, uint16_t size, mcmon prev = MCMON_NONE, bool dirty = true)
    {
        return mcsout(&sx, obj, data(size, static_cast<uint8_t>(obj)).data(), size, prev, dirty);
    }
    // What the file itself holds at swap position pos (the buffer aside).
    bool filehas(uint32_t pos, uint32_t obj, uint16_t size)
    {
        std::vector<uint8_t> buf(size);
        return ::pread(::fileno(fp), buf.data(), size, static_cast<off_t>(MCS_HDRSIZE + pos)) == size &&
               buf == data(size, static_cast<uint8_t>(obj));
    }
    // Read a segment back and compare it with what out() wrote for obj.
    bool in(mcmon seg, uint32_t obj, uint16_t size)
    {
        std::vector<uint8_t> buf(size);
        mcsin(&sx, seg, buf.data(), size);
        return buf == data(size, static_cast<uint8_t>(obj));
    }
};

// ---- clean copies ----

struct cleancase {
    const char *what;
    bool giveprev;
    bool dirty;
    uint32_t obj;  // the object storing again (the segment holds object 5)
    uint16_t size; // the segment has 100 bytes
    bool rewritten;
};

class mcsclean : public ::testing::TestWithParam<cleancase>
{
};

TEST_P(mcsclean, ReusedWithoutWritingOnlyWhenUnchanged)
{
    const cleancase &c = GetParam();
    swapfix f(0xFFFFFFFFu);
    mcmon s = f.out(5, 100);
    ASSERT_TRUE(f.in(s, 5, 100));
    uint32_t writes = f.sx.mcscxwrites;
    mcmon s2 = f.out(c.obj, c.size, c.giveprev ? s : MCMON_NONE, c.dirty);
    EXPECT_EQ(f.sx.mcscxwrites - writes, c.rewritten ? 1u : 0u) << c.what;
    EXPECT_TRUE(mcsgetdesc(&f.sx, s2).mcsdflags & MCSSEG_INUSE);
    EXPECT_EQ(mcsgetdesc(&f.sx, s2).mcsdobj, c.obj);
    EXPECT_TRUE(f.in(s2, c.obj, c.size)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, mcsclean,
    ::testing::Values(cleancase{"own clean copy", true, false, 5, 100, false},
                      cleancase{"own clean copy, smaller", true, false, 5, 60, false},
                      cleancase{"changed since read", true, true, 5, 100, true},
                      cleancase{"no previous segment", false, false, 5, 100, true},
                      cleancase{"another object's copy", true, false, 6, 100, true},
                      cleancase{"an object of the same low 16 bits", true, false, 5 + 65536, 100, true},
                      cleancase{"copy too small", true, false, 5, 102, true}));

TEST(mcsclean, AStaleSegmentNumberIsNotTrusted)
{
    swapfix f(0xFFFFFFFFu);
    mcmon s = f.out(5, 100);
    EXPECT_EQ(s, 0);
    // Numbers beyond the descriptors in use, or naming an in-use segment.
    for (mcmon prev : {mcmon(1), mcmon(300), mcmon(0xFFFE), mcmon(0)}) {
        uint32_t writes = f.sx.mcscxwrites;
        mcmon s2 = f.out(5, 100, prev, false);
        EXPECT_EQ(f.sx.mcscxwrites, writes + 1) << prev;
        EXPECT_TRUE(f.in(s2, 5, 100));
    }
}

// ---- best fit ----

TEST(mcsfit, ExactFitElseSmallestLarger)
{
    swapfix f(0xFFFFFFFFu);
    const uint16_t sizes[] = {100, 50, 60, 60};
    for (mcmon i = 0; i < 4; ++i)
        ASSERT_EQ(f.out(i, sizes[i]), i);
    for (mcmon i = 0; i < 4; ++i)
        ASSERT_TRUE(f.in(i, i, sizes[i]));
    struct {
        uint16_t size;
        mcmon seg;
    } want[] = {{55, 2}, {50, 1}, {60, 3}, {61, 0}, {20, MCMON_NONE}};
    mcmon obj = 20;
    for (auto &w : want) {
        mcmon s = f.out(obj, w.size); // stays in use
        EXPECT_EQ(s, w.seg == MCMON_NONE ? 4 : w.seg) << w.size;
        EXPECT_EQ(mcsgetdesc(&f.sx, s).mcsdobj, obj);
        ++obj;
    }
    obj = 20;
    for (auto &w : want) {
        EXPECT_TRUE(f.in(w.seg == MCMON_NONE ? 4 : w.seg, obj, w.size));
        ++obj;
    }
}

// Many free segments in a few sizes (at the edges of the bitmap's words and
// of its summary words, and the largest), freed in a scrambled order, then
// taken back in another: clean copies take members from the middle of their
// size's set, new images take the best fit. After every step the choice is
// that of a scan of the descriptors.
TEST(mcsfit, ManyEqualSizesFreedAndTakenInAnyOrder)
{
    swapfix f(0xFFFFFFFFu);
    const uint16_t sizes[] = {0, 1, 63, 64, 65, 4095, 4096, 4097, 65535};
    const mcmon n = 300;
    std::vector<uint16_t> size(n);
    for (mcmon i = 0; i < n; ++i) {
        size[i] = sizes[(i * 7u) % std::size(sizes)];
        ASSERT_EQ(f.out(i, size[i]), i);
    }
    auto scan = [&](uint16_t want) {
        uint32_t best = MCMON_NONE;
        for (uint32_t s = 0; s < f.sx.mcscxmsg; ++s) {
            mcsdesc d = mcsgetdesc(&f.sx, s);
            if ((d.mcsdflags & MCSSEG_INUSE) || d.mcsdalloc < want)
                continue;
            if (best == MCMON_NONE || d.mcsdalloc < mcsgetdesc(&f.sx, best).mcsdalloc)
                best = s;
        }
        return static_cast<mcmon>(best);
    };
    auto check = [&](const char *when, uint32_t step) {
        for (uint16_t want : {0, 1, 2, 62, 63, 64, 65, 66, 4094, 4095, 4096, 4097, 4098, 65534, 65535})
            ASSERT_EQ(mcsbestfit(&f.sx, static_cast<uint16_t>(want)), scan(static_cast<uint16_t>(want)))
                << when << " " << step << ", " << want << " bytes";
    };
    uint32_t r = 12345;
    auto rnd = [&](uint32_t below) {
        r = r * 1103515245u + 12345u;
        return (r >> 16) % below;
    };
    std::vector<mcmon> order(n);
    for (mcmon i = 0; i < n; ++i)
        order[i] = i;
    for (mcmon i = n - 1; i > 0; --i)
        std::swap(order[i], order[rnd(i + 1u)]);
    for (uint32_t k = 0; k < n; ++k) {
        ASSERT_TRUE(f.in(order[k], order[k], size[order[k]]));
        check("freeing", k);
    }
    // Half come back as clean copies of their own objects, in a new order;
    // the rest of the steps store new images by best fit.
    for (mcmon i = n - 1; i > 0; --i)
        std::swap(order[i], order[rnd(i + 1u)]);
    mcmon obj = 1000;
    for (uint32_t k = 0; k < n; ++k) {
        if (k % 2 == 0) {
            mcmon s = order[k];
            if (mcsgetdesc(&f.sx, s).mcsdflags & MCSSEG_INUSE)
                continue; // taken by a best fit meanwhile
            ASSERT_EQ(f.out(s, size[s], s, false), s);
        } else {
            uint16_t want = sizes[rnd(std::size(sizes))];
            mcmon fit = scan(want);
            mcmon s = f.out(obj++, want);
            if (fit != MCMON_NONE) {
                ASSERT_EQ(s, fit) << k;
            }
        }
        check("taking", k);
    }
}

// ---- the size limit ----

struct limitcase {
    const char *what;
    std::vector<uint16_t> live;  // stored and kept in use
    std::vector<uint16_t> freed; // stored and read back (clean copies)
    uint16_t next;
    int code;
};

class mcslimit : public ::testing::TestWithParam<limitcase>
{
};

TEST_P(mcslimit, Error6OnlyWhenPackingCannotMakeRoom)
{
    const limitcase &c = GetParam();
    swapfix f(1000);
    mcmon obj = 1;
    std::vector<std::pair<mcmon, uint16_t>> all;
    for (uint16_t sz : c.freed) {
        mcmon s = f.out(obj, sz);
        ASSERT_TRUE(f.in(s, obj, sz));
        ++obj;
    }
    for (uint16_t sz : c.live) {
        all.push_back({obj, sz});
        f.out(obj++, sz);
    }
    f.moves.clear();
    mcmon got = 0;
    int code = cacheerr([&] { got = f.out(99, c.next); });
    EXPECT_EQ(code, c.code) << c.what;
    // Every live image is still where the descriptors say.
    for (auto [o, sz] : all) {
        bool found = false;
        for (uint32_t s = 0; s < f.sx.mcscxmsg; ++s) {
            mcsdesc d = mcsgetdesc(&f.sx, s);
            if (d.mcsdobj == o && (d.mcsdflags & MCSSEG_INUSE)) {
                EXPECT_TRUE(f.in(static_cast<mcmon>(s), o, sz)) << c.what << " object " << o;
                found = true;
            }
        }
        EXPECT_TRUE(found) << c.what << " object " << o;
    }
    if (code == 0) {
        EXPECT_TRUE(f.in(got, 99, c.next));
    }
    EXPECT_LE(f.sx.mcscxend, 1000u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, mcslimit,
    ::testing::Values(limitcase{"fits", {400, 400}, {}, 200, 0},
                      limitcase{"one byte over the limit", {400, 400}, {}, 201, 6},
                      limitcase{"live data over the limit", {400, 400}, {}, 400, 6},
                      limitcase{"a clean copy is reused by best fit", {400}, {400}, 400, 0},
                      limitcase{"packing drops a clean copy", {400}, {300}, 400, 0},
                      limitcase{
                          "packing drops clean copies, still short", {400, 300}, {200}, 400, 6},
                      limitcase{"one image larger than the limit", {}, {}, 1001, 6}));

// ---- packing ----

TEST(mcspack, RenumbersKeptSegmentsAndForgetsCleanCopies)
{
    swapfix f(1000);
    ASSERT_EQ(f.out(10, 300), 0);
    ASSERT_EQ(f.out(11, 200), 1);
    ASSERT_EQ(f.out(12, 300), 2);
    ASSERT_TRUE(f.in(1, 11, 200)); // segment 1 is now a clean copy
    mcmon s = f.out(13, 300);      // 200 bytes of room: the file is packed
    EXPECT_EQ(f.moves, (std::vector<move>{{11, MCMON_NONE, 1}, {12, 1, 2}}));
    EXPECT_EQ(s, 2);
    EXPECT_EQ(f.sx.mcscxmsg, 3u);
    EXPECT_EQ(mcsgetdesc(&f.sx, 1).mcsdpos, 300u);
    EXPECT_EQ(mcsgetdesc(&f.sx, 2).mcsdpos, 600u);
    EXPECT_EQ(f.sx.mcscxend, 900u);
    EXPECT_EQ(f.sx.mcscxroom, 100u);
    EXPECT_TRUE(f.in(0, 10, 300));
    EXPECT_TRUE(f.in(1, 12, 300));
    EXPECT_TRUE(f.in(2, 13, 300));
}

// Images stored over and over, with no size limit: whatever sizes they come
// in, the file stays within twice the most data it has held in use plus
// MCS_PACKSLACK, packing copies little, and every image reads back as
// stored. Each round stores every object (dirty) and then reads every one
// back, so that all segments but the ones in use are free, and none of them
// may fit the next images.
struct growcase {
    const char *what;
    uint16_t (*size)(uint32_t obj, uint32_t round, cacherng &rng);
};

class mcsgrow : public ::testing::TestWithParam<growcase>
{
};

TEST_P(mcsgrow, TheFileStaysWithinTwiceItsData)
{
    const growcase &c = GetParam();
    swapfix f(0xFFFFFFFFu);
    cacherng rng(22);
    constexpr uint32_t objects = 40, rounds = 150;
    std::vector<mcmon> seg(objects, MCMON_NONE);
    std::vector<uint16_t> sz(objects, 0);
    uint64_t stored = 0, peak = 0, copied = 0;
    for (uint32_t r = 0; r < rounds; ++r) {
        for (uint32_t o = 0; o < objects; ++o) {
            sz[o] = c.size(o, r, rng);
            stored += sz[o];
            uint32_t live = f.sx.mcscxlive, end = f.sx.mcscxend;
            mcmon got = f.out(static_cast<mcmon>(o + 1), sz[o], seg[o], true);
            // Packing renumbers: the segments of the objects stored follow.
            for (const move &m : f.moves)
                if (m.obj >= 1 && m.obj <= objects && seg[m.obj - 1] == m.oldseg)
                    seg[m.obj - 1] = m.newseg;
            f.moves.clear();
            seg[o] = got;
            if (f.sx.mcscxend < end)
                copied += live;
            peak = std::max<uint64_t>(peak, f.sx.mcscxlive);
            ASSERT_LE(f.sx.mcscxend, 2 * peak + MCS_PACKSLACK)
                << c.what << ", round " << r << ", object " << o;
        }
        for (uint32_t o = 0; o < objects; ++o)
            ASSERT_TRUE(f.in(seg[o], static_cast<mcmon>(o + 1), sz[o])) << c.what << ", round " << r;
        ASSERT_EQ(f.sx.mcscxlive, 0u);
    }
    // The images were worth many times the bound: the file was reused.
    EXPECT_GT(stored, 8 * (2 * peak + MCS_PACKSLACK)) << c.what;
    // Packing only once the waste is worth it: what it copies is a small
    // part of what was stored (packing whenever a free segment lies unused
    // copies about half).
    EXPECT_LT(copied * 16, stored) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, mcsgrow,
    ::testing::Values(
        growcase{"every image a little larger than the last",
                 [](uint32_t o, uint32_t r, cacherng &) { return static_cast<uint16_t>(200 + 10 * o + 2 * r); }},
        growcase{"large and small in turn",
                 [](uint32_t o, uint32_t r, cacherng &) { return static_cast<uint16_t>((o + r) % 2 ? 3000 : 100); }},
        growcase{"any size", [](uint32_t, uint32_t, cacherng &rng) { return static_cast<uint16_t>(rng.in(0, 4000)); }},
        growcase{"the largest", [](uint32_t, uint32_t r, cacherng &) { return static_cast<uint16_t>(65535 - r); }}));

// ---- file errors ----

TEST(mcserrors, NoFileIsError6)
{
    swapfix f(0xFFFFFFFFu, nullptr);
    EXPECT_EQ(cacheerr([&] { f.out(1, 10); }), 6);
    EXPECT_EQ(f.sx.mcscxmsg, 0u);
}

TEST(mcserrors, WriteFailingTwiceIsError7)
{
    scratchdir d;
    d.write("ro", "x");
    swapfix f(0xFFFFFFFFu, std::fopen(d.file("ro").c_str(), "rb"));
    ASSERT_NE(f.fp, nullptr);
    mcssetbuf(&f.sx, 0); // every segment written at once
    EXPECT_EQ(cacheerr([&] { f.out(1, 10); }), 7);
    // The failed segment holds nothing and can be taken again.
    mcsdesc dd = mcsgetdesc(&f.sx, 0);
    EXPECT_EQ(dd.mcsdflags & MCSSEG_INUSE, 0);
    EXPECT_EQ(dd.mcsdobj, MCS_NOOBJ);
    EXPECT_EQ(cacheerr([&] { f.out(1, 10, 0, false); }), 7);
}

// The swap file's writes, of which the next failwrites fail; pwrites counts
// those made.
int failwrites = 0;
int pwrites = 0;
ssize_t failingpwrite(int fd, const void *buf, size_t n, off_t pos)
{
    if (failwrites > 0) {
        --failwrites;
        errno = EIO;
        return -1;
    }
    ++pwrites;
    return ::pwrite(fd, buf, n, pos);
}

// Segments stored wait in the buffer's blocks; a block is written only when
// its room is needed for another, the least recently used of those with
// something pending going first, and once only however many segments it
// holds.
TEST(mcsbuffer, BlocksAreWrittenOnceWhenTheirRoomIsNeeded)
{
    swapfix f(0xFFFFFFFFu);
    f.sx.mcscxpwrite = failingpwrite;
    failwrites = 0;
    pwrites = 0;
    const uint16_t quarter = static_cast<uint16_t>(MCS_BUFSIZE / 4);
    mcmon obj = 1;
    for (uint32_t i = 0; i < 4 * MCS_BUFBLOCKS; ++i)
        f.out(obj++, quarter); // fills the buffer's blocks
    EXPECT_EQ(pwrites, 0);
    EXPECT_FALSE(f.filehas(0, 1, quarter));
    ASSERT_TRUE(f.in(0, 1, quarter)); // block 0 is now the most recently used
    // Too large for segment 0's clean copy: a new segment in a new block,
    // for which block 1 makes room.
    EXPECT_EQ(f.out(obj, quarter + 2), 4 * MCS_BUFBLOCKS);
    EXPECT_EQ(pwrites, 1);
    EXPECT_TRUE(f.filehas(quarter * 4, 5, quarter));
    EXPECT_FALSE(f.filehas(0, 1, quarter));
    mcsflush(&f.sx);
    EXPECT_EQ(pwrites, static_cast<int>(MCS_BUFBLOCKS) + 1);
    for (mcmon o = 1; o < obj; ++o)
        EXPECT_TRUE(f.filehas(static_cast<uint32_t>(o - 1) * quarter, o, quarter)) << o;
    EXPECT_TRUE(f.filehas(static_cast<uint32_t>(obj - 1) * quarter, obj, quarter + 2));
}

// A segment across a block's end waits in the buffer like any other: both
// of its blocks are taken (the first is not the one that makes room for the
// second), so it costs no write of its own, and it reads back whole from
// the buffer and, once written, from the file.
TEST(mcsbuffer, ASegmentAcrossABlocksEndWaitsInBothBlocks)
{
    swapfix f(0xFFFFFFFFu);
    f.sx.mcscxpwrite = failingpwrite;
    failwrites = 0;
    pwrites = 0;
    const uint16_t block = static_cast<uint16_t>(MCS_BUFSIZE);
    for (uint32_t i = 0; i + 1 < MCS_BUFBLOCKS; ++i) // all blocks but one hold something pending
        ASSERT_EQ(f.out(static_cast<mcmon>(i + 1), block), static_cast<mcmon>(i));
    const mcmon first = static_cast<mcmon>(MCS_BUFBLOCKS);
    const uint32_t at = (MCS_BUFBLOCKS - 1) * block;
    ASSERT_EQ(f.out(first, block - 50), MCS_BUFBLOCKS - 1);
    // Runs 50 bytes into the block after the buffer's last one: the oldest
    // block makes room, not the one the segment starts in.
    ASSERT_EQ(f.out(first + 1, 100), MCS_BUFBLOCKS);
    EXPECT_EQ(pwrites, 1);
    EXPECT_TRUE(f.filehas(0, 1, block));
    EXPECT_FALSE(f.filehas(at + block - 50, first + 1, 100));
    EXPECT_TRUE(f.in(MCS_BUFBLOCKS, first + 1, 100));
    mcsflush(&f.sx);
    EXPECT_EQ(pwrites, static_cast<int>(MCS_BUFBLOCKS) + 1);
    EXPECT_TRUE(f.filehas(at, first, block - 50));
    EXPECT_TRUE(f.filehas(at + block - 50, first + 1, 100));
}

// Through the buffer, a read-only file takes segments and fails only when
// the buffer is written; the bytes stay readable all the same.
TEST(mcserrors, ABufferThatCannotBeWrittenIsError7AndKeepsItsBytes)
{
    scratchdir d;
    d.write("ro", "x");
    swapfix f(0xFFFFFFFFu, std::fopen(d.file("ro").c_str(), "rb"));
    ASSERT_NE(f.fp, nullptr);
    ASSERT_EQ(f.out(1, 10), 0);
    ASSERT_EQ(f.out(2, 100), 1);
    EXPECT_EQ(cacheerr([&] { mcsflush(&f.sx); }), 7);
    EXPECT_TRUE(mcsgetdesc(&f.sx, 0).mcsdflags & MCSSEG_INUSE);
    EXPECT_TRUE(f.in(0, 1, 10));
    EXPECT_TRUE(f.in(1, 2, 100));
}

TEST(mcserrors, AFailedWriteIsRetriedAfterPacking)
{
    swapfix f(0xFFFFFFFFu);
    ASSERT_NE(f.fp, nullptr);
    mcssetbuf(&f.sx, 0); // every segment written at once
    f.sx.mcscxpwrite = failingpwrite;
    failwrites = 0;
    ASSERT_EQ(f.out(1, 50), 0);
    ASSERT_EQ(f.out(2, 100), 1);
    ASSERT_EQ(f.out(3, 100), 2);
    ASSERT_TRUE(f.in(0, 1, 50));
    ASSERT_TRUE(f.in(2, 3, 100));
    // Best fit takes segment 2; its write fails once; packing drops segment 0
    // and renumbers 1 to 0 and the one being written to 1.
    failwrites = 1;
    f.moves.clear();
    mcmon s = f.out(4, 100);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(f.moves, (std::vector<move>{{1, MCMON_NONE, 0}, {2, 0, 1}, {4, 1, 2}}));
    EXPECT_EQ(f.sx.mcscxmsg, 2u);
    EXPECT_EQ(mcsgetdesc(&f.sx, 1).mcsdpos, 100u);
    EXPECT_TRUE(f.in(0, 2, 100));
    EXPECT_TRUE(f.in(1, 4, 100));
    // Writes that keep failing: error 7, and the segment is given up.
    ASSERT_EQ(f.out(5, 100), 0);
    failwrites = 1000;
    EXPECT_EQ(cacheerr([&] { f.out(6, 100); }), 7);
    mcsdesc d = mcsgetdesc(&f.sx, 1);
    EXPECT_EQ(d.mcsdflags & MCSSEG_INUSE, 0);
    EXPECT_EQ(d.mcsdobj, MCS_NOOBJ);
    EXPECT_TRUE(f.in(0, 5, 100));
    failwrites = 0;
}

// A segment whose bytes packing could not move is lost: reading it back is
// error 3, never the bytes of the segment packed next to it.
TEST(mcserrors, ASegmentPackingCouldNotMoveIsError3WhenReadBack)
{
    swapfix f(0xFFFFFFFFu);
    ASSERT_NE(f.fp, nullptr);
    mcssetbuf(&f.sx, 0); // every segment written at once
    f.sx.mcscxpwrite = failingpwrite;
    failwrites = 0;
    ASSERT_EQ(f.out(1, 50), 0);
    ASSERT_EQ(f.out(2, 100), 1);
    ASSERT_EQ(f.out(3, 100), 2);
    ASSERT_TRUE(f.in(0, 1, 50));
    // The new segment's write fails, and so does packing's move of segment 1
    // (object 2); object 3's move and the second try succeed.
    failwrites = 2;
    mcmon s = f.out(4, 120);
    failwrites = 0;
    EXPECT_EQ(s, 2);
    EXPECT_TRUE(mcsgetdesc(&f.sx, 0).mcsdflags & MCSSEG_LOST);
    EXPECT_EQ(cacheerr([&] { f.in(0, 2, 100); }), 3);
    EXPECT_TRUE(f.in(1, 3, 100));
    EXPECT_TRUE(f.in(2, 4, 120));
    EXPECT_FALSE(mcsgetdesc(&f.sx, 2).mcsdflags & MCSSEG_LOST);
}

// The same through the buffer: the segments wait in it, and writing it out
// fails once, packs the file and tries again.
TEST(mcserrors, AFailedWriteOfTheBufferIsRetriedAfterPacking)
{
    swapfix f(0xFFFFFFFFu);
    ASSERT_NE(f.fp, nullptr);
    f.sx.mcscxpwrite = failingpwrite;
    failwrites = 0;
    ASSERT_EQ(f.out(1, 50), 0);
    ASSERT_EQ(f.out(2, 100), 1);
    ASSERT_EQ(f.out(3, 100), 2);
    ASSERT_TRUE(f.in(0, 1, 50));
    ASSERT_TRUE(f.in(2, 3, 100));
    ASSERT_EQ(f.out(4, 100), 2);
    failwrites = 1;
    f.moves.clear();
    EXPECT_EQ(cacheerr([&] { mcsflush(&f.sx); }), 0);
    EXPECT_EQ(failwrites, 0);
    EXPECT_EQ(f.moves, (std::vector<move>{{1, MCMON_NONE, 0}, {2, 0, 1}, {4, 1, 2}}));
    EXPECT_EQ(f.sx.mcscxmsg, 2u);
    EXPECT_EQ(mcsgetdesc(&f.sx, 1).mcsdpos, 100u);
    EXPECT_TRUE(f.filehas(0, 2, 100));
    EXPECT_TRUE(f.filehas(100, 4, 100));
    EXPECT_TRUE(f.in(0, 2, 100));
    EXPECT_TRUE(f.in(1, 4, 100));
}

// Writes that keep failing while segments wait in a buffer of one block: a
// read of another block goes to the file around it; a write to another block
// is error 7 and its segment is given up; nothing that waits is lost, and it
// reaches the file once writing works again.
TEST(mcserrors, WhileTheBufferCannotBeWrittenNothingInItIsLost)
{
    swapfix f(0xFFFFFFFFu);
    ASSERT_NE(f.fp, nullptr);
    f.sx.mcscxpwrite = failingpwrite;
    failwrites = 0;
    mcssetbuf(&f.sx, MCS_BUFSIZE, 1); // one block: taking another gives it up
    const uint16_t block = static_cast<uint16_t>(MCS_BUFSIZE);
    ASSERT_EQ(f.out(1, block), 0); // all of the first block
    ASSERT_EQ(f.out(2, 100), 1);   // the second block: the first is written
    ASSERT_EQ(f.out(3, 100), 2);
    EXPECT_TRUE(f.filehas(0, 1, block));
    failwrites = 1000;
    EXPECT_TRUE(f.in(0, 1, block));             // from the file: the buffer keeps the second block
    ASSERT_EQ(f.out(1, block, 0, false), 0);    // its clean copy again: nothing to write
    EXPECT_TRUE(f.in(2, 3, 100));               // from the buffer
    f.moves.clear();
    // A new segment running past the second block: error 7 after a packing
    // that drops segment 2 and renumbers the new one.
    EXPECT_EQ(cacheerr([&] { f.out(4, static_cast<uint16_t>(block - 50)); }), 7);
    EXPECT_EQ(f.moves, (std::vector<move>{{3, MCMON_NONE, 2}, {4, 2, 3}}));
    mcsdesc d2 = mcsgetdesc(&f.sx, 2);
    EXPECT_EQ(d2.mcsdflags & MCSSEG_INUSE, 0);
    EXPECT_EQ(d2.mcsdobj, MCS_NOOBJ);
    EXPECT_EQ(cacheerr([&] { mcsflush(&f.sx); }), 7);
    ASSERT_EQ(f.sx.mcscxmsg, 2u);
    EXPECT_TRUE(mcsgetdesc(&f.sx, 1).mcsdflags & MCSSEG_INUSE);
    EXPECT_FALSE(f.filehas(block, 2, 100));
    failwrites = 0;
    EXPECT_EQ(cacheerr([&] { mcsflush(&f.sx); }), 0);
    EXPECT_TRUE(f.filehas(block, 2, 100));
    EXPECT_TRUE(f.in(1, 2, 100));
    EXPECT_TRUE(f.in(0, 1, block));
}

TEST(mcserrors, ReadFailingIsError3)
{
    scratchdir d;
    swapfix f(0xFFFFFFFFu, std::fopen(d.file("wo").c_str(), "wb"));
    ASSERT_NE(f.fp, nullptr);
    mcmon s = f.out(1, 10);
    uint8_t buf[10];
    EXPECT_EQ(cacheerr([&] { mcsin(&f.sx, s, buf, 10); }), 3);
}

TEST(mcserrors, SeekFailingIsError2)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    swapfix f(0xFFFFFFFFu, ::fdopen(fds[1], "wb"));
    ASSERT_NE(f.fp, nullptr);
    EXPECT_EQ(cacheerr([&] { f.out(1, 10); }), 2);
    ::close(fds[0]);
}

TEST(mcserrors, ReadingASegmentNotInTheTableIsAnAssertion)
{
    swapfix f(0xFFFFFFFFu);
    f.out(1, 10);
    uint8_t buf[10];
    EXPECT_DEATH(mcsin(&f.sx, 1, buf, 10), "seg < ctx->mcscxmsg");
}

TEST(mcserrors, The65537thDescriptorIsRefused)
{
    swapfix f(0xFFFFFFFFu);
    for (uint32_t i = 0; i < MCS_MAXDESC; ++i)
        ASSERT_EQ(f.out(1, 0), static_cast<mcmon>(i));
    EXPECT_EQ(f.sx.mcscxmsg, MCS_MAXDESC);
    EXPECT_EQ(cacheerr([&] { f.out(2, 0); }), 6);
    // Reading one back frees a descriptor for the next image.
    uint8_t b;
    mcsin(&f.sx, 77, &b, 0);
    EXPECT_EQ(f.out(2, 0), 77);
}

// The swap file's positioned reads and writes, replaced: each moves at most
// most bytes, is interrupted first (EINTR) when eintr says so, and from the
// calls' count failafter on fails with failerr.
struct rawio {
    size_t most = SIZE_MAX;
    bool eintr = false;
    int failafter = -1;
    int failerr = EIO;
    int calls = 0;
    bool interrupted = false;
};
rawio rawr, raww;

template <typename Buf, typename Op>
ssize_t rawdo(rawio &io, Buf buf, size_t n, Op op)
{
    if (io.failafter >= 0 && io.calls >= io.failafter) {
        errno = io.failerr;
        return -1;
    }
    if (io.eintr && !io.interrupted) {
        io.interrupted = true;
        errno = EINTR;
        return -1;
    }
    io.interrupted = false;
    ++io.calls;
    return op(buf, std::min(n, io.most));
}
ssize_t rawpread(int fd, void *buf, size_t n, off_t pos)
{
    return rawdo(rawr, buf, n, [&](void *b, size_t m) { return ::pread(fd, b, m, pos); });
}
ssize_t rawpwrite(int fd, const void *buf, size_t n, off_t pos)
{
    return rawdo(raww, buf, n, [&](const void *b, size_t m) { return ::pwrite(fd, b, m, pos); });
}

// Partial and interrupted transfers are carried on until done, on every
// path (segments straight to the file, in one buffer block, across two),
// and every image reads back as stored.
struct partcase {
    const char *what;
    size_t most;
    bool eintr;
    uint32_t bufsize, blocks;
};

class mcspartial : public ::testing::TestWithParam<partcase>
{
};

TEST_P(mcspartial, TransfersInPiecesLoseNothing)
{
    const partcase &c = GetParam();
    swapfix f(0xFFFFFFFFu);
    mcssetbuf(&f.sx, c.bufsize, c.blocks);
    rawr = rawio{c.most, c.eintr};
    raww = rawio{c.most, c.eintr};
    f.sx.mcscxpread = rawpread;
    f.sx.mcscxpwrite = rawpwrite;
    cacherng rng(7);
    std::vector<mcmon> seg(30, MCMON_NONE);
    std::vector<uint16_t> sz(30, 0);
    for (int round = 0; round < 6; ++round) {
        for (uint32_t o = 0; o < seg.size(); ++o) {
            sz[o] = static_cast<uint16_t>(rng.in(1, 3000));
            seg[o] = f.out(static_cast<mcmon>(o + 1), sz[o], seg[o], true);
        }
        if (round % 2) {
            ASSERT_EQ(cacheerr([&] { mcsflush(&f.sx); }), 0) << c.what;
        }
        for (uint32_t o = 0; o < seg.size(); ++o)
            ASSERT_TRUE(f.in(seg[o], static_cast<mcmon>(o + 1), sz[o])) << c.what << ", round " << round;
    }
    EXPECT_GT(rawr.calls + raww.calls, 0) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, mcspartial,
    ::testing::Values(partcase{"a byte at a time, no buffer", 1, false, 0, 1},
                      partcase{"seven bytes, interrupted, no buffer", 7, true, 0, 1},
                      partcase{"a byte at a time, one small block", 1, true, 256, 1},
                      partcase{"fifty bytes, four small blocks", 50, false, 256, 4},
                      partcase{"a thousand bytes, interrupted, the usual buffer", 1000, true, MCS_BUFSIZE,
                               MCS_BUFBLOCKS}));

// A buffer block read from the file in pieces holds all of its data: were
// the first short read taken for the file's end, storing a segment past the
// bytes read would fill the ones between with zeros, and a segment there
// would read back as zeros.
TEST(mcspartial, ABlockReadInPiecesHoldsAllOfIt)
{
    swapfix f(0xFFFFFFFFu);
    mcssetbuf(&f.sx, 256, 1);
    rawr = rawio{50, false};
    f.sx.mcscxpread = rawpread;
    ASSERT_EQ(f.out(1, 40), 0);  // 0 .. 40
    ASSERT_EQ(f.out(2, 100), 1); // 40 .. 140
    ASSERT_EQ(f.out(3, 60), 2);  // 140 .. 200
    ASSERT_EQ(f.out(4, 100), 3); // 200 .. 300, across the block's end
    ASSERT_EQ(f.out(5, 100), 4); // 300 .. 400: the first block leaves the buffer
    ASSERT_TRUE(f.filehas(40, 2, 100));
    ASSERT_TRUE(f.in(2, 3, 60)); // the first block comes back, 50 bytes a read
    ASSERT_EQ(f.out(6, 60), 2);  // into the segment just read, past the first 50 bytes
    EXPECT_TRUE(f.in(1, 2, 100));
    EXPECT_TRUE(f.in(2, 6, 60));
    EXPECT_TRUE(f.in(0, 1, 40));
}

// A read that fails, at once or after part of a segment, is error 3; one
// that fails as a seek would is error 2; the segment stays readable once
// the file answers again.
struct readfailcase {
    const char *what;
    int failafter;
    int err;
    int code;
};

class mcsreadfail : public ::testing::TestWithParam<readfailcase>
{
};

TEST_P(mcsreadfail, IsError3OrError2)
{
    const readfailcase &c = GetParam();
    swapfix f(0xFFFFFFFFu);
    mcssetbuf(&f.sx, 0);
    mcmon s = f.out(1, 500);
    rawr = rawio{100, false, c.failafter, c.err};
    f.sx.mcscxpread = rawpread;
    std::vector<uint8_t> buf(500);
    EXPECT_EQ(cacheerr([&] { mcsin(&f.sx, s, buf.data(), 500); }), c.code) << c.what;
    EXPECT_TRUE(mcsgetdesc(&f.sx, s).mcsdflags & MCSSEG_INUSE) << c.what;
    rawr = rawio{};
    EXPECT_TRUE(f.in(s, 1, 500)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, mcsreadfail,
                         ::testing::Values(readfailcase{"at once", 0, EIO, 3},
                                           readfailcase{"after two pieces", 2, EIO, 3},
                                           readfailcase{"as a seek", 1, ESPIPE, 2},
                                           readfailcase{"out of range", 0, EINVAL, 2}));

// Reading back gives at most what was stored, and zeros after it.
TEST(mcsin, AtMostTheBytesStoredThenZeros)
{
    for (uint16_t want : {0, 1, 99, 100, 101, 300}) {
        swapfix f(0xFFFFFFFFu);
        mcmon s = f.out(9, 100);
        std::vector<uint8_t> buf(want + 1, 0xEE), ref = swapfix::data(100, 9);
        mcsin(&f.sx, s, buf.data(), want);
        for (uint16_t i = 0; i < want; ++i)
            ASSERT_EQ(buf[i], i < 100 ? ref[i] : 0) << "reading " << want << ", byte " << i;
        EXPECT_EQ(buf[want], 0xEE) << "reading " << want << " wrote past it";
        EXPECT_FALSE(mcsgetdesc(&f.sx, s).mcsdflags & MCSSEG_INUSE);
    }
}

// Segment numbers past the descriptors in use name nothing: peeking at one
// is refused, its fields are empty, and the one before it stays readable.
TEST(mcsbounds, NumbersPastTheDescriptorsNameNothing)
{
    swapfix f(0xFFFFFFFFu);
    ASSERT_EQ(f.out(4, 10), 0);
    uint8_t buf[10];
    EXPECT_TRUE(mcspeek(&f.sx, 0, buf, 10));
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 10), swapfix::data(10, 4));
    for (uint32_t seg : {1u, 255u, 256u, MCS_MAXDESC - 1, MCS_MAXDESC}) {
        EXPECT_FALSE(mcspeek(&f.sx, seg, buf, 10)) << seg;
        mcsdesc d = mcsgetdesc(&f.sx, seg);
        EXPECT_EQ(d.mcsdobj, MCS_NOOBJ) << seg;
        EXPECT_EQ(d.mcsdflags, 0) << seg;
    }
    swapfix none(0xFFFFFFFFu, nullptr);
    EXPECT_FALSE(mcspeek(&none.sx, 0, buf, 10));
}

// The buffer's block size goes up to a power of two, its number of blocks
// into 1 .. MCS_BUFBLOCKS.
TEST(mcsbounds, TheBufferIsSizedWithinItsLimits)
{
    struct {
        uint32_t size, blocks, wantsize, wantblocks;
    } cases[] = {{300, 0, 512, 1}, {512, 2, 512, 2}, {513, 9, 1024, MCS_BUFBLOCKS}, {1, 1, 1, 1}, {0, 3, 0, 0}};
    for (auto &c : cases) {
        swapfix f(0xFFFFFFFFu);
        mcssetbuf(&f.sx, c.size, c.blocks);
        EXPECT_EQ(f.sx.mcscxbsize, c.wantsize) << c.size << " x " << c.blocks;
        EXPECT_EQ(f.sx.mcscxbcount, c.wantblocks) << c.size << " x " << c.blocks;
        mcmon s = f.out(1, 700);
        EXPECT_TRUE(f.in(s, 1, 700)) << c.size << " x " << c.blocks;
    }
}

// ---- through the cache ----

TEST(mcscache, AnUnchangedObjectIsNotWrittenAgain)
{
    cachefix f;
    mcmon a = f.make(500, 3);
    const mcscx *sx = &f.gl()->mcmgcxswap;
    struct step {
        bool touch;
        uint32_t writes;
    } steps[] = {{false, 1}, {false, 1}, {true, 2}, {false, 2}};
    f.flush(); // first write
    ASSERT_EQ(sx->mcscxwrites, 1u);
    uint32_t seg = mcmeloc(f.gl(), f.ent(a));
    for (auto &s : steps) {
        {
            mcmlockg lk(f.cx.get(), a);
            if (s.touch) {
                lk.ptr()[0] = 3; // the pattern's own first byte
                lk.touch();
            }
        }
        f.flush();
        EXPECT_EQ(sx->mcscxwrites, s.writes);
        EXPECT_EQ(mcmeloc(f.gl(), f.ent(a)), seg); // the old segment is reused
        EXPECT_EQ(f.verify(), "");
    }
    EXPECT_TRUE(f.holds(a, 3));
}

TEST(mcscache, Error6AtAThousandByteLimit)
{
    cachefix f(32768, true, 1000);
    mcmon a = f.make(400, 1), b = f.make(400, 2), c = f.make(400, 3);
    EXPECT_EQ(cacheerr([&] { mcmfreeup(f.gl(), 1200); }), 6);
    EXPECT_FALSE(mcmflags(f.cx.get(), a) & MCF_PRESENT);
    EXPECT_FALSE(mcmflags(f.cx.get(), b) & MCF_PRESENT);
    EXPECT_TRUE(mcmflags(f.cx.get(), c) & MCF_PRESENT);
    EXPECT_EQ(f.verify(), "");
    EXPECT_TRUE(f.holds(a, 1));
    EXPECT_TRUE(f.holds(b, 2));
    EXPECT_TRUE(f.holds(c, 3));
    EXPECT_EQ(f.verify(), "");
}

TEST(mcscache, PackingKeepsSwappedObjectsReadable)
{
    cachefix f(32768, true, 1000);
    mcmon a = f.make(300, 1), b = f.make(200, 2), c = f.make(300, 3), e = f.make(300, 4);
    mcmlockg keepe(f.cx.get(), e);
    f.flush(); // a, b, c to segments 0, 1, 2
    ASSERT_EQ(mcmeloc(f.gl(), f.ent(b)), 1u);
    ASSERT_EQ(mcmeloc(f.gl(), f.ent(c)), 2u);
    {
        mcmlockg lk(f.cx.get(), b);
    } // b back; segment 1 is its clean copy
    mcmlockg keepb(f.cx.get(), b);
    keepe.release();
    f.flush(); // e needs 300 bytes with 200 left: packing drops b's copy, c moves to 1
    EXPECT_EQ(mcmeloc(f.gl(), f.ent(c)), 1u);
    EXPECT_EQ(mcmeloc(f.gl(), f.ent(e)), 2u);
    EXPECT_EQ(mcmeloc(f.gl(), f.ent(b)) & 0xFFFF, 0xFFFFu); // the clean copy is forgotten
    EXPECT_EQ(f.verify(), "");
    keepb.release();
    // b has no copy left and the file is full: it must stay.
    EXPECT_EQ(cacheerr([&] { f.flush(); }), 6);
    EXPECT_TRUE(mcmflags(f.cx.get(), b) & MCF_PRESENT);
    for (auto [n, fill] : {std::pair{a, 1}, {b, 2}, {c, 3}, {e, 4}})
        EXPECT_TRUE(f.holds(n, static_cast<uint8_t>(fill))) << n;
    EXPECT_EQ(f.verify(), "");
}

// ---- the file itself ----

struct createcase {
    const char *what;
    void (*prepare)(const scratchdir &d, const std::string &path);
    int code;
};

void nothing(const scratchdir &, const std::string &) {}
void writefile(const std::string &p, const std::string &bytes)
{
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}
void ownfile(const scratchdir &, const std::string &p)
{
    writefile(p, "a document of the player's");
}
void emptyfile(const scratchdir &, const std::string &p)
{
    writefile(p, "");
}
void earlierswap(const scratchdir &, const std::string &p)
{
    writefile(p, std::string(MCS_SIGNATURE, MCS_HDRSIZE) + "segments of an earlier run");
}
void shortsignature(const scratchdir &, const std::string &p)
{
    writefile(p, std::string(MCS_SIGNATURE, MCS_HDRSIZE - 1));
}
void symlinked(const scratchdir &d, const std::string &p)
{
    d.write("target", "keep me");
    ASSERT_EQ(::symlink(d.file("target").c_str(), p.c_str()), 0);
}
void dangling(const scratchdir &d, const std::string &p)
{
    ASSERT_EQ(::symlink(d.file("missing").c_str(), p.c_str()), 0);
}
void directory(const scratchdir &, const std::string &p)
{
    ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
}
void fifo(const scratchdir &, const std::string &p)
{
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
}
void hardlinked(const scratchdir &d, const std::string &p)
{
    d.write("other", "another name");
    ASSERT_EQ(::link(d.file("other").c_str(), p.c_str()), 0);
}

class mcscreatef : public ::testing::TestWithParam<createcase>
{
};

TEST_P(mcscreatef, PrivateAndNeverThroughALink)
{
    const createcase &c = GetParam();
    scratchdir d;
    std::string path = d.file("velkswap.dat");
    c.prepare(d, path);
    errcx ec;
    std::unique_ptr<mcsfile> f;
    std::string errmsg;
    int code = 0;
    try {
        f = mcscreate(&ec, path.c_str());
    } catch (const errframe &fr) {
        code = fr.errfcode;
        char buf[256];
        errexpand(buf, sizeof buf, "%s", fr.errfargc, fr.errfargv);
        errmsg = buf;
    }
    EXPECT_EQ(code, c.code) << c.what;
    if (code == 0) {
        struct stat st;
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
        // Only the signature: what an earlier run left is gone.
        EXPECT_EQ(d.read("velkswap.dat"), std::string(MCS_SIGNATURE, MCS_HDRSIZE)) << c.what;
        ASSERT_EQ(std::fwrite("abc", 1, 3, f->mcsffp), 3u);
        ASSERT_EQ(std::fseek(f->mcsffp, MCS_HDRSIZE, SEEK_SET), 0);
        char buf[3];
        ASSERT_EQ(std::fread(buf, 1, 3, f->mcsffp), 3u);
        EXPECT_EQ(std::memcmp(buf, "abc", 3), 0);
        mcsdelete(f);
        EXPECT_FALSE(f);
        EXPECT_NE(::lstat(path.c_str(), &st), 0) << "deleted";
        mcsdelete(f); // a second time does nothing
    } else {
        EXPECT_FALSE(f);
        EXPECT_NE(errmsg.find(path), std::string::npos) << "the path is in the message: " << errmsg;
    }
    if (c.prepare == ownfile) {
        EXPECT_EQ(d.read("velkswap.dat"), "a document of the player's");
    }
    if (c.prepare == symlinked) {
        EXPECT_EQ(d.read("target"), "keep me");
    }
    if (c.prepare == hardlinked) {
        EXPECT_EQ(d.read("other"), "another name");
    }
    if (c.prepare == dangling) {
        EXPECT_NE(::access(d.file("missing").c_str(), F_OK), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, mcscreatef,
    ::testing::Values(createcase{"new file", nothing, 0},
                      createcase{"an empty file is reused", emptyfile, 0},
                      createcase{"an earlier swap file is reused", earlierswap, 0},
                      createcase{"a file of the player's is kept", ownfile, 13},
                      createcase{"a part of a signature is no swap file", shortsignature, 13},
                      createcase{"symbolic link", symlinked, 13},
                      createcase{"dangling symbolic link", dangling, 13},
                      createcase{"directory", directory, 13}, createcase{"fifo", fifo, 13},
                      createcase{"second name of another file", hardlinked, 13}));

TEST(mcscreate, EmptyNameAndMissingDirectoryAreError13)
{
    errcx ec;
    EXPECT_EQ(cacheerr([&] { mcscreate(&ec, ""); }), 13);
    EXPECT_EQ(cacheerr([&] { mcscreate(&ec, nullptr); }), 13);
    scratchdir d;
    EXPECT_EQ(cacheerr([&] { mcscreate(&ec, d.file("no/such/dir").c_str()); }), 13);
}

TEST(mcscreate, AnUnwritableDirectoryFallsBackToAPrivateTemporaryFile)
{
    // The superuser writes in any directory of an ordinary file system, but
    // not in /sys.
    scratchdir d;
    ASSERT_EQ(::chmod(d.path().c_str(), 0500), 0);
    std::string path = (::geteuid() == 0 ? std::string("/sys") : d.path()) + "/velkswap.dat";
    errcx ec;
    // A name the player gave stays an error; the default name falls back.
    EXPECT_EQ(cacheerr([&] { mcscreate(&ec, path.c_str(), false); }), 13);
    std::unique_ptr<mcsfile> f;
    EXPECT_EQ(cacheerr([&] { f = mcscreate(&ec, path.c_str(), true); }), 0);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->mcsfname.empty()) << "it has no name to leave behind";
    struct stat st;
    ASSERT_EQ(::fstat(::fileno(f->mcsffp), &st), 0);
    EXPECT_EQ(st.st_nlink, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::chmod(d.path().c_str(), 0700);
}

// Two runs in one directory: the second never empties nor deletes the swap
// file the first is using. With the default name it takes a private file;
// a name the player gave is error 13.
TEST(mcscreate, ASwapFileInUseByAnotherRunIsLeftAlone)
{
    scratchdir d;
    errcx ec;
    std::string path = d.file("velkswap.dat");
    auto first = mcscreate(&ec, path.c_str());
    ASSERT_EQ(std::fwrite("state", 1, 5, first->mcsffp), 5u);
    ASSERT_EQ(std::fflush(first->mcsffp), 0);
    const std::string before = d.read("velkswap.dat");

    EXPECT_EQ(cacheerr([&] { mcscreate(&ec, path.c_str(), false); }), 13);
    std::unique_ptr<mcsfile> second;
    EXPECT_EQ(cacheerr([&] { second = mcscreate(&ec, path.c_str(), true); }), 0);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->mcsfname.empty());
    mcsdelete(second);
    EXPECT_EQ(d.read("velkswap.dat"), before) << "the first run's file is as it was";

    // Once the first run is done with it, the name is free again.
    mcsdelete(first);
    auto third = mcscreate(&ec, path.c_str());
    EXPECT_EQ(third->mcsfname, path);
}

// Creating the file where there is no room for it (a full directory or
// disk, a quota) falls back to a private temporary file for the default
// name, as an unwritable directory does; a name the player gave, or any
// other failure, is error 13. The open or the signature's write fails.
struct fullcase {
    const char *what;
    bool failopen; // else the signature's write fails
    int err;
    bool fallback;
    int code;
};

int fullopenerr = 0;  // when not 0, every open fails with it
int fullwriteerr = 0; // the error of the writes that fail
int fullwrites = 0;   // writes still to fail
int fullopen(const char *path, int flags, mode_t mode)
{
    if (fullopenerr) {
        errno = fullopenerr;
        return -1;
    }
    return ::open(path, flags, mode);
}
ssize_t fullpwrite(int fd, const void *buf, size_t n, off_t pos)
{
    if (fullwrites > 0) {
        --fullwrites;
        errno = fullwriteerr;
        return -1;
    }
    return ::pwrite(fd, buf, std::min<size_t>(n, 5), pos); // in pieces
}

class mcscreatefull : public ::testing::TestWithParam<fullcase>
{
};

TEST_P(mcscreatefull, NoRoomFallsBackToATemporaryFile)
{
    const fullcase &c = GetParam();
    scratchdir d;
    errcx ec;
    std::string path = d.file("velkswap.dat");
    const mcscreateio io{fullopen, fullpwrite};
    fullopenerr = c.failopen ? c.err : 0;
    // Of the signature's writes, only the first file's fails.
    fullwrites = c.failopen ? 0 : 1;
    fullwriteerr = c.err;
    std::unique_ptr<mcsfile> f;
    int code = cacheerr([&] { f = mcscreate(&ec, path.c_str(), c.fallback, &io); });
    fullwrites = 0;
    fullopenerr = 0;
    EXPECT_EQ(code, c.code) << c.what;
    struct stat st;
    EXPECT_NE(::lstat(path.c_str(), &st), 0) << c.what << ": nothing is left at the name";
    if (code == 0) {
        ASSERT_TRUE(f);
        EXPECT_TRUE(f->mcsfname.empty()) << c.what;
        // The temporary file holds the whole signature, written in pieces.
        char head[MCS_HDRSIZE];
        ASSERT_EQ(::pread(::fileno(f->mcsffp), head, MCS_HDRSIZE, 0), static_cast<ssize_t>(MCS_HDRSIZE));
        EXPECT_EQ(std::memcmp(head, MCS_SIGNATURE, MCS_HDRSIZE), 0) << c.what;
    } else {
        EXPECT_FALSE(f) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, mcscreatefull,
    ::testing::Values(fullcase{"a full directory", true, ENOSPC, true, 0},
                      fullcase{"over the quota", true, EDQUOT, true, 0},
                      fullcase{"a full directory, a name the player gave", true, ENOSPC, false, 13},
                      fullcase{"an input/output error", true, EIO, true, 13},
                      fullcase{"no room for the signature", false, ENOSPC, true, 0},
                      fullcase{"no room for the signature, a name the player gave", false, ENOSPC, false, 13},
                      fullcase{"the signature's write fails otherwise", false, EIO, true, 13}));

TEST(mcscreate, TheSignatureIsWrittenInPieces)
{
    scratchdir d;
    errcx ec;
    const mcscreateio io{fullopen, fullpwrite};
    auto f = mcscreate(&ec, d.file("velkswap.dat").c_str(), false, &io);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->mcsfname, d.file("velkswap.dat"));
    EXPECT_EQ(d.read("velkswap.dat"), std::string(MCS_SIGNATURE, MCS_HDRSIZE));
}

TEST(mcscreate, DestroyingTheFileDeletesIt)
{
    scratchdir d;
    errcx ec;
    std::string path = d.file("swap");
    {
        auto f = mcscreate(&ec, path.c_str());
        EXPECT_EQ(::access(path.c_str(), F_OK), 0);
    }
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

} // namespace
