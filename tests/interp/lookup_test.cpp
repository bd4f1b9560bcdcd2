// Remembered lookups and values: whatever changes a property table or a
// value between two reads, the second read gives what the object layer
// gives then.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>

#include "interp/ivm.h"
#include "object/obj.h"
#include "object/undo.h"

namespace {

const char *const lkobjects = "property p = 40, q = 41\n"
                              "object A = 10\n  p = 1\nend\n"
                              "object B = 11 : A\nend\n"
                              "object C = 12 : B\nend\n";

// A program of reads ("R obj prop") and sets ("S push_operand obj prop",
// the underscore standing for the push's space); it returns the list of
// what the reads gave, in order.
std::string lkprog(const std::vector<std::string> &steps)
{
    std::string body, locals;
    int nread = 0;
    for (const std::string &st : steps) {
        std::string rest = st.substr(2);
        size_t a = rest.find(' '), b = rest.rfind(' ');
        if (st[0] == 'R') {
            std::string l = 'r' + std::to_string(++nread);
            locals += (locals.empty() ? "" : ", ") + l;
            body += "getpobj 0 " + rest + "\nsetlcl " + l + "\ndiscard\n";
        } else {
            std::string push = rest.substr(0, a);
            push[push.find('_')] = ' ';
            body += push + "\npushobj " + rest.substr(a + 1, b - a - 1) + "\nsetp " + rest.substr(b + 1) +
                    "\ndiscard\n";
        }
    }
    for (int i = 1; i <= nread; ++i)
        body += "getlcl r" + std::to_string(nread + 1 - i) + "\n";
    return "locals " + locals + "\nenter " + std::to_string(nread) + "\n" + body + "makelist " +
           std::to_string(nread) + "\nretval";
}

TEST(InterpLookup, ReadsAfterChangesSeeTheChange)
{
    ivmruncases({
                    {"an own record added over an inherited one",
                     lkprog({"R C p", "S pushnum_2 B p", "R C p", "R B p", "R A p"}), "[1 2 2 1]"},
                    {"a superclass's value changed under a read subclass",
                     lkprog({"R C p", "S pushnum_7 A p", "R C p"}), "[1 7]"},
                    {"an appended record overwritten in place, read through a subclass",
                     lkprog({"S pushnum_2 A p", "R C p", "S pushnum_3 A p", "R C p", "R A p"}), "[2 3 3]"},
                    {"undefined, then defined on a superclass",
                     lkprog({"R C q", "S pushnum_5 B q", "R C q", "R A q"}), "[nil 5 nil]"},
                    {"a number replaced by a string and back",
                     lkprog({"S pushstr_'x' C p", "R C p", "S pushnum_4 C p", "R C p"}), "['x' 4]"},
                    {"the value set on one object is not taken for another",
                     lkprog({"S pushnum_9 B p", "R A p", "R B p", "R C p"}), "[1 9 9]"},
                },
                lkobjects);
}

// A revert asked for while the object is out of the cache happens only when
// it comes back; a read in between must not answer from before.
TEST(InterpLookup, ARevertOfAnObjectOutOfTheCacheIsSeen)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> swap(std::tmpfile(), &std::fclose);
    ASSERT_TRUE(swap);
    ivm m(0, 200, 2048, swap.get());
    m.load(std::string("section OBJ\n") + lkobjects);
    m.addfillers(600, 64);
    uint8_t v[4];
    lewr32(v, 5);
    objstore(m.cx(), 11, 40, DT_NUMBER, v, nullptr);
    EXPECT_EQ(m.prop(12, 40), "5");
    EXPECT_EQ(m.prop(11, 40), "5");
    for (mcmon f : m.fillers)
        mcmlockg l(m.cx(), f);
    ASSERT_EQ(mcmflags(m.cx(), 11) & MCF_PRESENT, 0) << "the object did not leave the cache";
    mcmrevert(m.cx(), 11);
    EXPECT_EQ(m.prop(12, 40), "1");
    EXPECT_EQ(m.prop(11, 40), "1");
}

// Indexing in ascending and descending order, and new lists put by a
// compaction where an indexed list was: each index finds its own element.
TEST(InterpLookup, IndexingRemembersOnlyWhatStillHolds)
{
    // 40 strings of 100 bytes, dropped at once, overflow the 2048-byte heap:
    // it compacts.
    int nchurn = 0;
    auto churn = [&nchurn] {
        std::string top = "churn" + std::to_string(++nchurn), end = top + "end";
        return "pushnum 0\nsetlcl g\ndiscard\n" + top + ":\ngetlcl g\npushnum 40\njge " + end + "\npushstr '" +
               std::string(96, 'x') + "'\ndiscard\ninclcl g\ndiscard\njmp " + top + "\n" + end + ":\n";
    };
    auto ix = [](const std::string &lst, int n, const std::string &into) {
        return "getlcl " + lst + "\npushnum " + std::to_string(n) + "\nindex\nsetlcl " + into + "\ndiscard\n";
    };
    // The first list's elements read are numbers: after the churn, the
    // second list is the heap's only live block, so the compaction puts it
    // where the first one was.
    std::string body = "locals a, b, c, d, e, f, g, l\nenter 8\n"
                       "pushlst [10 'twenty' [30] 40 50]\nsetlcl l\ndiscard\n" + churn() +
                       ix("l", 1, "a") + ix("l", 5, "b") + ix("l", 4, "c") +
                       "pushlst ['ppppp' 'qqqqq' 'rrrrr' 'sssss' 'ttttt']\nsetlcl l\ndiscard\n" + churn() + ix("l", 5, "d") +
                       "pushlst [7 8 9]\nsetlcl l\ndiscard\n" + churn() + ix("l", 2, "e") + ix("l", 3, "f") +
                       "getlcl f\ngetlcl e\ngetlcl d\ngetlcl c\ngetlcl b\ngetlcl a\nmakelist 6\nretval";
    ivmruncases({{"ascending, descending, new lists after compactions", body, "[10 50 40 'ttttt' 8 9]"}});
}

