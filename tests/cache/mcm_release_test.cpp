// The release callback: a client that holds locks it can give up is asked
// for them when an allocation finds no free block, and when a resize must
// move an object locked more than once.
#include <gtest/gtest.h>

#include <vector>

#include "cachetest.h"

namespace
{

// Locks the "client" holds and hands back when asked.
struct relctx {
    mcmcx *cx = nullptr;
    std::vector<mcmon> held; // one entry per lock
    bool gives = true;       // false: asked, but keeps everything
    int calls = 0;

    static void release(void *ctx)
    {
        auto *r = static_cast<relctx *>(ctx);
        ++r->calls;
        if (!r->gives)
            return;
        for (mcmon n : r->held)
            mcmunlock(r->cx, n);
        r->held.clear();
    }
};

// Fill the smallest cache with objects of size bytes that r holds locked,
// until less than one more fits.
std::vector<mcmon> fillheld(cachefix &f, relctx &r, uint16_t size)
{
    std::vector<mcmon> objs;
    while (f.stat().mcmstfree >= size + uint32_t{MCM_HDR}) {
        mcmon n = f.make(size, static_cast<uint8_t>(objs.size() * 11));
        mcmlock(f.cx.get(), n);
        r.held.push_back(n);
        objs.push_back(n);
    }
    return objs;
}

enum class ask { none, keeps, gives };

struct alloccase {
    const char *name;
    ask hook;
    bool load; // the block is for loading a registered object, not mcmnew
    int code;
    int calls;
};

// Installs r as the cache's release hook as the case asks.
void sethook(cachefix &f, relctx &r, ask hook)
{
    r.cx = f.cx.get();
    r.gives = hook == ask::gives;
    if (hook != ask::none)
        mcmsetrelease(f.cx.get(), relctx::release, &r);
}

class mcmreleasealloc : public ::testing::TestWithParam<alloccase>
{
};

TEST_P(mcmreleasealloc, AskedOnceBeforeCompactingOrDiscarding)
{
    const alloccase &c = GetParam();
    cachefix f;
    relctx r;
    sethook(f, r, c.hook);
    f.reg(5000, 6000, 0);
    std::vector<mcmon> objs = fillheld(f, r, 3000);
    ASSERT_GE(objs.size(), 4u);
    int code = cacheerr([&] {
        if (c.load) {
            mcmlockg lk(f.cx.get(), 5000);
        } else {
            mcmon n;
            mcmnew(f.cx.get(), 6000, &n, MCMON_NONE);
            mcmunlock(f.cx.get(), n);
        }
    });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(r.calls, c.calls);
    // Given up, the oldest locked objects were discarded to make the room.
    EXPECT_EQ((mcmflags(f.cx.get(), objs[0]) & MCF_PRESENT) == 0, c.code == 0);
    EXPECT_EQ(f.verify(), "");
    for (mcmon n : r.held)
        mcmunlock(f.cx.get(), n);
    for (size_t i = 0; i < objs.size(); ++i)
        EXPECT_TRUE(f.holds(objs[i], static_cast<uint8_t>(i * 11))) << i;
    EXPECT_EQ(f.verify(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, mcmreleasealloc,
    ::testing::Values(alloccase{"nohook", ask::none, false, 11, 0},
                      alloccase{"nohookload", ask::none, true, 11, 0},
                      alloccase{"keeps", ask::keeps, false, 11, 1},
                      alloccase{"gives", ask::gives, false, 0, 1},
                      alloccase{"givesload", ask::gives, true, 0, 1}),
    [](const ::testing::TestParamInfo<alloccase> &i) { return i.param.name; });

TEST(mcmrelease, NotAskedWhenABlockFitsOrAChunkCanBeAdded)
{
    for (uint32_t max : {32768u, 0xFFFFFFFFu}) {
        cachefix f(max);
        relctx r;
        r.cx = f.cx.get();
        mcmsetrelease(f.cx.get(), relctx::release, &r);
        mcmon a = f.make(100, 1);
        mcmlock(f.cx.get(), a);
        r.held.push_back(a);
        f.make(2000, 2);
        if (max > 32768) {
            f.make(30000, 3); // only a new chunk holds it
            EXPECT_EQ(f.stat().mcmstchunks, 2u);
        }
        EXPECT_EQ(r.calls, 0) << max;
        EXPECT_EQ(r.held.size(), 1u);
        EXPECT_EQ(mcmelocks(f.gl(), f.ent(a)), 1);
        EXPECT_EQ(f.verify(), "");
    }
}

// x (100 bytes) is followed by an object, so growing it moves it; the cache
// has room elsewhere. The caller holds one lock, the client callerlocks-1
// more.
struct resizecase {
    const char *name;
    ask hook;
    int locks;
    int code;
    int calls;
    int after; // lock count afterwards
};

class mcmreleaseresize : public ::testing::TestWithParam<resizecase>
{
};

TEST_P(mcmreleaseresize, AskedBeforeError5)
{
    const resizecase &c = GetParam();
    cachefix f;
    relctx r;
    sethook(f, r, c.hook);
    mcmon x = f.make(100, 7);
    mcmon y = f.make(200, 8);
    for (int i = 0; i < c.locks; ++i) {
        mcmlock(f.cx.get(), x);
        if (i > 0)
            r.held.push_back(x);
    }
    uint8_t *old = mcmeptr(f.gl(), f.ent(x));
    uint8_t *p = nullptr;
    int code = cacheerr([&] { p = mcmresize(f.cx.get(), x, 300); });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(r.calls, c.calls);
    EXPECT_EQ(mcmelocks(f.gl(), f.ent(x)), c.after);
    if (code == 0) {
        EXPECT_NE(p, old);
        EXPECT_EQ(p, mcmeptr(f.gl(), f.ent(x)));
        EXPECT_GE(mcmsize(f.cx.get(), x), 300);
    } else {
        EXPECT_EQ(mcmeptr(f.gl(), f.ent(x)), old);
        EXPECT_EQ(mcmsize(f.cx.get(), x), 100);
    }
    EXPECT_EQ(f.verify(), "");
    while (mcmflags(f.cx.get(), x) & MCF_LOCKED)
        mcmunlock(f.cx.get(), x);
    r.held.clear();
    EXPECT_TRUE(f.holds(x, 7));
    EXPECT_TRUE(f.holds(y, 8));
    EXPECT_EQ(f.verify(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, mcmreleaseresize,
    ::testing::Values(resizecase{"nohook", ask::none, 2, 5, 0, 2},
                      resizecase{"keeps", ask::keeps, 2, 5, 1, 2},
                      resizecase{"gives", ask::gives, 2, 0, 1, 1},
                      resizecase{"givesthree", ask::gives, 3, 0, 1, 1},
                      resizecase{"singlelock", ask::gives, 1, 0, 0, 1}),
    [](const ::testing::TestParamInfo<resizecase> &i) { return i.param.name; });

// The only lock on x is the client's; resizing it needs discarding, and the
// callback, asked in the allocation, gives that lock up. x must not move
// while a block is found for it, and comes back locked once.
TEST(mcmrelease, AnObjectBeingResizedStaysPut)
{
    cachefix f;
    relctx r;
    r.cx = f.cx.get();
    mcmsetrelease(f.cx.get(), relctx::release, &r);
    std::vector<mcmon> objs = fillheld(f, r, 3000);
    mcmon x = objs[1];
    uint8_t *p = mcmresize(f.cx.get(), x, 6000);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(mcmelocks(f.gl(), f.ent(x)), 1);
    EXPECT_EQ(p, mcmeptr(f.gl(), f.ent(x)));
    for (uint16_t i = 0; i < 3000; ++i)
        ASSERT_EQ(p[i], static_cast<uint8_t>(11 + i)) << i;
    EXPECT_EQ(f.verify(), "");
    mcmunlock(f.cx.get(), x);
    EXPECT_EQ(f.verify(), "");
}

// A callback that unlocks an object more often than it was locked cannot
// make a resize copy from a block that has been given away.
void overrelease(void *ctx)
{
    auto *r = static_cast<relctx *>(ctx);
    ++r->calls;
    for (mcmon n : r->held)
        for (int i = 0; i < 3; ++i)
            mcmunlock(r->cx, n);
    r->held.clear();
}

TEST(mcmrelease, UnlockingTooOftenEndsInError5)
{
    cachefix f;
    relctx r;
    r.cx = f.cx.get();
    mcmsetrelease(f.cx.get(), overrelease, &r);
    std::vector<mcmon> objs = fillheld(f, r, 3000);
    mcmon x = objs[0];
    EXPECT_EQ(cacheerr([&] { mcmresize(f.cx.get(), x, 6000); }), 5);
    EXPECT_EQ(r.calls, 1);
    EXPECT_FALSE(mcmflags(f.cx.get(), x) & MCF_LOCKED);
    EXPECT_EQ(f.verify(), "");
    for (size_t i = 0; i < objs.size(); ++i)
        EXPECT_TRUE(f.holds(objs[i], static_cast<uint8_t>(i * 11))) << i;
    EXPECT_EQ(f.verify(), "");
}

} // namespace
