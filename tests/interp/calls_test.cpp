// Calls: frames and arguments, argument-count checks, property evaluation
// with static inheritance and OP_PASS, deferred values, built-ins, printing,
// and the code object's lock while the code calls out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ivm.h"

namespace {

// Classes A and B : A, object O : B, with methods m (returns [self 'A'],
// [..] from B and O through inherited calls), two-argument methods s,
// a data property d and a self-printing string ds.
const char *const family =
    "property m = 40, s = 41, d = 42, ds = 43, m2 = 44, undef = 45\n"
    "object A = 10\n"
    "  d = 'from A'\n"
    "  method m\n    enter 0\n    pushstr 'A'\n    pushself\n    makelist 2\n    retval\n  end\n"
    "  method s\n    args x, y\n    chkargc 2\n    enter 0\n    getlcl x\n    getlcl y\n    sub\n    retval\n  end\n"
    "end\n"
    "object B = 11 : A\n"
    "  method m\n    enter 0\n    inherit 0 m\n    pushstr 'B'\n    add\n    retval\n  end\n"
    "  method m2\n    enter 0\n    pushpn m\n    inhptr 0\n    retval\n  end\n"
    "  method s\n    args x, y\n    chkargc 2\n    enter 0\n    pass s\n  end\n"
    "end\n"
    "object O = 12 : B\n"
    "  ds = \"Printed by O.\"\n"
    "  method m\n    enter 0\n    inherit 0 m\n    pushstr 'O'\n    add\n    retval\n  end\n"
    "end\n";



const char *const helpers =
    "property d = 42\n"
    "function diff = 2\n  args x, y\n  chkargc 2\n  enter 0\n  getlcl x\n  getlcl y\n  sub\n  retval\nend\n"
    "function nothing = 3\n  chkargc 0\n  enter 0\n  return\nend\n"
    "function two = 4\n  locals a, b\n  enter 2\n  getlcl a\n  getlcl b\n  makelist 2\n  retval\nend\n"
    "function count = 5\n  chkargc 1+\n  enter 0\n  argc\n  retval\nend\n"
    "function atleast2 = 6\n  chkargc 2+\n  enter 0\n  argc\n  retval\nend\n"
    "function exactly2 = 7\n  chkargc 2\n  enter 0\n  argc\n  retval\nend\n"
    "function nthis = 8\n  chkargc 1\n  enter 0\n  getpself 0 d\n  retval\nend\n"
    "function selfval = 9\n  enter 0\n  pushself\n  retval\nend\n";

TEST(InterpCalls, FramesArgumentsAndResults)
{
    ivmruncases({
        // The result replaces the arguments; what lay below stays.
        {"result in place of the arguments", "pushnum 7\npushnum 1\npushnum 10\ncall 2 diff\nleave", "7 9"},
        {"argument 1 is the top value", "pushnum 1\npushnum 10\ncall 2 diff\nleave", "9"},
        {"no value from return", "pushnum 7\ncall 0 nothing\nleave", "7"},
        {"locals start as nil", "call 0 two\nleave", "[nil nil]"},
        {"argc", "pushnum 1\npushnum 1\npushnum 1\ncall 3 count\nleave", "3"},
        {"call through a pointer", "pushnum 1\npushnum 10\npushfn diff\ncallptr 2\nleave", "9"},
        {"callptr of a non-function", "pushnum 1\ncallptr 0\nleave", "error 1011"},
        {"rule 2+ takes 2", "pushnum 1\npushnum 1\ncall 2 atleast2\nleave", "2"},
        {"rule 2+ takes 3", "pushnum 1\npushnum 1\npushnum 1\ncall 3 atleast2\nleave", "3"},
        {"rule 2+ refuses 1", "pushnum 1\ncall 1 atleast2\nleave", "error 1026"},
        {"rule 2 takes 2", "pushnum 1\npushnum 1\ncall 2 exactly2\nleave", "2"},
        {"rule 2 refuses 3", "pushnum 1\npushnum 1\npushnum 1\ncall 3 exactly2\nleave", "error 1026"},
        {"rule 1+ refuses 0", "call 0 count\nleave", "error 1026"},
        {"self in a function", "call 0 selfval\nleave", "#65535"},
        {"a property of self in a function", "pushnum 1\ncall 1 nthis\nleave", "error 1040"},
        {"more arguments than values", "call 2 diff\nleave", "error 1004"},
    },
             helpers);
}

TEST(InterpCalls, PropertiesAndStaticInheritance)
{
    ivmruncases({
        {"a data value", "pushobj O\ngetp 0 d\nleave", "'from A'"},
        {"nothing defines it", "pushobj O\ngetp 0 undef\nleave", "nil"},
        {"arguments to data stay below it", "pushnum 1\npushnum 2\npushobj O\ngetp 2 d\nleave", "1 2 'from A'"},
        {"a self-printing string pushes nothing", "pushnum 1\npushobj O\ngetp 0 ds\nleave", "1"},
        // O.m inherits B.m, which inherits A.m: the lookup starts above the
        // definer each time, and self stays O.
        {"inherited calls run A's method with self O", "pushobj O\ngetp 0 m\nleave", "[#12 'A' 'B' 'O']"},
        {"on B itself", "pushobj B\ngetp 0 m\nleave", "[#11 'A' 'B']"},
        {"inhptr", "pushobj O\ngetp 0 m2\nleave", "[#12 'A']"},
        {"getpobj", "getpobj 0 O m\nleave", "[#12 'A' 'B' 'O']"},
        {"getpptr", "pushobj B\npushpn m\ngetpptr 0\nleave", "[#11 'A' 'B']"},
        {"getpptr of a non-property", "pushobj B\npushnum 1\ngetpptr 0\nleave", "error 1012"},
        {"getpptr of a non-object", "pushnum 1\npushpn m\ngetpptr 0\nleave", "error 1010"},
        {"getp of nil", "pushnil\ngetp 0 m\nleave", "error 1010"},
        {"getpobj of none", "getpobj 0 none m\nleave", "error 1040"},
        // pass hands the same two arguments on; the caller gets the result alone.
        {"pass keeps the arguments", "pushnum 9\npushnum 3\npushnum 10\npushobj O\ngetp 2 s\nleave", "9 7"},
        {"a method's argument count", "pushnum 3\npushobj O\ngetp 1 s\nleave", "error 1026"},
    },
             family);
}

TEST(InterpCalls, SelfProperties)
{
    ivm m;
    m.load(ivmmain("pushobj O\ngetp 0 g\nleave",
                   std::string(family) +
                       "property g = 46\n"
                       "object P = 13\n  method g\n    enter 0\n    getpself 0 d\n    pushpn d\n    getpptrself 0\n"
                       "    makelist 2\n    retval\n  end\nend\n"
                       "object O2 = 14 : P\n  d = 'mine'\nend\n"));
    EXPECT_EQ(m.call(1), "nil");
    EXPECT_EQ(m.prop(14, 46), "['mine' 'mine']");
    EXPECT_EQ(m.prop(13, 46), "[nil nil]");
}

TEST(InterpCalls, OutsideCallersAndPrinting)
{
    ivm m;
    m.load(ivmmain("say 'Hello.  '\npushobj O\ngetp 0 ds\nsay ' Done.'\nleave", family));
    EXPECT_EQ(m.call(1), "");
    EXPECT_EQ(m.printed(), "Hello.  Printed by O.  Done.");
    EXPECT_EQ(m.prop(12, 40), "[#12 'A' 'B' 'O']");
    EXPECT_EQ(m.prop(12, 41, {ivnum(10), ivnum(3)}), "7");
    EXPECT_EQ(m.prop(MCMON_NONE, 40), "error 1040");
}

// The status line's call-out: an evaluation that gives an object or none and
// leaves what was on the stack as it was (game code may be waiting below it
// for the player's line).
TEST(InterpCalls, TopLevelEvaluationGivesAnObjectOrNone)
{
    ivm m;
    m.load(ivmmain("leave", "property where = 50, n = 51, w = 52\n"
                            "object P = 13\n  where = O\n  n = 5\n"
                            "  method w\n    enter 0\n    pushobj P\n    retval\n  end\nend\n" +
                                std::string(family)));
    struct evcase {
        propid prop;
        mcmon want;
    };
    for (evcase c : {evcase{50, 12}, evcase{51, MCMON_NONE}, evcase{52, 13}, evcase{45, MCMON_NONE}}) {
        runreset(&m.rc);
        runstkpushnum(&m.rc, 99);
        EXPECT_EQ(runtopobj(&m.rc, 13, c.prop), c.want) << c.prop;
        ASSERT_EQ(m.rc.runcxsp, m.rc.runcxstk + 1) << c.prop;
        EXPECT_EQ(runstkpopnum(&m.rc), 99) << c.prop;
    }
}

TEST(InterpCalls, ControlSignalsAndDebuggerInstructions)
{
    ivmruncases({
        {"endcmd", "endcmd", "error 1013"},
        {"cancelcmd", "cancelcmd", "error 1014"},
        {"askdirect", "askdirect", "error 1015"},
        {"askindirect", "askindirect A", "error 1016"},
        {"dbgframe", "dbgframe 1 2 -1", "error 2013"},
    },
             family);
    ivm m;
    m.load(ivmmain("askindirect B", family));
    m.call(1);
    EXPECT_EQ(m.lasterr.errfargc, 1);
    EXPECT_EQ(m.lasterr.errfargv[0].errargint, 11);
}

TEST(InterpCalls, ExternalFunctionsAreRefusedByName)
{
    ivm m;
    m.load(ivmmain("pushnum 1\nextcall 1 0\nleave"));
    m.rc.runcxext = std::make_unique<runxdef[]>(2);
    m.rc.runcxexs = 2;
    std::strcpy(m.rc.runcxext[0].runxnam, "ringbell");
    EXPECT_EQ(m.call(1), "error 1041");
    ASSERT_EQ(m.lasterr.errfargc, 1);
    EXPECT_STREQ(m.lasterr.errfargv[0].errargstr, "ringbell");
    // A name that fills its whole field has no terminator there.
    std::memset(m.rc.runcxext[0].runxnam, 'x', sizeof m.rc.runcxext[0].runxnam);
    EXPECT_EQ(m.call(1), "error 1041");
    EXPECT_EQ(std::string(m.lasterr.errfargv[0].errargstr), std::string(40, 'x'));
    ivm n;
    n.load(ivmmain("extcall 0 2\nleave"));
    n.rc.runcxext = std::make_unique<runxdef[]>(2);
    n.rc.runcxexs = 2;
    EXPECT_EQ(n.call(1), "error 1039");
}

TEST(InterpCalls, BuiltinsGetTheirArgumentsAndMayRunGameCode)
{
    ivmruncases({
        {"arguments first on top", "pushnum 3\npushnum 2\npushnum 1\nbuiltin 3 0\nleave", "123"},
        {"a built-in calls a function", "pushnum 1\npushnum 10\npushfn diff\nbuiltin 3 1\nleave", "9"},
        {"an index beyond the table", "builtin 0 4\nleave", "error 1039"},
        {"a far index", "builtin 0 65535\nleave", "error 1039"},
        {"the running function's arguments", "pushnum 30\npushnum 20\npushnum 10\ncall 3 args\nleave",
         "[nil 30 20 10]"},
    },
             std::string(helpers) +
                 "function args = 20\n  args x, y, z\n  enter 0\n  pushnum 1\n  builtin 1 3\n  pushnum 2\n"
                 "  builtin 1 3\n  pushnum 3\n  builtin 1 3\n  pushnum 4\n  builtin 1 3\n  makelist 4\n"
                 "  retval\nend\n");
}

TEST(InterpCalls, DeferredContentsAreBuiltOnce)
{
    ivm m;
    m.load(ivmmain("pushobj room\ngetp 0 contents\npushobj room\ngetp 0 contents\nleave",
                   "object room = 20\n  contents = deferred\nend\nobject lamp = 21\nend\n"));
    m.ondefer = [&](mcmon obj, propid p) {
        const uint8_t list[] = {5, 0, DT_OBJECT, 21, 0};
        objstore(m.cx(), obj, p, DT_LIST, list, nullptr);
    };
    EXPECT_EQ(m.call(1), "[#21] [#21]");
    EXPECT_EQ(m.deferred, 1);

    // A callback that leaves the property deferred: 1036 after one try.
    ivm n;
    n.load(ivmmain("pushobj room\ngetp 0 contents\nleave", "object room = 20\n  contents = deferred\nend\n"));
    EXPECT_EQ(n.call(1), "error 1036");
    EXPECT_EQ(n.deferred, 1);

    // Only the contents can be deferred: another property never reaches
    // the callback.
    ivm o;
    o.load(ivmmain("pushobj room\ngetp 0 other\nleave",
                   "property other = 50\nobject room = 20\n  other = deferred\nend\n"));
    EXPECT_EQ(o.call(1), "error 1036");
    EXPECT_EQ(o.deferred, 0);
}

TEST(InterpCalls, CodeMovesWhileItCallsOut)
{
    // The built-in locks enough other objects to push the running code out
    // of a one-chunk cache (the code objects are made as large as the
    // fillers, so that the cache takes them first); the code is read back
    // and goes on where it was.
    ivm n(32768);
    gwgame g = ivmasm("property churn = 47\nsection OBJ\n"
                      "function main = 1 size 7000\n  pushnum 1\n  builtin 0 2\n  pushnum 2\n  add\n"
                      "  pushobj O3\n  getp 0 churn\n  add\n  leave\nend\n"
                      "object C = 15 size 7000\n  method churn\n    enter 0\n    pushnum 40\n    builtin 0 2\n"
                      "    pushnum 2\n    add\n    retval\n  end\nend\n"
                      "object O3 = 16 : C\nend\n");
    n.load(g);
    n.addfillers(8, 6000);
    EXPECT_EQ(n.call(1), "45");
    EXPECT_GE(n.loadsof(1), 2) << "the function was not pushed out";
    EXPECT_GE(n.loadsof(15), 2) << "the method's object was not pushed out";
    EXPECT_EQ(mcmflags(n.cx(), 1) & MCF_LOCKED, 0);
    EXPECT_EQ(mcmflags(n.cx(), 15) & MCF_LOCKED, 0);
}

// The same for a verified body that runs on its quickened copy: the copy
// stays where it is while the code object is pushed out and read back at
// every round, and the groups after the call go on from the same place.
TEST(InterpCalls, QuickenedCodeMovesWhileItCallsOut)
{
    const std::string src =
        "section OBJ\n"
        "function main = 1 size 7000\n  locals i, s\n  enter 2\n  pushnum 0\n  setlcl s\n  discard\n"
        "  pushnum 1\n  setlcl i\n  discard\nnext:\n  line 00 00 05 00 00 00\n  getlcl i\n  pushnum 3\n  le\n"
        "  jf done\n  builtin 0 2\n  discard\n  line 00 00 06 00 00 00\n  getlcl s\n  getlcl i\n  add\n  setlcl s\n"
        "  discard\n  getlcl i\n  pushnum 1\n  add\n  setlcl i\n  discard\n  jmp next\ndone:\n  getlcl s\n"
        "  retval\nend\n";
    for (bool checked : {false, true}) {
        ivm n(32768);
        n.load(ivmasm(src));
        n.addfillers(8, 6000);
        n.rc.runcxchecked = checked;
        EXPECT_EQ(n.call(1), "6");
        EXPECT_GE(n.loadsof(1), 4) << "the function was not pushed out at every round";
        EXPECT_EQ(ivmcopies(n.rc) != 0, !checked);
        EXPECT_EQ(mcmflags(n.cx(), 1) & MCF_LOCKED, 0);
    }
}

TEST(InterpCalls, AMethodMayGrowItsOwnObject)
{
    // Forty new properties do not fit the object's spare room: it grows,
    // and may move, while its own method runs.
    std::string props = "property grow = 60";
    std::string body = "    enter 0\n";
    for (int i = 1; i <= 40; ++i) {
        props += ", q" + std::to_string(i) + " = " + std::to_string(100 + i);
        body += "    pushnum " + std::to_string(i) + "\n    pushself\n    setp q" + std::to_string(i) + "\n    discard\n";
    }
    body += "    getpself 0 q40\n    retval\n";
    ivm m;
    m.load(ivmmain("pushobj X\ngetp 0 grow\nleave", props + "\nobject X = 30\n  method grow\n" + body + "  end\nend\n"));
    EXPECT_EQ(m.call(1), "40");
    EXPECT_EQ(m.own(30, 101), "1");
    EXPECT_EQ(m.own(30, 120), "20");
    EXPECT_EQ(mcmflags(m.cx(), 30) & MCF_LOCKED, 0);
}

TEST(InterpCalls, AssignmentsAreRecordedForUndo)
{
    ivm m;
    m.load(ivmmain("pushnum 99\npushobj T\nsetp v\ndiscard\npushstr 'new'\npushobj T\nsetp w\nleave",
                   "property v = 40, w = 41\nobject T = 10\n  v = 12\nend\n"));
    objucxptr u = objuini(m.cx(), &m.ec, 4096, nullptr, nullptr, nullptr);
    m.rc.runcxundo = u.get();
    undosavept(u.get());
    EXPECT_EQ(m.call(1), "'new'");
    EXPECT_EQ(m.own(10, 40), "99");
    EXPECT_EQ(m.own(10, 41), "'new'");
    undotosave(u.get());
    EXPECT_EQ(m.own(10, 40), "12");
    EXPECT_EQ(m.own(10, 41), "");
}

TEST(InterpCalls, LocksAreReleasedOnErrorsExactlyOnce)
{
    // main calls f, f's method call raises while main is unlocked. Holding
    // a lock of our own on main shows that the error path released none of
    // it: main is still locked until we let go.
    ivm m;
    m.load(ivmmain("pushobj A\ngetp 0 boom\nleave",
                   "property boom = 40\nobject A = 10\n  method boom\n    enter 0\n    pushnum 1\n    pushnum 0\n"
                   "    div\n    retval\n  end\nend\n"));
    {
        mcmlockg hold(m.cx(), 1);
        EXPECT_EQ(m.call(1), "error 1044");
        EXPECT_NE(mcmflags(m.cx(), 1) & MCF_LOCKED, 0);
        EXPECT_EQ(mcmflags(m.cx(), 10) & MCF_LOCKED, 0);
    }
    EXPECT_EQ(mcmflags(m.cx(), 1) & MCF_LOCKED, 0);
    EXPECT_EQ(m.rc.runcxdepth, 0);
}

TEST(InterpCalls, NestingWithoutFramesIsBounded)
{
    // Calls that build no frame use no stack slots; the nesting bound stops them.
    ivm m;
    m.load(ivmmain("call 0 main\nleave"));
    EXPECT_EQ(m.call(1), "error 1001");
    EXPECT_EQ(m.rc.runcxdepth, 0);
}

} // namespace

