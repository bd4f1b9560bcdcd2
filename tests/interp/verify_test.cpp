// Verify once, run fast: which bodies the verifier passes and how much stack
// it says they need, and that every program gives the same result, output
// and error whether its bodies run verified or with every check.
#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "format/opc.h"
#include "interp/runpriv.h"
#include "ivm.h"

namespace {

struct vfycase {
    const char *name;
    std::vector<uint8_t> code;
    int need; // -1: not verified
    int args = 0; // the arguments a call must pass to run it verified
};

TEST(InterpVerify, Verdicts)
{
    const uint8_t E = OP_ENTER, C = OP_CHKARGC, G = OP_GETLCL, N = OP_PUSHNUM, R = OP_RETVAL;
    // A statement of n values pushed, then the end of the body.
    auto pushes = [](int n) {
        std::vector<uint8_t> b{OP_ENTER, 0, 0};
        b.insert(b.end(), static_cast<size_t>(n), OP_PUSHNIL);
        b.push_back(OP_RETURN);
        return b;
    };
    const std::vector<vfycase> cases = {
        {"frame, one push", {E, 2, 0, N, 1, 0, 0, 0, R}, 1 + 2 + 1},
        {"a statement of 250 values, the most", pushes(250), 1 + 250},
        {"a statement of 251 values", pushes(251), -1},
        {"locals that fill the need's range", {E, 0xFE, 0xFF, OP_RETURN}, 0xFFFF},
        {"one local more", {E, 0xFF, 0xFF, OP_RETURN}, -1},
        {"argument the check guarantees", {C, 1, E, 0, 0, G, 0xFF, 0xFF, R}, 2},
        {"at least two arguments", {C, 0x82, E, 0, 0, G, 0xFE, 0xFF, R}, 2},
        // Arguments the check does not guarantee are checked at the call.
        {"argument beyond the check", {C, 1, E, 0, 0, G, 0xFE, 0xFF, R}, 2, 2},
        {"argument without a check", {E, 0, 0, G, 0xFF, 0xFF, R}, 2, 1},
        {"the highest argument read counts",
         {E, 0, 0, G, 0xFD, 0xFF, G, 0xFF, 0xFF, OP_ADD, G, 0xFE, 0xFF, OP_ADD, R}, 3, 3},
        {"argument 255", {E, 0, 0, G, 0x01, 0xFF, R}, 2, 255},
        {"argument 256, which no call can pass", {E, 0, 0, G, 0x00, 0xFF, R}, -1},
        {"an argument assigned", {E, 0, 0, N, 1, 0, 0, 0, OP_SETLCL, 0xFC, 0xFF, R}, 2, 4},
        {"local beyond the frame", {E, 1, 0, G, 2, 0, R}, -1},
        {"local 0", {E, 1, 0, G, 0, 0, R}, -1},
        {"no frame", {N, 1, 0, 0, 0, R}, -1},
        {"runs off the end", {E, 0, 0, N, 1, 0, 0, 0}, -1},
        {"operand past the end", {E, 0, 0, N, 1, 0}, -1},
        {"takes more than pushed", {E, 0, 0, N, 1, 0, 0, 0, OP_ADD, R}, -1},
        {"returns nothing pushed", {E, 0, 0, R}, -1},
        {"jump into an instruction", {E, 0, 0, OP_JMP, 3, 0, N, 1, 0, 0, 0, R}, -1},
        {"jump over it", {E, 0, 0, OP_JMP, 7, 0, N, 1, 0, 0, 0, OP_PUSHNIL, R}, 2},
        {"jump back into the frame's entry", {E, 0, 0, OP_JMP, 0xFC, 0xFF}, -1},
        {"a jump to itself", {E, 0, 0, OP_JMP, 0xFF, 0xFF}, 1},
        {"loop that grows the stack", {E, 0, 0, OP_PUSHNIL, OP_JMP, 0xFE, 0xFF}, -1},
        {"loop that keeps the statement", {E, 0, 0, OP_PUSHNIL, OP_DISCARD, OP_JMP, 0xFD, 0xFF}, 2},
        {"second entry", {E, 0, 0, E, 0, 0, OP_RETURN}, -1},
        {"invalid opcode reached", {E, 0, 0, 9}, -1},
        {"invalid opcode not reached", {E, 0, 0, OP_RETURN, 9}, 1},
        {"call's result used", {E, 0, 0, N, 1, 0, 0, 0, OP_CALL, 1, 7, 0, N, 1, 0, 0, 0, OP_ADD, R}, 3},
        {"arguments not pushed", {E, 0, 0, OP_CALL, 1, 7, 0, OP_DISCARD, OP_RETURN}, -1},
        {"a bad inline list", {E, 0, 0, OP_PUSHLST, 5, 0, DT_NUMBER, 1, R}, -1},
        // The list's own bytes are checked, not only that code follows it.
        {"a bad inline list, code after it", {E, 0, 0, OP_PUSHLST, 5, 0, DT_NUMBER, 1, 0, R}, -1},
        {"a nested list past its list", {E, 0, 0, OP_PUSHLST, 6, 0, DT_LIST, 9, 0, 1, R}, -1},
        {"an inline list", {E, 0, 0, OP_PUSHLST, 7, 0, DT_NUMBER, 1, 0, 0, 0, R}, 2},
        {"a conditional jump back", {E, 0, 0, OP_PUSHNIL, OP_JF, 0xFE, 0xFF, OP_RETURN}, 2},
        {"a conditional jump back into the frame's entry", {E, 0, 0, OP_PUSHNIL, OP_JF, 0xFB, 0xFF, OP_RETURN}, -1},
        {"a conditional jump back before the code", {E, 0, 0, OP_PUSHNIL, OP_JT, 0x00, 0x80, OP_RETURN}, -1},
        {"switch", {E, 0, 0, N, 1, 0, 0, 0, OP_SWITCH, 3, 0, OP_RETURN, 1, 0, OP_PUSHNIL, 0xFC, 0xFF, 0xFA, 0xFF}, 2},
        {"switch case inside an instruction",
         {E, 0, 0, N, 1, 0, 0, 0, OP_SWITCH, 3, 0, OP_RETURN, 1, 0, OP_PUSHNIL, 0xFB, 0xFF, 0xFA, 0xFF}, -1},
        {"switch table overlapping code", {E, 0, 0, N, 1, 0, 0, 0, OP_SWITCH, 0xFC, 0xFF}, -1},
        {"assignment to a local, then discarded", {E, 1, 0, N, 1, 0, 0, 0, OP_SETLCL, 1, 0, OP_DISCARD, OP_RETURN}, 3},
        {"property assignment without its object", {E, 0, 0, N, 1, 0, 0, 0, OP_SETP, 1, 0, R}, -1},
    };
    for (const vfycase &c : cases) {
        uint16_t need = 0;
        uint8_t args = 0xEE;
        bool ok = runverify(c.code.data(), static_cast<uint16_t>(c.code.size()), &need, &args);
        EXPECT_EQ(ok, c.need >= 0) << c.name;
        if (ok && c.need >= 0) {
            EXPECT_EQ(need, c.need) << c.name;
            EXPECT_EQ(args, c.args) << c.name;
        }
    }
}

// Runs main with args in two machines, one with every body checked: both
// must give the same stack, printed text and error. Returns the result.
// *quick, when given, is the number of quickened copies the verified run made.
std::string bothways(const std::string &src, const std::vector<valslot> &args, uint16_t stack = 200,
                     size_t *quick = nullptr)
{
    ivm fast(4u << 20, stack), slow(4u << 20, stack);
    fast.load(src);
    slow.load(src);
    slow.rc.runcxchecked = true;
    std::string a = fast.call(1, args), b = slow.call(1, args);
    EXPECT_EQ(a, b) << src;
    EXPECT_EQ(fast.printed(), slow.printed()) << src;
    EXPECT_EQ(fast.ec.errcxsrcline, slow.ec.errcxsrcline) << src;
    EXPECT_EQ(fast.rc.runcxsp, fast.rc.runcxstk);
    EXPECT_EQ(fast.rc.runcxtick, slow.rc.runcxtick) << src << "calls and jumps counted alike";
    EXPECT_EQ(slow.rc.runcxq.size(), 0u) << "the checked run made a quickened copy";
    if (quick)
        *quick = ivmcopies(fast.rc);
    return a;
}

TEST(InterpVerify, CallsThatLeaveTheStackOtherwise)
{
    const std::string extra =
        "property d = 42, m = 43\n"
        "function two = 2\n  pushnum 5\n  pushnum 6\n  leave\nend\n"
        "function nothing = 3\n  chkargc 0\n  enter 0\n  return\nend\n"
        "function deep = 4\n  args n\n  chkargc 1\n  enter 1\n  getlcl n\n  pushnum 1\n  add\n"
        "  call 1 deep\n  retval\nend\n"
        "object o = 10\n  d = 7\n  method m\n    args x\n    chkargc 1\n    enter 0\n    getlcl x\n    retval\n  end\nend\n";
    struct {
        const char *name, *body, *want;
    } cases[] = {
        // The callee leaves two values where one was assumed: the rest of
        // the body runs checked, and the sum takes the two.
        {"a callee leaving two", "enter 0\ncall 0 two\nadd\nretval", "11"},
        {"a callee leaving two, then a local", "locals a\nenter 1\npushnum 1\nsetlcl a\ndiscard\n"
                                               "call 0 two\ngetlcl a\nadd\nadd\nretval", "12"},
        // Nothing comes back where a value was assumed: the addition takes
        // the frame's own slot below the statement, exactly as when checked.
        {"a callee leaving nothing", "enter 0\npushnum 4\ncall 0 nothing\nadd\nretval", "error 1008"},
        {"nothing, then discarded", "enter 0\ncall 0 nothing\ndiscard\npushnum 3\nretval", "3"},
        // A data property given arguments leaves them below its value.
        {"arguments left by a value", "enter 0\npushnum 8\npushobj o\ngetp 1 d\nadd\nretval", "15"},
        {"arguments taken by a method", "enter 0\npushnum 8\npushobj o\ngetp 1 m\npushnum 1\nadd\nretval", "9"},
        // Recursion until the stack is full: 1001 either way.
        {"stack overflow", "enter 0\npushnum 0\ncall 1 deep\nretval", "error 1001"},
        {"a local outside the frame", "enter 1\ngetlcl 2\nretval", "error 1039"},
        {"printing", "enter 0\nsay 'a'\npushnum 1\nretval", "1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(bothways(ivmmain(c.body, extra), {}), c.want) << c.name;
}

// A case run both ways: the body of function 1 with the rest of the game,
// on a stack of the given size, its result (or error) and the source line
// the error names.
struct bothcase {
    const char *name, *body;
    std::string extra;
    uint16_t stack;
    const char *want;
    uint32_t line;
};

// Runs each case verified and checked: the same result and error line both
// ways, and afterwards no nesting, nothing on the stack, no yielded lock,
// polls counted alike and none of the code objects still locked.
template <size_t N>
void runbothways(const bothcase (&cases)[N], std::initializer_list<mcmon> code)
{
    for (const auto &c : cases) {
        std::string src = ivmmain(c.body, c.extra);
        ivm fast(4u << 20, c.stack), slow(4u << 20, c.stack);
        fast.load(src);
        slow.load(src);
        slow.rc.runcxchecked = true;
        std::string a = fast.call(1), b = slow.call(1);
        EXPECT_EQ(a, c.want) << c.name;
        EXPECT_EQ(b, c.want) << c.name;
        EXPECT_EQ(fast.ec.errcxsrcline, c.line) << c.name;
        EXPECT_EQ(slow.ec.errcxsrcline, c.line) << c.name;
        EXPECT_EQ(fast.rc.runcxdepth, 0) << c.name;
        EXPECT_EQ(fast.rc.runcxsp, fast.rc.runcxstk) << c.name;
        EXPECT_EQ(fast.rc.runcxyield, nullptr) << c.name;
        EXPECT_EQ(fast.rc.runcxtick, slow.rc.runcxtick) << c.name << ": calls and jumps counted alike";
        for (mcmon o : code)
            EXPECT_EQ(mcmflags(fast.cx(), o) & MCF_LOCKED, 0) << c.name << ": object " << o;
    }
}

// A verified function calling itself runs inside its caller's loop: the
// results, the errors, the position an error names, the nesting count and
// the locks must be those of calls that each have their own invocation.
TEST(InterpVerify, RecursionRunsAlikeBothWays)
{
    // A source-position record of line L (source reference 0).
    auto line = [](uint8_t l) { return ivmbytes({OP_LINE, 7, 0, 0, l, 0, 0, 0}) + "\n"; };
    // down(n): n levels deep, then the bottom; each level adds 1 to what
    // the level below gives. Line 10 is passed at every level before its
    // call, line 20 only at the bottom.
    auto down = [&](const std::string &bottom) {
        return "function down = 5\n  args n\n  chkargc 1\n  enter 0\n  getlcl n\n  pushnum 0\n  jgt more\n" +
               line(20) + bottom + "\nmore:\n" + line(10) +
               "  getlcl n\n  pushnum 1\n  sub\n  call 1 down\n  pushnum 1\n  add\n  retval\nend\n";
    };
    // down's bottom without a position of its own.
    auto downnoline = [&](const std::string &bottom) {
        std::string d = down(bottom);
        d.erase(d.find(line(20)), line(20).size());
        return d;
    };
    // across(k): sum(k) = k + ... + 1, called by a built-in.
    const std::string around =
        "function across = 6\n  args k\n  chkargc 1\n  enter 0\n  getlcl k\n  pushfn sum\n  builtin 2 1\n  retval\nend\n"
        "function sum = 7\n  args k\n  chkargc 1\n  enter 0\n  getlcl k\n  jf zero\n  getlcl k\n  pushnum 1\n  sub\n"
        "  call 1 sum\n  getlcl k\n  add\n  retval\nzero:\n  pushnum 0\n  retval\nend\n";
    const bothcase cases[] = {
        {"results come back through every level", "enter 0\npushnum 30\ncall 1 down\nretval",
         down("  pushnum 100\n  retval"), 200, "130", 0},
        {"an error at the bottom names the bottom's line", "enter 0\npushnum 30\ncall 1 down\nretval",
         down("  pushnum 1\n  pushnum 0\n  div\n  retval"), 200, "error 1044", 20},
        {"a bottom without a line: the innermost caller's", "enter 0\npushnum 30\ncall 1 down\nretval",
         downnoline("  pushnum 1\n  pushnum 0\n  div\n  retval"), 200, "error 1044", 10},
        // The bottom leaves two values where one was assumed: the levels
        // above go on checked, and each adds to the top one.
        {"a level leaving the stack otherwise", "enter 0\npushnum 5\ncall 1 down\nretval",
         down("  pushnum 7\n  pushnum 8\n  leave"), 200, "13", 0},
        {"the stack runs out", "enter 0\npushnum 5000\ncall 1 down\nretval", down("  pushnum 1\n  retval"), 200,
         "error 1001", 10},
        {"the nesting bound comes first", "enter 0\npushnum 5000\ncall 1 down\nretval",
         down("  pushnum 1\n  retval"), 8000, "error 1001", 10},
        // Through a built-in that runs game code: the recursion inside it
        // has an invocation of its own.
        {"recursion inside a built-in inside recursion", "enter 0\npushnum 20\ncall 1 down\nretval",
         down("  pushnum 4\n  call 1 across\n  retval") + around, 200, "30", 0},
    };
    runbothways(cases, {mcmon{5}});
}

// A verified method called from a verified body runs inside its caller's
// loop: as for recursion above, everything must be as when each call has
// its own invocation, the locks on the methods' code too. The method is
// inherited through two classes and calls itself as a method of self, so
// every level is a method run in the loop of the one above.
TEST(InterpVerify, MethodsRunAlikeBothWays)
{
    auto line = [](uint8_t l) { return ivmbytes({OP_LINE, 7, 0, 0, l, 0, 0, 0}) + "\n"; };
    auto objects = [&](const std::string &bottom, bool bottomline = true) {
        return "property down = 50\n"
               "object base = 10\n  method down\n    args n\n    chkargc 1\n    enter 0\n    getlcl n\n"
               "    pushnum 0\n    jgt more\n" +
               (bottomline ? line(20) : std::string()) + bottom + "\nmore:\n" + line(10) +
               "    getlcl n\n    pushnum 1\n    sub\n    getpself 1 down\n    pushnum 1\n    add\n    retval\n"
               "  end\nend\n"
               "object kind = 11 : base\nend\nobject thing = 12 : kind\nend\n"
               "function sum = 7\n  args k\n  chkargc 1\n  enter 0\n  getlcl k\n  jf zero\n  getlcl k\n"
               "  pushnum 1\n  sub\n  call 1 sum\n  getlcl k\n  add\n  retval\nzero:\n  pushnum 0\n  retval\nend\n"
               "function across = 6\n  args k\n  chkargc 1\n  enter 0\n  getlcl k\n  pushfn sum\n"
               "  builtin 2 1\n  retval\nend\n";
    };
    const char *call30 = "enter 0\npushnum 30\npushobj thing\ngetp 1 down\nretval";
    const bothcase cases[] = {
        {"results come back through every level", call30, objects("    pushnum 100\n    retval"), 200, "130", 0},
        {"an error at the bottom names the bottom's line", call30,
         objects("    pushnum 1\n    pushnum 0\n    div\n    retval"), 200, "error 1044", 20},
        {"a bottom without a line: the innermost caller's", call30,
         objects("    pushnum 1\n    pushnum 0\n    div\n    retval", false), 200, "error 1044", 10},
        {"a level leaving the stack otherwise", call30, objects("    pushnum 7\n    pushnum 8\n    leave"), 200,
         "38", 0},
        {"the stack runs out", "enter 0\npushnum 5000\npushobj thing\ngetp 1 down\nretval",
         objects("    pushnum 1\n    retval"), 200, "error 1001", 10},
        {"the nesting bound comes first", "enter 0\npushnum 5000\npushobj thing\ngetp 1 down\nretval",
         objects("    pushnum 1\n    retval"), 8000, "error 1001", 10},
        // A function recursing at the bottom: its calls run in the same loop.
        {"recursion below methods", call30, objects("    pushnum 4\n    call 1 sum\n    retval"), 200, "40", 0},
        {"an error in recursion below methods", call30,
         objects("    pushnum 4\n    call 1 sum\n    pushnum 0\n    div\n    retval"), 200, "error 1044", 20},
        // Through a built-in that runs game code, which has an invocation of its own.
        {"a built-in below methods", call30, objects("    pushnum 4\n    call 1 across\n    retval"), 200, "40", 0},
        // A method called with the wrong number of arguments: its own check raises the error.
        {"a method's argument check", "enter 0\npushobj thing\ngetp 0 down\nretval", objects("    pushnum 1\n    retval"),
         200, "error 1026", 0},
    };
    runbothways(cases, {mcmon{1}, mcmon{10}, mcmon{12}});
}

// Verified functions calling each other run inside their callers' loops
// too, each with a lock of its own: ping and pong call each other down to
// the bottom, pong without a frame of locals (a tail of the call).
TEST(InterpVerify, MutualRecursionRunsAlikeBothWays)
{
    auto line = [](uint8_t l) { return ivmbytes({OP_LINE, 7, 0, 0, l, 0, 0, 0}) + "\n"; };
    auto funcs = [&](const std::string &bottom) {
        return "function ping = 5\n  args n\n  chkargc 1\n  enter 0\n  getlcl n\n  pushnum 0\n  jgt more\n" +
               line(20) + bottom + "\nmore:\n" + line(10) +
               "  getlcl n\n  pushnum 1\n  sub\n  call 1 pong\n  pushnum 1\n  add\n  retval\nend\n"
               "function pong = 6\n  args n\n  chkargc 1\n  enter 0\n  getlcl n\n  call 1 ping\n  retval\nend\n";
    };
    const bothcase cases[] = {
        {"results come back through every level", "enter 0\npushnum 30\ncall 1 ping\nretval",
         funcs("  pushnum 100\n  retval"), 200, "130", 0},
        {"an error at the bottom names the bottom's line", "enter 0\npushnum 30\ncall 1 ping\nretval",
         funcs("  pushnum 1\n  pushnum 0\n  div\n  retval"), 200, "error 1044", 20},
        {"a level leaving the stack otherwise", "enter 0\npushnum 5\ncall 1 ping\nretval",
         funcs("  pushnum 7\n  pushnum 8\n  leave"), 200, "13", 0},
        {"the stack runs out", "enter 0\npushnum 3000\ncall 1 ping\nretval", funcs("  pushnum 1\n  retval"), 200,
         "error 1001", 10},
        {"the nesting bound comes first", "enter 0\npushnum 3000\ncall 1 ping\nretval",
         funcs("  pushnum 1\n  retval"), 8000, "error 1001", 10},
        {"a wrong argument count below", "enter 0\npushnum 30\ncall 1 ping\nretval",
         funcs("  call 0 pong\n  retval"), 200, "error 1026", 20},
    };
    runbothways(cases, {mcmon{1}, mcmon{5}, mcmon{6}});
}

// Bodies without an argument check at entry run verified when the call
// passes every argument they read, checked otherwise: an argument read
// beyond the count is error 1039 at that instruction either way, whether
// the call is a function's call of itself, of another function or of a
// method found through a remembered lookup (whose verdict is kept with it).
TEST(InterpVerify, BodiesWithoutArgumentChecksRunAlikeBothWays)
{
    auto line = [](uint8_t l) { return ivmbytes({OP_LINE, 7, 0, 0, l, 0, 0, 0}) + "\n"; };
    auto funcs = [&](const std::string &bottom) {
        return "property get = 50\n"
               "function down = 5\n  args n\n  enter 0\n" + line(10) +
               "  getlcl n\n  pushnum 0\n  gt\n  jf bottom\n" + line(11) +
               "  getlcl n\n  pushnum 1\n  sub\n  call 1 down\n  pushnum 1\n  add\n  retval\nbottom:\n" + line(20) +
               bottom + "\nend\n"
               "function pair = 6\n  args a, b\n  enter 0\n" + line(30) + "  getlcl a\n  getlcl b\n  add\n  retval\nend\n"
               "object base = 10\n  method get\n    args x\n    enter 0\n" + line(40) +
               "    getlcl x\n    pushnum 1\n    add\n    retval\n  end\nend\n"
               "object thing = 12 : base\nend\n";
    };
    const char *call20 = "enter 0\npushnum 20\ncall 1 down\nretval";
    const bothcase cases[] = {
        {"recursion passing its argument", call20, funcs("  pushnum 100\n  retval"), 200, "120", 0},
        {"recursion passing too few at the bottom", call20, funcs("  call 0 down\n  retval"), 200, "error 1039", 10},
        {"another function with both arguments", call20, funcs("  pushnum 3\n  pushnum 4\n  call 2 pair\n  retval"), 200,
         "27", 0},
        {"another function with one of two", call20, funcs("  pushnum 3\n  call 1 pair\n  retval"), 200, "error 1039",
         30},
        {"another function with more than it reads", call20,
         funcs("  pushnum 1\n  pushnum 3\n  pushnum 4\n  call 3 pair\n  retval"), 200, "27", 0},
        {"a method with its argument", call20, funcs("  pushnum 6\n  pushobj thing\n  getp 1 get\n  retval"), 200,
         "27", 0},
        // The first call keeps the verdict with the lookup; the second
        // passes too few for it.
        {"a method with its argument, then without", call20,
         funcs("  pushnum 6\n  pushobj thing\n  getp 1 get\n  pushobj thing\n  getp 0 get\n  add\n  retval"), 200,
         "error 1039", 40},
        {"a function called first with too few", "enter 0\ncall 0 down\nretval", funcs("  pushnum 1\n  retval"), 200,
         "error 1039", 10},
    };
    runbothways(cases, {mcmon{1}, mcmon{5}, mcmon{6}, mcmon{10}});
}

// A comparison followed by a conditional jump on its result: every
// relation, both jumps, numbers, strings and operands that cannot be
// ordered (error 1006 at the comparison, on the line passed before it),
// verified and checked alike, and each as its compare-and-jump gives it.
// Each way on starts with a source-line record: the jump's target divides
// by zero (error 1044 on line 12), the way past it gives 0 (line 11).
TEST(InterpVerify, ComparisonsThenBranchesRunAlikeBothWays)
{
    // Each comparison beside its compare-and-jump.
    const char *rels[][2] = {{"eq", "je"}, {"ne", "jne"}, {"gt", "jgt"}, {"ge", "jge"}, {"lt", "jlt"}, {"le", "jle"}};
    const char *operands[][2] = {{"pushnum 1", "pushnum 2"}, {"pushnum 2", "pushnum 2"}, {"pushnum 3", "pushnum -2"},
                                 {"pushstr 'b'", "pushstr 'a'"}, {"pushnum 1", "pushstr 'a'"}};
    auto line = [](uint8_t l) { return ivmbytes({OP_LINE, 7, 0, 0, l, 0, 0, 0}) + "\n"; };
    const std::string ways = " yes\n" + line(11) + "pushnum 0\nretval\nyes:\n" + line(12) +
                             "pushnum 1\npushnum 0\ndiv\nretval";
    for (const auto &r : rels) {
        const char *rel = r[0];
        for (const auto &ops : operands) {
            // The fused instruction's answer: 1 when the relation holds.
            std::string fused = "enter 0\n" + line(9) + ops[0] + "\n" + ops[1] + "\n" + r[1] + ways;
            std::string want = bothways(ivmmain(fused), {});
            for (const char *jump : {"jf", "jt"}) {
                std::string body = "enter 0\n" + line(9) + ops[0] + "\n" + ops[1] + "\n" + rel + "\n" + jump + ways;
                std::string got = bothways(ivmmain(body), {});
                std::string flipped = want == "0" ? "error 1044" : want == "error 1044" ? "0" : want;
                EXPECT_EQ(got, std::string(jump) == "jt" ? want : flipped) << rel << " " << jump << " " << ops[1];
            }
        }
    }
}

// A sum assigned to a local or an argument and then discarded (l = a + b;),
// and the forms near it: the same values verified and checked.
TEST(InterpVerify, SumsAssignedToLocalsRunAlikeBothWays)
{
    const std::string start = "args x\nlocals a, b\nenter 2\npushnum 5\nsetlcl a\ndiscard\n";
    const struct {
        const char *name;
        std::string body;
        const char *want;
    } cases[] = {
        {"to a local", start + "getlcl a\ngetlcl x\nadd\nsetlcl b\ndiscard\ngetlcl b\nretval", "12"},
        {"to the local added", start + "getlcl a\npushnum 1\nadd\nsetlcl a\ndiscard\ngetlcl a\nretval", "6"},
        {"to an argument", start + "getlcl a\ngetlcl x\nadd\nsetlcl x\ndiscard\ngetlcl x\nretval", "12"},
        {"yielding the new value", start + "getlcl a\ngetlcl x\nadd\nsetlcl_new b\ndiscard\ngetlcl b\nretval", "12"},
        {"wrapping", start + "pushnum 2147483647\ngetlcl a\nadd\nsetlcl b\ndiscard\ngetlcl b\nretval", "-2147483644"},
        {"kept as the result", start + "getlcl a\ngetlcl x\nadd\nsetlcl b\nretval", "12"},
        {"assigned on", start + "getlcl a\ngetlcl x\nadd\nsetlcl b\nsetlcl a\ndiscard\ngetlcl a\nretval", "12"},
        {"added to", start + "getlcl a\ngetlcl x\nadd\naddlcl b\ndiscard\ngetlcl b\nretval", "error 1008"},
        {"not numbers", start + "getlcl a\npushstr 'z'\nadd\nsetlcl b\ndiscard\ngetlcl b\nretval", "error 1008"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(bothways(ivmmain(c.body), {ivnum(7)}), c.want) << c.name;
}

// Random bodies with a frame, built to keep their statements' stacks sound
// most of the time, run verified and checked: same results every time.
// One in four has no argument check and reads a second argument too; some
// statements start with a source-line record, and some are l = l + v.
// With groups, a quarter of the statements are the groups of quickened
// copies (runq.cpp), some behind a line record, some jumped into past their
// first instruction, on locals of any type and properties of object 10 (42:
// a number, 43: a string, 44: a method).
std::vector<uint8_t> framedcode(std::mt19937 &rng, size_t n, bool groups = false)
{
    std::uniform_int_distribution<int> pct(0, 99), small(0, 3), byte(0, 255);
    std::vector<uint8_t> b = {OP_CHKARGC, 0x81, OP_ENTER, 2, 0};
    bool nocheck = small(rng) == 0;
    if (nocheck)
        b.erase(b.begin(), b.begin() + 2);
    int h = 0;
    auto word = [&](int v) {
        b.push_back(static_cast<uint8_t>(v & 0xFF));
        b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    };
    auto lcl = [&]() { word(small(rng) == 0 ? -1 : 1 + small(rng) % 2); };
    auto num = [&](int v, int high) {
        b.push_back(OP_PUSHNUM);
        word(v);
        word(high);
    };
    auto prop = [&]() {
        b.insert(b.end(), {OP_GETPOBJ, 0, 10, 0});
        word(42 + small(rng) % 3);
    };
    auto tail = [&]() {
        if (small(rng) < 2) {
            b.push_back(OP_JMP);
            word(2 + (small(rng) == 0 ? 3 : 0)); // the next instruction, or one past it
        }
    };
    // One group, at height 0 or 1; the offset of its second instruction
    // from its start.
    auto group = [&]() {
        size_t at = b.size();
        if (small(rng) < 2)
            b.insert(b.end(), {OP_LINE, 7, 0, 0, static_cast<uint8_t>(byte(rng)), 0, 0, 0});
        size_t second = b.size() + 3;
        switch (byte(rng) % 6) {
        case 0: { // getlcl, pushnum, a relation's jump
            b.push_back(OP_GETLCL);
            lcl();
            int k = byte(rng) % 7 - 3;
            num(k, small(rng) == 0 ? 0xFFFF : 0);
            static const uint8_t jrel[] = {OP_JE, OP_JNE, OP_JGT, OP_JGE, OP_JLT, OP_JLE};
            static const uint8_t rel[] = {OP_EQ, OP_NE, OP_GT, OP_GE, OP_LT, OP_LE};
            if (small(rng) == 0) {
                b.push_back(jrel[byte(rng) % 6]);
            } else {
                b.push_back(rel[byte(rng) % 6]);
                b.push_back(small(rng) < 2 ? OP_JF : OP_JT);
            }
            if (small(rng) < 2) {
                // Over a step of a local, so that the way taken shows.
                word(2 + 4);
                b.push_back(OP_INCLCL);
                lcl();
                b.push_back(OP_DISCARD);
            } else {
                word(small(rng) < 2 ? 2 : 2 + 1 + small(rng)); // mostly to the next instruction
            }

            break;
        }
        case 1:
        case 2: { // getlcl, a right operand, add/sub, then assigned or pushed
            b.push_back(OP_GETLCL);
            lcl();
            int k = small(rng);
            if (k == 0) {
                num(byte(rng) % 7, 0);
            } else if (k == 1) {
                prop();
            } else {
                b.push_back(OP_GETLCL);
                lcl();
            }
            b.push_back(small(rng) == 0 ? OP_SUB : OP_ADD);
            if (small(rng) == 0)
                break; // pushed
            b.push_back(small(rng) == 0 ? OP_SETLCL_NEW : OP_SETLCL);
            lcl();
            b.push_back(OP_DISCARD);
            tail();
            break;
        }
        case 3: // a local stored in a property
            b.push_back(OP_GETLCL);
            lcl();
            b.insert(b.end(), {OP_PUSHOBJ, 10, 0, small(rng) == 0 ? OP_SETP_NEW : OP_SETP});
            word(42 + small(rng) % 2);
            b.push_back(OP_DISCARD);
            tail();
            break;
        case 4: // a local or a property's value added to a local
            if (small(rng) < 2) {
                b.push_back(OP_GETLCL);
                lcl();
            } else {
                prop();
                second = b.size();
            }
            b.push_back(small(rng) == 0 ? OP_SUBLCL : OP_ADDLCL);
            lcl();
            b.push_back(OP_DISCARD);
            tail();
            break;
        default: // a step, then a jump
            b.push_back(small(rng) == 0 ? OP_DECLCL : OP_INCLCL);
            lcl();
            b.push_back(OP_DISCARD);
            b.push_back(OP_JMP);
            word(2);
            break;
        }
        return static_cast<int>(second - at);
    };
    if (groups) {
        // The properties read and the number one stored, so that later
        // groups find them remembered and store in place.
        b.insert(b.end(), {OP_GETPOBJ, 0, 10, 0, 42, 0, OP_GETPOBJ, 0, 10, 0, 43, 0, OP_DISCARD,
                           OP_PUSHNUM, 7, 0, 0, 0, OP_PUSHOBJ, 10, 0, OP_SETP, 42, 0, OP_DISCARD});
    }
    while (b.size() < n) {
        if (groups && h <= 1 && pct(rng) < 25) {
            if (h == 1 && small(rng) == 0) {
                // A jump into the group that follows, to its second
                // instruction (past its line record, or its first).
                b.push_back(OP_GETLCL);
                lcl();
                b.push_back(small(rng) < 2 ? OP_JT : OP_JF);
                size_t w = b.size();
                word(0);
                int second = group();
                int off = 2 + second;
                b[w] = static_cast<uint8_t>(off);
            } else {
                group();
            }
            h = 0;
            continue;
        }
        if (h == 0 && pct(rng) < 12) {
            // local = local + value, then a line record and the statement's end.
            int l = 1 + small(rng) % 2;
            b.push_back(OP_GETLCL);
            word(l);
            int k = small(rng);
            if (k == 0) {
                b.push_back(OP_PUSHNUM);
                word(byte(rng) % 7);
                word(0);
            } else if (k == 1) {
                b.push_back(OP_PUSHSTR);
                word(3);
                b.push_back('y');
            } else {
                b.push_back(OP_GETLCL);
                word(1 + small(rng) % 2);
            }
            b.push_back(OP_ADD);
            b.push_back(small(rng) == 0 ? OP_SETLCL_NEW : OP_SETLCL);
            word(small(rng) == 0 ? 3 - l : l);
            b.push_back(OP_DISCARD);
            if (small(rng) < 2)
                b.insert(b.end(), {OP_LINE, 7, 0, 0, static_cast<uint8_t>(byte(rng)), 0, 0, 0});
            continue;
        }
        int r = pct(rng);
        if (r < 25 || h == 0) {
            switch (small(rng)) {
            case 0:
                b.push_back(OP_PUSHNUM);
                word(byte(rng) % 7);
                word(0);
                break;
            case 1:
                b.push_back(OP_GETLCL);
                word(small(rng) == 0 ? (nocheck && small(rng) == 0 ? -2 : -1) : 1 + small(rng) % 2);
                break;
            case 2:
                b.push_back(OP_PUSHNIL);
                break;
            default:
                b.push_back(OP_PUSHSTR);
                word(3);
                b.push_back('x');
                break;
            }
            ++h;
        } else if (r < 45 && h >= 2) {
            const uint8_t ops[] = {OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_EQ, OP_LT, OP_GE};
            b.push_back(ops[byte(rng) % 7]);
            --h;
        } else if (r < 55) {
            b.push_back(small(rng) < 2 ? OP_SETLCL : OP_ADDLCL);
            word(1 + small(rng) % 2);
            if (small(rng) < 2) {
                b.push_back(OP_DISCARD);
                h = 0;
            }
        } else if (r < 62) {
            b.push_back(OP_INCLCL);
            word(1 + small(rng) % 2);
            b.push_back(OP_DISCARD);
            h = 0;
        } else if (r < 70) {
            // Calls of functions that return a value, nothing, or two.
            int argc = small(rng) % 2;
            if (argc > h)
                continue;
            b.push_back(OP_CALL);
            b.push_back(static_cast<uint8_t>(argc));
            word(std::vector<int>{4, 5, 6}[static_cast<size_t>(byte(rng) % 3)]);
            h += 1 - argc;
        } else if (r < 76) {
            b.push_back(OP_NOT);
        } else if (r < 82) {
            // A forward jump, mostly to the next statement's start or past it.
            b.push_back(small(rng) < 2 ? OP_JF : OP_JT);
            word(2 + 1 + small(rng));
            --h;
        } else if (r < 86) {
            b.push_back(OP_BUILTIN);
            b.push_back(1);
            word(IVB_SUM);
        } else if (r < 90) {
            b.push_back(OP_MAKELIST);
            int k = 1 + small(rng) % (h < 3 ? h : 3);
            word(k);
            h += 1 - k;
        } else {
            b.push_back(OP_DISCARD);
            h = 0;
        }
    }
    b.push_back(OP_GETLCL);
    word(1);
    b.push_back(OP_GETLCL);
    word(2);
    b.push_back(OP_MAKELIST);
    word(2);
    b.push_back(OP_RETVAL);
    return b;
}

void randombothways(bool groups)
{
    std::mt19937 rng(20261219);
    int verified = 0, quickened = 0, rounds = 400;
    const std::string extra =
        "function f4 = 4\n  chkargc 0x80\n  enter 0\n  argc\n  retval\nend\n"
        "function f5 = 5\n  chkargc 0x80\n  enter 0\n  return\nend\n"
        "function f6 = 6\n  pushnum 1\n  pushnum 2\n  leave\nend\n"
        "property d = 42, s = 43, m = 44\n"
        "object o = 10\n  d = 7\n  s = 'text'\n  method m\n    chkargc 0x80\n    enter 0\n    pushnum 3\n"
        "    retval\n  end\nend\n";
    for (int round = 0; round < rounds; ++round) {
        std::vector<uint8_t> code = framedcode(rng, 40 + round % 40, groups);
        uint16_t need;
        uint8_t reads;
        if (runverify(code.data(), static_cast<uint16_t>(code.size()), &need, &reads))
            ++verified;
        std::string src = "section OBJ\nfunction main = 1\n" + ivmbytes(code) + "\nend\n" + extra;
        std::vector<valslot> args = {ivnum(round % 5)};
        if (round % 3 == 0)
            args.push_back(ivnum(7));
        size_t quick = 0;
        bothways(src, args, static_cast<uint16_t>(20 + round % 30), &quick);
        if (quick != 0)
            ++quickened;
        if (::testing::Test::HasFailure())
            return;
    }
    // Most bodies are verified, so the fast path is what is compared; with
    // groups, most run on quickened copies.
    EXPECT_GT(verified, rounds / 2);
    if (groups) {
        EXPECT_GT(quickened, rounds / 3);
    }
}

TEST(InterpVerify, RandomBodiesRunAlikeBothWays)
{
    randombothways(false);
}

TEST(InterpVerify, RandomBodiesWithGroupsRunAlikeBothWays)
{
    randombothways(true);
}

// Which groups a verified body's quickened copy holds: the internal opcode
// at each group's first byte, every other byte the body's own.
TEST(InterpVerify, QuickenedCopiesHoldTheGroups)
{
    const uint8_t E = OP_ENTER, G = OP_GETLCL, N = OP_PUSHNUM, D = OP_DISCARD, R = OP_RETURN, S = OP_SETLCL;
    const uint8_t L[] = {OP_LINE, 7, 0, 0, 9, 0, 0, 0};
    auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> b;
        for (const auto &p : parts)
            b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    const std::vector<uint8_t> line(L, L + 8), frame = {E, 2, 0};
    struct qcase {
        std::string name;
        std::vector<uint8_t> code;
        std::vector<std::pair<int, int>> groups; // offset, internal opcode
    };
    std::vector<qcase> cases = {
        {"a local against a number, jump on the relation", cat({frame, {G, 1, 0, N, 5, 0, 0, 0, OP_JGT, 2, 0, R}}),
         {{3, RUNQ_CMPJ + RUN_GT}}},
        {"the comparison, then jt", cat({frame, {G, 1, 0, N, 5, 0, 0, 0, OP_LE, OP_JT, 2, 0, R}}),
         {{3, RUNQ_CMPJ + 6 + RUN_LE}}},
        {"a line record first", cat({frame, line, {G, 1, 0, N, 5, 0, 0, 0, OP_JNE, 2, 0, R}}),
         {{3, RUNQ_CMPJ + 12 + RUN_NE}}},
        {"a record of another length is not taken", cat({frame, {OP_LINE, 5, 0, 0, 9, 0}, {G, 1, 0, N, 5, 0, 0, 0, OP_JNE, 2, 0, R}}),
         {{9, RUNQ_CMPJ + RUN_NE}}},
        {"a sum of locals assigned", cat({frame, {G, 1, 0, G, 2, 0, OP_ADD, S, 1, 0, D, R}}), {{3, RUNQ_ASET}}},
        {"a number subtracted, yielding the new value, then a jump",
         cat({frame, {G, 1, 0, N, 1, 0, 0, 0, OP_SUB, OP_SETLCL_NEW, 1, 0, D, OP_JMP, 2, 0, R}}),
         {{3, RUNQ_ASET + 1 + 2 + 12}}},
        {"a property's value added, a line record first",
         cat({frame, line, {G, 1, 0, OP_GETPOBJ, 0, 10, 0, 42, 0, OP_ADD, S, 2, 0, D, R}}), {{3, RUNQ_ASET + 4 + 6}}},
        {"a property with arguments is no group",
         cat({frame, {G, 1, 0, G, 2, 0, OP_GETPOBJ, 1, 10, 0, 42, 0, OP_ADD, S, 1, 0, D, R}}), {}},
        {"a difference pushed", cat({frame, {G, 1, 0, N, 1, 0, 0, 0, OP_SUB, OP_RETVAL}}), {{3, RUNQ_APUSH + 1 + 2}}},
        {"a sum of locals pushed, a line record first", cat({frame, line, {G, 1, 0, G, 2, 0, OP_ADD, OP_RETVAL}}),
         {{3, RUNQ_APUSH + 4}}},
        {"a local stored in a property", cat({frame, {G, 1, 0, OP_PUSHOBJ, 10, 0, OP_SETP, 42, 0, D, R}}), {{3, RUNQ_SETP}}},
        {"the same, a line record first, then a jump",
         cat({frame, line, {G, 1, 0, OP_PUSHOBJ, 10, 0, OP_SETP_NEW, 42, 0, D, OP_JMP, 2, 0, R}}), {{3, RUNQ_SETP + 3}}},
        {"a local added to a local", cat({frame, {G, 1, 0, OP_ADDLCL, 2, 0, D, R}}), {{3, RUNQ_LADD}}},
        {"a local subtracted, then a jump", cat({frame, {G, 1, 0, OP_SUBLCL_NEW, 2, 0, D, OP_JMP, 2, 0, R}}),
         {{3, RUNQ_LADD + 3}}},
        {"a property's value added to a local", cat({frame, {OP_GETPOBJ, 0, 10, 0, 42, 0, OP_ADDLCL, 2, 0, D, R}}),
         {{3, RUNQ_PADD}}},
        {"a step, then a jump", cat({frame, {OP_INCLCL, 1, 0, D, OP_JMP, 0xFB, 0xFF}}), {{3, RUNQ_STEPJ}}},
        {"a step down, then a jump", cat({frame, {OP_DECLCL_NEW, 1, 0, D, OP_JMP, 0xFB, 0xFF}}), {{3, RUNQ_STEPJ + 1}}},
        {"a step without a jump is no group", cat({frame, {OP_INCLCL, 1, 0, D, R}}), {}},
        // The first instruction that can begin a group begins it; the
        // next group starts after it.
        {"groups never overlap", cat({frame, {G, 1, 0, G, 2, 0, OP_ADDLCL, 1, 0, D, G, 1, 0, N, 2, 0, 0, 0, OP_JLT, 2, 0, R}}),
         {{6, RUNQ_LADD}, {13, RUNQ_CMPJ + RUN_LT}}},
        {"code no path reaches is not read", cat({frame, {R, G, 1, 0, G, 2, 0, OP_ADD, S, 1, 0, D, R}}), {}},
        {"a jump into the middle of a group",
         cat({frame, {N, 1, 0, 0, 0, N, 1, 0, 0, 0, OP_JT, 5, 0, G, 1, 0, OP_ADDLCL, 2, 0, D, R}}), {{16, RUNQ_LADD}}},
    };
    // Each comparison then jf: a jump on the opposite relation.
    const std::pair<uint8_t, int> opposite[] = {{OP_EQ, RUN_NE}, {OP_NE, RUN_EQ}, {OP_GT, RUN_LE},
                                                {OP_GE, RUN_LT}, {OP_LT, RUN_GE}, {OP_LE, RUN_GT}};
    for (const auto &[cmp, rel] : opposite)
        cases.push_back({"comparison " + std::to_string(cmp) + ", then jf",
                         cat({frame, {G, 1, 0, N, 5, 0, 0, 0, cmp, OP_JF, 2, 0, R}}), {{3, RUNQ_CMPJ + 6 + rel}}});
    for (const auto &c : cases) {
        uint16_t need;
        uint8_t args;
        std::vector<uint8_t> kinds;
        uint16_t len = static_cast<uint16_t>(c.code.size());
        ASSERT_TRUE(runverify(c.code.data(), len, &need, &args, &kinds)) << c.name;
        std::vector<uint8_t> q(len);
        EXPECT_EQ(runquicken(c.code.data(), len, kinds, q.data()), static_cast<int>(c.groups.size())) << c.name;
        for (int i = 0; i < len; ++i) {
            int want = c.code[static_cast<size_t>(i)];
            for (const auto &g : c.groups)
                if (g.first == i)
                    want = g.second;
            EXPECT_EQ(q[static_cast<size_t>(i)], want) << c.name << " at " << i;
        }
    }
}

// Every group run verified on a quickened copy and checked on the code:
// the same results, errors and error lines, with values of every type at
// each of the group's places, a line record before it or not, and jumps
// into its middle.
TEST(InterpVerify, GroupsRunAlikeBothWays)
{
    const std::string extra = "property d = 42, s = 43, m = 44\n"
                              "object o = 10\n  d = 7\n  s = 'text'\n  method m\n    chkargc 0x80\n    enter 0\n"
                              "    pushnum 3\n    retval\n  end\nend\n";
    const char *values[] = {"pushnum 5", "pushnum 3", "pushnum -2", "pushstr 'z'", "pushnil", "pushlst [1]", "pushobj o"};
    // The groups, between a and b set from the values and the two returned
    // as a list; X marks where a line record may stand.
    const std::vector<std::string> groups = {
        "X getlcl a\npushnum 3\ngt\njf L1\npushnum 100\nretval\nL1:\n",
        "X getlcl a\npushnum 3\nle\njt L1\npushnum 100\nretval\nL1:\n",
        "X getlcl a\npushnum 5\neq\njf L1\npushnum 100\nretval\nL1:\n",
        "X getlcl a\npushnum -2\njne L1\npushnum 100\nretval\nL1:\n",
        "X getlcl a\npushnum 3\njlt L1\npushnum 100\nretval\nL1:\n",
        "X getlcl a\ngetlcl b\nadd\nsetlcl b\ndiscard\n",
        "X getlcl a\ngetlcl b\nsub\nsetlcl_new a\ndiscard\n",
        "X getlcl a\npushnum 4\nadd\nsetlcl a\ndiscard\njmp L1\npushnum 100\nretval\nL1:\n",
        "X getlcl a\npushnum 2147483647\nadd\nsetlcl b\ndiscard\n",
        "X getlcl b\ngetpobj 0 o d\nadd\nsetlcl b\ndiscard\n",
        "X getlcl b\ngetpobj 0 o s\nsub\nsetlcl b\ndiscard\n",
        "X getlcl b\ngetpobj 0 o m\nadd\nsetlcl a\ndiscard\n",
        "X getlcl a\npushnum 1\nsub\nsetlcl b\nretval\n",
        "X getlcl a\ngetlcl b\nadd\nretval\n",
        "X getlcl a\npushobj o\nsetp d\ndiscard\ngetpobj 0 o d\nsetlcl b\ndiscard\n",
        "X getlcl a\npushobj o\nsetp d\ndiscard\njmp L1\nL1:\ngetlcl b\npushobj o\nsetp_new d\ndiscard\n"
        "getpobj 0 o d\nsetlcl a\ndiscard\n",
        "getlcl a\naddlcl b\ndiscard\n",
        "getlcl a\nsublcl b\ndiscard\njmp L1\npushnum 100\nretval\nL1:\n",
        "getpobj 0 o d\naddlcl b\ndiscard\n",
        "getpobj 0 o s\naddlcl b\ndiscard\n",
        "getpobj 0 o m\nsublcl b\ndiscard\njmp L1\nL1:\n",
        "inclcl a\ndiscard\njmp L1\npushnum 100\nretval\nL1:\n",
        "declcl b\ndiscard\njmp L1\npushnum 100\nretval\nL1:\n",
        // Jumps into a group's middle: past its line record, to its
        // second instruction, to its last.
        "getlcl b\npushnum 1\njt M\nX\nM:\ngetlcl a\npushnum 3\njgt L1\npushnum 100\nretval\nL1:\n",
        "getlcl b\npushnum 1\njt M\nX getlcl a\nM:\npushnum 3\ngt\njf L1\npushnum 100\nretval\nL1:\n",
        "getlcl a\ngetlcl a\njt M\nX getlcl a\nM:\ngetlcl b\nadd\nsetlcl b\ndiscard\n",
        "getlcl a\npushnum 1\njt M\ngetlcl a\nM:\naddlcl b\ndiscard\njmp L1\nL1:\n",
    };
    auto line = [](uint8_t l) { return ivmbytes({OP_LINE, 7, 0, 0, l, 0, 0, 0}) + "\n"; };
    for (const std::string &g : groups) {
        for (bool withline : {false, true}) {
            std::string body = g;
            for (size_t at; (at = body.find('X')) != std::string::npos;)
                body.replace(at, 1, withline ? line(31) : "");
            for (const char *a : values) {
                for (const char *b : values) {
                    // Twice round (a property's value is remembered, and its
                    // store made in place, from the second time on), then
                    // the result, or an error that names the last line.
                    for (const char *end : {"getlcl a\ngetlcl b\nmakelist 2\nretval", "pushnum 1\npushnum 0\ndiv\nretval"}) {
                        std::string src =
                            ivmmain("locals a, b, c\nenter 3\n" + line(30) + a + "\nsetlcl a\ndiscard\n" + b +
                                        "\nsetlcl b\ndiscard\npushnum 2\nsetlcl c\ndiscard\nLOOP:\n" + body +
                                        "declcl c\ndiscard\ngetlcl c\npushnum 0\njgt LOOP\n" + end,
                                    extra);
                        size_t quick = 0;
                        bothways(src, {}, 200, &quick);
                        EXPECT_GT(quick, 0u) << "no quickened copy of\n" << src;
                        if (::testing::Test::HasFailure())
                            return;
                    }
                }
            }
        }
    }
}

// Once the store of quickened copies is full, bodies verified later run on
// their code, with the same results.
TEST(InterpVerify, AFullStoreOfCopiesLeavesBodiesOnTheirCode)
{
    const std::string src = ivmmain("locals i, s\nenter 2\npushnum 0\nsetlcl s\ndiscard\npushnum 1\nsetlcl i\n"
                                    "discard\nL1:\ngetlcl i\npushnum 100\ngt\njt L2\ngetlcl s\ngetlcl i\nadd\n"
                                    "setlcl s\ndiscard\ninclcl i\ndiscard\njmp L1\nL2:\ngetlcl s\nretval");
    for (size_t room : {size_t{0}, size_t{4} << 20}) {
        ivm m;
        m.load(src);
        m.rc.runcxqmax = room;
        EXPECT_EQ(m.call(1), "5050");
        EXPECT_EQ(ivmcopies(m.rc), room == 0 ? 0u : 1u);
        EXPECT_LE(m.rc.runcxqbytes, room);
    }
}

// A verified body leaving its quickened copy for the checked loop (a call
// leaves the stack otherwise) goes on at the same place of its code, and so
// do the callers a method runs in when it returns to them.
TEST(InterpVerify, LeavingTheQuickenedCopyGoesOnInTheCode)
{
    auto line = [](uint8_t l) { return ivmbytes({OP_LINE, 7, 0, 0, l, 0, 0, 0}) + "\n"; };
    const std::string extra =
        "property m = 43\n"
        "function two = 2\n  pushnum 5\n  pushnum 6\n  leave\nend\n"
        "object o = 10\n  method m\n    args x\n    enter 0\n    getlcl x\n    pushnum 0\n    jgt more\n"
        "    getlcl x\n    retval\n  more:\n    call 0 two\n    getlcl x\n    pushnum 1\n    add\n    add\n"
        "    retval\n  end\nend\n";
    const struct {
        const char *name;
        std::string body;
        const char *want;
        uint32_t line;
    } cases[] = {
        {"a group after the call", "locals a\nenter 1\npushnum 1\nsetlcl a\ndiscard\ncall 0 two\ngetlcl a\npushnum 1\n"
         "add\nadd\nretval", "8", 0},
        {"a group with its line after the call, then an error",
         "locals a\nenter 1\npushnum 1\nsetlcl a\ndiscard\ncall 0 two\n" + line(12) +
             "getlcl a\npushnum 1\njge L1\npushnum 0\nretval\nL1:\npushstr 'z'\nneg\nretval",
         "error 1003", 12},
        // The method runs in this loop: verified twice, then leaving the
        // copy inside it, which returns to a caller that goes on checked.
        {"a method leaving its copy, its caller going on",
         "locals i, s\nenter 2\npushnum 2\nsetlcl i\ndiscard\npushnum 0\nsetlcl s\ndiscard\nL1:\n" + line(20) +
             "getlcl s\npushnum 5\npushobj o\ngetp 1 m\nadd\nsetlcl s\ndiscard\n" + line(21) +
             "getlcl i\npushnum 1\nsub\nsetlcl i\ndiscard\ngetlcl i\npushnum -1\njgt L1\n" + line(22) +
             "getlcl s\npushnum 1000\nadd\nsetlcl s\ndiscard\ngetlcl s\npushnum 0\njlt L2\ngetlcl s\nretval\nL2:\n"
             "pushnil\nretval",
         nullptr, 0},
    };
    for (const auto &c : cases) {
        std::string src = ivmmain(c.body, extra);
        size_t quick = 0;
        std::string got = bothways(src, {}, 200, &quick);
        if (c.want) {
            EXPECT_EQ(got, c.want) << c.name;
        }
        EXPECT_GT(quick, 0u) << c.name;
        ivm fast;
        fast.load(src);
        fast.call(1);
        EXPECT_EQ(fast.ec.errcxsrcline, c.line) << c.name;
    }
}

} // namespace