// What the object layer makes of obj.prop, rendered as the machine renders
// a read (methods do not occur in this game).
std::string lkwant(ivm &m, mcmon obj, propid p)
{
    mcmon def = MCMON_NONE;
    uint16_t off = objlookup(m.cx(), &m.ec, obj, p, &def, false);
    if (off == 0)
        return "nil";
    mcmlockg l(m.cx(), def);
    return m.showstored(objptype(l.ptr(), off), objpval(l.ptr(), off));
}

// Random reads (many more pairs than remembered lookups, so they collide),
// stores, removals, undos and resets, in a cache small enough that objects
// leave it and come back; after each step one read is checked against the
// object layer.
TEST(InterpLookup, RandomChangesNeverLeaveAStaleAnswer)
{
    constexpr int NOBJ = 40, NPROP = 30;
    std::string src = "property";
    for (int i = 0; i < NPROP; ++i)
        src += std::string(i ? "," : "") + " p" + std::to_string(i) + " = " + std::to_string(100 + i);
    src += "\nsection OBJ\n";
    std::mt19937 rng(7);
    for (int o = 0; o < NOBJ; ++o) {
        src += "object O" + std::to_string(o) + " = " + std::to_string(10 + o);
        // A forest: each object's superclass is an earlier one, or none.
        if (o > 0 && rng() % 4 != 0)
            src += " : O" + std::to_string(rng() % o);
        src += "\n";
        for (int i = 0; i < NPROP; ++i)
            if (rng() % 5 == 0)
                src += "  p" + std::to_string(i) + " = " + std::to_string(o * 1000 + i) + "\n";
        src += "end\n";
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> swap(std::tmpfile(), &std::fclose);
    ASSERT_TRUE(swap);
    ivm m(0, 200, 2048, swap.get());
    m.load(src);
    m.addfillers(600, 64);
    objucxptr u = objuini(m.cx(), &m.ec, 8192, nullptr, nullptr, nullptr);
    m.rc.runcxundo = u.get();
    undosavept(u.get());
    int undos = 0;
    for (int step = 0; step < 6000; ++step) {
        mcmon obj = static_cast<mcmon>(10 + rng() % NOBJ);
        propid p = static_cast<propid>(100 + rng() % NPROP);
        switch (rng() % 16) {
        case 0:
        case 1: {
            uint8_t v[4];
            lewr32(v, static_cast<uint32_t>(step));
            objstore(m.cx(), obj, p, DT_NUMBER, v, u.get());
            break;
        }
        case 2:
            objremove(m.cx(), obj, p);
            break;
        case 3:
            if (undohassave(u.get())) {
                undotosave(u.get());
                ++undos;
            }
            undosavept(u.get());
            break;
        case 4:
            if (rng() % 4 == 0)
                objreset(m.cx(), obj);
            break;
        case 5:
            // At once when the object is in memory, else when it comes back.
            if (rng() % 4 == 0)
                mcmrevert(m.cx(), obj);
            break;
        case 6:
            // Push objects out: the fillers together are larger than the cache.
            for (mcmon f : m.fillers)
                mcmlockg l(m.cx(), f);
            break;
        default:
            break;
        }
        mcmon ro = static_cast<mcmon>(10 + rng() % NOBJ);
        propid rp = static_cast<propid>(100 + rng() % NPROP);
        // Read twice: the second read comes from what the first remembered.
        ASSERT_EQ(m.prop(ro, rp), lkwant(m, ro, rp)) << "step " << step;
        ASSERT_EQ(m.prop(ro, rp), lkwant(m, ro, rp)) << "step " << step << " (again)";
    }
    EXPECT_GT(undos, 100);
    // The objects did leave the cache and come back, from the game and
    // from the swap file.
    int reloaded = 0;
    for (int o = 0; o < NOBJ; ++o)
        reloaded += m.loadsof(static_cast<mcmon>(10 + o)) > 1;
    EXPECT_GT(reloaded, 0);
    mcmstats st = mcmstat(m.g.get());
    EXPECT_GT(st.mcmstswapins, 0u) << st.mcmstdiscards << " discards, " << st.mcmstloads << " loads";
}

} // namespace
