// Objects and properties: own lookup, setting and deleting, growth,
// inheritance and redirects, reset, re-marking and the check of records.
#include <gtest/gtest.h>

#include "testobj.h"

namespace {

using found = tocache::found;

uint16_t hdr(const bytes &r, uint16_t off) { return lerd16(r.data() + off); }

TEST(Obj, OwnLookupPrefersTheRecordInForceElseTheLastSuperseded)
{
    // Three records of property 5 with the flags of each case; the answer is
    // the index of the record found (-1: none).
    struct {
        uint8_t f0, f1, f2;
        int want;
    } cases[] = {
        {0x01, 0x01, 0x01, 0},
        {0x03, 0x01, 0x01, 1},
        {0x03, 0x03, 0x00, 2},
        {0x03, 0x03, 0x03, 2},
        {0x03, 0x02, 0x03, 2},
        {0x01, 0x03, 0x03, 0},
    };
    for (const auto &c : cases) {
        bytes r = tobjrec({}, {{4, tvnum(40)}, {5, tvnum(50)}, {6, tvnum(60)}, {5, tvnum(51)},
                               {5, tvnum(52)}});
        uint16_t offs[3] = {static_cast<uint16_t>(14 + 10), static_cast<uint16_t>(14 + 30),
                            static_cast<uint16_t>(14 + 40)};
        r[offs[0] + OBJP_FLAGS] = c.f0;
        r[offs[1] + OBJP_FLAGS] = c.f1;
        r[offs[2] + OBJP_FLAGS] = c.f2;
        ASSERT_EQ(objpprop(r.data(), offs[2]), 5);
        EXPECT_EQ(objownp(r.data(), 5), c.want < 0 ? 0 : offs[c.want]);
        bool anylive = !(c.f0 & 2) || !(c.f1 & 2) || !(c.f2 & 2);
        EXPECT_EQ(objownlive(r.data(), 5) != 0, anylive);
    }
    bytes r = tobjrec({}, {{4, tvnum(40)}});
    EXPECT_EQ(objownp(r.data(), 7), 0);

    tocache t;
    t.reg(1, tobjrec({}, {{4, tvnum(40)}, {5, tvstr("x")}}));
    uint8_t type = 0;
    EXPECT_EQ(objownprop(t.cx(), 1, 5, &type), 24);
    EXPECT_EQ(type, DT_SSTRING);
    EXPECT_EQ(objownprop(t.cx(), 1, 6, &type), 0);
    EXPECT_EQ(mcmflags(t.cx(), 1) & MCF_LOCKED, 0);
}

TEST(Obj, SettingInheritedAndLoadedProperties)
{
    tocache t;
    t.reg(2, tobjrec({}, {{12, tvnum(7)}}));
    t.reg(1, tobjrec({2}, {{10, tvnum(1)}, {11, tvstr("abc")}}), 200);
    bytes cls = t.rec(2);

    // An inherited property set on the object: appended to the object only.
    EXPECT_EQ(t.look(1, 12), (found{2, tvnum(7)}));
    t.store(1, 12, tvnum(8));
    EXPECT_EQ(t.look(1, 12), (found{1, tvnum(8)}));
    EXPECT_EQ(t.rec(2), cls);

    // A loaded property: the first set appends and supersedes the loaded record.
    bytes before = t.rec(1);
    uint16_t loaded10 = objownp(before.data(), 10);
    t.store(1, 10, tvnum(2));
    bytes r = t.rec(1);
    EXPECT_EQ(r[loaded10 + OBJP_FLAGS], OBJPF_LOADED | OBJPF_SUPERSEDED);
    EXPECT_EQ(hdr(r, OBJ_OFFNPROP), hdr(before, OBJ_OFFNPROP) + 1);
    EXPECT_EQ(hdr(r, OBJ_OFFFREE), hdr(before, OBJ_OFFFREE) + 10);
    uint16_t app10 = objownp(r.data(), 10);
    EXPECT_GE(app10, hdr(r, OBJ_OFFLFREE));
    EXPECT_EQ(r[app10 + OBJP_FLAGS], 0);
    // Loaded bytes other than the mark are untouched.
    bytes unmarked = r;
    unmarked[loaded10 + OBJP_FLAGS] = OBJPF_LOADED;
    EXPECT_TRUE(std::equal(before.begin() + OBJ_OFFSC, before.end(), unmarked.begin() + OBJ_OFFSC));

    // The second set, same or smaller size, overwrites in place.
    t.store(1, 10, tvnum(3));
    t.store(1, 10, tvstr("x"));  // 3 bytes into the 4-byte record
    bytes r2 = t.rec(1);
    EXPECT_EQ(hdr(r2, OBJ_OFFFREE), hdr(r, OBJ_OFFFREE));
    EXPECT_EQ(hdr(r2, OBJ_OFFNPROP), hdr(r, OBJ_OFFNPROP));
    EXPECT_EQ(objownp(r2.data(), 10), app10);
    EXPECT_EQ(objpsize(r2.data(), app10), 4);  // the size field keeps its value
    EXPECT_EQ(t.look(1, 10), (found{1, tvstr("x")}));

    // A longer string moves the record to the end of the table.
    t.store(1, 11, tvstr("abcd"));
    t.store(1, 13, tvnum(0));
    t.store(1, 11, tvstr("abcdefgh"));
    bytes r3 = t.rec(1);
    uint16_t app11 = objownp(r3.data(), 11);
    EXPECT_EQ(app11 + OBJP_VAL + 10, hdr(r3, OBJ_OFFFREE));
    EXPECT_EQ(hdr(r3, OBJ_OFFNPROP), 2 + 4);  // 2 loaded, then 12, 10, 13 and 11 appended
    EXPECT_EQ(t.look(1, 11), (found{1, tvstr("abcdefgh")}));
    EXPECT_EQ(t.look(1, 13), (found{1, tvnum(0)}));
    EXPECT_EQ(t.verify(), "");
}

// The in-place store takes only an appended record of the property in force
// with room for the value, in an object in memory, and then whatever the
// guess of where the record lies; in every other case it leaves everything
// as it was for objstore. With a savepoint in the log it records the old
// record, so that undo gives the old value back.
TEST(Obj, StoreInPlaceOnlyOverAnAppendedRecordInMemory)
{
    tocache t;
    t.reg(1, tobjrec({}, {{10, tvnum(1)}, {11, tvnum(5)}, {15, tvnum(7)}}), 200);
    t.reg(2, tobjrec({}, {{10, tvnum(1)}}));
    t.store(1, 12, tvword(DT_OBJECT, 3));
    t.store(1, 10, tvnum(2));
    objremove(t.cx(), 1, 15);
    bytes r = t.rec(1);
    uint16_t app10 = objownlive(r.data(), 10), app12 = objownlive(r.data(), 12);
    ASSERT_GE(app10, hdr(r, OBJ_OFFLFREE));
    struct {
        const char *what;
        mcmon obj;
        propid prop;
        bytes elem;
        uint16_t hint;
        bool applies;
    } cases[] = {
        {"appended, guessed right", 1, 10, tvnum(9), app10, true},
        {"appended, no guess", 1, 10, tvnum(8), 0, true},
        {"appended, another record guessed", 1, 10, tvword(DT_PROPNUM, 4), app12, true},
        {"appended, guess past the records", 1, 10, tvnum(6), 0xFFF0, true},
        {"appended, nil over a 2-byte value", 1, 12, bytes{DT_NIL}, app12, true},
        {"loaded record", 1, 11, tvnum(4), 0, false},
        {"deleted loaded record", 1, 15, tvnum(4), 0, false},
        {"no record", 1, 13, tvnum(4), 0, false},
        {"record too small", 1, 12, tvnum(4), app12, false},
        {"object out of memory", 2, 10, tvnum(4), 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        uint16_t flags = mcmflags(t.cx(), c.obj);
        bytes before = (flags & MCF_PRESENT) ? t.rec(c.obj) : bytes{};
        uint64_t vgen = objvaluegen(), tgen = objtablegen();
        uint16_t off = objstorein(t.cx(), c.obj, c.prop, c.elem[0], c.elem.data() + 1,
                                  static_cast<uint16_t>(c.elem.size() - 1), nullptr, c.hint);
        EXPECT_EQ(objtablegen(), tgen);
        if (!c.applies) {
            EXPECT_EQ(off, 0);
            EXPECT_EQ(mcmflags(t.cx(), c.obj), flags);
            EXPECT_EQ(objvaluegen(), vgen);
            if (flags & MCF_PRESENT) {
                EXPECT_EQ(t.rec(c.obj), before);
            }
            continue;
        }
        EXPECT_EQ(off, objownlive(before.data(), c.prop));
        EXPECT_GT(objvaluegen(), vgen);
        EXPECT_EQ(t.own(c.obj, c.prop), c.elem);
        EXPECT_EQ(mcmflags(t.cx(), c.obj) & (MCF_DIRTY | MCF_CHANGED | MCF_LOCKED), MCF_DIRTY | MCF_CHANGED);
        bytes after = t.rec(c.obj);
        EXPECT_EQ(hdr(after, OBJ_OFFFREE), hdr(before, OBJ_OFFFREE));
        EXPECT_EQ(objpsize(after.data(), off), objpsize(before.data(), off));
    }
    EXPECT_EQ(t.verify(), "");

    // Undo: the old appended record comes back, as after objstore.
    objucxptr u = objuini(t.cx(), &t.ec, 4096, nullptr, nullptr, nullptr);
    t.store(1, 10, tvnum(20));
    undosavept(u.get());
    bytes nine = tvnum(21);
    EXPECT_EQ(objstorein(t.cx(), 1, 10, DT_NUMBER, nine.data() + 1, 4, u.get(), app10), app10);
    EXPECT_EQ(t.own(1, 10), tvnum(21));
    undotosave(u.get());
    EXPECT_EQ(t.own(1, 10), tvnum(20));

    // A log too small for the record: left to objstore, which refuses it.
    objucxptr tiny = objuini(t.cx(), &t.ec, 12, nullptr, nullptr, nullptr);
    undosavept(tiny.get());
    bytes before = t.rec(1);
    EXPECT_EQ(objstorein(t.cx(), 1, 10, DT_NUMBER, nine.data() + 1, 4, tiny.get(), app10), 0);
    EXPECT_EQ(t.rec(1), before);
    EXPECT_EQ(tvcode([&] { t.store(1, 10, tvnum(22), tiny.get()); }), 200);
    EXPECT_EQ(t.rec(1), before);
}

TEST(Obj, DeletingProperties)
{
    tocache t;
    t.reg(2, tobjrec({}, {{10, tvnum(99)}}));
    t.reg(1, tobjrec({2}, {{10, tvnum(1)}, {11, tvnum(2)}}), 100);

    // A loaded property keeps its record, superseded; the own lookup still
    // finds it as its fallback, the inherited lookup goes past it.
    bytes before = t.rec(1);
    objremove(t.cx(), 1, 10);
    bytes r = t.rec(1);
    uint16_t off = objownp(r.data(), 10);
    ASSERT_NE(off, 0);
    EXPECT_EQ(r[off + OBJP_FLAGS], OBJPF_LOADED | OBJPF_SUPERSEDED);
    EXPECT_EQ(objownprop(t.cx(), 1, 10), off);
    EXPECT_EQ(hdr(r, OBJ_OFFFREE), hdr(before, OBJ_OFFFREE));
    EXPECT_EQ(t.look(1, 10), (found{2, tvnum(99)}));

    // An appended record is removed and the records after it move down.
    t.store(1, 20, tvstr("twenty"));
    t.store(1, 21, tvnum(21));
    bytes mid = t.rec(1);
    objremove(t.cx(), 1, 20);
    bytes after = t.rec(1);
    EXPECT_EQ(hdr(after, OBJ_OFFNPROP), hdr(mid, OBJ_OFFNPROP) - 1);
    EXPECT_EQ(hdr(after, OBJ_OFFFREE), hdr(mid, OBJ_OFFFREE) - 14);
    EXPECT_EQ(objownp(after.data(), 21), hdr(after, OBJ_OFFLFREE));
    EXPECT_EQ(t.look(1, 21), (found{1, tvnum(21)}));
    EXPECT_FALSE(t.look(1, 20));

    // A property the object does not have: nothing changes.
    objremove(t.cx(), 1, 77);
    EXPECT_EQ(t.rec(1), after);

    // Setting a deleted loaded property appends; deleting it again removes
    // the appended record and leaves the loaded one superseded.
    t.store(1, 10, tvnum(5));
    EXPECT_EQ(t.look(1, 10), (found{1, tvnum(5)}));
    objremove(t.cx(), 1, 10);
    EXPECT_EQ(t.look(1, 10), (found{2, tvnum(99)}));
    EXPECT_EQ(t.rec(1), after);
}

TEST(Obj, GrowthLeavesSixtyFourBytesOfSlack)
{
    tocache t;
    bytes rec = tobjrec({}, {{1, tvnum(1)}});
    t.reg(1, rec);
    uint16_t blk0 = mcmsize(t.cx(), 1);
    ASSERT_LT(blk0 - rec.size(), 6u + 4u);  // no room for a number record
    t.store(1, 2, tvnum(2));
    uint16_t blk = mcmsize(t.cx(), 1);
    uint32_t want = rec.size() + 4 + 70;
    EXPECT_GE(blk, want);
    EXPECT_LT(blk, want + 64);  // the cache may add what it cannot split off
    // Six more numbers (60 bytes) fit in the slack without growing again.
    for (propid p = 3; p < 9; ++p)
        t.store(1, p, tvnum(p));
    EXPECT_EQ(mcmsize(t.cx(), 1), blk);
    EXPECT_EQ(t.look(1, 8), (found{1, tvnum(8)}));

    // objextend reports the real growth (sizes are even).
    uint16_t count = 5;
    {
        mcmlockg g(t.cx(), 1);
        g.refresh(objextend(t.cx(), 1, &count));
    }
    EXPECT_GE(count, 5);
    EXPECT_EQ(count % 2, 0);
    EXPECT_EQ(mcmsize(t.cx(), 1), blk + count);

    // An object that cannot grow past the largest block: error 11, unchanged.
    bytes big(30000, 'q');
    big.back() = 0;
    bytes before = t.rec(1);
    EXPECT_EQ(tvcode([&] { t.store(1, 40, tvstr(reinterpret_cast<const char *>(big.data()))); }), 0);
    EXPECT_EQ(tvcode([&] { t.store(1, 41, tvstr(reinterpret_cast<const char *>(big.data()))); }), 11);
    EXPECT_EQ(hdr(t.rec(1), OBJ_OFFNPROP), hdr(before, OBJ_OFFNPROP) + 1);
    EXPECT_FALSE(t.look(1, 41));
    EXPECT_EQ(mcmflags(t.cx(), 1) & MCF_LOCKED, 0);
    EXPECT_EQ(t.verify(), "");
}

TEST(Obj, CreatedObjectsTakeProperties)
{
    tocache t;
    t.reg(10, tobjrec({}, {{1, tvstr("class")}}));
    t.make(20, {10});
    EXPECT_EQ(t.look(20, 1), (found{10, tvstr("class")}));
    t.store(20, 1, tvlist({tvnum(1), tvlist({})}));
    t.store(20, 2, bytes{DT_TRUE});
    EXPECT_EQ(t.look(20, 1), (found{20, tvlist({tvnum(1), tvlist({})})}));
    EXPECT_EQ(t.look(20, 2), (found{20, bytes{DT_TRUE}}));
    objreset(t.cx(), 20);
    EXPECT_EQ(t.look(20, 1), (found{10, tvstr("class")}));
    EXPECT_FALSE(t.look(20, 2));
}

// A small hierarchy for the inheritance cases:
//   A(100) p1="A"      B(101) : A, p1="B"     C(102) p1="C"     D(103) : B
struct hier : tocache {
    hier()
    {
        reg(100, tobjrec({}, {{1, tvstr("A")}, {7, tvnum(7)}}));
        reg(101, tobjrec({100}, {{1, tvstr("B")}}));
        reg(102, tobjrec({}, {{1, tvstr("C")}, {7, tvnum(8)}}));
        reg(103, tobjrec({101}, {}));
    }
};

TEST(Obj, MostSpecificDefinerWins)
{
    hier t;
    struct {
        std::vector<mcmon> sc;
        mcmon definer;
        const char *value;
    } cases[] = {
        {{100, 101}, 101, "B"},  // B descends from A: B wins though it comes later
        {{101, 100}, 101, "B"},
        {{100, 102}, 100, "A"},  // unrelated: the earlier superclass
        {{102, 100}, 102, "C"},
        {{102, 101}, 102, "C"},
        {{100, 103}, 101, "B"},  // through D, B is found; B descends from A
        {{103, 102}, 101, "B"},
        {{100}, 100, "A"},
        {{103}, 101, "B"},
    };
    mcmon n = 200;
    for (const auto &c : cases) {
        t.reg(n, tobjrec(c.sc, {}));
        EXPECT_EQ(t.look(n, 1), (found{c.definer, tvstr(c.value)})) << "object " << n;
        ++n;
    }
    t.reg(300, tobjrec({}, {}));
    EXPECT_FALSE(t.look(300, 1));
    EXPECT_FALSE(t.look(101, 9));
    // Property 7: B inherits A's; C defines its own: unrelated, earliest wins.
    t.reg(301, tobjrec({101, 102}, {}));
    EXPECT_EQ(t.look(301, 7), (found{100, tvnum(7)}));
    t.reg(302, tobjrec({102, 101}, {}));
    EXPECT_EQ(t.look(302, 7), (found{102, tvnum(8)}));
}

TEST(Obj, SuperclassesOnlyLookupSkipsTheOwnTable)
{
    hier t;
    t.reg(200, tobjrec({101}, {{1, tvstr("own")}}));
    EXPECT_EQ(t.look(200, 1), (found{200, tvstr("own")}));
    EXPECT_EQ(t.look(200, 1, true), (found{101, tvstr("B")}));
    EXPECT_EQ(t.look(101, 1, true), (found{100, tvstr("A")}));
    EXPECT_FALSE(t.look(100, 1, true));
    // In the superclasses their own tables are searched as usual.
    EXPECT_EQ(t.look(103, 1, true), (found{101, tvstr("B")}));
}

TEST(Obj, Redirects)
{
    hier t;
    // 120 : A, with p2 standing for p1 and p3 naming itself.
    t.reg(120, tobjrec({100}, {{2, tvword(DT_REDIRECT, 1)},
                               {3, tvword(DT_REDIRECT, 3)},
                               {4, tvword(DT_REDIRECT, 5)},
                               {5, tvword(DT_REDIRECT, 4)},
                               {6, tvword(DT_REDIRECT, 7)},
                               {7, tvstr("own7")}}));
    t.reg(121, tobjrec({120}, {}));
    t.reg(122, tobjrec({120}, {{1, tvstr("mine")}}));
    EXPECT_EQ(t.look(120, 2), (found{100, tvstr("A")}));  // p1 is inherited from A
    EXPECT_EQ(t.look(120, 6), (found{120, tvstr("own7")}));  // starts again with the own table
    EXPECT_EQ(t.look(121, 2), (found{100, tvstr("A")}));  // a redirect in a superclass
    // The redirect carries on in the superclass that holds it: 122's own p1
    // is not what 120's redirect reaches.
    EXPECT_EQ(t.look(122, 2), (found{100, tvstr("A")}));
    EXPECT_EQ(tvcode([&] { t.look(120, 3); }), 1043);
    EXPECT_EQ(tvcode([&] { t.look(121, 3); }), 1043);
    EXPECT_EQ(tvcode([&] { t.look(120, 4); }), 1043);  // p4 -> p5 -> p4
    // Superclasses-only lookup from 121 goes through 120's redirect.
    EXPECT_EQ(t.look(121, 2, true), (found{100, tvstr("A")}));
    for (mcmon n : {100, 120, 121, 122})
        EXPECT_EQ(mcmflags(t.cx(), n) & MCF_LOCKED, 0) << n;
}

TEST(Obj, HierarchiesThatDoNotEndRaise1043)
{
    tocache t;
    // A cycle: 1 : 2, 2 : 3, 3 : 1.
    t.reg(1, tobjrec({2}, {}));
    t.reg(2, tobjrec({3}, {}));
    t.reg(3, tobjrec({1}, {{5, tvnum(5)}}));
    EXPECT_EQ(t.look(1, 5), (found{3, tvnum(5)}));  // found before the cycle closes
    EXPECT_EQ(tvcode([&] { t.look(1, 6); }), 1043);
    EXPECT_EQ(tvcode([&] { objdescendsn(t.cx(), &t.ec, 1, 99); }), 1043);
    EXPECT_TRUE(objdescendsn(t.cx(), &t.ec, 1, 3));

    // A chain deeper than the bound; a chain within it.
    for (mcmon n = 10; n < 10 + OBJ_MAXDEPTH + 5; ++n)
        t.reg(n, n == 10 + OBJ_MAXDEPTH + 4 ? tobjrec({}, {{5, tvnum(1)}}) : tobjrec({mcmon(n + 1)}, {}));
    EXPECT_EQ(tvcode([&] { t.look(10, 5); }), 1043);
    EXPECT_EQ(t.look(20, 5), (found{mcmon(10 + OBJ_MAXDEPTH + 4), tvnum(1)}));

    // A lattice of 40 levels, each object having both objects of the next
    // level as superclasses: 2^40 paths. The visit bound ends it.
    for (mcmon lvl = 0; lvl < 40; ++lvl)
        for (mcmon k = 0; k < 2; ++k)
            t.reg(mcmon(200 + 2 * lvl + k), tobjrec({mcmon(202 + 2 * lvl), mcmon(203 + 2 * lvl)}, {}));
    t.reg(280, tobjrec({}, {}));
    t.reg(281, tobjrec({}, {}));
    EXPECT_EQ(tvcode([&] { t.look(200, 5); }), 1043);
    for (mcmon n = 1; n < 282; ++n)
        if (mcmknown(t.cx(), n)) {
            EXPECT_EQ(mcmflags(t.cx(), n) & MCF_LOCKED, 0) << n;
        }
}

TEST(Obj, Descent)
{
    hier t;
    t.reg(200, tobjrec({102, 103}, {}));
    struct {
        mcmon obj, anc;
        bool yes;
    } cases[] = {
        {101, 100, true}, {103, 100, true}, {103, 101, true}, {100, 101, false}, {102, 100, false},
        {200, 100, true}, {200, 102, true}, {200, 200, false}, {100, 100, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(objdescendsn(t.cx(), &t.ec, c.obj, c.anc), c.yes) << c.obj << " " << c.anc;
        mcmlockg g(t.cx(), c.obj);
        EXPECT_EQ(objdescends(t.cx(), &t.ec, g.ptr(), c.anc), c.yes);
    }
}

TEST(Obj, ResetGivesBackTheLoadedRecord)
{
    tocache t;
    bytes img = tobjrec({}, {{1, tvnum(1)}, {2, tvstr("two")}, {3, tvlist({tvnum(3)})}});
    t.reg(1, img, 40);
    t.store(1, 1, tvnum(10));
    t.store(1, 4, tvstr("four"));
    objremove(t.cx(), 1, 2);
    t.store(1, 3, tvlist({}));
    objremove(t.cx(), 1, 3);
    ASSERT_NE(t.rec(1), img);
    objreset(t.cx(), 1);
    EXPECT_EQ(t.rec(1), img);
    EXPECT_EQ(t.look(1, 2), (found{1, tvstr("two")}));
    EXPECT_FALSE(t.look(1, 4));
    EXPECT_NE(mcmflags(t.cx(), 1) & MCF_CHANGED, 0);

    // Through the cache's revert operation, for a present object.
    t.store(1, 5, tvnum(5));
    mcmrevert(t.cx(), 1);
    EXPECT_EQ(t.rec(1), img);
}

TEST(Obj, FixMarksAfterAWriteBack)
{
    tocache t;
    bytes img = tobjrec({}, {{1, tvnum(1)}, {2, tvstr("two")}, {3, tvnum(3)}});
    t.reg(1, img, 10);
    t.store(1, 2, tvstr("deux"));
    t.store(1, 7, tvnum(7));
    t.store(1, 3, tvnum(33));
    bytes saved = t.rec(1);
    uint16_t lfree = hdr(saved, OBJ_OFFLFREE);
    bytes app(saved.begin() + lfree, saved.end());
    uint16_t count = hdr(saved, OBJ_OFFNPROP);

    // Write the appended area back the way a restore does.
    auto writeback = [&](const bytes &area, uint16_t n) {
        objreset(t.cx(), 1);
        mcmlockg g(t.cx(), 1);
        uint16_t room = static_cast<uint16_t>(mcmsize(t.cx(), 1) - lfree);
        if (room < area.size()) {
            uint16_t more = static_cast<uint16_t>(area.size() - room);
            g.refresh(objextend(t.cx(), 1, &more));
        }
        lewr16(g.ptr() + OBJ_OFFNPROP, n);
        lewr16(g.ptr() + OBJ_OFFFREE, static_cast<uint16_t>(lfree + area.size()));
        std::copy(area.begin(), area.end(), g.ptr() + lfree);
        g.touch();
    };
    writeback(app, count);
    EXPECT_TRUE(objfixmarks(t.cx(), 1));
    EXPECT_EQ(t.rec(1), saved);
    EXPECT_EQ(t.look(1, 2), (found{1, tvstr("deux")}));
    EXPECT_EQ(t.look(1, 1), (found{1, tvnum(1)}));

    // Malformed appended data: refused, and the object is back in its loaded state.
    struct {
        int at;           // byte of the appended area to change (-1: the count)
        uint8_t value;
    } bad[] = {{3, 0xFF}, {4, 0x80}, {-1, 9}, {-1, 0}, {2, DT_TPL}};
    for (const auto &b : bad) {
        bytes area = app;
        uint16_t n = count;
        if (b.at < 0)
            n = static_cast<uint16_t>(hdr(saved, OBJ_OFFLNPROP) + b.value);
        else
            area[b.at] = b.value;
        writeback(area, n);
        EXPECT_FALSE(objfixmarks(t.cx(), 1)) << b.at << " " << int(b.value);
        EXPECT_EQ(t.rec(1), img);
    }
}

TEST(Obj, CheckOfRecordsFromOutside)
{
    bytes good = tobjrec({5, 6}, {{1, tvnum(1)}, {2, tvlist({tvstr("ab")})}, {3, bytes{DT_CODE, 1, 2, 3}}});
    ASSERT_TRUE(objcheck(good.data(), static_cast<uint32_t>(good.size())));
    EXPECT_TRUE(objcheck(good.data(), static_cast<uint32_t>(good.size() + 100)));
    bytes empty = tobjrec({}, {});
    EXPECT_TRUE(objcheck(empty.data(), 14));
    EXPECT_FALSE(objcheck(empty.data(), 13));

    struct {
        const char *what;
        uint16_t off;   // word to change
        int delta;
    } cases[] = {
        {"superclass count past the table", OBJ_OFFNSC, 1},
        {"superclass count huge", OBJ_OFFNSC, 30000},
        {"one record more than there are", OBJ_OFFNPROP, 1},
        {"free offset past the block", OBJ_OFFFREE, 2},
        {"loaded count above the count", OBJ_OFFLNPROP, 1},
        {"loaded area shorter than its records", OBJ_OFFLFREE, -1},
        {"first record's size past the area", 14 + 4 + OBJP_SIZE, 0x100},
        {"list value shorter than its element", 14 + 4 + 10 + OBJP_VAL, -1},
        {"string element length", 14 + 4 + 10 + OBJP_VAL + 3, 0x10},
    };
    for (const auto &c : cases) {
        bytes r = good;
        lewr16(r.data() + c.off, static_cast<uint16_t>(lerd16(r.data() + c.off) + c.delta));
        EXPECT_FALSE(objcheck(r.data(), static_cast<uint32_t>(good.size()))) << c.what;
    }
    // A value smaller than its record is fine (a record overwritten in place).
    bytes r = tobjrec({}, {{1, tvnum(1)}});
    r[14 + OBJP_TYPE] = DT_OBJECT;
    EXPECT_TRUE(objcheck(r.data(), static_cast<uint32_t>(r.size())));
    r[14 + OBJP_TYPE] = DT_TPL;
    r[14 + OBJP_VAL] = 1;  // 11 bytes in a 4-byte record
    EXPECT_FALSE(objcheck(r.data(), static_cast<uint32_t>(r.size())));

    // Loading a malformed object through the cache fails cleanly.
    tocache t;
    bytes bad = good;
    lewr16(bad.data() + OBJ_OFFNPROP, 9);
    t.reg(1, bad);
    EXPECT_EQ(tvcode([&] { t.look(1, 1); }), 612);
    EXPECT_EQ(t.verify(), "");
}

}  // namespace
