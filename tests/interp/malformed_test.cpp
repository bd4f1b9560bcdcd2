// Malformed byte code: invalid opcodes, code cut short, jumps and tables
// outside the code, locals outside the frame, frames entered twice or left
// without being entered. Each raises an error; none reads outside its code.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "format/opc.h"
#include "ivm.h"

namespace {




TEST(InterpMalformed, EveryInvalidCodeRaises1039)
{
    std::vector<ivmcase> cases;
    for (int c = 0; c < OPA_FIRST; ++c)
        if (!opcfind(static_cast<uint8_t>(c)))
            cases.push_back({"code " + std::to_string(c), ivmbytes({static_cast<uint8_t>(c)}), "error 1039"});
    // 0, 9, 10, 19, 21, 36, 37, 46 to 50, 61, 63, 65, 66, 70 and 83 to 191.
    EXPECT_EQ(cases.size(), 126u);
    ivmruncases(cases, "", {ivnum(1)});
}

TEST(InterpMalformed, CodeThatRunsOut)
{
    ivmruncases({
        {"no return at the end", "pushnum 1", "error 1039"},
        {"a jump past the end", "jmp +100", "error 1039"},
        {"a jump before the start", "jmp -100", "error 1039"},
        {"a jump just past the end", "jmp +2", "error 1039"},
        {"a conditional jump outside", "pushnil\njf +50", "error 1039"},
        {"a short string", ivmbytes({OP_SAY, 50, 0, 'a'}), "error 1039"},
        {"a string length below 2", ivmbytes({OP_PUSHSTR, 1, 0, OP_LEAVE}), "error 1039"},
        {"a list length past the end", ivmbytes({OP_PUSHLST, 9, 0, 1, 1}), "error 1039"},
        {"a list element past its list", ivmbytes({OP_PUSHLST, 5, 0, DT_NUMBER, 1, OP_LEAVE, 0, 0}), "error 1039"},
        {"a nested list past its list", ivmbytes({OP_PUSHLST, 6, 0, DT_LIST, 9, 0, 1, OP_LEAVE}), "error 1039"},
        {"a string element of length 0", ivmbytes({OP_PUSHLST, 5, 0, DT_SSTRING, 0, 0, OP_LEAVE}), "error 1039"},
        {"a source record of length 0", ivmbytes({OP_LINE, 0, OP_LEAVE}), "error 1039"},
        {"a source record past the end", ivmbytes({OP_LINE2, 9, 1, 2}), "error 1039"},
        {"a source record", ivmbytes({OP_ENTER, 0, 0, OP_LINE, 3, 1, 0, OP_PUSHNUM, 4, 0, 0, 0, OP_RETVAL}), "4"},
        {"a case table outside", "pushnum 1\nswitch +300", "error 1039"},
        {"a case table cut short", ivmbytes({OP_PUSHNUM, 1, 0, 0, 0, OP_SWITCH, 2, 0, 1}), "error 1039"},
        {"a case entry of no push opcode", ivmbytes({OP_PUSHNUM, 1, 0, 0, 0, OP_SWITCH, 2, 0, 1, 0, OP_ADD, 0, 0, 0, 0}),
         "error 1039"},
        {"a case entry's jump outside", ivmbytes({OP_PUSHNUM, 1, 0, 0, 0, OP_SWITCH, 2, 0, 1, 0, OP_PUSHNUM, 1, 0, 0, 0,
                                             0x00, 0x10, 0, 0}),
         "error 1039"},
        {"the default outside", ivmbytes({OP_PUSHNUM, 1, 0, 0, 0, OP_SWITCH, 2, 0, 0, 0, 0x00, 0x10}), "error 1039"},
        {"a case string past the end", ivmbytes({OP_PUSHNUM, 1, 0, 0, 0, OP_SWITCH, 2, 0, 1, 0, OP_PUSHSTR, 40, 0}),
         "error 1039"},
    }, "", {ivnum(1)});
}

TEST(InterpMalformed, LocalsAndFrames)
{
    ivmruncases({
        {"local 0 is the saved frame", "enter 1\ngetlcl 0\nretval", "error 1039"},
        {"a local past the frame", "enter 1\ngetlcl 2\nretval", "error 1039"},
        {"an argument past the count", "enter 0\ngetlcl -2\nretval", "error 1039"},
        {"argument 1 is there", "enter 0\ngetlcl -1\nretval", "1"},
        {"no local before the frame", "getlcl -1\nleave", "error 1039"},
        {"setting a local past the frame", "enter 1\npushnum 1\nsetlcl 3\nretval", "error 1039"},
        {"an assignment past the frame", "enter 1\npushnum 1\naddlcl -7\nretval", "error 1039"},
        {"increment past the frame", "enter 0\ninclcl 1\nretval", "error 1039"},
        {"return without a frame", "return", "error 1039"},
        {"retval without a frame", "pushnum 1\nretval", "error 1039"},
        {"the frame entered twice", "enter 0\nenter 0\nreturn", "error 1039"},
        {"more locals than the stack holds", "enter 300\nreturn", "error 1001"},
        {"pass in a function", "enter 0\npass 40", "error 1039"},
        {"inherit in a function", "enter 0\ninherit 0 40\nretval", "error 1039"},
        {"inhptr in a function", "enter 0\npushpn 40\ninhptr 0\nretval", "error 1039"},
        {"a local that was taken off the stack", "locals a\nenter 1\nswitch none0\nnone0:\ncases\ndefault d0\nd0:\n"
                                                 "getlcl a\nretval",
         "error 1039"},
    }, "", {ivnum(1)});
}

TEST(InterpMalformed, TakingMoreThanAStatementPushedUncoversNil)
{
    // eat takes its frame, both arguments and a value of its caller off the
    // stack (switch pops any value), pushes a string that makes the heap
    // drop the arguments' strings, then discards: the slots it uncovers read
    // as nil, never as references to the dropped strings.
    ivm m(4u << 20, 200, 64);
    m.load(ivmmain("pushnum 7\npushstr 'abc'\npushstr 'def'\ncall 2 eat\nleave",
                   "function eat = 2\n  args x, y\n  enter 0\n"
                   "  switch t1\nt1:\n  cases\n  default d1\nd1:\n"
                   "  switch t2\nt2:\n  cases\n  default d2\nd2:\n"
                   "  switch t3\nt3:\n  cases\n  default d3\nd3:\n"
                   "  switch t4\nt4:\n  cases\n  default d4\nd4:\n"
                   "  pushstr 'garbage, garbage, garbage, garbage, garbage, garbage'\n  discard\n"
                   "  getlcl x\n  getlcl y\n  makelist 2\n  retval\nend\n"));
    // The garbage string took the place of main's 7.
    EXPECT_EQ(m.call(1), "'garbage, garbage, garbage, garbage, garbage, garbage' [nil nil]");
}

// A method cut short right before a property record whose first bytes are
// OP_LEAVE: were the end not checked, the cut instruction would take a byte
// of the next record as its operand and stop at the next one.
TEST(InterpMalformed, InstructionsCutShortInAMethod)
{
    std::vector<std::string> bodies;
    std::vector<std::string> names;
    for (const opcinfo &o : opctab) {
        if (o.opccode >= OPA_FIRST + 4)
            break; // the assignments share a few layouts: the first four suffice
        int sz = opclayoutsize(o.opclay);
        std::vector<uint8_t> b{o.opccode};
        if (sz > 0)
            b.resize(static_cast<size_t>(sz)); // the opcode and all but one operand byte
        else if (sz < 0 && o.opclay != OPL_LINE)
            b.push_back(40); // one byte of a length word
        else if (sz == 0)
            continue;
        bodies.push_back(ivmbytes(b));
        names.push_back(o.opcname);
    }
    for (size_t i = 0; i < bodies.size(); ++i) {
        ivm m;
        m.load("property m = 200, leaver = 18761\nsection OBJ\nobject X = 10\n  method m\n    " + bodies[i] +
               "\n  end\n  leaver = nil\nend\n");
        if (::testing::Test::HasFailure())
            return;
        EXPECT_EQ(m.prop(10, 200), "error 1039") << names[i];
    }
}

TEST(InterpMalformed, DeeplyNestedInlineLists)
{
    // 40 levels: deeper than the interpreter's own walk, checked by the value layer.
    std::string open, close;
    for (int i = 0; i < 40; ++i) {
        open += "[";
        close += "]";
    }
    ivm m;
    m.load(ivmmain("pushlst " + open + "1" + close + "\nleave"));
    EXPECT_EQ(m.call(1), open + "1" + close);
    // The same depth with the innermost element cut: the innermost list
    // (length 4) holds a number with one byte of its four.
    std::vector<uint8_t> b{OP_PUSHLST};
    std::vector<uint8_t> list;
    for (int i = 0; i < 40; ++i) {
        b.push_back(static_cast<uint8_t>(4 + 3 * (39 - i)));
        b.push_back(0);
        if (i < 39)
            b.push_back(DT_LIST);
    }
    b.push_back(DT_NUMBER);
    b.push_back(1);
    b.push_back(OP_LEAVE);
    ivm n;
    n.load(ivmmain(ivmbytes(b)));
    EXPECT_EQ(n.call(1), "error 1039");
}

} // namespace

namespace {

TEST(InterpMalformed, FunctionsAreNoObjects)
{
    // A function's code is no object record: property operations refuse it
    // before the object layer would walk it, also as a superclass.
    ivmruncases({
        {"a property of a function", "pushobj f0\ngetp 0 40\nleave", "error 1010"},
        {"setting a property of a function", "pushnum 1\npushobj f1\nsetp 40\nleave", "error 1010"},
        {"adding to a property of a function", "pushnum 1\npushobj f2\naddp 40\nleave", "error 1010"},
        {"a function as a superclass", "pushobj bad\ngetp 0 40\nleave", "error 1010"},
        {"a sound object", "pushobj good\ngetp 0 40\nleave", "1 nil"},
        {"an object that names nothing", "pushobj 999\ngetp 0 40\nleave", "error 1010"},
    },
                "object bad = 50 : f0\nend\nobject good = 51\nend\n", {ivnum(1)});
}

} // namespace
