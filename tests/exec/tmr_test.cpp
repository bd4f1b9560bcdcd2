// Fuses, daemons and notifiers: when they run, the table limits and the
// argument checks of their built-ins, errors inside them, the caller's frame
// when game code runs them, and their undo records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/bifnum.h"
#include "gwasm.h"
#include "support/run.h"
#include "tmrfix.h"

namespace {

// Functions print a letter and their argument; clock's methods print a
// letter. Functions 14 to 17 raise after printing.
const char *const game = R"(
property tick = 50, tock = 51, run = 52
section OBJ
function fa = 10
    args a
    chkargc 1
    enter 0
    say 'A'
    getlcl a
    builtin 1 say
    return
end
function fb = 11
    args a
    chkargc 1
    enter 0
    say 'B'
    getlcl a
    builtin 1 say
    return
end
function dd = 12
    args a
    chkargc 1
    enter 0
    say 'D'
    getlcl a
    builtin 1 say
    return
end
function de = 13
    args a
    chkargc 1
    enter 0
    say 'E'
    return
end
function cancel = 14
    args a
    chkargc 1
    enter 0
    say 'c'
    cancelcmd
end
function exitobj = 15
    args a
    chkargc 1
    enter 0
    say 'x'
    endcmd
end
function ask = 16
    args a
    chkargc 1
    enter 0
    say 'q'
    askdirect
end
function bad = 17
    args a
    chkargc 1
    enter 0
    say '!'
    pushnil
    neg
    return
end
; As a fuse: sets fa (1) with 0 turns, which lands in the slot just freed.
function again = 18
    args a
    chkargc 1
    enter 0
    say 'G'
    pushnum 1
    pushnum 0
    pushfn fa
    builtin 3 setfuse
    return
end
; Fills the heap with strings, so that it is compacted while it runs.
function churn = 19
    args a
    chkargc 1
    enter 0
    say 'C'
    pushstr 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'
    discard
    pushstr 'yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy'
    discard
    pushstr 'zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz'
    discard
    pushstr 'wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww'
    discard
    return
end
object clock = 20
    method tick
        chkargc 0
        enter 0
        say 'N'
        return
    end
    method tock
        chkargc 0
        enter 0
        say 'n'
        return
    end
end
; run(a): holds a heap string in a local and a value on its statement stack
; across rundaemons and runfuses.
object caller = 21
    method run
        args a
        locals x
        chkargc 1
        enter 1
        pushstr 'kept'
        pushstr ' here'
        add
        setlcl x
        discard
        pushnum 9
        builtin 0 rundaemons
        builtin 0 runfuses
        getlcl x
        getlcl a
        makelist 4
        retval
    end
end
)";

struct tmrtest : ::testing::Test {
    tmrvm m;
    void SetUp() override { m.load(game); }
    void setfuse(const std::string &fn, int turns, const std::string &val)
    {
        ASSERT_EQ(m.bif(BIF_setfuse, {fn, std::to_string(turns), val}), "");
    }
    void setdaemon(const std::string &fn, const std::string &val)
    {
        ASSERT_EQ(m.bif(BIF_setdaemon, {fn, val}), "");
    }
    void notify(const std::string &obj, const std::string &p, int turns)
    {
        ASSERT_EQ(m.bif(BIF_notify, {obj, p, std::to_string(turns)}), "");
    }
    void incturn() { ASSERT_EQ(m.bif(BIF_incturn), ""); }
    // One turn end: what it printed, or "error N" after what it printed.
    std::string turn()
    {
        std::string r = m.turnend();
        std::string out = m.printed();
        return r.empty() ? out : out + " " + r;
    }
};

// A fuse set with n turns fires at the first turn end after n incturns;
// getfuse reports what is left. The count is the low 16 bits of the number.
TEST_F(tmrtest, FuseFiresWhenItsCountHasRunDown)
{
    struct tcase {
        int given;
        int turns;
    } cases[] = {{0, 0}, {1, 1}, {3, 3}, {65536, 0}, {65538, 2}};
    for (const tcase &c : cases) {
        SCOPED_TRACE(c.given);
        setfuse("&fn10", c.given, "7");
        for (int t = 0; t <= c.turns; ++t) {
            EXPECT_EQ(m.bif(BIF_getfuse, {"&fn10", "7"}), std::to_string(c.turns - t));
            EXPECT_EQ(turn(), t == c.turns ? "A7" : "");
            incturn();
        }
        EXPECT_EQ(m.bif(BIF_getfuse, {"&fn10", "7"}), "nil");
        EXPECT_EQ(turn(), "") << "a fuse fires once";
        EXPECT_EQ(m.slots(m.voc.voccxftab), "");
    }
}