namespace {

// The interpreter walks chains of single superclasses itself; every other
// shape goes to the object layer. Either way the answer is the object
// layer's.
TEST(InterpCalls, LookupAgreesWithTheObjectLayer)
{
    ivm m;
    m.load("property p = 40, q = 41, r = 42\nsection OBJ\n"
           "object A = 10\n  p = 'A'\nend\n"
           "object B = 11 : A\n  p = 'B'\nend\n"
           "object C = 12\n  p = 'C'\n  q = 'Cq'\nend\n"
           "object M = 13 : A, B\nend\n"
           "object N = 14 : C, A\nend\n"
           "object R = 15\n  p = redirect q\n  q = 'Rq'\nend\n"
           "object S = 16 : R\n  q = 'Sq'\nend\n"
           "object T = 17 : N\nend\n"
           "object U = 18 : T\n  r = redirect r\nend\n"
           "object X = 19 : Y\nend\n"
           "object Y = 20 : X\nend\n"
           "object Z = 21 : B\n  method r\n    enter 0\n    inherit 0 p\n    retval\n  end\nend\n"
           "object W = 22 : A, B\n  method r\n    enter 0\n    inherit 0 p\n    retval\n  end\nend\n");
    for (mcmon o = 10; o <= 22; ++o) {
        for (propid p = 40; p <= 42; ++p) {
            std::string want;
            try {
                mcmon def = MCMON_NONE;
                uint16_t off = objlookup(m.cx(), &m.ec, o, p, &def, false);
                if (off == 0) {
                    want = "nil";
                } else {
                    mcmlockg l(m.cx(), def);
                    uint8_t t = objptype(l.ptr(), off);
                    want = t == DT_CODE ? "code" : m.showstored(t, objpval(l.ptr(), off));
                }
            } catch (const errframe &fr) {
                want = "error " + std::to_string(fr.errfcode);
            }
            if (want == "code")
                continue;
            EXPECT_EQ(m.prop(o, p), want) << "object " << o << " property " << p;
        }
    }
    EXPECT_EQ(m.prop(13, 40), "'B'") << "the more specific definer";
    EXPECT_EQ(m.prop(17, 40), "'C'") << "the earlier unrelated definer, two levels up";
    EXPECT_EQ(m.prop(16, 40), "'Rq'") << "a redirect starts again on its own object";
    EXPECT_EQ(m.prop(19, 40), "error 1043");
    EXPECT_EQ(m.prop(18, 42), "error 1043");
    EXPECT_EQ(m.prop(21, 42), "'B'");
    EXPECT_EQ(m.prop(22, 42), "'B'") << "an inherited call over two superclasses";
}

} // namespace
