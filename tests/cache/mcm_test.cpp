// The cache's edge cases: budget, sizes and splitting, locking, loading from
// the game file and from the swap file, compaction, resizing, numbering.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cachetest.h"

namespace
{

// ---- budget ----

struct budgetcase {
    // Limit in bytes, handed to the cache as it is. The cases lie on both sides of one and two
    // chunks of 32,768 bytes, and two have the top bit set.
    uint32_t max;
    int fits;     // 30,000-byte objects that fit (each needs a chunk of its own)
    int attempts; // objects tried
};

class mcmbudget : public ::testing::TestWithParam<budgetcase>
{
};

TEST_P(mcmbudget, ChunksFollowTheLimit)
{
    const budgetcase &c = GetParam();
    // The second argument leaves out the swap file. The objects made here are changed ones that
    // could not be read back, so none is discarded for the next and each keeps its chunk.
    cachefix f(c.max, false);
    int made = 0;
    int code = 0;
    // Stops at the first refusal, so made counts the objects stored before it and code keeps the
    // error that ended the run.
    for (int i = 0; i < c.attempts && code == 0; ++i) {
        code = cacheerr([&] { f.make(30000, static_cast<uint8_t>(i)); });
        if (code == 0)
            ++made;
    }
    EXPECT_EQ(made, c.fits);
    EXPECT_EQ(code, made < c.attempts ? 11 : 0);
    mcmstats st = f.stat();
    // One chunk exists before any object is made and has no room for 30,000 bytes more, hence the
    // extra one: with a limit of 32,768 nothing fits, with 65,536 one object does.
    EXPECT_EQ(st.mcmstchunks, static_cast<uint32_t>(c.fits + 1));
    // A limit below one chunk counts as one chunk, so 0, 1000 and 32,767 give the same result as
    // 32,768.
    uint32_t eff = c.max < 32768 ? 32768 : c.max;
    // What remains of the limit after the chunks taken. 98,404 with three chunks leaves 98,404 -
    // 98,304 = 100; 65,535 with one leaves 32,767, a byte short of a second chunk.
    EXPECT_EQ(st.mcmstbudget, eff - 32768u * st.mcmstchunks);
    EXPECT_EQ(f.verify(), "");
}

INSTANTIATE_TEST_SUITE_P(Limits, mcmbudget,
                         ::testing::Values(budgetcase{0, 0, 3}, budgetcase{1000, 0, 3},
                                           budgetcase{32767, 0, 3}, budgetcase{32768, 0, 3},
                                           budgetcase{65535, 0, 3}, budgetcase{65536, 1, 3},
                                           budgetcase{98304 + 100, 2, 4},
                                           // Negative limits (as signed) mean no limit.
                                           budgetcase{0x80000000u, 6, 6},
                                           budgetcase{0xFFFFFFFFu, 6, 6}));

// ---- sizes ----

struct sizecase {
    uint16_t ask;
    uint16_t got; // 0 with code: refused
    int code;
};

class mcmsizes : public ::testing::TestWithParam<sizecase>
{
};

TEST_P(mcmsizes, OddSizesGoUpToEven)
{
    const sizecase &c = GetParam();
    // No limit, so that the largest sizes can get a fresh chunk and a refusal comes from the size
    // itself, not from a lack of memory.
    cachefix f(0xFFFFFFFFu);
    mcmon n = MCMON_NONE;
    int code = cacheerr([&] { mcmnew(f.cx.get(), c.ask, &n, MCMON_NONE); });
    EXPECT_EQ(code, c.code);
    if (c.code == 0) {
        EXPECT_EQ(mcmsize(f.cx.get(), n), c.got);
        // The flags are compared as a whole: a new object comes back locked and counts as changed,
        // since no other copy of it exists yet.
        EXPECT_EQ(mcmflags(f.cx.get(), n), MCF_CHANGED | MCF_LOCKED | MCF_PRESENT);
    } else {
        // A fresh cache hands out number 0 first, so finding it unknown shows that a refused
        // request leaves no object registered.
        EXPECT_FALSE(mcmknown(f.cx.get(), 0));
    }
    EXPECT_EQ(f.verify(), "");
}

INSTANTIATE_TEST_SUITE_P(Sizes, mcmsizes,
                         ::testing::Values(sizecase{0, 0, 0}, sizecase{1, 2, 0}, sizecase{2, 2, 0},
                                           sizecase{3, 4, 0}, sizecase{63, 64, 0},
                                           sizecase{101, 102, 0}, sizecase{26001, 26002, 0},
                                           sizecase{32765, 32766, 0}, sizecase{32766, 32766, 0},
                                           sizecase{32767, 0, 11}, sizecase{40000, 0, 11},
                                           sizecase{65535, 0, 11}));

// A request that would leave r bytes of a free block: 62 or less takes the
// whole block, 64 or more splits off a free block of r - 4 bytes (r less
// the new block's header).
class mcmremainder : public ::testing::TestWithParam<uint16_t>
{
};

TEST_P(mcmremainder, SplitsOnlyFromSixtyFour)
{
    uint16_t r = GetParam();
    cachefix f;
    mcmstats st0 = f.stat();
    ASSERT_EQ(st0.mcmstfreeblk, 1u);
    uint16_t whole = static_cast<uint16_t>(st0.mcmstfree);
    mcmon n;
    mcmnew(f.cx.get(), static_cast<uint16_t>(whole - r), &n, MCMON_NONE);
    mcmstats st = f.stat();
    if (r < 64) {
        EXPECT_EQ(mcmsize(f.cx.get(), n), whole);
        EXPECT_EQ(st.mcmstfreeblk, 0u);
    } else {
        EXPECT_EQ(mcmsize(f.cx.get(), n), whole - r);
        EXPECT_EQ(st.mcmstfreeblk, 1u);
        EXPECT_EQ(st.mcmstfree, r - uint32_t{MCM_HDR});
    }
    EXPECT_EQ(f.verify(), "");
}

INSTANTIATE_TEST_SUITE_P(Remainders, mcmremainder, ::testing::Values(0, 2, 60, 62, 64, 66, 200));

TEST(mcmalloc, BestFitTakesTheSmallestLargeEnoughHole)
{
    cachefix f;
    // Holes of 300, 120 and 200 bytes, separated by objects that stay.
    mcmon a = f.make(300, 1), k1 = f.make(10, 2), b = f.make(120, 3), k2 = f.make(10, 4),
          c = f.make(200, 5), k3 = f.make(10, 6);
    (void)k1, (void)k2, (void)k3;
    // The flush below discards what is unlocked. These locks keep the small objects in place, so
    // the three holes stay apart instead of becoming neighbours.
    mcmlockg hold1(f.cx.get(), k1), hold2(f.cx.get(), k2), hold3(f.cx.get(), k3);
    // Taken before the flush, while the objects still have an address in memory; the holes are
    // recognized by these addresses afterwards.
    uint8_t *pa = mcmeptr(f.gl(), f.ent(a)), *pb = mcmeptr(f.gl(), f.ent(b)),
            *pc = mcmeptr(f.gl(), f.ent(c));
    f.flush();
    ASSERT_FALSE(mcmflags(f.cx.get(), a) & MCF_PRESENT);
    // 150 bytes would also fit the 300-byte hole, which lies first in memory, but the 200-byte one
    // is the tighter fit. Each request leaves 10 or 50 bytes, under the splitting limit of 64, so
    // no new hole appears between the steps.
    struct {
        uint16_t ask;
        uint8_t *where;
    } want[] = {{110, pb}, {150, pc}, {250, pa}};
    for (auto &w : want) {
        mcmon n;
        uint8_t *p = mcmnew(f.cx.get(), w.ask, &n, MCMON_NONE);
        EXPECT_EQ(p, w.where) << "request " << w.ask;
        mcmunlock(f.cx.get(), n);
    }
    EXPECT_EQ(f.verify(), "");
}

// Among holes of one size, the one freed last is taken first (as a walk of
// one list of the free blocks, each put at its head when freed, meets them).
TEST(mcmalloc, AmongHolesOfOneSizeTheLastFreedComesFirst)
{
    cachefix f;
    mcmon a = f.make(120, 1), k1 = f.make(10, 2), b = f.make(120, 3), k2 = f.make(10, 4),
          c = f.make(120, 5), k3 = f.make(10, 6);
    mcmlockg hold1(f.cx.get(), k1), hold2(f.cx.get(), k2), hold3(f.cx.get(), k3);
    uint8_t *pa = mcmeptr(f.gl(), f.ent(a)), *pb = mcmeptr(f.gl(), f.ent(b)),
            *pc = mcmeptr(f.gl(), f.ent(c));
    // Discarded oldest first: a, then b, then c.
    f.flush();
    ASSERT_FALSE(mcmflags(f.cx.get(), c) & MCF_PRESENT);
    for (uint8_t *where : {pc, pb, pa}) {
        mcmon n;
        uint8_t *p = mcmnew(f.cx.get(), 120, &n, MCMON_NONE);
        EXPECT_EQ(p, where);
        mcmunlock(f.cx.get(), n);
    }
    EXPECT_EQ(f.verify(), "");
}

// ---- locking ----

TEST(mcmlock, UnlockingAnUnlockedObjectChangesNothing)
{
    cachefix f;
    mcmon a = f.make(100, 1), b = f.make(100, 2);
    auto snapshot = [&] {
        std::vector<uint32_t> s;
        for (mcmgn e = f.gl()->mcmgcxlruh; e != MCMGN_NONE;
             e = lerd32(mcmgobje(f.gl(), e) + MCMO_NEXT))
            s.push_back(e);
        for (mcmon n : {a, b}) {
            s.push_back(mcmflags(f.cx.get(), n));
            s.push_back(mcmelocks(f.gl(), f.ent(n)));
        }
        return s;
    };
    auto before = snapshot();
    mcmunlock(f.cx.get(), a);
    mcmunlock(f.cx.get(), a);
    mcmunlock(f.cx.get(), 999); // no such object
    mcmunlock(f.cx.get(), MCMON_NONE);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(f.verify(), "");

    // Two locks need two unlocks; the third does nothing.
    mcmlock(f.cx.get(), a);
    mcmlock(f.cx.get(), a);
    mcmunlock(f.cx.get(), a);
    EXPECT_TRUE(mcmflags(f.cx.get(), a) & MCF_LOCKED);
    mcmunlock(f.cx.get(), a);
    mcmunlock(f.cx.get(), a);
    EXPECT_FALSE(mcmflags(f.cx.get(), a) & MCF_LOCKED);
    EXPECT_EQ(mcmelocks(f.gl(), f.ent(a)), 0);
    // a went to the newest end of the LRU list.
    EXPECT_EQ(f.gl()->mcmgcxlrut, f.ent(a));
    EXPECT_EQ(f.verify(), "");
}

// mcmpresent and mcmwrote stand for a lock, a touch and an unlock: the same
// LRU order, flags, lock counts and choice of what to discard, whatever state
// the object was in; an object out of memory is left alone.
TEST(mcmlock, PresentAndWroteActAsLockTouchUnlock)
{
    enum state { OLDEST, NEWEST, LOCKED, LOCKEDTWICE, ABSENT };
    for (state st : {OLDEST, NEWEST, LOCKED, LOCKEDTWICE, ABSENT}) {
        SCOPED_TRACE(st);
        cachefix ref, got;
        std::vector<mcmon> objs[2];
        int i = 0;
        for (cachefix *f : {&ref, &got}) {
            std::vector<mcmon> &o = objs[i++];
            o.push_back(f->make(100, 1));
            o.push_back(f->make(300, 2));
            o.push_back(f->make(100, 3));
            f->reg(40, 64, 0);
            o.push_back(40);
            mcmon n = st == ABSENT ? o[3] : st == NEWEST ? o[2] : o[0];
            if (st == LOCKED || st == LOCKEDTWICE)
                mcmlock(f->cx.get(), n);
            if (st == LOCKEDTWICE)
                mcmlock(f->cx.get(), n);
        }
        auto snapshot = [](cachefix &f, const std::vector<mcmon> &o) {
            std::vector<uint32_t> s;
            for (mcmgn e = f.gl()->mcmgcxlruh; e != MCMGN_NONE; e = lerd32(mcmgobje(f.gl(), e) + MCMO_NEXT))
                s.push_back(e);
            for (mcmon n : o) {
                s.push_back(mcmflags(f.cx.get(), n));
                s.push_back(mcmelocks(f.gl(), f.ent(n)));
            }
            s.push_back(mcmfreeupfirst(f.gl(), 200));
            return s;
        };
        mcmon n = st == ABSENT ? objs[1][3] : st == NEWEST ? objs[1][2] : objs[1][0];
        auto before = snapshot(got, objs[1]);
        uint8_t *p = mcmpresent(got.cx.get(), n);
        if (st == ABSENT) {
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(snapshot(got, objs[1]), before);
            EXPECT_EQ(got.verify(), "");
            continue;
        }
        ASSERT_NE(p, nullptr);
        p[0] = 0x5A;
        mcmwrote(got.cx.get(), n);
        {
            mcmlockg g(ref.cx.get(), n);
            g.ptr()[0] = 0x5A;
            g.touch();
        }
        EXPECT_EQ(snapshot(got, objs[1]), snapshot(ref, objs[0]));
        mcmlockg g(got.cx.get(), n);
        EXPECT_EQ(g.ptr(), p);
        EXPECT_EQ(got.verify(), "");
    }
}

TEST(mcmlock, GuardReleasesOnEveryPath)
{
    cachefix f;
    mcmon a = f.make(50, 1);
    {
        mcmlockg g1(f.cx.get(), a);
        // Moving hands over the one lock and empties the source. If both guards kept it, the count
        // would be released twice when the block ends.
        mcmlockg g2 = std::move(g1);
        EXPECT_FALSE(g1);
        EXPECT_EQ(mcmelocks(f.gl(), f.ent(a)), 1);
        mcmlockg g3;
        g3 = std::move(g2);
        EXPECT_EQ(mcmelocks(f.gl(), f.ent(a)), 1);
    }
    EXPECT_EQ(mcmelocks(f.gl(), f.ent(a)), 0);
    int code = cacheerr([&] {
        mcmlockg g(f.cx.get(), a);
        // errsig leaves the lambda without reaching its end; the guard's destructor has to release
        // the lock on the way out.
        errsig(&f.ec, ERR_GAMLOAD);
    });
    EXPECT_EQ(code, ERR_GAMLOAD);
    EXPECT_EQ(mcmelocks(f.gl(), f.ent(a)), 0);
    // Adopting the lock of a new object.
    mcmon n;
    uint8_t *p = mcmnew(f.cx.get(), 40, &n, MCMON_NONE);
    {
        // mcmnew returns the object already locked. adopt takes over that lock without adding one,
        // so the count is 1 inside the block and 0 after it.
        mcmlockg g = mcmlockg::adopt(f.cx.get(), n, p);
        // Growing from 40 to 4000 bytes may move the block, so the guard has to take the new
        // address along with returning it.
        p = g.resize(4000);
        EXPECT_EQ(g.ptr(), p);
        EXPECT_EQ(mcmelocks(f.gl(), f.ent(n)), 1);
    }
    EXPECT_EQ(mcmelocks(f.gl(), f.ent(n)), 0);
    EXPECT_EQ(f.verify(), "");
}

TEST(mcmlock, UnknownNumbersAreRefused)
{
    cachefix f;
    f.reg(3, 10, 0);
    // With 3 registered, 0 and 4 are empty slots in a page that exists, 300 falls in a page not
    // yet allocated, and 40000 is above the highest number that can be registered.
    for (mcmon n : {mcmon(0), mcmon(4), mcmon(300), mcmon(40000), MCMON_NONE}) {
        EXPECT_EQ(cacheerr([&] { mcmlock(f.cx.get(), n); }), 1010) << n;
        EXPECT_EQ(cacheerr([&] { mcmsize(f.cx.get(), n); }), 1010) << n;
        EXPECT_EQ(cacheerr([&] { mcmresize(f.cx.get(), n, 10); }), 1010) << n;
        // Asking for flags and touching do not raise an error: an unknown number has no flags, and
        // the touch is ignored.
        EXPECT_EQ(mcmflags(f.cx.get(), n), 0);
        mcmtouch(f.cx.get(), n);
    }
    EXPECT_EQ(f.verify(), "");
}

// ---- loading ----

struct reloadcase {
    bool touched;
    uint32_t loads;   // load callback calls after the second lock
    uint32_t swapins; // reads from the swap file after the second lock
};

class mcmreload : public ::testing::TestWithParam<reloadcase>
{
};

// Follows one object through load, discard and second load. Untouched, it is dropped without being
// written and the game file is read again (2 loads, 0 swap reads); touched, it goes out to the
// swap file and comes back from there (1 load, 1 swap read).
TEST_P(mcmreload, UnchangedFromTheGameChangedFromTheSwapFile)
{
    const reloadcase &c = GetParam();
    cachefix f;
    f.reg(7, 301, 1000);
    EXPECT_EQ(mcmflags(f.cx.get(), 7), 0);
    EXPECT_EQ(f.game.calls, 0u); // registering reads nothing
    // Kept outside the first block because the second load is checked against this size.
    uint16_t blk;
    {
        mcmlockg lk(f.cx.get(), 7);
        EXPECT_EQ(f.game.calls, 1u);
        EXPECT_EQ(f.game.lastpos, 1000u);
        EXPECT_EQ(f.game.lastsize, 301);
        blk = mcmsize(f.cx.get(), 7);
        EXPECT_EQ(blk, 302);
        EXPECT_EQ(std::memcmp(lk.ptr(), &f.game.bytes[1000], 301), 0);
        EXPECT_EQ(lk.ptr()[301], 0); // the rounding byte is cleared
        if (c.touched) {
            for (int i = 0; i < blk; ++i)
                lk.ptr()[i] = static_cast<uint8_t>(i ^ 0x5A);
            // Without the touch the cache would take the object for unchanged, drop it at the
            // flush and read the old bytes from the game file.
            lk.touch();
        }
    }
    f.flush();
    EXPECT_FALSE(mcmflags(f.cx.get(), 7) & MCF_PRESENT);
    EXPECT_EQ(f.verify(), "");
    {
        mcmlockg lk(f.cx.get(), 7);
        mcmstats st = f.stat();
        EXPECT_EQ(st.mcmstloads, c.loads);
        EXPECT_EQ(st.mcmstswapins, c.swapins);
        EXPECT_EQ(f.game.calls, c.loads);
        // Just loaded, the object agrees with the copy it came from, so it can be discarded again
        // without a write.
        EXPECT_FALSE(mcmflags(f.cx.get(), 7) & MCF_DIRTY);
        // Stops at 301: the second load from the game file asks for 302 bytes, so the last byte is
        // no longer the cleared one.
        for (int i = 0; i < 301; ++i) {
            uint8_t want = c.touched ? static_cast<uint8_t>(i ^ 0x5A) : f.game.bytes[1000 + i];
            ASSERT_EQ(lk.ptr()[i], want) << i;
        }
        if (!c.touched) {
            EXPECT_EQ(f.game.lastsize, blk); // a later load asks for the block's size
        }
    }
    EXPECT_EQ(f.verify(), "");
}

INSTANTIATE_TEST_SUITE_P(Sources, mcmreload,
                         ::testing::Values(reloadcase{false, 2, 0}, reloadcase{true, 1, 1}));

// An object loaded from the game file into a block with slack (100 bytes in
// a block of 128) that grows within its block has another size than the
// game file gives: it is changed, and is never read back from the file.
TEST(mcmresizeslack, GrowingIntoTheSlackMarksTheObjectChanged)
{
    cachefix f;
    f.reg(7, 100, 1000);
    {
        mcmlockg lk(f.cx.get(), 7);
        ASSERT_EQ(mcmesize(f.gl(), f.ent(7)), 128);
        EXPECT_FALSE(mcmflags(f.cx.get(), 7) & MCF_CHANGED);
        mcmresize(f.cx.get(), 7, 110);
        EXPECT_EQ(mcmsize(f.cx.get(), 7), 128); // the slack became data
    }
    EXPECT_TRUE(mcmflags(f.cx.get(), 7) & MCF_CHANGED);
    EXPECT_EQ(f.verify(), "");
}

// A load asks for the object's size rounded up to the split minimum (100
// bytes: a block of 128) and takes a free block with a remainder too small
// to split whole, but the object keeps its size, and so does its swap
// image: were it to grow to the block's size, every load could add to it,
// and each larger image would need a new swap segment.
struct holecase {
    bool touched;  // from the swap file, else from the game file
    uint16_t rest; // bytes of the hole beyond the 128 asked for
};

class mcmloadhole : public ::testing::TestWithParam<holecase>
{
};

TEST_P(mcmloadhole, ALoadKeepsTheObjectsSize)
{
    const holecase &c = GetParam();
    cachefix f;
    f.reg(7, 100, 1000);
    {
        mcmlockg lk(f.cx.get(), 7);
        ASSERT_EQ(mcmsize(f.cx.get(), 7), 100);
        if (c.touched) {
            for (int i = 0; i < 100; ++i)
                lk.ptr()[i] = static_cast<uint8_t>(i ^ 0x5A);
            lk.touch();
        }
    }
    // The hole, kept apart from the rest of the free space by a locked object.
    mcmon hole = f.make(static_cast<uint16_t>(128 + c.rest), 1), k = f.make(10, 2);
    mcmlockg hold(f.cx.get(), k);
    f.flush();
    ASSERT_FALSE(mcmflags(f.cx.get(), 7) & MCF_PRESENT);
    ASSERT_FALSE(mcmflags(f.cx.get(), hole) & MCF_PRESENT);
    // The object's own old block is taken first, so that the hole is the best fit.
    mcmon own;
    mcmnew(f.cx.get(), 128, &own, MCMON_NONE);
    for (int round = 0; round < 2; ++round) {
        {
            mcmlockg lk(f.cx.get(), 7);
            EXPECT_EQ(mcmsize(f.cx.get(), 7), 100) << round;
            if (round == 0) {
                EXPECT_EQ(mcmesize(f.gl(), f.ent(7)), c.rest < MCM_SPLITMIN ? 128 + c.rest : 128);
            }
            for (int i = 0; i < 100; ++i)
                ASSERT_EQ(lk.ptr()[i], c.touched ? static_cast<uint8_t>(i ^ 0x5A) : f.game.bytes[1000 + i]) << i;
            EXPECT_EQ(f.verify(), "");
            if (c.touched)
                lk.touch(); // written again, from the larger block
        }
        f.flush();
        EXPECT_EQ(f.verify(), "");
        if (c.touched) {
            mcsdesc d = mcsgetdesc(&f.gl()->mcmgcxswap, mcmeloc(f.gl(), f.ent(7)) & 0xFFFF);
            EXPECT_EQ(d.mcsdused, 100) << round;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Holes, mcmloadhole,
                         ::testing::Values(holecase{false, 0}, holecase{false, 62}, holecase{true, 2},
                                           holecase{true, 30}, holecase{true, 62}, holecase{true, 64}));

TEST(mcmload, AFailedLoadLeavesTheObjectAbsent)
{
    cachefix f;
    f.reg(2, 100, 50);
    mcmstats st0 = f.stat();
    f.game.failcode = ERR_GAMLOAD;
    EXPECT_EQ(cacheerr([&] { mcmlock(f.cx.get(), 2); }), ERR_GAMLOAD);
    EXPECT_FALSE(mcmflags(f.cx.get(), 2) & MCF_PRESENT);
    EXPECT_EQ(mcmsize(f.cx.get(), 2), 100);
    EXPECT_EQ(f.verify(), "");
    EXPECT_EQ(f.stat().mcmstfree + 0u,
              st0.mcmstfree - MCM_HDR); // the block is free again (with a header)
    mcmlockg lk(f.cx.get(), 2);
    EXPECT_EQ(std::memcmp(lk.ptr(), &f.game.bytes[50], 100), 0);
}

TEST(mcmload, NoLoadCallbackIsError15)
{
    cachefix f;
    auto c2 = mcmclient(f.gl(), 4, nullptr, nullptr, nullptr, nullptr);
    // mcmreg takes the size first and then the number: object 1 with 20 bytes. Registering works
    // without a callback, as the bytes are first needed at the lock.
    mcmreg(c2.get(), 20, 1, 0);
    EXPECT_EQ(cacheerr([&] { mcmlock(c2.get(), 1); }), 15);
    EXPECT_EQ(mcmverify(f.gl()), "");
}

TEST(mcmload, WithoutASwapFileChangedObjectsStay)
{
    cachefix f(32768, false);
    f.reg(1, 4000, 0);
    {
        mcmlockg lk(f.cx.get(), 1);
    }
    std::vector<mcmon> made;
    int code = 0;
    // Twenty objects of 3000 bytes are far more than the one chunk of 32,768, so the loop ends by
    // error 11 and not by its bound.
    for (int i = 0; code == 0 && i < 20; ++i) {
        mcmon n = MCMON_NONE;
        code = cacheerr([&] { n = f.make(3000, static_cast<uint8_t>(i)); });
        if (code == 0)
            made.push_back(n);
    }
    // The unchanged object went, the changed ones filled the memory, then 11.
    EXPECT_EQ(code, 11);
    EXPECT_FALSE(mcmflags(f.cx.get(), 1) & MCF_PRESENT);
    EXPECT_GE(made.size(), 8u);
    // A flush finds nothing it may discard here: without a swap file the changed objects would
    // lose their contents.
    f.flush();
    for (size_t i = 0; i < made.size(); ++i) {
        EXPECT_TRUE(mcmflags(f.cx.get(), made[i]) & MCF_PRESENT);
        EXPECT_TRUE(f.holds(made[i], static_cast<uint8_t>(i)));
    }
    // The single discard is object 1, which could be read from the game file again.
    EXPECT_EQ(f.stat().mcmstdiscards, 1u);
    EXPECT_EQ(f.verify(), "");
}

struct revctx {
    std::vector<mcmon> calls;
    // The callback receives just the context and the object number, so the client it needs for
    // locking travels in here and must be set before the first revert.
    mcmcx *cx = nullptr;
};

// Takes a lock of its own and marks the object changed. It may run inside the load that another
// lock started, so the lock count has to allow nesting.
void revertfn(void *ctx, mcmon n)
{
    auto *r = static_cast<revctx *>(ctx);
    r->calls.push_back(n);
    mcmlockg lk(r->cx, n);
    lk.ptr()[0] = 0xEE;
    lk.touch();
}

TEST(mcmload, RevertRunsAtOnceOrOnTheNextLoad)
{
    cachefix f;
    revctx r;
    r.cx = f.cx.get();
    mcmsetrevert(f.cx.get(), revertfn, &r);
    f.reg(4, 10, 0);
    f.reg(5, 10, 100);
    {
        mcmlockg lk(f.cx.get(), 5);
    }
    f.flush();
    {
        mcmlockg lk(f.cx.get(), 4);
    } // present, 5 absent
    // Object 4 is in memory and the callback runs within this call. Object 5 is absent, so it gets
    // MCF_REVERT and the callback waits for the load.
    mcmrevert(f.cx.get(), 4);
    mcmrevert(f.cx.get(), 5);
    EXPECT_EQ(r.calls, std::vector<mcmon>{4});
    EXPECT_TRUE(mcmflags(f.cx.get(), 5) & MCF_REVERT);
    {
        // The lock first loads the game's bytes and then runs the callback, so the caller sees
        // 0xEE. The flag is cleared at that point, or the next load would revert the object again.
        mcmlockg lk(f.cx.get(), 5);
        EXPECT_EQ(r.calls, (std::vector<mcmon>{4, 5}));
        EXPECT_EQ(lk.ptr()[0], 0xEE);
        EXPECT_EQ(mcmflags(f.cx.get(), 5) & (MCF_REVERT | MCF_CHANGED), MCF_CHANGED);
    }
    EXPECT_EQ(f.verify(), "");
}

// ---- compaction ----

TEST(mcmcompact, LockedBlocksStayUnlockedOnesMove)
{
    cachefix f;
    mcmon a = f.make(2000, 1), b = f.make(2000, 2), c = f.make(2000, 3), d = f.make(2000, 4),
          e = f.make(2000, 5);
    // LRU order b, d, a, c, e; c stays locked.
    for (mcmon n : {b, d, a, c, e}) {
        mcmlock(f.cx.get(), n);
        mcmunlock(f.cx.get(), n);
    }
    mcmlockg hold(f.cx.get(), c);
    ASSERT_TRUE(mcmfreeup(f.gl(), 2000)); // b
    ASSERT_TRUE(mcmfreeup(f.gl(), 2000)); // d
    ASSERT_FALSE(mcmflags(f.cx.get(), b) & MCF_PRESENT);
    ASSERT_FALSE(mcmflags(f.cx.get(), d) & MCF_PRESENT);
    uint8_t *pa = mcmeptr(f.gl(), f.ent(a)), *pc = mcmeptr(f.gl(), f.ent(c)),
            *pe = mcmeptr(f.gl(), f.ent(e));
    uint32_t blocks = f.stat().mcmstfreeblk;
    // In memory the order is a, hole, locked c, hole, e. Nothing free lies before a, and c cannot
    // move, so b's hole stays; e slides down and d's hole joins the free space behind it, which
    // makes one block less.
    mcmcompact(f.gl());
    EXPECT_EQ(mcmeptr(f.gl(), f.ent(a)), pa);
    EXPECT_EQ(mcmeptr(f.gl(), f.ent(c)), pc);
    EXPECT_EQ(hold.ptr(), pc);
    EXPECT_LT(mcmeptr(f.gl(), f.ent(e)), pe); // slid down into d's place
    EXPECT_EQ(f.stat().mcmstfreeblk, blocks - 1);
    EXPECT_EQ(f.verify(), "");
    hold.release();
    EXPECT_TRUE(f.holds(a, 1));
    EXPECT_TRUE(f.holds(c, 3));
    EXPECT_TRUE(f.holds(e, 5));
    // b and d were discarded above, so these two checks read them back from the swap file.
    EXPECT_TRUE(f.holds(b, 2));
    EXPECT_TRUE(f.holds(d, 4));
    EXPECT_EQ(f.verify(), "");
}

TEST(mcmcompact, AHeaderThatDisagreesWithItsEntryIsAnAssertion)
{
    cachefix f;
    mcmon a = f.make(2000, 1), b = f.make(2000, 2);
    f.make(2000, 3);
    ASSERT_TRUE(mcmfreeup(f.gl(), 2000)); // a, the oldest: the first free block
    ASSERT_FALSE(mcmflags(f.cx.get(), a) & MCF_PRESENT);
    // b's entry no longer points just past b's header word.
    uint8_t *be = mcmgobje(f.gl(), f.ent(b));
    // Compaction checks a block's header against its entry before moving it. With a's block free
    // just below, b is the block to be moved, and the address that is off by 2 trips the check.
    lewr32(be + MCMO_ADDR, lerd32(be + MCMO_ADDR) + 2);
    EXPECT_DEATH(mcmcompact(f.gl()), "Assertion failed: mcmhdrok\\(g, id, q, h\\), file mcm, line [0-9]+");
}

TEST(mcmcompact, AllocationCompactsBeforeDiscarding)
{
    cachefix f;
    std::vector<mcmon> objs;
    while (f.stat().mcmstfree >= 2000)
        objs.push_back(f.make(1000, static_cast<uint8_t>(objs.size())));
    // Asking for exactly what is left takes the last free block whole, so the discards below are
    // the sole source of free memory.
    mcmon last = f.make(static_cast<uint16_t>(f.stat().mcmstfree), 99); // the rest
    ASSERT_EQ(f.stat().mcmstfreeblk, 0u);
    uint8_t *first = mcmeptr(f.gl(), f.ent(objs[0]));
    // No object has 2000 bytes: the filled ones have 1000 and the last fewer than 2000. So
    // discarding goes on from the oldest until enough is free, which takes two.
    ASSERT_TRUE(mcmfreeup(f.gl(), 2000)); // the two oldest, side by side
    ASSERT_EQ(f.stat().mcmstdiscards, 2u);
    mcmon n;
    // 1500 bytes fit neither hole of 1000. Merged they give 1000 + 2 + 1000 = 2002, the 2 being
    // the second header, and that is found before a further object is given up.
    uint8_t *p = mcmnew(f.cx.get(), 1500, &n, MCMON_NONE);
    EXPECT_EQ(p, first);                   // the two holes, merged
    EXPECT_EQ(f.stat().mcmstdiscards, 2u); // nothing else had to go
    mcmunlock(f.cx.get(), n);
    EXPECT_EQ(f.verify(), "");
    for (size_t i = 0; i < objs.size(); ++i)
        EXPECT_TRUE(f.holds(objs[i], static_cast<uint8_t>(i)));
    EXPECT_TRUE(f.holds(last, 99));
}

// ---- resizing ----

enum class after { object, smallfree, bigfree };

struct resizecase {
    // What follows the object in memory: another object, a free block of 200 bytes, or the free
    // rest of the chunk.
    after next;
    int locks;
    uint16_t from, to;
    int code;
    bool inplace;
};

class mcmresizes : public ::testing::TestWithParam<resizecase>
{
};

// An object with one lock may move, since its holder gets the new address back. With two locks
// another holder has the old address, so the resize must work in place or is error 5.
TEST_P(mcmresizes, InPlaceOrMovedOrError5)
{
    const resizecase &c = GetParam();
    cachefix f(0xFFFFFFFFu); // room for a second chunk
    mcmon x = f.make(c.from, 9);
    if (c.next != after::bigfree) {
        mcmon y = f.make(200, 1);
        // z keeps y's block apart from the free rest of the chunk; without it the small hole would
        // grow into a big one once y is discarded.
        mcmon z = f.make(50, 2);
        mcmlockg keepz(f.cx.get(), z);
        mcmlockg keepx(f.cx.get(), x);
        if (c.next == after::smallfree) {
            ASSERT_TRUE(mcmfreeup(f.gl(), 200)); // only y is unlocked
        }
        keepx.release();
        keepz.release();
        (void)y;
    }
    for (int i = 0; i < c.locks; ++i)
        mcmlock(f.cx.get(), x);
    uint8_t *old = mcmeptr(f.gl(), f.ent(x));
    uint16_t oldsize = mcmsize(f.cx.get(), x);
    uint8_t *p = nullptr;
    int code = cacheerr([&] { p = mcmresize(f.cx.get(), x, c.to); });
    EXPECT_EQ(code, c.code);
    if (code == 0) {
        EXPECT_EQ(p == old, c.inplace);
        EXPECT_GE(mcmsize(f.cx.get(), x), c.to);
        // A remainder under 64 bytes stays with the object: from 1000 to 960 the block keeps 1000,
        // which is below 960 + 64.
        EXPECT_LT(mcmsize(f.cx.get(), x), c.to + 64);
        for (uint16_t i = 0; i < (c.to < oldsize ? c.to : oldsize); ++i)
            ASSERT_EQ(p[i], static_cast<uint8_t>(9 + i));
    } else {
        // A refused resize leaves size and address as they were, so pointers already held stay
        // good.
        EXPECT_EQ(mcmsize(f.cx.get(), x), oldsize);
        EXPECT_EQ(mcmeptr(f.gl(), f.ent(x)), old);
    }
    EXPECT_EQ(mcmelocks(f.gl(), f.ent(x)), c.locks);
    EXPECT_EQ(f.verify(), "");
    for (int i = 0; i < c.locks; ++i)
        mcmunlock(f.cx.get(), x);
    EXPECT_EQ(f.verify(), "");
}

// With y gone, x can grow to 100 + 2 + 200 = 302 bytes in place: enough for 300, not for 400. The
// request for 32,767 is refused for its size, although one lock would let the object move.
INSTANTIATE_TEST_SUITE_P(
    Cases, mcmresizes,
    ::testing::Values(resizecase{after::object, 2, 100, 300, 5, false},
                      resizecase{after::object, 1, 100, 300, 0, false},
                      resizecase{after::smallfree, 2, 100, 300, 0, true},
                      resizecase{after::smallfree, 2, 100, 400, 5, false}, // the hole is too small
                      resizecase{after::bigfree, 2, 100, 3000, 0, true},
                      resizecase{after::object, 2, 1000, 500, 0, true}, // shrink splits
                      resizecase{after::object, 2, 1000, 960, 0, true}, // shrink keeps the block
                      resizecase{after::object, 1, 100, 32767, 11, false},
                      resizecase{after::bigfree, 1, 100, 30000, 0, false})); // needs a new chunk

TEST(mcmresize, ShrinkingSplitsOffTheTail)
{
    cachefix f;
    mcmon x = f.make(1000, 3);
    uint32_t blocks = f.stat().mcmstfreeblk;
    mcmlockg lk(f.cx.get(), x);
    lk.resize(500);
    EXPECT_EQ(mcmsize(f.cx.get(), x), 500);
    EXPECT_EQ(f.stat().mcmstfreeblk, blocks + 1);
    lk.resize(460); // 40 bytes would be left: kept
    EXPECT_EQ(mcmsize(f.cx.get(), x), 500);
    EXPECT_EQ(f.verify(), "");
}

TEST(mcmresize, AnUnlockedObjectComesBackLockedAndChanged)
{
    cachefix f;
    f.reg(3, 100, 0);
    // The object is absent and unlocked: the call loads it, resizes it and returns it with one
    // lock that the caller must release.
    uint8_t *p = mcmresize(f.cx.get(), 3, 150); // loads it first
    EXPECT_EQ(std::memcmp(p, &f.game.bytes[0], 100), 0);
    EXPECT_EQ(mcmelocks(f.gl(), f.ent(3)), 1);
    EXPECT_EQ(mcmflags(f.cx.get(), 3) & (MCF_CHANGED | MCF_DIRTY), MCF_CHANGED | MCF_DIRTY);
    mcmunlock(f.cx.get(), 3);
    EXPECT_EQ(f.verify(), "");
}

// ---- numbering ----

TEST(mcmnumbers, FirstFreeNumberAndErrors9And10)
{
    // The last two arguments bound the entry pages and the mapping pages. 128 mapping pages of 256
    // slots cover the numbers 0 to 32,767, which the test fills completely.
    cachefix f(32768, true, 0xFFFFFFFFu, 256, 128);
    for (mcmon n = 0; n < 6; ++n)
        f.reg(n, 2, 0);
    // Leaves 6 as the gap that the next automatic number has to find.
    f.reg(7, 2, 0);
    mcmon got;
    mcmnew(f.cx.get(), 2, &got, MCMON_NONE);
    EXPECT_EQ(got, 6);
    mcmunlock(f.cx.get(), got);
    EXPECT_EQ(cacheerr([&] { mcmreg(f.cx.get(), 2, 7, 0); }), 9);
    EXPECT_EQ(cacheerr([&] { mcmnew(f.cx.get(), 2, &got, 7); }), 9);
    EXPECT_EQ(cacheerr([&] { mcmreg(f.cx.get(), 2, 32768, 0); }), 10);
    EXPECT_EQ(cacheerr([&] { mcmreg(f.cx.get(), 2, MCMON_NONE, 0); }), 10);
    EXPECT_EQ(cacheerr([&] { mcmnew(f.cx.get(), 2, &got, 40000); }), 10);
    // Fill page 0: the next number is slot 0 of the first page not allocated.
    for (mcmon n = 8; n < 256; ++n)
        mcmreg(f.cx.get(), 2, n, 0);
    f.reg(600, 2, 0); // allocates page 2
    mcmnew(f.cx.get(), 2, &got, MCMON_NONE);
    EXPECT_EQ(got, 512); // page 2 has free slots and exists; page 1 does not
    mcmunlock(f.cx.get(), got);
    // Every mapping page allocated and full.
    for (uint32_t n = 256; n < 32768; ++n)
        if (!mcmknown(f.cx.get(), static_cast<mcmon>(n)))
            mcmreg(f.cx.get(), 2, static_cast<mcmon>(n), 0);
    EXPECT_EQ(cacheerr([&] { mcmnew(f.cx.get(), 2, &got, MCMON_NONE); }), 10);
    EXPECT_EQ(f.verify(), "");
}

TEST(mcmnumbers, NoEntryLeftIsError14)
{
    cachefix f(32768, true, 0xFFFFFFFFu, 1, 4);
    int code = 0;
    uint32_t n = 0;
    for (; n < 1000 && code == 0; ++n)
        code = cacheerr([&] { mcmreg(f.cx.get(), 2, static_cast<mcmon>(n), 0); });
    EXPECT_EQ(code, 14);
    // The loop counts once more after the refusal, so n - 1 is the refused number. 0 to 253 took
    // the 254 entries, and 254 found none.
    EXPECT_EQ(n - 1, 254u); // entries 2 to 255
    EXPECT_FALSE(mcmknown(f.cx.get(), static_cast<mcmon>(n - 1)));
    EXPECT_EQ(f.verify(), "");
}

// Every client number but MCMON_NONE names an object, in a cache of the
// smallest size: the entries of those above 32,767 and of the free blocks
// and the temporary entries of loading are numbered beyond 16 bits. Objects
// changed on either side of 32,768 come back from the swap file.
TEST(mcmnumbers, EveryClientNumberHasAnObject)
{
    cachefix f(32768, true, 0xFFFFFFFFu, 512, 256);
    for (uint32_t n = 0; n < MCMON_NONE; ++n)
        f.reg(static_cast<mcmon>(n), 8, n % 60000);
    mcmon got;
    EXPECT_EQ(cacheerr([&] { mcmnew(f.cx.get(), 2, &got, MCMON_NONE); }), 10);
    EXPECT_GT(f.ent(0xFFFE), 0xFFFFu);
    const std::vector<mcmon> changed = {1, 32767, 32768, 40000, 65533, 0xFFFE};
    for (mcmon n : changed) {
        mcmlockg lk(f.cx.get(), n);
        lewr16(lk.ptr(), n);
        lk.touch();
    }
    // Read many objects, which makes the cache discard, then the rest.
    for (uint32_t n = 0; n < MCMON_NONE; n += 7)
        mcmlockg(f.cx.get(), static_cast<mcmon>(n)).release();
    f.flush();
    uint32_t swapins = f.stat().mcmstswapins;
    for (mcmon n : changed) {
        EXPECT_FALSE(mcmflags(f.cx.get(), n) & MCF_PRESENT) << n;
        mcmlockg lk(f.cx.get(), n);
        EXPECT_EQ(lerd16(lk.ptr()), n);
    }
    EXPECT_EQ(f.stat().mcmstswapins - swapins, changed.size());
    mcmlockg lk(f.cx.get(), 50000);
    EXPECT_EQ(std::memcmp(lk.ptr(), &f.game.bytes[50000 % 60000], 8), 0);
    lk.release();
    EXPECT_EQ(f.verify(), "");
}

// The objects of every client together are at most MCM_MAXOBJS.
TEST(mcmnumbers, MoreObjectsThanOneClientNumbersIsError14)
{
    cachefix f(32768, true, 0xFFFFFFFFu, MCM_MAXPAGES, 256);
    for (uint32_t n = 0; n < MCM_MAXOBJS; ++n)
        f.reg(static_cast<mcmon>(n), 2, 0);
    mcmcxptr other = mcmclient(f.gl(), 4, cachegame::load, &f.game, nullptr, nullptr);
    EXPECT_EQ(cacheerr([&] { mcmreg(other.get(), 2, 0, 0); }), 14);
    mcmon got;
    EXPECT_EQ(cacheerr([&] { mcmnew(other.get(), 2, &got, MCMON_NONE); }), 14);
    EXPECT_FALSE(mcmknown(other.get(), 0));
    EXPECT_EQ(f.verify(), "");
}

TEST(mcmnumbers, EntryPagesAreAddedOnDemand)
{
    cachefix f(32768, true, 0xFFFFFFFFu, 3, 8);
    for (mcmon n = 0; n < 600; ++n)
        f.reg(n, 2, 0);
    // 600 objects and the 2 entries not handed out make 602, more than two pages of 256 hold and
    // within three.
    EXPECT_EQ(f.stat().mcmstpages, 3);
    EXPECT_EQ(cacheerr([&] { f.reg(700, 2, 0); }), 0);
    EXPECT_EQ(f.verify(), "");
}

} // namespace

// Discarding finds the oldest large enough object through stamps that wrap
// around a ring of 65,536 slots: an object left at the old end while another
// is unlocked again and again far more often than that is still the one
// found, and nothing else is taken for it.
TEST(mcmfreeup, TheOldestLargeObjectIsFoundAfterTheStampsWrap)
{
    cachefix f;
    mcmon big = f.make(600, 1);
    mcmon small = f.make(100, 2);
    mcmon other = f.make(100, 3);
    for (int i = 0; i < 3 * 65536 + 17; ++i) {
        mcmlock(f.cx.get(), i % 2 ? small : other);
        mcmunlock(f.cx.get(), i % 2 ? small : other);
        // The index is brought up to date now and then.
        if (i % 40000 == 0) {
            EXPECT_EQ(mcmfreeupfirst(f.gl(), 600), f.ent(big));
        }
    }
    EXPECT_EQ(mcmfreeupfirst(f.gl(), 600), f.ent(big));
    EXPECT_EQ(mcmfreeupfirst(f.gl(), 602), MCMGN_NONE);
    EXPECT_EQ(mcmfreeupfirst(f.gl(), 100), f.ent(big));
    EXPECT_EQ(f.verify(), "");
    // Locked, it is passed over for the next oldest large enough one (the
    // last round unlocked the other one last).
    mcmlock(f.cx.get(), big);
    EXPECT_EQ(mcmfreeupfirst(f.gl(), 100), f.ent(small));
    EXPECT_EQ(mcmfreeupfirst(f.gl(), 600), MCMGN_NONE);
    mcmunlock(f.cx.get(), big);
    EXPECT_TRUE(mcmfreeup(f.gl(), 600));
    EXPECT_FALSE(mcmflags(f.cx.get(), big) & MCF_PRESENT);
    EXPECT_TRUE(mcmflags(f.cx.get(), small) & MCF_PRESENT);
    EXPECT_TRUE(mcmflags(f.cx.get(), other) & MCF_PRESENT);
    EXPECT_EQ(f.verify(), "");
    EXPECT_TRUE(f.holds(big, 1));
}