// Negative counts go on down and never reach 0; getfuse reads them as
// unsigned. The bottom of the range holds.
TEST_F(tmrtest, NegativeFuseNeverFires)
{
    setfuse("&fn10", -2, "1");
    incturn();
    EXPECT_EQ(m.bif(BIF_getfuse, {"&fn10", "1"}), "65533");
    m.voc.voccxftab->tmrtslot[0].tmrturns = INT16_MIN;
    incturn();
    EXPECT_EQ(m.voc.voccxftab->tmrtslot[0].tmrturns, INT16_MIN);
    EXPECT_EQ(turn(), "");
}

// Daemons run every turn end; notifiers set with 0 turns (or a count whose
// low 16 bits are 0) run every turn in the daemon half, and getfuse gives
// 65535 for them; counted notifiers fire in the fuse half, after the fuses.
TEST_F(tmrtest, TurnEndOrder)
{
    notify("#20", "&p51", 1); // n: once, after one incturn
    setfuse("&fn11", 0, "2"); // B2
    notify("#20", "&p50", 0); // N: every turn
    setdaemon("&fn12", "3");  // D3
    setdaemon("&fn13", "nil"); // E
    EXPECT_EQ(m.bif(BIF_getfuse, {"#20", "&p50"}), "65535");
    EXPECT_EQ(m.bif(BIF_getfuse, {"#20", "&p51"}), "1");
    EXPECT_EQ(turn(), "D3ENB2");
    incturn();
    EXPECT_EQ(m.bif(BIF_getfuse, {"#20", "&p50"}), "65535") << "incturn leaves every-turn notifiers alone";
    EXPECT_EQ(turn(), "D3ENn");
    EXPECT_EQ(turn(), "D3EN");
    EXPECT_EQ(m.bif(BIF_getfuse, {"#20", "&p51"}), "nil");

    notify("#20", "&p51", 65536); // low bits 0: every turn, in slot order
    EXPECT_EQ(turn(), "D3EnN");
    ASSERT_EQ(m.bif(BIF_remdaemon, {"&fn12", "3"}), "");
    ASSERT_EQ(m.bif(BIF_unnotify, {"#20", "&p50"}), "");
    EXPECT_EQ(turn(), "En");
}

// Full tables refuse the next entry with their own code and stay as they were.
TEST_F(tmrtest, FullTables)
{
    struct tcase {
        const char *name;
        uint16_t bif;
        std::vector<std::string> args;
        tmrtab *tab;
        int cap;
        const char *err;
    } cases[] = {
        {"fuses", BIF_setfuse, {"&fn10", "4", "1"}, m.voc.voccxftab, 50, "error 1029"},
        {"daemons", BIF_setdaemon, {"&fn10", "1"}, m.voc.voccxdtab, 50, "error 1030"},
        {"notifiers", BIF_notify, {"#20", "&p50", "2"}, m.voc.voccxntab, 100, "error 1031"},
    };
    for (const tcase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(m.count(c.tab), c.cap);
        for (int i = 0; i < c.cap; ++i)
            ASSERT_EQ(m.bif(c.bif, c.args), "") << i;
        std::vector<uint8_t> was = m.image11(c.tab);
        EXPECT_EQ(m.bif(c.bif, c.args), c.err);
        EXPECT_EQ(m.image11(c.tab), was);
    }
}

