// The undo log: what is recorded and when, reversing to savepoints, the ring
// with its wrap, high mark and dropped records, errors 200 to 202 and client
// records.
#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "testobj.h"

namespace {

using found = tocache::found;

struct undofix : tocache {
    objucxptr u;
    explicit undofix(uint16_t size = 16384) { u = objuini(cx(), &ec, size, nullptr, nullptr, nullptr); }
};

TEST(Undo, NothingIsRecordedBeforeTheFirstSavepoint)
{
    undofix t;
    t.reg(1, tobjrec({}, {{1, tvnum(1)}}), 50);
    t.store(1, 1, tvnum(2), t.u.get());
    t.store(1, 2, tvnum(3), t.u.get());
    EXPECT_EQ(t.u->objucxhead, 0);
    EXPECT_FALSE(undohassave(t.u.get()));
    EXPECT_EQ(tvcode([&] { undotosave(t.u.get()); }), 201);
    EXPECT_EQ(tvcode([&] { undostep(t.u.get()); }), 201);
    EXPECT_EQ(t.look(1, 1), (found{1, tvnum(2)}));
}

TEST(Undo, RecordKindsAndSizes)
{
    undofix t;
    t.reg(1, tobjrec({}, {{1, tvnum(1)}}), 50);
    undosavept(t.u.get());
    EXPECT_TRUE(undohassave(t.u.get()));
    EXPECT_EQ(t.u->objucxhead, 3);
    t.store(1, 1, tvnum(2), t.u.get());   // loaded record superseded: kind 4
    t.store(1, 1, tvnum(3), t.u.get());   // appended record: kind 2 with 6 + 4 bytes
    t.store(1, 2, tvstr("ab"), t.u.get()); // new: kind 1
    const uint8_t *b = t.u->objucxbuf.get();
    struct {
        uint16_t at;
        uint8_t kind;
        uint16_t link;
        uint16_t size;
    } recs[] = {{0, UNDO_SAVEPT, 0, 3}, {3, UNDO_LOADPROP, 0, 7}, {10, UNDO_OLDPROP, 3, 17},
                {27, UNDO_NEWPROP, 10, 7}};
    for (const auto &r : recs) {
        EXPECT_EQ(b[r.at], r.kind) << r.at;
        EXPECT_EQ(lerd16(b + r.at + 1), r.link) << r.at;
        EXPECT_EQ(undorecsize(t.u.get(), r.at), r.size) << r.at;
        if (r.kind != UNDO_SAVEPT) {
            EXPECT_EQ(lerd16(b + r.at + 3), 1);  // object
        }
    }
    EXPECT_EQ(lerd16(b + 27 + 5), 2);  // property of the kind 1 record
    // The kind 2 record holds the whole old appended record: property 1, number 2.
    EXPECT_EQ(lerd16(b + 10 + 7), 1);
    EXPECT_EQ(b[10 + 7 + OBJP_TYPE], DT_NUMBER);
    EXPECT_EQ(lerd32(b + 10 + 7 + OBJP_VAL), 2u);
    EXPECT_EQ(t.u->objucxlast, 27);
    EXPECT_EQ(t.u->objucxhead, 34);
    EXPECT_EQ(t.u->objucxhigh, 27);
}

TEST(Undo, ACommandIsTakenBackWhole)
{
    undofix t;
    bytes img = tobjrec({}, {{1, tvnum(1)}, {2, tvstr("two")}});
    t.reg(1, img, 20);
    t.reg(2, tobjrec({1}, {}));
    t.store(1, 3, tvnum(30));  // before any savepoint: stays
    undosavept(t.u.get());
    t.store(1, 1, tvnum(2), t.u.get());
    t.store(1, 1, tvstr("longer value"), t.u.get());
    t.store(1, 3, tvnum(31), t.u.get());
    t.store(1, 3, tvlist({tvnum(1), tvnum(2), tvnum(3)}), t.u.get());
    t.store(2, 2, bytes{DT_NIL}, t.u.get());
    undotosave(t.u.get());
    // The loaded record is in force again, unmarked. (Restored appended
    // records may keep the larger size of a record they were written into.)
    bytes r = t.rec(1);
    uint16_t loaded1 = objownp(img.data(), 1);
    EXPECT_EQ(objownp(r.data(), 1), loaded1);
    EXPECT_EQ(r[loaded1 + OBJP_FLAGS], OBJPF_LOADED);
    EXPECT_TRUE(std::equal(img.begin() + OBJ_OFFSC, img.end(), r.begin() + OBJ_OFFSC));
    EXPECT_EQ(lerd16(r.data() + OBJ_OFFNPROP), 3);
    EXPECT_EQ(t.look(1, 1), (found{1, tvnum(1)}));
    EXPECT_EQ(t.look(1, 3), (found{1, tvnum(30)}));
    EXPECT_EQ(t.look(2, 2), (found{1, tvstr("two")}));
    EXPECT_EQ(t.u->objucxhead, 0);
    EXPECT_EQ(tvcode([&] { undotosave(t.u.get()); }), 201);
}

TEST(Undo, SettingALoadedPropertyAndUndoingGivesBackTheLoadedBytes)
{
    undofix t;
    bytes img = tobjrec({}, {{1, tvnum(1)}, {2, tvstr("two")}});
    t.reg(1, img, 20);
    undosavept(t.u.get());
    t.store(1, 2, tvstr("three"), t.u.get());
    t.store(1, 2, tvstr("four"), t.u.get());
    t.store(1, 1, tvnum(5), t.u.get());
    undotosave(t.u.get());
    EXPECT_EQ(t.rec(1), img);
}

TEST(Undo, TwoCommandsBackAndUndoStepByStep)
{
    undofix t;
    t.reg(1, tobjrec({}, {{1, tvnum(1)}}), 20);
    undosavept(t.u.get());
    t.store(1, 1, tvnum(2), t.u.get());
    undosavept(t.u.get());
    t.store(1, 1, tvnum(3), t.u.get());
    t.store(1, 2, tvnum(4), t.u.get());
    undostep(t.u.get());  // the newest record only
    EXPECT_FALSE(t.look(1, 2));
    EXPECT_EQ(t.look(1, 1), (found{1, tvnum(3)}));
    undotosave(t.u.get());
    EXPECT_EQ(t.look(1, 1), (found{1, tvnum(2)}));
    undotosave(t.u.get());
    EXPECT_EQ(t.look(1, 1), (found{1, tvnum(1)}));
    EXPECT_EQ(tvcode([&] { undotosave(t.u.get()); }), 201);
}

TEST(Undo, SettingADeletedLoadedPropertyIsUndoneToDeleted)
{
    undofix t;
    t.reg(2, tobjrec({}, {{1, tvstr("class")}}));
    t.reg(1, tobjrec({2}, {{1, tvnum(1)}}), 20);
    objremove(t.cx(), 1, 1);
    EXPECT_EQ(t.look(1, 1), (found{2, tvstr("class")}));
    bytes before = t.rec(1);
    undosavept(t.u.get());
    t.store(1, 1, tvnum(5), t.u.get());
    EXPECT_EQ(t.u->objucxbuf[3], UNDO_NEWPROP);
    undotosave(t.u.get());
    EXPECT_EQ(t.look(1, 1), (found{2, tvstr("class")}));
    EXPECT_EQ(t.rec(1), before);
}

TEST(Undo, ClearEmptiesTheLog)
{
    undofix t;
    t.reg(1, tobjrec({}, {}), 20);
    undosavept(t.u.get());
    t.store(1, 1, tvnum(5), t.u.get());
    undoclear(t.u.get());
    EXPECT_FALSE(undohassave(t.u.get()));
    EXPECT_EQ(tvcode([&] { undotosave(t.u.get()); }), 201);
    EXPECT_EQ(t.look(1, 1), (found{1, tvnum(5)}));
}

TEST(Undo, RecordLargerThanTheLog)
{
    undofix t(40);
    t.reg(1, tobjrec({}, {}), 100);
    undosavept(t.u.get());
    t.store(1, 1, tvstr("01234567890123456789012345"), t.u.get());  // kind 1: fits
    // Changing it again saves the old 28-byte value: 13 + 28 > 40.
    bytes before = t.rec(1);
    EXPECT_EQ(tvcode([&] { t.store(1, 1, tvnum(1), t.u.get()); }), 200);
    EXPECT_EQ(t.rec(1), before);  // nothing changed
    EXPECT_EQ(tvcode([&] { undorecord(t.u.get(), UNDO_CLIENT, 38); }), 200);
}

TEST(Undo, WrapHighMarkAndDroppedSavepoint)
{
    // 50 bytes: a savepoint and six kind 1 records take 45; the next record
    // crosses the end and goes to 0, dropping the oldest ones.
    undofix t(50);
    t.reg(1, tobjrec({}, {}), 200);
    undosavept(t.u.get());
    for (propid p = 1; p <= 6; ++p)
        t.store(1, p, tvnum(p), t.u.get());
    EXPECT_EQ(t.u->objucxhead, 45);
    EXPECT_EQ(t.u->objucxhigh, 38);
    bytes before = t.rec(1);
    t.store(1, 7, tvnum(7), t.u.get());
    // Written at 0: the savepoint (0) and the record at 3 were dropped.
    EXPECT_EQ(t.u->objucxlast, 0);
    EXPECT_EQ(t.u->objucxhead, 7);
    EXPECT_EQ(t.u->objucxtail, 10);
    EXPECT_EQ(t.u->objucxhigh, 38);
    EXPECT_FALSE(undohassave(t.u.get()));
    // The savepoint is gone: 202, and nothing is reversed.
    bytes now = t.rec(1);
    uint16_t head = t.u->objucxhead, tail = t.u->objucxtail, last = t.u->objucxlast;
    EXPECT_EQ(tvcode([&] { undotosave(t.u.get()); }), 202);
    EXPECT_EQ(t.rec(1), now);
    EXPECT_EQ(t.u->objucxhead, head);
    EXPECT_EQ(t.u->objucxtail, tail);
    EXPECT_EQ(t.u->objucxlast, last);
    // Without a savepoint nothing more is logged.
    t.store(1, 8, tvnum(8));
    t.store(1, 8, tvnum(9), t.u.get());
    EXPECT_EQ(t.u->objucxhead, head);

    // A new savepoint and records: the tail walks up to the high mark and
    // then back to 0.
    undosavept(t.u.get());   // at 7
    t.store(1, 9, tvnum(9), t.u.get());    // at 10: drops 10
    t.store(1, 10, tvnum(10), t.u.get());  // at 17: drops 17
    t.store(1, 11, tvnum(11), t.u.get());  // at 24: drops 24
    t.store(1, 12, tvnum(12), t.u.get());  // at 31: drops 31
    EXPECT_EQ(t.u->objucxtail, 38);
    t.store(1, 13, tvnum(13), t.u.get());  // at 38: drops 38, the high mark: tail to 0
    EXPECT_EQ(t.u->objucxtail, 0);
    EXPECT_EQ(t.u->objucxlast, 38);
    EXPECT_EQ(t.u->objucxhead, 45);
    EXPECT_TRUE(undohassave(t.u.get()));
    undotosave(t.u.get());
    for (propid p = 9; p <= 13; ++p)
        EXPECT_FALSE(t.look(1, p)) << p;
    EXPECT_EQ(t.look(1, 8), (found{1, tvnum(9)}));
    EXPECT_EQ(t.u->objucxhead, 7);
    EXPECT_EQ(tvcode([&] { undotosave(t.u.get()); }), 202);
}

// Commands that change nothing write savepoints with nothing after them;
// undo must reach the last step that changed something. Each case is a run
// of steps: 'S' a savepoint (a command starts), a digit a store of that
// number into property 1 (loaded as 1), 'U' an undo to the savepoint, whose
// result codes are listed in turn. The value at the end and the log's size
// tell whether an empty step was kept.
TEST(Undo, AStepThatChangedNothingIsNeverTheOneUndone)
{
    struct {
        const char *steps;
        std::vector<int> codes;  // of each 'U'
        int32_t value;           // property 1 at the end
        uint16_t head;           // bytes the log then holds
    } cases[] = {
        // take, look, undo (its own step, then the one before): the take goes
        {"S2SSUU", {0, 0}, 1, 0},
        {"S2S3SSSUU", {0, 0}, 2, 10},   // only the second change goes
        {"S2SSUUU", {0, 0, 201}, 1, 0}, // and nothing is left after it
        {"SSSUU", {0, 201}, 1, 0},      // looks alone make one empty step
        {"S2S", {}, 2, 13},             // the new step's savepoint is written
        {"S2SSS", {}, 2, 13},           // once
        {"SSS2", {}, 2, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.steps);
        undofix t;
        t.reg(1, tobjrec({}, {{1, tvnum(1)}}), 200);
        std::vector<int> codes;
        for (const char *p = c.steps; *p; ++p) {
            if (*p == 'S')
                undosavept(t.u.get());
            else if (*p == 'U')
                codes.push_back(tvcode([&] { undotosave(t.u.get()); }));
            else
                t.store(1, 1, tvnum(*p - '0'), t.u.get());
        }
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(t.look(1, 1), (found{1, tvnum(c.value)}));
        EXPECT_EQ(t.u->objucxhead, c.head);
    }
}

// A client record is a change like any other: the step after it keeps its
// own savepoint.
TEST(Undo, AClientRecordMakesItsStepOneToUndo)
{
    tocache t;
    std::vector<uint32_t> applied;
    struct cl {
        static void apply(void *cx, const uint8_t *pay) { static_cast<std::vector<uint32_t> *>(cx)->push_back(lerd32(pay)); }
        static uint16_t size(void *, const uint8_t *) { return 4; }
    };
    objucxptr u = objuini(t.cx(), &t.ec, 64, &cl::apply, &cl::size, &applied);
    undosavept(u.get());
    lewr32(undorecord(u.get(), UNDO_CLIENT, 4), 7);
    undosavept(u.get());
    undosavept(u.get());
    EXPECT_EQ(u->objucxhead, 3 + 7 + 3);
    undotosave(u.get());
    EXPECT_TRUE(applied.empty());
    undotosave(u.get());
    EXPECT_EQ(applied, (std::vector<uint32_t>{7}));
}

// Client records: the payload is a counter value; applying records it.
struct client {
    std::vector<uint32_t> applied;
    int sizecalls = 0;
    static void apply(void *cx, const uint8_t *pay)
    {
        static_cast<client *>(cx)->applied.push_back(lerd32(pay));
    }
    // Payload: a 4-byte value and a length byte, then that many filler bytes.
    static uint16_t size(void *cx, const uint8_t *pay)
    {
        static_cast<client *>(cx)->sizecalls++;
        return static_cast<uint16_t>(5 + pay[4]);
    }
};

void putclient(objucx *u, uint32_t v, uint8_t extra)
{
    uint8_t *p = undorecord(u, UNDO_CLIENT, static_cast<uint16_t>(5 + extra));
    lewr32(p, v);
    p[4] = extra;
    std::fill(p + 5, p + 5 + extra, 0xCC);
}

TEST(Undo, ClientRecordsGoThroughTheCallbacks)
{
    tocache t;
    client cl;
    objucxptr u = objuini(t.cx(), &t.ec, 64, &client::apply, &client::size, &cl);
    undosavept(u.get());
    putclient(u.get(), 1, 0);
    putclient(u.get(), 2, 10);
    undosavept(u.get());
    putclient(u.get(), 3, 2);
    EXPECT_EQ(undorecsize(u.get(), 3 + 8), 3 + 15);
    undotosave(u.get());
    EXPECT_EQ(cl.applied, (std::vector<uint32_t>{3}));
    // Dropping the oldest client records asks for their size.
    cl.sizecalls = 0;
    putclient(u.get(), 4, 30);  // needs 38 bytes: wraps and drops
    EXPECT_GT(cl.sizecalls, 0);
    EXPECT_EQ(tvcode([&] { undotosave(u.get()); }), 202);
    EXPECT_EQ(cl.applied, (std::vector<uint32_t>{3}));
}

// The ring's edges, each exactly and one byte past: a record that ends
// exactly at the buffer's end is written there, one a byte longer goes to
// 0 (also once dropping records has taken the tail back to 0); a record
// that exactly fills the room between the head and the tail drops nothing
// more; a record exactly the size of the log fits, one a byte
// larger is error 200. Steps: 0 a savepoint, n a client record of 8 + n
// bytes with the value n. After them the log is taken back record by
// record: what it held, newest first (0 for a savepoint).
TEST(Undo, RingEdgesExactlyAndOneBytePast)
{
    struct {
        const char *name;
        uint16_t size;
        std::vector<int> steps;
        int code;              // of the last step
        uint16_t last, head, tail;
        std::vector<int> held; // newest first
    } cases[] = {
        {"ends at the buffer's end", 64, {0, 53}, 0, 3, 64, 0, {53, 0}},
        {"a byte past the end: written at 0", 64, {0, 54}, 0, 0, 62, 0, {54}},
        {"exactly the room before the tail", 64, {0, 13, 32, 0}, 0, 0, 3, 3, {0, 32, 13}},
        {"a byte more than the room before the tail", 64, {0, 13, 32, 1}, 0, 0, 9, 24, {1, 32}},
        // The tail wraps back to 0 while room is made: the room left from
        // the head to the end is then taken when it is exactly enough.
        {"ends at the end once the tail has wrapped", 64, {0, 20, 25, 5, 43}, 0, 13, 64, 0, {43, 5}},
        {"a byte more once the tail has wrapped", 64, {0, 20, 25, 5, 44}, 0, 0, 52, 0, {44}},
        {"as large as the log", 64, {56}, 0, 0, 64, 0, {56}},
        {"a byte larger than the log", 64, {0, 57}, 200, 0, 3, 0, {0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tocache t;
        client cl;
        objucxptr u = objuini(t.cx(), &t.ec, c.size, &client::apply, &client::size, &cl);
        int code = 0;
        for (int st : c.steps) {
            code = tvcode([&] {
                if (st == 0)
                    undosavept(u.get());
                else
                    putclient(u.get(), static_cast<uint32_t>(st), static_cast<uint8_t>(st));
            });
        }
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(u->objucxlast, c.last);
        EXPECT_EQ(u->objucxhead, c.head);
        EXPECT_EQ(u->objucxtail, c.tail);
        std::vector<int> held;
        for (size_t i = 0; i < 20 && !undoempty(u.get()); ++i) {
            cl.applied.clear();
            bool sp = u->objucxbuf[u->objucxlast] == UNDO_SAVEPT;
            undostep(u.get());
            held.push_back(sp ? 0 : cl.applied.empty() ? -1 : static_cast<int>(cl.applied[0]));
        }
        EXPECT_EQ(held, c.held);
        EXPECT_EQ(tvcode([&] { undostep(u.get()); }), 201);
    }
}

TEST(Undo, RunLogIsMadeOnlyForANonZeroSize)
{
    tocache t;
    EXPECT_EQ(undocreate(t.cx(), &t.ec, 0), nullptr);
    objucxptr u = undocreate(t.cx(), &t.ec, 16384);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->objucxsize, 16384);
    client cl;
    objusetclient(u.get(), &client::apply, &client::size, &cl);
    undosavept(u.get());
    putclient(u.get(), 9, 1);
    undotosave(u.get());
    EXPECT_EQ(cl.applied, (std::vector<uint32_t>{9}));
}

// The ring against a model: client records of random sizes and savepoints
// into small logs. After every record, the records reachable from the newest
// must be the newest ones written, intact and in order, and the newest always
// survives; undoing must apply exactly the model's records back to its
// savepoint, or raise 202 exactly when the savepoint is no longer reachable;
// a single step takes back the newest record alone. Whether the log holds a
// savepoint is asked of the log and compared with a walk of it.
TEST(Undo, RingAgainstAModel)
{
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        uint16_t size = static_cast<uint16_t>(40 + rng() % 300);
        tocache t;
        client cl;
        objucxptr u = objuini(t.cx(), &t.ec, size, &client::apply, &client::size, &cl);
        struct rec {
            uint32_t v;   // 0: savepoint
            uint8_t extra;
        };
        std::deque<rec> model;  // oldest first, as far as the log may still hold them
        uint32_t next = 1;
        for (int step = 0; step < 600; ++step) {
            unsigned r = rng() % 11;
            if (r < 6) {
                uint8_t extra = static_cast<uint8_t>(rng() % (size / 3));
                putclient(u.get(), next, extra);
                model.push_back({next++, extra});
            } else if (r < 8) {
                // A savepoint right after a savepoint is the same step.
                undosavept(u.get());
                if (model.empty() || model.back().v != 0)
                    model.push_back({0, 0});
            } else if (r == 10) {
                // Take back the newest record alone.
                cl.applied.clear();
                int code = tvcode([&] { undostep(u.get()); });
                if (model.empty()) {
                    ASSERT_EQ(code, 201);
                } else {
                    ASSERT_EQ(code, 0);
                    std::vector<uint32_t> want;
                    if (model.back().v != 0)
                        want.push_back(model.back().v);
                    model.pop_back();
                    ASSERT_EQ(cl.applied, want) << "step " << step;
                }
            } else {
                // Undo to the savepoint and compare what was applied.
                cl.applied.clear();
                int code = tvcode([&] { undotosave(u.get()); });
                // The records the log still holds: walk from the newest.
                if (code == 0) {
                    std::vector<uint32_t> want;
                    while (!model.empty() && model.back().v != 0) {
                        want.push_back(model.back().v);
                        model.pop_back();
                    }
                    ASSERT_FALSE(model.empty()) << "undo succeeded past the model's savepoints";
                    model.pop_back();
                    ASSERT_EQ(cl.applied, want) << "step " << step;
                } else {
                    ASSERT_TRUE(code == 201 || code == 202) << code;
                    ASSERT_TRUE(cl.applied.empty());
                }
            }
            // Walk the log and compare with the model's newest records.
            std::vector<rec> held;
            if (u->objucxlast != u->objucxhead) {
                uint16_t p = u->objucxlast;
                for (;;) {
                    const uint8_t *b = u->objucxbuf.get() + p;
                    ASSERT_LE(uint32_t(p) + undorecsize(u.get(), p), size);
                    if (b[0] == UNDO_SAVEPT)
                        held.push_back({0, 0});
                    else
                        held.push_back({lerd32(b + 3), b[3 + 4]});
                    if (p == u->objucxtail)
                        break;
                    ASSERT_LT(held.size(), 1000u);
                    p = lerd16(b + 1);
                }
            }
            ASSERT_LE(held.size(), model.size());
            if (!model.empty() && r < 8) {
                ASSERT_FALSE(held.empty()) << "the newest record must survive";
            }
            for (size_t i = 0; i < held.size(); ++i) {
                const rec &m = model[model.size() - 1 - i];
                ASSERT_EQ(held[i].v, m.v) << "step " << step << " record " << i;
                ASSERT_EQ(held[i].extra, m.extra);
            }
            // Forget what the log dropped.
            while (model.size() > held.size())
                model.pop_front();
            // Where a savepoint is held, undo must reach it; where none is, 202.
            bool hassave = false;
            for (const rec &h : held)
                hassave = hassave || h.v == 0;
            ASSERT_EQ(undohassave(u.get()), hassave);
        }
    }
}

}  // namespace
