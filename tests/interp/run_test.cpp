// The value stack and the heap: bounds, typed pops, copies and compaction.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "err/err.h"
#include "format/le.h"
#include "interp/run.h"

namespace {

// Returns the number of the errframe that f throws, or 0 when f returns normally, so one
// comparison covers both outcomes. Other exceptions pass through.
int raised(const std::function<void()> &f)
{
    try {
        f();
    } catch (const errframe &fr) {
        return fr.errfcode;
    }
    return 0;
}

// The stored length word counts its own two bytes, so "hello" has length 7 and yields 5
// characters. The address is looked up afresh on each call, because compaction may have moved the
// string.
std::string text(runcx *ctx, const valslot &s)
{
    const uint8_t *p = runref(ctx, &s);
    return std::string(reinterpret_cast<const char *>(p + 2), lerd16(p) - 2u);
}

struct runfix {
    errcx ec;
    runcx rc;
    explicit runfix(uint16_t stack = 200, uint16_t heap = 2048) { runinit(&rc, &ec, nullptr, stack, heap); }
};

TEST(RunStack, BoundsAndTypedPops)
{
    runfix f;
    // These pushes fill the 200 slots exactly, so it is the next one, a nil, that must raise 1001.
    for (int i = 0; i < 200; ++i)
        runstkpushnum(&f.rc, i);
    EXPECT_EQ(raised([&] { runstkpushnil(&f.rc); }), 1001);
    runreset(&f.rc);
    EXPECT_EQ(raised([&] { runstkpop(&f.rc); }), 1004);
    EXPECT_EQ(raised([&] { runstktype(&f.rc); }), 1004);
    EXPECT_EQ(raised([&] { runstkdiscard(&f.rc); }), 1004);

    // Each row pushes a value of the wrong type for its typed pop and names the error that pop
    // must raise.
    struct { std::function<void()> push; std::function<void()> pop; int err; } cases[] = {
        {[&] { runstkpushnil(&f.rc); }, [&] { runstkpopnum(&f.rc); }, 1003},
        {[&] { runstkpushnum(&f.rc, 1); }, [&] { runstkpopobj(&f.rc); }, 1010},
        {[&] { runstkpushnum(&f.rc, 1); }, [&] { runstkpopstr(&f.rc); }, 1007},
        {[&] { runstkpushnum(&f.rc, 1); }, [&] { runstkpoplist(&f.rc); }, 1020},
        {[&] { runstkpushnum(&f.rc, 1); }, [&] { runstkpopfunc(&f.rc); }, 1011},
        {[&] { runstkpushnum(&f.rc, 1); }, [&] { runstkpopprop(&f.rc); }, 1012},
        {[&] { runstkpushnum(&f.rc, 1); }, [&] { runstkpoplog(&f.rc); }, 1005},
    };
    for (auto &c : cases) {
        runreset(&f.rc);
        c.push();
        EXPECT_EQ(raised(c.pop), c.err);
        EXPECT_EQ(f.rc.runcxsp - f.rc.runcxstk, 1); // a refused pop leaves the value
    }
    runreset(&f.rc);
    // The object number MCMON_NONE is pushed as nil. This slot stays at the bottom, since
    // runstktype only looks at it, and the last runstkpoplog below reads it as false.
    runstkpushobj(&f.rc, MCMON_NONE);
    EXPECT_EQ(runstktype(&f.rc), DT_NIL);
    runstkpushobj(&f.rc, 7);
    EXPECT_EQ(runstkpopobj(&f.rc), 7);
    runstkpushtrue(&f.rc);
    EXPECT_TRUE(runstkpoplog(&f.rc));
    EXPECT_FALSE(runstkpoplog(&f.rc));
}

TEST(RunHeap, StoredStringsAreCopiedAndDroppedWhenUnreferenced)
{
    runfix f;
    const uint8_t lit[] = {7, 0, 'h', 'e', 'l', 'l', 'o'};
    runstkpushstored(&f.rc, DT_SSTRING, lit);
    EXPECT_EQ(f.rc.runcxhp - f.rc.runcxheap, 7);
    valslot s = f.rc.runcxsp[-1];
    EXPECT_EQ(text(&f.rc, s), "hello");
    EXPECT_NE(runref(&f.rc, &s), lit);
    runstkpop(&f.rc);
    // With no protected slots and an empty stack nothing refers to the string, so the heap must
    // become empty.
    runheapcompact(&f.rc, 0);
    EXPECT_EQ(f.rc.runcxhp, f.rc.runcxheap);

    // Stored numbers are little-endian two's complement: these bytes are 0xfffffffe, which is -2.
    const uint8_t num[] = {0xfe, 0xff, 0xff, 0xff};
    runstkpushstored(&f.rc, DT_NUMBER, num);
    EXPECT_EQ(runstkpopnum(&f.rc), -2);
}

TEST(RunHeap, CompactionKeepsExactlyTheReferencedBlocksInOrder)
{
    runfix f;
    for (const char *w : {"aa", "bbb", "cccc", "ddddd"})
        runstkpushtext(&f.rc, w, static_cast<uint16_t>(std::strlen(w)));
    valslot d = runstkpop(&f.rc);
    valslot c = runstkpop(&f.rc);
    runstkpop(&f.rc); // "bbb" is garbage now
    runstkpushraw(&f.rc, &c);
    // "ddddd" is kept only as a protected slot just above the top.
    f.rc.runcxsp[0] = d;
    // The second argument is the number of slots above the top that also count as references. With
    // 0 here, "ddddd" would be dropped.
    runheapcompact(&f.rc, 1);
    // Each block is its text plus a two-byte length. The four took 4 + 5 + 6 + 7 = 22 bytes, and
    // dropping "bbb" leaves 17.
    EXPECT_EQ(f.rc.runcxhp - f.rc.runcxheap, 4 + 6 + 7);
    EXPECT_EQ(text(&f.rc, f.rc.runcxstk[0]), "aa");
    EXPECT_EQ(text(&f.rc, f.rc.runcxstk[1]), "cccc");
    EXPECT_EQ(text(&f.rc, f.rc.runcxsp[0]), "ddddd");
}

TEST(RunHeap, ExhaustionAfterCompactionIs1002)
{
    runfix f(200, 64);
    std::string big(50, 'x');
    runstkpushtext(&f.rc, big.c_str(), 50);
    // The first string takes 52 of the 64 bytes and this one needs 14, 66 in all. Compaction gains
    // nothing while the first is still on the stack.
    EXPECT_EQ(raised([&] { runstkpushtext(&f.rc, "yyyyyyyyyyyy", 12); }), 1002);
    runstkpop(&f.rc);
    runstkpushtext(&f.rc, "yyyyyyyyyyyy", 12); // room again once the first is garbage
    EXPECT_EQ(text(&f.rc, f.rc.runcxsp[-1]), "yyyyyyyyyyyy");
}

TEST(RunHeap, ConcatenationNearAFullHeapCompactsAndStaysRight)
{
    runfix f(200, 50);
    runstkpushtext(&f.rc, "garbage-garbage-garbage", 23);
    runstkpop(&f.rc);
    runstkpushtext(&f.rc, "Hello, ", 7);
    runstkpushtext(&f.rc, "world", 5);
    // Both operands are popped and protected while the result is built.
    valslot r = runstkpop(&f.rc);
    // The right operand was pushed last and so comes off first; the left one is under it.
    valslot l = runstkpop(&f.rc);
    f.rc.runcxsp[0] = l;
    f.rc.runcxsp[1] = r;
    runvalheap vh;
    // The 2 protects both operand slots. The heap holds 25 + 9 + 7 = 41 of 50 bytes and the result
    // needs 14, so valadd has to compact, and its operands must be followed to their new places.
    runvalheapinit(&vh, &f.rc, 2);
    valslot res;
    valadd(&f.ec, &vh.h, &res, &f.rc.runcxsp[0], &f.rc.runcxsp[1]);
    runstkpushraw(&f.rc, &res);
    EXPECT_EQ(text(&f.rc, f.rc.runcxsp[-1]), "Hello, world");
}

} // namespace