// setfuse and setdaemon take any value but a list or a string; getfuse and
// remfuse find a fuse by its function and an equal value (same type, same
// data).
TEST_F(tmrtest, FuseValues)
{
    struct tcase {
        const char *val;
        const char *want;
        const char *other; // a value that does not match
    } cases[] = {
        {"5", "", "6"},        {"#20", "", "20"},  {"nil", "", "true"},   {"true", "", "nil"},
        {"&p50", "", "&p51"},  {"&fn11", "", "#11"}, {"-1", "", "65535"},
        {"'text'", "error 1027", nullptr}, {"[1 2]", "error 1027", nullptr},
    };
    for (const tcase &c : cases) {
        SCOPED_TRACE(c.val);
        EXPECT_EQ(m.bif(BIF_setfuse, {"&fn10", "3", c.val}), c.want);
        EXPECT_EQ(m.bif(BIF_setdaemon, {"&fn10", c.val}), c.want);
        if (c.other) {
            EXPECT_EQ(m.bif(BIF_getfuse, {"&fn10", c.val}), "3");
            EXPECT_EQ(m.bif(BIF_getfuse, {"&fn10", c.other}), "nil");
            EXPECT_EQ(m.bif(BIF_getfuse, {"&fn11", c.val}), "nil");
            ASSERT_EQ(m.bif(BIF_remfuse, {"&fn10", c.other}), "");
            ASSERT_EQ(m.bif(BIF_remdaemon, {"&fn10", c.other}), "");
            EXPECT_EQ(m.slots(m.voc.voccxftab), "0:10/" + std::string(c.val) + "/0/3");
            EXPECT_EQ(m.slots(m.voc.voccxdtab), "0:10/" + std::string(c.val) + "/0/0");
            ASSERT_EQ(m.bif(BIF_remfuse, {"&fn10", c.val}), "");
            ASSERT_EQ(m.bif(BIF_remdaemon, {"&fn10", c.val}), "");
        }
        EXPECT_EQ(m.slots(m.voc.voccxftab), "");
        EXPECT_EQ(m.slots(m.voc.voccxdtab), "");
    }
}

// The same fuse can be set twice; removing it takes the first, and a new
// entry takes the first free slot.
TEST_F(tmrtest, RemoveTakesTheFirstMatch)
{
    setfuse("&fn10", 5, "1");
    setfuse("&fn11", 4, "1");
    setfuse("&fn10", 3, "1");
    ASSERT_EQ(m.bif(BIF_remfuse, {"&fn10", "1"}), "");
    EXPECT_EQ(m.slots(m.voc.voccxftab), "1:11/1/0/4 2:10/1/0/3");
    EXPECT_EQ(m.bif(BIF_getfuse, {"&fn10", "1"}), "3");
    setfuse("&fn12", 2, "1");
    EXPECT_EQ(m.slots(m.voc.voccxftab), "0:12/1/0/2 1:11/1/0/4 2:10/1/0/3");

    notify("#20", "&p50", 3);
    notify("#20", "&p50", 0);
    ASSERT_EQ(m.bif(BIF_unnotify, {"#20", "&p50"}), "");
    EXPECT_EQ(m.bif(BIF_getfuse, {"#20", "&p50"}), "65535");
    ASSERT_EQ(m.bif(BIF_unnotify, {"#20", "&p51"}), "") << "removing what is not there is no error";
    EXPECT_EQ(m.slots(m.voc.voccxntab), "1:20/-/50/-1");
}

// 1013 and 1014 end one call and the walk goes on; any other error ends the
// walk (the fuses too, after an error in a daemon) and comes out. A fuse
// that raised is gone.
TEST_F(tmrtest, ErrorsInTimers)
{
    struct tcase {
        const char *fn;
        const char *want;
    } cases[] = {
        {"&fn14", "D1cA2A3"},
        {"&fn15", "D1xA2A3"},
        {"&fn16", "D1q error 1015"},
        {"&fn17", "D1! error 1003"},
    };
    for (const tcase &c : cases) {
        SCOPED_TRACE(c.fn);
        tmrclear(&m.voc);
        setdaemon("&fn12", "1");
        setdaemon(c.fn, "nil");
        setdaemon("&fn10", "2");
        setfuse("&fn10", 0, "3");
        EXPECT_EQ(turn(), c.want);
    }

    // A fuse that raises is removed before it runs.
    tmrclear(&m.voc);
    setfuse("&fn17", 0, "1");
    setfuse("&fn10", 0, "2");
    EXPECT_EQ(turn(), "! error 1003");
    EXPECT_EQ(m.slots(m.voc.voccxftab), "1:10/2/0/0") << "the rest of the walk was skipped";
    EXPECT_EQ(turn(), "A2");
}

