// The built-ins for objects (walking, class membership, properties) and the
// contents-list builder.
#include "biffix.h"
#include "format/prp.h"
#include "object/undo.h"

namespace {

// 1 and 4 are classes (4 of 1); 2 is a 1; 3 and 300 are 4s; 700 a class on
// its own; 32767, the last number there is, has no class.
void bifworld(biffix &f)
{
    // Only inheritance records are added and no object is made in the cache, so walking and class
    // tests must work from the records alone. Object 3 names 4 as its superclass before 4 has a
    // record, so the order of adding does not matter.
    f.inh(1, MCMON_NONE, {}, IRF_CLASS);
    f.inh(2, MCMON_NONE, {1});
    f.inh(3, MCMON_NONE, {4});
    f.inh(4, MCMON_NONE, {1}, IRF_CLASS);
    f.inh(300, MCMON_NONE, {4});
    f.inh(700, MCMON_NONE, {}, IRF_CLASS);
    f.inh(32767, MCMON_NONE, {});
}

// Pops an object or nil: MCMON_NONE for nil.
mcmon bifpopobjnil(biffix &f)
{
    // Either branch takes exactly one value off the stack, which bifwalk relies on when it expects
    // an empty stack at the end.
    if (f.toptype() == DT_NIL) {
        runstkdiscard(&f.rc);
        return MCMON_NONE;
    }
    return runstkpopobj(&f.rc);
}

// Every object firstobj and nextobj visit, with or without a class.
std::vector<mcmon> bifwalk(biffix &f, mcmon cls)
{
    std::vector<mcmon> seen;
    if (cls != MCMON_NONE)
        f.obj(cls);
    // The comparison doubles as the argument count: 0 without a class, 1 with one.
    f.call(BIF_firstobj, cls != MCMON_NONE);
    for (mcmon o = bifpopobjnil(f); o != MCMON_NONE; o = bifpopobjnil(f)) {
        seen.push_back(o);
        // The class is nextobj's second argument, so it is pushed before the object. It has to be
        // pushed again for every step because the call consumes it.
        if (cls != MCMON_NONE)
            f.obj(cls);
        f.obj(o);
        f.call(BIF_nextobj, cls != MCMON_NONE ? 2 : 1);
    }
    // Each call must have replaced its arguments with a single result; anything left over would
    // show here.
    EXPECT_EQ(f.depth(), 0);
    return seen;
}

TEST(BifObjects, WalkSkipsClassesAndFollowsClassMembership)
{
    biffix f;
    bifworld(f);
    // Results come in rising order of number. 1, 4 and 700 carry the class flag and are left out,
    // even though 4 inherits from 1. Objects 3 and 300 belong to 1 only through 4.
    EXPECT_EQ(bifwalk(f, MCMON_NONE), (std::vector<mcmon>{2, 3, 300, 32767}));
    EXPECT_EQ(bifwalk(f, 4), (std::vector<mcmon>{3, 300}));
    EXPECT_EQ(bifwalk(f, 1), (std::vector<mcmon>{2, 3, 300}));
    EXPECT_EQ(bifwalk(f, 700), std::vector<mcmon>{});
    EXPECT_EQ(bifwalk(f, 2), std::vector<mcmon>{}) << "an object is not a class of itself";

    // nextobj starts after its argument, whatever that is.
    struct tcase {
        // The starting number needs no record: 0, 301 and 40000 have none. From 301 the walk
        // passes over 700, a class, and reaches 32767; from 32767 and beyond nothing is left.
        mcmon from;
        mcmon want;
    } cases[] = {{1, 2}, {0, 2}, {4, 300}, {301, 32767}, {32766, 32767}, {32767, MCMON_NONE},
                 {40000, MCMON_NONE}, {0xFFFE, MCMON_NONE}};
    for (const tcase &c : cases) {
        f.obj(c.from);
        f.call(BIF_nextobj, 1);
        EXPECT_EQ(bifpopobjnil(f), c.want) << c.from;
    }

    biffix empty;
    empty.call(BIF_firstobj, 0);
    EXPECT_EQ(empty.toptype(), DT_NIL);
}

TEST(BifObjects, Isclass)
{
    biffix f;
    bifworld(f);
    // 5 has two superclasses, and 8 can be reached only through the second, 7. The search must
    // therefore go on after 6 leads nowhere.
    f.inh(5, MCMON_NONE, {6, 7});
    f.inh(6, MCMON_NONE, {}, IRF_CLASS);
    f.inh(7, MCMON_NONE, {8}, IRF_CLASS);
    f.inh(8, MCMON_NONE, {}, IRF_CLASS);
    struct tcase {
        // The pairs {4, 3} and {8, 5} check that membership does not run downwards, {1, 1} that a
        // class is not a member of itself, and {999, 1} that an object without a record gives nil
        // rather than an error.
        mcmon obj, cls;
        bool want;
    } cases[] = {
        {2, 1, true}, {3, 4, true}, {3, 1, true}, {300, 1, true}, {4, 1, true}, {1, 1, false},
        {2, 2, false}, {4, 3, false}, {2, 4, false}, {999, 1, false}, {5, 8, true}, {5, 6, true},
        {5, 7, true}, {8, 5, false}, {32767, 1, false},
    };
    for (const tcase &c : cases) {
        f.obj(c.cls);
        f.obj(c.obj);
        f.call(BIF_isclass, 2);
        EXPECT_EQ(f.toptype(), c.want ? DT_TRUE : DT_NIL) << c.obj << " of " << c.cls;
        runstkdiscard(&f.rc);
    }
    EXPECT_EQ(f.depth(), 0);
}

// Superclass records come from the game file: a cycle among them must end.
TEST(BifObjects, CyclicRecordsEndWith1043)
{
    biffix f;
    // 10 leads to 11, and 11 leads back to 10, but 11 lists 12 first. Asking for 12 therefore
    // succeeds before the loop closes.
    f.inh(10, MCMON_NONE, {11});
    f.inh(11, MCMON_NONE, {12, 10});
    f.inh(12, MCMON_NONE, {});
    f.obj(12);
    f.obj(10);
    f.call(BIF_isclass, 2);
    EXPECT_EQ(f.toptype(), DT_TRUE) << "found before the cycle is entered";
    runstkdiscard(&f.rc);
    // 99 is nobody's superclass, so no match can stop the search early and it has to run into the
    // cycle.
    f.obj(99);
    f.obj(10);
    EXPECT_EQ(bifraised([&] { f.call(BIF_isclass, 2); }).code, 1043);
    f.obj(99);
    // firstobj tests each object's membership in 99 and meets the same cycle at 10.
    EXPECT_EQ(bifraised([&] { f.call(BIF_firstobj, 1); }).code, 1043);
}

TEST(BifObjects, DefinedAndProptype)
{
    biffix f;
    // This only gives objstore an address to read from; a deferred value has no bytes after its
    // type.
    const uint8_t none = 0;
    f.make(20, {});
    f.set(20, 100, enum_(5));
    f.set(20, 101, estr("text"));
    f.make(21, {20});
    objstore(f.cx(), 21, PRP_CONTENTS, DT_DEFERRED, &none, nullptr);
    f.set(21, 102, eobj(3));
    objstore(f.cx(), 21, 103, DT_CODE, &none, nullptr);
    f.make(22, {21});
    f.set(22, 104, elst({}));
    f.set(22, 105, eword(DT_PROPNUM, 2));
    f.set(22, 106, ebare(DT_TRUE));
    // estr puts a type byte first. Skipping it leaves the length word and the text, which are
    // stored here under the other string type.
    objstore(f.cx(), 22, 107, DT_DSTRING, estr("printed").data() + 1, nullptr);

    // 22 inherits from 21 and 21 from 20, so property 100 is found two levels up from 22, while
    // 102, set on 21, is not seen from 20. Deferred contents must be reported as a list, their
    // type once built.
    struct tcase {
        mcmon obj;
        propid prop;
        int32_t type;
    } cases[] = {
        {22, 100, DT_NUMBER}, {22, 101, DT_SSTRING}, {22, PRP_CONTENTS, DT_LIST}, {21, PRP_CONTENTS, DT_LIST},
        {22, 102, DT_OBJECT}, {22, 103, DT_CODE},    {22, 104, DT_LIST},          {22, 105, DT_PROPNUM},
        {22, 106, DT_TRUE},   {22, 107, DT_DSTRING}, {22, 999, DT_NIL},           {20, 102, DT_NIL},
        {20, PRP_CONTENTS, DT_NIL},
    };
    for (const tcase &c : cases) {
        f.prop(c.prop);
        f.obj(c.obj);
        f.call(BIF_proptype, 2);
        EXPECT_EQ(f.popnum(), c.type) << c.obj << "." << c.prop;
        f.prop(c.prop);
        f.obj(c.obj);
        f.call(BIF_defined, 2);
        // defined must agree with proptype: nil exactly where the type is DT_NIL, true otherwise.
        EXPECT_EQ(f.toptype(), c.type == DT_NIL ? DT_NIL : DT_TRUE) << c.obj << "." << c.prop;
        runstkdiscard(&f.rc);
    }
    EXPECT_EQ(f.depth(), 0);
    // Asking did not build the contents.
    EXPECT_EQ(f.own(21, PRP_CONTENTS), bytes{DT_DEFERRED});

    // A number that names no object, or a function whose code is no object
    // record, is refused rather than read.
    mcmon fn = MCMON_NONE;
    // chkargc 0, return, then zeros: read as a record, an object with nothing in it.
    uint8_t *code = mcmnew(f.cx(), 16, &fn, 900);
    std::memset(code, 0, 16);
    code[0] = 0x4d;
    code[2] = 0x16;
    mcmunlock(f.cx(), fn);
    for (uint16_t idx : {BIF_defined, BIF_proptype}) {
        // 999 is not in the cache at all, while fn is there but holds code. Both must give the
        // same error.
        for (mcmon n : {mcmon(999), fn}) {
            f.prop(100);
            f.obj(n);
            EXPECT_EQ(bifraised([&] { f.call(idx, 2); }).code, 1010) << bifnames[idx] << " " << n;
            runreset(&f.rc);
        }
    }
}

// A location with contents to be built on first use.
void bifloc(biffix &f, mcmon loc)
{
    // Starting as deferred lets a test see through own() whether the builder has stored anything.
    const uint8_t none = 0;
    f.make(loc, {});
    objstore(f.cx(), loc, PRP_CONTENTS, DT_DEFERRED, &none, nullptr);
    f.inh(loc, MCMON_NONE, {});
}

TEST(BifContents, EmptyLocationGetsTheEmptyList)
{
    biffix f;
    bifloc(f, 50);
    // This object is somewhere else, so the builder has a record to pass over and still finds no
    // contents. The length word counts its own two bytes, hence 2 for an empty list.
    f.inh(60, 51, {});
    supcont(&f.sup, 50, PRP_CONTENTS);
    EXPECT_EQ(f.own(50, PRP_CONTENTS), (bytes{DT_LIST, 2, 0}));
}

TEST(BifContents, MembershipByLocationOrInheritedLocationNeverClasses)
{
    biffix f;
    bifloc(f, 50);
    f.inh(60, 50, {});
    // The second argument of inh is the object's own location; iriloc, set afterwards on the
    // returned record, is the inherited one. It counts only when there is no location of its own,
    // so 62 stays in 51.
    f.inh(61, MCMON_NONE, {})->iriloc = 50;            // located through its class
    f.inh(62, 51, {})->iriloc = 50;                    // its own location wins
    f.inh(63, 50, {}, IRF_CLASS);                      // a class is never contained
    f.inh(64, MCMON_NONE, {}, IRF_CLASS)->iriloc = 50;
    f.inh(65, MCMON_NONE, {});                         // nowhere
    f.inh(300, 50, {});
    f.inh(32767, 50, {});
    // The run-time's deferred-value callback is the builder.
    f.rc.runcxdmd(f.rc.runcxdmc, 50, PRP_CONTENTS);
    EXPECT_EQ(f.own(50, PRP_CONTENTS), elst({eobj(60), eobj(61), eobj(300), eobj(32767)}));
    // Four elements of 3 bytes and the length word make 14 bytes, so the buffer keeps its first
    // size.
    EXPECT_EQ(f.sup.supcxsize, 512);
}

TEST(BifContents, MoreThanFitsTheFirstBufferInOrder)
{
    biffix f;
    bifloc(f, 50);
    bifloc(f, 51);
    bytes want{DT_LIST, 0, 0};
    for (mcmon o = 1000; o < 1400; ++o) {
        // Even numbers go to 50 and odd ones to 51, 200 each, so the builder must pick out every
        // other record and keep the order.
        bool here = o % 2 == 0;
        f.inh(o, here ? 50 : 51, {});
        if (here) {
            bytes e = eobj(o);
            want.insert(want.end(), e.begin(), e.end());
        }
    }
    // The length covers itself and the elements but not the type byte: 603 bytes in all give 602.
    // That is more than 512, so the buffer has to grow.
    lewr16(want.data() + 1, static_cast<uint16_t>(want.size() - 1));
    supcont(&f.sup, 50, PRP_CONTENTS);
    EXPECT_EQ(f.own(50, PRP_CONTENTS), want);
    EXPECT_EQ(want.size(), 3u + 200 * 3);
    EXPECT_GT(f.sup.supcxsize, 512);

    // The buffer stays for the next list, which may be shorter.
    uint16_t size = f.sup.supcxsize;
    // Location 51 now holds 201 objects, a list of 605 bytes with its length word, which still
    // fits the grown buffer.
    f.inh(5000, 51, {});
    supcont(&f.sup, 51, PRP_CONTENTS);
    EXPECT_EQ(f.own(51, PRP_CONTENTS).size(), 3u + 201 * 3);
    EXPECT_EQ(f.sup.supcxsize, size);
}

TEST(BifContents, ListBeyond32767BytesIs502)
{
    biffix f;
    bifloc(f, 50);
    for (mcmon o = 100; o < 100 + 10000; ++o)
        f.inh(o, 50, {});
    // 10000 elements take 2 + 30000 = 30002 bytes and are accepted. The 11000 below would need
    // 33002, which is past 32767.
    supcont(&f.sup, 50, PRP_CONTENTS);
    bytes got = f.own(50, PRP_CONTENTS);
    ASSERT_EQ(got.size(), 1u + 30002);
    EXPECT_EQ(lerd16(got.data() + 1), 30002);
    // The offset skips the type byte, the length word, 9999 elements and the last element's own
    // type byte, to read the highest object number.
    EXPECT_EQ(lerd16(got.data() + 1 + 2 + 3 * 9999 + 1), 100 + 9999);

    biffix g;
    bifloc(g, 50);
    for (mcmon o = 100; o < 100 + 11000; ++o)
        g.inh(o, 50, {});
    EXPECT_EQ(bifraised([&] { supcont(&g.sup, 50, PRP_CONTENTS); }).code, 502);
    EXPECT_EQ(g.own(50, PRP_CONTENTS), bytes{DT_DEFERRED}) << "nothing is stored";
    EXPECT_LE(g.sup.supcxsize, SUP_MAXLIST);
}

TEST(BifContents, StoredWithUndo)
{
    biffix f;
    objucxptr u = undocreate(f.cx(), &f.ec, 4096);
    // The builder's store can be undone only if the run-time context knows the log, so this comes
    // before supcont.
    f.rc.runcxundo = u.get();
    bifloc(f, 50);
    f.inh(60, 50, {});
    // The savepoint is taken before the list is built. Going back to it brings back the deferred
    // marker, not an empty list.
    undosavept(u.get());
    supcont(&f.sup, 50, PRP_CONTENTS);
    EXPECT_EQ(f.own(50, PRP_CONTENTS), elst({eobj(60)}));
    undotosave(u.get());
    EXPECT_EQ(f.own(50, PRP_CONTENTS), bytes{DT_DEFERRED});
}

TEST(BifContentsDeathTest, OnlyTheContentsProperty)
{
    // In this style the child process runs the test binary again from the start instead of
    // continuing from a fork, so the fixture is built afresh there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    biffix f;
    bifloc(f, 50);
    EXPECT_DEATH(supcont(&f.sup, 50, PRP_CONTENTS + 1), "Assertion failed: prp == PRP_CONTENTS");
}

} // namespace