// runfuses tells whether anything fired; a fuse set again by its own
// function waits for the next walk.
TEST_F(tmrtest, RunfusesResult)
{
    EXPECT_EQ(m.bif(BIF_runfuses), "nil");
    setfuse("&fn10", 1, "1");
    EXPECT_EQ(m.bif(BIF_runfuses), "nil");
    notify("#20", "&p50", 0);
    EXPECT_EQ(m.bif(BIF_runfuses), "nil") << "every-turn notifiers belong to the daemons";
    incturn();
    EXPECT_EQ(m.bif(BIF_runfuses), "true");
    EXPECT_EQ(m.printed(), "A1");

    setfuse("&fn18", 0, "nil");
    EXPECT_EQ(m.bif(BIF_runfuses), "true");
    EXPECT_EQ(m.printed(), "G");
    EXPECT_EQ(m.slots(m.voc.voccxftab), "0:10/1/0/0");
    EXPECT_EQ(m.bif(BIF_runfuses), "true");
    EXPECT_EQ(m.printed(), "A1");
    EXPECT_EQ(m.bif(BIF_rundaemons), "");
    EXPECT_EQ(m.printed(), "N");
}

// rundaemons and runfuses called from a method leave its arguments, its
// locals (a heap string among them, across a compaction) and its statement
// stack as they were; the timers' own values are gone.
TEST(tmrgame, RunFromGameCodeKeepsTheCallersFrame)
{
    tmrvm m(4096, 512);
    m.load(game);
    ASSERT_EQ(m.bif(BIF_setdaemon, {"&fn19", "1"}), "");
    ASSERT_EQ(m.bif(BIF_setdaemon, {"&fn12", "2"}), "");
    ASSERT_EQ(m.bif(BIF_setfuse, {"&fn19", "0", "3"}), "");
    ASSERT_EQ(m.bif(BIF_setfuse, {"&fn14", "0", "4"}), "");
    ASSERT_EQ(m.bif(BIF_setfuse, {"&fn19", "0", "5"}), "");
    EXPECT_EQ(m.prop(21, 52, {"'arg'"}), "['arg' 'kept here' true 9]");
    EXPECT_EQ(m.printed(), "CD2CcC");
    EXPECT_EQ(m.prop(21, 52, {"8"}), "[8 'kept here' nil 9]");
    EXPECT_EQ(m.printed(), "CD2");
}

// Argument counts and types of the built-ins.
TEST_F(tmrtest, ArgumentChecks)
{
    struct tcase {
        uint16_t bif;
        std::vector<std::string> args;
        const char *want;
    } cases[] = {
        {BIF_setfuse, {"&fn10", "1"}, "error 1025"},
        {BIF_setfuse, {"10", "1", "1"}, "error 1011"},
        {BIF_setfuse, {"&fn10", "nil", "1"}, "error 1003"},
        {BIF_remfuse, {"&fn10"}, "error 1025"},
        {BIF_remfuse, {"#10", "1"}, "error 1011"},
        {BIF_setdaemon, {"&fn10", "1", "1"}, "error 1025"},
        {BIF_setdaemon, {"#10", "1"}, "error 1011"},
        {BIF_setdaemon, {"&fn10", "'s'"}, "error 1027"},
        {BIF_remdaemon, {"&fn10"}, "error 1025"},
        {BIF_remdaemon, {"&p10", "1"}, "error 1011"},
        {BIF_notify, {"#20", "&p50"}, "error 1025"},
        {BIF_notify, {"&fn20", "&p50", "1"}, "error 1010"},
        {BIF_notify, {"#20", "50", "1"}, "error 1012"},
        {BIF_notify, {"#20", "&p50", "'1'"}, "error 1003"},
        {BIF_unnotify, {"#20"}, "error 1025"},
        {BIF_unnotify, {"20", "&p50"}, "error 1010"},
        {BIF_unnotify, {"#20", "#50"}, "error 1012"},
        {BIF_getfuse, {"&fn10"}, "error 1025"},
        {BIF_getfuse, {"10", "1"}, "error 1010"},
        {BIF_getfuse, {"#20", "1"}, "error 1012"},
        {BIF_getfuse, {"&fn10", "'any'"}, "nil"},
        {BIF_incturn, {"1"}, "error 1025"},
        {BIF_rundaemons, {"1"}, "error 1025"},
        {BIF_runfuses, {"1"}, "error 1025"},
    };
    for (const tcase &c : cases) {
        EXPECT_EQ(m.bif(c.bif, c.args), c.want) << bifnames[c.bif] << " " << c.args.size();
        EXPECT_EQ(m.slots(m.voc.voccxftab) + m.slots(m.voc.voccxdtab) + m.slots(m.voc.voccxntab), "")
            << bifnames[c.bif];
    }
}

// Undo: every change after a savepoint has its record, and rolling back a
// turn end in which a fuse fired puts the fuse back in its slot with its
// count; a fuse set in the undone command goes away.
TEST_F(tmrtest, UndoBringsTheTablesBack)
{
    objucx *u = m.undo.get();
    // Before the first savepoint nothing is recorded.
    setfuse("&fn11", 9, "1");
    EXPECT_EQ(u->objucxlast, u->objucxhead);

    // Command 1: a fuse in slot 1, a notifier whose count reaches 0, a daemon.
    undosavept(u);
    setfuse("&fn10", 2, "7");
    notify("#20", "&p51", 1);
    setdaemon("&fn12", "4");
    incturn();
    std::vector<uint8_t> f1 = m.image11(m.voc.voccxftab);
    std::vector<uint8_t> n1 = m.image11(m.voc.voccxntab);
    std::vector<uint8_t> d1 = m.image11(m.voc.voccxdtab);
    EXPECT_EQ(m.slots(m.voc.voccxftab), "0:11/1/0/8 1:10/7/0/1");

    // Command 2: counted down, a new fuse, then the turn end runs the
    // daemon and fires the fuse and the notifier.
    undosavept(u);
    incturn();
    setfuse("&fn11", 3, "2");
    EXPECT_EQ(turn(), "D4A7n");
    EXPECT_EQ(m.slots(m.voc.voccxftab), "0:11/1/0/7 2:11/2/0/3");
    EXPECT_EQ(m.slots(m.voc.voccxntab), "");

    undotosave(u);
    EXPECT_EQ(m.image11(m.voc.voccxftab), f1);
    EXPECT_EQ(m.image11(m.voc.voccxntab), n1);
    EXPECT_EQ(m.image11(m.voc.voccxdtab), d1);
    EXPECT_EQ(m.slots(m.voc.voccxftab), "0:11/1/0/8 1:10/7/0/1");

    undotosave(u);
    EXPECT_EQ(m.slots(m.voc.voccxftab), "0:11/1/0/9");
    EXPECT_EQ(m.slots(m.voc.voccxntab), "");
    EXPECT_EQ(m.slots(m.voc.voccxdtab), "");
    EXPECT_EQ(u->objucxlast, u->objucxhead) << "every record was undone";
}

// A run-time without an undo log changes its tables all the same.
TEST(tmrgame, NoUndoLog)
{
    tmrvm m(0);
    m.load(game);
    ASSERT_EQ(m.bif(BIF_setfuse, {"&fn10", "0", "4"}), "");
    EXPECT_EQ(m.bif(BIF_runfuses), "true");
    EXPECT_EQ(m.printed(), "A4");
}

// Restart empties the tables without writing undo records.
TEST_F(tmrtest, ClearWritesNoRecords)
{
    setdaemon("&fn10", "1");
    setfuse("&fn10", 1, "1");
    notify("#20", "&p50", 0);
    undosavept(m.undo.get());
    uint16_t head = m.undo->objucxhead;
    tmrclear(&m.voc);
    EXPECT_EQ(m.undo->objucxhead, head);
    EXPECT_EQ(m.slots(m.voc.voccxftab) + m.slots(m.voc.voccxdtab) + m.slots(m.voc.voccxntab), "");
    EXPECT_EQ(turn(), "");
}

// The run-time's own set-up makes the tables: a start function that sets
// a fuse and a daemon and runs them.
TEST(tmrgame, RunTimeSetUpHasTheTables)
{
    std::string src = std::string(game) + R"(
function start = 30
    chkargc 0
    enter 0
    pushnum 5
    pushnum 0
    pushfn fa
    builtin 3 setfuse
    pushnum 6
    pushfn dd
    builtin 2 setdaemon
    builtin 0 rundaemons
    builtin 0 runfuses
    jf none
    say ' fired'
none:
    say '\n'
    return
end
object me = 31
end
section INH
inherit me
section REQ
player me
actorverb none
strobj none
numobj none
emptyfn none
againverb none
initfn start
preparsefn none
perrfn none
promptfn none
section $EOF
)";
    std::vector<uint8_t> bytes;
    std::vector<std::string> errors;
    ASSERT_TRUE(gwasmfile(src, "t.vqa", &bytes, &errors)) << (errors.empty() ? "" : errors[0]);
    scratchdir d;
    d.write("t.gam", std::string(bytes.begin(), bytes.end()));
    runresult r = runprog(builtprog("vq"), {"t.gam"}, "", d.path());
    EXPECT_NE(r.out.find("D6A5 fired\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("[VELK"), std::string::npos) << r.out;
}

} // namespace
