// The interpreter's value instructions: arithmetic and comparisons, jumps,
// the generic assignments, OP_SWITCH, lists and OP_INDEX, each as a table of
// small programs whose final stack (or error) is compared.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ivm.h"

namespace {


// The game most tables here are run with. The wanted texts depend on its numbers: thing renders as
// #10, main as &fn1 and val as &p40, so renumbering anything here changes results below. The
// object other has no val on purpose: reading it there gives nil, which the property cases use for
// an undefined destination.
const char *const objects = "function main = 1\n  leave\nend\nobject thing = 10\n  val = 12\nend\nobject other = 11\nend\nproperty val = 40\n";


// The wanted text is the whole stack left when the program ends, bottom value first, or the error
// that stopped it. The value pushed first is the left operand, so 2 then 9 under sub gives -7.
TEST(InterpArith, NumbersWrapAndTruncateTowardZero)
{
    // Results keep their low 32 bits: 65536 * 65536 is 2^32 and leaves 0, and 2147483647 * 2 is
    // 4294967294, which reads as -2. The lowest number divided by -1 would be 2147483648, one more
    // than the range holds, and comes back as the lowest number; a plain C++ int division of that
    // pair is undefined, so the case must not be dropped. Error 1003 is a wrong operand type, 1004
    // too few values, 1044 a zero divisor.
    ivmruncases({
        {"add", "pushnum 2\npushnum 3\nadd\nleave", "5"},
        {"add wraps", "pushnum 2147483647\npushnum 1\nadd\nleave", "-2147483648"},
        {"sub wraps", "pushnum -2147483648\npushnum 1\nsub\nleave", "2147483647"},
        {"sub order", "pushnum 2\npushnum 9\nsub\nleave", "-7"},
        {"mul wraps to 0", "pushnum 65536\npushnum 65536\nmul\nleave", "0"},
        {"mul wraps negative", "pushnum 2147483647\npushnum 2\nmul\nleave", "-2"},
        {"mul signs", "pushnum -3\npushnum 7\nmul\nleave", "-21"},
        {"div", "pushnum 7\npushnum 2\ndiv\nleave", "3"},
        {"div negative left", "pushnum -7\npushnum 2\ndiv\nleave", "-3"},
        {"div negative right", "pushnum 7\npushnum -2\ndiv\nleave", "-3"},
        {"div both negative", "pushnum -7\npushnum -2\ndiv\nleave", "3"},
        {"div of the lowest number by -1 wraps", "pushnum -2147483648\npushnum -1\ndiv\nleave", "-2147483648"},
        {"div by zero", "pushnum 5\npushnum 0\ndiv\nleave", "error 1044"},
        {"neg", "pushnum 5\nneg\nleave", "-5"},
        {"neg of the lowest number", "pushnum -2147483648\nneg\nleave", "-2147483648"},
        {"neg of nil", "pushnil\nneg\nleave", "error 1003"},
        {"mul of a string", "pushstr 'a'\npushnum 2\nmul\nleave", "error 1003"},
        {"div of nil", "pushnum 2\npushnil\ndiv\nleave", "error 1003"},
        {"not 0", "pushnum 0\nnot\nleave", "true"},
        {"not 5", "pushnum 5\nnot\nleave", "nil"},
        {"not nil", "pushnil\nnot\nleave", "true"},
        {"not true", "pushtrue\nnot\nleave", "nil"},
        {"not object", "pushobj thing\nnot\nleave", "error 1003"},
        {"add on an empty stack", "add\nleave", "error 1004"},
        {"add with one value", "pushnum 1\nadd\nleave", "error 1004"},
    }, objects);
}

// The left operand's type picks the operation. A list on the left takes any other value as one new
// element, but a list on the right is joined element by element, so [1] plus [[2]] loses one level
// of brackets and gives [1 [2]].
TEST(InterpArith, StringsAndLists)
{
    // Removal takes out only the first equal element, so [1 2 2] minus 2 is [1 2], and finding
    // none is no error. Strings can be added but not subtracted. The two operators have separate
    // errors for types they cannot combine: 1008 for add, 1009 for sub.
    ivmruncases({
        {"strings join", "pushstr 'ab'\npushstr 'cd'\nadd\nleave", "'abcd'"},
        {"lists join", "pushlst [1]\npushlst [2 3]\nadd\nleave", "[1 2 3]"},
        {"a list joined with a nested list", "pushlst [1]\npushlst [[2]]\nadd\nleave", "[1 [2]]"},
        {"a number appended", "pushlst [1]\npushnum 5\nadd\nleave", "[1 5]"},
        {"a string appended", "pushlst [1]\npushstr 'x'\nadd\nleave", "[1 'x']"},
        {"an empty list added", "pushlst [1 'a']\npushlst []\nadd\nleave", "[1 'a']"},
        {"string plus number", "pushstr 'a'\npushnum 1\nadd\nleave", "error 1008"},
        {"string plus list", "pushstr 'a'\npushlst [1]\nadd\nleave", "error 1008"},
        {"nil plus number", "pushnil\npushnum 1\nadd\nleave", "error 1008"},
        {"first equal element removed", "pushlst [1 2 2]\npushnum 2\nsub\nleave", "[1 2]"},
        {"nothing to remove", "pushlst [1]\npushnum 5\nsub\nleave", "[1]"},
        {"from the empty list", "pushlst []\npushnum 5\nsub\nleave", "[]"},
        {"number minus string", "pushnum 5\npushstr 'a'\nsub\nleave", "error 1009"},
        {"string minus string", "pushstr 'a'\npushstr 'a'\nsub\nleave", "error 1009"},
    }, objects);
}

// Equality accepts any pair of types and answers nil when they differ, while ordering raises an
// error for types it cannot order. The error depends on which side is wrong: a number against a
// string gives 1007, a string against a number 1003, and two nils 1006.
TEST(InterpCompare, EqualityAndOrder)
{
    // Strings and lists are compared by content, nested lists included. String bytes order as
    // signed values: e9 counts as -23 and so sorts below 'a', which is 97. Comparing them as
    // unsigned bytes would turn that case around.
    ivmruncases({
        {"numbers equal", "pushnum 5\npushnum 5\neq\nleave", "true"},
        {"strings equal", "pushstr 'ab'\npushstr 'ab'\neq\nleave", "true"},
        {"lists equal", "pushlst [1 'a' [2]]\npushlst [1 'a' [2]]\neq\nleave", "true"},
        {"nil equals nil", "pushnil\npushnil\neq\nleave", "true"},
        {"nil is not true", "pushnil\npushtrue\neq\nleave", "nil"},
        {"types differ", "pushnum 5\npushstr '5'\neq\nleave", "nil"},
        {"objects", "pushobj thing\npushobj thing\neq\nleave", "true"},
        {"objects differ", "pushobj thing\npushobj other\nne\nleave", "true"},
        {"ne of equals", "pushnum 5\npushnum 5\nne\nleave", "nil"},
        {"gt", "pushnum 3\npushnum 2\ngt\nleave", "true"},
        {"gt false", "pushnum 2\npushnum 3\ngt\nleave", "nil"},
        {"ge equal", "pushnum 2\npushnum 2\nge\nleave", "true"},
        {"lt signed", "pushnum -1\npushnum 1\nlt\nleave", "true"},
        {"le", "pushnum 3\npushnum 2\nle\nleave", "nil"},
        {"shorter string is less", "pushstr 'ab'\npushstr 'abc'\nlt\nleave", "true"},
        {"strings by bytes", "pushstr 'b'\npushstr 'a'\nlt\nleave", "nil"},
        {"high bytes are lower", "pushstr x'e9'\npushstr 'a'\nlt\nleave", "true"},
        {"number against string", "pushnum 1\npushstr 'a'\nlt\nleave", "error 1007"},
        {"string against number", "pushstr 'a'\npushnum 1\nlt\nleave", "error 1003"},
        {"nil cannot be ordered", "pushnil\npushnil\nlt\nleave", "error 1006"},
    }, objects);
}

// A two-way branch: "1" when the jump is taken, "0" otherwise.
std::string branch(const std::string &pushes, const std::string &op)
{
    // The code under yes is reached only by the jump, because the fall-through path ends in its
    // own leave. Whatever the jump leaves on the stack stays below the digit and shows in the
    // result, as in "true 1". The pushes must end in a newline, since the opcode is appended
    // directly to them.
    return pushes + op + " yes\npushnum 0\nleave\nyes:\npushnum 1\nleave";
}

// Forward jumps are written out one by one, with taken and untaken outcomes; the backward and
// out-of-range ones are generated from a second table and added to the same list.
TEST(InterpJumps, EveryConditionalJump)
{
    // The comparison jumps take the value pushed first as the left side: 5 then 4 takes jgt. The
    // jf and jt cases are not mirror images. Given an object or a string, jf does not jump and
    // leaves the value on the stack, hence "#10 0", where jt raises 1003 for an object.
    std::vector<ivmcase> cases = {
        {"jmp", "jmp over\npushnum 0\nover:\npushnum 1\nleave", "1"},
        {"jmp2", "jmp2 over\npushnum 0\nover:\npushnum 1\nleave", "1"},
        {"jmp backwards", "jmp fwd\nback:\npushnum 2\nleave\nfwd:\njmp back", "2"},
        {"je taken", branch("pushnum 4\npushnum 4\n", "je"), "1"},
        {"je strings", branch("pushstr 'x'\npushstr 'x'\n", "je"), "1"},
        {"je not taken", branch("pushnum 4\npushnum 5\n", "je"), "0"},
        {"jne taken", branch("pushnil\npushtrue\n", "jne"), "1"},
        {"jne not taken", branch("pushnum 4\npushnum 4\n", "jne"), "0"},
        {"jgt", branch("pushnum 5\npushnum 4\n", "jgt"), "1"},
        {"jgt equal", branch("pushnum 4\npushnum 4\n", "jgt"), "0"},
        {"jge equal", branch("pushnum 4\npushnum 4\n", "jge"), "1"},
        {"jlt", branch("pushnum -5\npushnum 4\n", "jlt"), "1"},
        {"jlt strings", branch("pushstr 'b'\npushstr 'a'\n", "jlt"), "0"},
        {"jle", branch("pushnum 5\npushnum 4\n", "jle"), "0"},
        {"jlt cannot compare", branch("pushnil\npushnum 4\n", "jlt"), "error 1003"},
        {"jf nil", branch("pushnil\n", "jf"), "1"},
        {"jf zero", branch("pushnum 0\n", "jf"), "1"},
        {"jf number", branch("pushnum 5\n", "jf"), "0"},
        {"jf true", branch("pushtrue\n", "jf"), "0"},
        {"jf object stays", branch("pushobj thing\n", "jf"), "#10 0"},
        {"jf string stays", branch("pushstr 's'\n", "jf"), "'s' 0"},
        {"jf object until discard", "pushobj thing\njf no\ndiscard\npushnum 1\nleave\nno:\npushnum 0\nleave", "1"},
        {"jt true", branch("pushtrue\n", "jt"), "1"},
        {"jt nil", branch("pushnil\n", "jt"), "0"},
        {"jt number", branch("pushnum 3\n", "jt"), "1"},
        {"jt zero", branch("pushnum 0\n", "jt"), "0"},
        {"jt object", branch("pushobj thing\n", "jt"), "error 1003"},
        // Negative numbers are true, and are ordered below the positive ones.
        {"jf negative", branch("pushnum -1\n", "jf"), "0"},
        {"jt negative", branch("pushnum -1\n", "jt"), "1"},
        {"andjmp: a negative number is popped", branch("pushnum -1\n", "andjmp"), "0"},
        {"jgt negatives", branch("pushnum -4\npushnum -5\n", "jgt"), "1"},
        {"jgt negative and positive", branch("pushnum -5\npushnum 4\n", "jgt"), "0"},
        {"jge negative and positive", branch("pushnum -5\npushnum 4\n", "jge"), "0"},
        {"jle negative and positive", branch("pushnum -5\npushnum 4\n", "jle"), "1"},
        {"jlt positive and negative", branch("pushnum 4\npushnum -5\n", "jlt"), "0"},
    };
    // Every conditional jump backwards (a negative offset), taken, and with
    // an offset that leads before the start of the code.
    struct {
        // The pushes must make the jump be taken, and they have no final newline because the loop
        // adds it. A text in left that is not empty ends in a space, so that appending "2" gives
        // the rendered stack, such as "true 2".
        const char *op, *pushes, *left; // what the taken jump leaves below 2
    } back[] = {
        {"jf", "pushnil", ""},
        {"jt", "pushtrue", ""},
        {"je", "pushnum 1\npushnum 1", ""},
        {"jne", "pushnum 1\npushnum 2", ""},
        {"jgt", "pushnum 2\npushnum 1", ""},
        {"jge", "pushnum 1\npushnum 1", ""},
        {"jlt", "pushnum 1\npushnum 2", ""},
        {"jle", "pushnum 1\npushnum 1", ""},
        {"jnand", "pushnil\npushtrue", ""},
        {"jnor", "pushnil\npushnil", ""},
        {"orjmp", "pushtrue", "true "},
        {"andjmp", "pushnil", "nil "},
    };
    // Each row gives two cases, so a jump opcode added to the table is tested both for a good
    // negative offset and for a bad one.
    for (const auto &b : back) {
        // The opening jmp skips the block at back, which places the target at a lower address than
        // the jump under test. A jump wrongly not taken would run into pushnum 0 and end in 0
        // instead of 2.
        cases.push_back({std::string(b.op) + " backwards",
                         std::string("jmp fwd\nback:\npushnum 2\nleave\nfwd:\n") + b.pushes + "\n" + b.op +
                             " back\npushnum 0\nleave",
                         std::string(b.left) + "2"});
        // These programs are only a few bytes long, so 100 bytes back lies well before their first
        // byte. The condition holds here too; with an untaken jump the case would say nothing
        // about the target.
        cases.push_back({std::string(b.op) + " before the start", std::string(b.pushes) + "\n" + b.op + " -100",
                         "error 1039"});
    }
    ivmruncases(cases, objects);
}

// The number of values popped depends on the data, and the rendered stack is what shows it: a
// value that was not needed is still there below the digit.
TEST(InterpJumps, JnandAndJnorPopTheSecondOnlyWhenUndecided)
{
    // For jnand a nil on top settles the matter: it jumps and the other value stays, giving "true
    // 1". A true on top makes it pop the second value and jump if that is nil. For jnor a true on
    // top settles it the other way, with no jump and "nil 0". Both want true or nil and raise 1005
    // for a number, as orjmp does, while andjmp also accepts numbers and takes 0 as false.
    ivmruncases({
        // The first value popped is the one pushed last.
        {"jnand: nil decides, the other stays", branch("pushtrue\npushnil\n", "jnand"), "true 1"},
        {"jnand: true, then nil", branch("pushnil\npushtrue\n", "jnand"), "1"},
        {"jnand: both true", branch("pushtrue\npushtrue\n", "jnand"), "0"},
        {"jnand: a number first", branch("pushtrue\npushnum 1\n", "jnand"), "error 1005"},
        {"jnand: a number second", branch("pushnum 1\npushtrue\n", "jnand"), "error 1005"},
        {"jnor: true decides, the other stays", branch("pushnil\npushtrue\n", "jnor"), "nil 0"},
        {"jnor: nil, then true", branch("pushtrue\npushnil\n", "jnor"), "0"},
        {"jnor: both nil", branch("pushnil\npushnil\n", "jnor"), "1"},
        {"jnor: a number first", branch("pushnil\npushnum 0\n", "jnor"), "error 1005"},
        {"orjmp: true jumps and stays", branch("pushtrue\n", "orjmp"), "true 1"},
        {"orjmp: nil is popped", branch("pushnil\n", "orjmp"), "0"},
        {"orjmp: a number", branch("pushnum 1\n", "orjmp"), "error 1005"},
        {"andjmp: nil jumps and stays", branch("pushnil\n", "andjmp"), "nil 1"},
        {"andjmp: zero jumps and stays", branch("pushnum 0\n", "andjmp"), "0 1"},
        {"andjmp: a number is popped", branch("pushnum 5\n", "andjmp"), "0"},
        {"andjmp: an object is popped", branch("pushobj thing\n", "andjmp"), "0"},
    }, objects);
}

// ---- generic assignments ---------------------------------------------------

struct asgop {
    // First part of the mnemonic. The destination (lcl, p, idx or none) and an optional _new are
    // appended to it, so add yields addlcl, addidx_new and so on.
    const char *name;
    // False for inc and dec, which work on the destination alone; a 5 pushed for them would be
    // left over on the stack.
    bool rhs;          // takes a right-hand value (5)
    // Kept as text because it is pasted into the wanted results. Division truncates, so 12 by 5 is
    // 2; keep takes the 5 but leaves 12.
    const char *newv;  // 12 combined with 5
    // With no destination the operator works on nil, so each arithmetic one fails with its own
    // type error. Both set and keep do no arithmetic and cannot fail this way.
    int noneerr;       // error of the operator on destination "none" (0: none)
};
// The values assume a destination of 12 and a right-hand 5 throughout. A change to either number
// in the programs below means working out every newv again.
const asgop asgops[] = {
    {"set", true, "5", 0},   {"add", true, "17", 1008}, {"sub", true, "7", 1009}, {"mul", true, "60", 1003},
    {"div", true, "2", 1003}, {"inc", false, "13", 1003}, {"dec", false, "11", 1003}, {"keep", true, "12", 0},
};

// Crosses eight operators with the _new suffix on and off and five programs, 80 cases in all.
// Since makelist takes the last value pushed as element 1, each two-element result reads as the
// destination afterwards, then what the assignment yielded. In the discard program the 99 is
// missing from the wanted stack as well, so that discard clears more than the assignment's own
// result.
TEST(InterpAssign, EveryOperatorBitAndDestination)
{
    // The property programs expect to find 12 in thing's val, so they hold only if no earlier
    // case's store is still in effect when they start.
    std::vector<ivmcase> cases;
    std::vector<std::string> names;
    for (const asgop &o : asgops) {
        for (bool isnew : {false, true}) {
            std::string sfx = isnew ? "_new" : "";
            // The right-hand value goes on the stack before any object, list or index, and so ends
            // up deepest among the operands.
            std::string rhs = o.rhs ? "pushnum 5\n" : "";
            bool setop = std::string(o.name) == "set";
            // What the assignment yields, as opposed to what it stores. Without _new that is the
            // value before, so addlcl gives 12 while the local becomes 17; with _new both are 17.
            // The exception is set, which yields the new value either way.
            std::string res = setop || isnew ? o.newv : "12";
            std::string n = o.name;
            // A local holding 12.
            cases.push_back({"", "locals a\nenter 1\npushnum 12\nsetlcl a\ndiscard\n" + rhs + n + "lcl" + sfx + " a\n"
                                 "getlcl a\nmakelist 2\nretval",
                             std::string("[") + o.newv + " " + res + "]"});
            // Property val of thing, 12.
            cases.push_back({"", rhs + "pushobj thing\n" + n + "p" + sfx + " val\ngetpobj 0 thing val\nmakelist 2\nleave",
                             std::string("[") + o.newv + " " + res + "]"});
            // Element 2 of the list held by a local: the local keeps its
            // list, the result is always the new list.
            cases.push_back({"", "locals a\nenter 1\npushlst [1 12 3]\nsetlcl a\ndiscard\n" + rhs +
                                     "getlcl a\npushnum 2\n" + n + "idx" + sfx + "\ngetlcl a\nmakelist 2\nretval",
                             std::string("[[1 12 3] [1 ") + o.newv + " 3]]"});
            // No destination: the current value is nil.
            cases.push_back({"", rhs + n + "none" + sfx + "\nleave",
                             o.noneerr ? "error " + std::to_string(o.noneerr) : setop ? "5" : "nil"});
            // Followed by a discard, nothing is pushed: the stack is the
            // frame and the local.
            cases.push_back({"", "locals a\nenter 1\npushnum 12\nsetlcl a\ndiscard\npushnum 99\n" + rhs + n +
                                     "lcl" + sfx + " a\ndiscard\nleave",
                             std::string("frame ") + o.newv});
        }
    }
    // The index is the only clue in a failure message, and it can be decoded from the order of the
    // loops: ten cases for each operator, the first five without _new, in the order local,
    // property, element, none, discard. Case 27 is thus operator 2 (sub), with _new, program 2
    // (element): subidx_new.
    for (size_t i = 0; i < cases.size(); ++i) {
        names.push_back("assignment case " + std::to_string(i));
        cases[i].name = names.back().c_str();
    }
    ivmruncases(cases, objects);
}

// Element assignments expect the value lowest, then the list, then the index on top. They yield a
// changed list rather than altering the one they were given.
TEST(InterpAssign, ValuesOtherThanNumbers)
{
    // An index counts by its low 16 bits: 65538 is 65536 + 2 and replaces element 2. The errors
    // tell the causes apart: 1020 for something that is no list, 1003 for an index that is no
    // number, 1021 for index 0 and 1022 for one past the end. Appending to val of other fails with
    // 1008 because val is undefined there and the sum starts from nil.
    ivmruncases({
        {"strings add onto a local", "locals a\nenter 1\npushstr 'ab'\nsetlcl a\ndiscard\npushstr 'c'\naddlcl_new a\n"
                                     "getlcl a\nmakelist 2\nretval",
         "['abc' 'abc']"},
        {"the old string is the result", "locals a\nenter 1\npushstr 'ab'\nsetlcl a\ndiscard\npushstr 'c'\naddlcl a\n"
                                         "retval",
         "'ab'"},
        {"a list with nothing to remove stays", "locals a\nenter 1\npushlst [1 2]\nsetlcl a\ndiscard\npushnum 9\n"
                                                "sublcl_new a\ngetlcl a\nmakelist 2\nretval",
         "[[1 2] [1 2]]"},
        {"an element removed from a list element", "locals a\nenter 1\npushlst [1 [2 3] 4]\nsetlcl a\ndiscard\n"
                                                   "pushnum 3\ngetlcl a\npushnum 2\nsubidx\nretval",
         "[1 [2] 4]"},
        {"a string element replaced", "pushstr 'long text'\npushlst ['a' 'b']\npushnum 1\nsetidx\nleave",
         "['long text' 'b']"},
        {"a string property appended to", "pushstr 'x'\npushobj other\naddp_new val\nleave", "error 1008"},
        {"a property set to a list", "pushlst [1 'z']\npushobj other\nsetp val\ndiscard\ngetpobj 0 other val\nleave",
         "[1 'z']"},
        {"divide by zero", "locals a\nenter 1\npushnum 12\nsetlcl a\ndiscard\npushnum 0\ndivlcl a\nretval",
         "error 1044"},
        {"multiply a string", "locals a\nenter 1\npushstr 'x'\nsetlcl a\ndiscard\npushnum 2\nmullcl a\nretval",
         "error 1003"},
        {"increment nil", "locals a\nenter 1\ninclcl a\nretval", "error 1003"},
        {"property of a number", "pushnum 1\npushnum 2\nsetp val\nleave", "error 1010"},
        {"element of a number", "pushnum 1\npushnum 2\npushnum 1\nsetidx\nleave", "error 1020"},
        {"element index nil", "pushnum 1\npushlst [1]\npushnil\nsetidx\nleave", "error 1003"},
        {"element index 0", "pushnum 1\npushlst [1]\npushnum 0\nsetidx\nleave", "error 1021"},
        {"element past the end", "pushnum 1\npushlst [1]\npushnum 2\naddidx\nleave", "error 1022"},
        {"element index low 16 bits", "pushnum 7\npushlst [1 2]\npushnum 65538\nsetidx\nleave", "[1 7]"},
        {"no right-hand value", "setnone\nleave", "error 1004"},
    }, objects);
}

TEST(InterpAssign, IncrementYieldsOldOrNewValue)
{
    // Bit 5 clear yields the value before, set the value after; the local
    // holds 5 either way.
    ivmruncases({
        {"old", "locals a\nenter 1\npushnum 4\nsetlcl a\ndiscard\ninclcl a\ngetlcl a\nmakelist 2\nretval", "[5 4]"},
        {"new", "locals a\nenter 1\npushnum 4\nsetlcl a\ndiscard\ninclcl_new a\ngetlcl a\nmakelist 2\nretval",
         "[5 5]"},
        {"decrement wraps", "locals a\nenter 1\npushnum -2147483648\nsetlcl a\ndiscard\ndeclcl a\ndiscard\n"
                            "getlcl a\nretval",
         "2147483647"},
        {"add into an argument", "args x\nenter 0\npushnum 3\naddlcl x\ndiscard\ngetlcl x\nretval", "error 1039"},
    }, objects);
    // The same program as the last row of the table. There it is run without an argument, so x
    // lies outside the frame and gives 1039; here x is passed as 4, and 4 + 3 gives 7.
    ivm m;
    m.load(ivmmain("args x\nenter 0\npushnum 3\naddlcl x\ndiscard\ngetlcl x\nretval"));
    EXPECT_EQ(m.call(1, {ivnum(4)}), "7");
}

// ---- switch, lists, index --------------------------------------------------

std::string sw(const std::string &push, const std::string &entries)
{
    // The case table must come right after the switch, and each entry must end in a newline. The
    // outcomes are 1 and 2 for the labels l1 and l2 and 3 for the default. The digit stands alone
    // in the result because switch pops the value it tested.
    return push + "switch tbl\ntbl:\ncases\n" + entries +
           "default ld\nl1:\npushnum 1\nleave\nl2:\npushnum 2\nleave\nld:\npushnum 3\nleave";
}

// Entries are tried in order and the first equal one is taken, so a duplicate further down is
// never reached. Equality includes the type: the number 1 does not match '1', and [1 [2]] does not
// match [1 2].
TEST(InterpSwitch, CasesByTypeAndValue)
{
    ivmruncases({
        {"string b takes the second", sw("pushstr 'b'\n", "case 'a' l1\ncase 'b' l2\n"), "2"},
        {"no match takes the default", sw("pushstr 'c'\n", "case 'a' l1\ncase 'b' l2\n"), "3"},
        {"count 0", sw("pushnum 1\n", ""), "3"},
        {"numbers", sw("pushnum -5\n", "case 5 l1\ncase -5 l2\n"), "2"},
        {"the first match wins", sw("pushnum 5\n", "case 5 l1\ncase 5 l2\n"), "1"},
        {"a number is not the string", sw("pushnum 1\n", "case '1' l1\n"), "3"},
        {"objects", sw("pushobj other\n", "case thing l1\ncase other l2\n"), "2"},
        {"nil", sw("pushnil\n", "case true l1\ncase nil l2\n"), "2"},
        {"true", sw("pushtrue\n", "case true l1\n"), "1"},
        {"lists", sw("pushlst [1 [2]]\n", "case [1 2] l1\ncase [1 [2]] l2\n"), "2"},
        {"function pointers", sw("pushfn main\n", "case #main l2\n"), "2"},
        {"property numbers", sw("pushpn val\n", "case &val l1\n"), "1"},
        {"self outside a method matches no object", sw("pushobj thing\n", "case self l1\n"), "3"},
        {"an empty stack", sw("", "case 1 l1\n"), "error 1004"},
    }, objects);
}

TEST(InterpSwitch, SelfEntriesMatchTheRunningObject)
{
    // The same method on thing (self = thing) and on other (self = other):
    // the value thing matches the self entry only in the first.
    ivm m;
    // The object other has no pick of its own and inherits the one of thing, so the same bytes run
    // with two values of self. The self entry has to stand before the thing entry: with self =
    // thing both match, and only the order makes the first call return 1.
    m.load(ivmmain("pushobj thing\ngetp 0 pick\npushobj other\ngetp 0 pick\nleave",
                   "property pick = 41\n"
                   "object thing = 10\n  method pick\n    enter 0\n    pushobj thing\n    switch tbl\n"
                   "tbl:\n    cases\n    case self l1\n    case thing l2\n    default l3\n"
                   "l1:\n    pushnum 1\n    retval\nl2:\n    pushnum 2\n    retval\nl3:\n    pushnum 3\n    retval\n"
                   "  end\nend\n"
                   "object other = 11 : thing\nend\n"));
    EXPECT_EQ(m.call(1), "1 2");
}

TEST(InterpLists, MakelistAndIndex)
{
    // Values go into the list in the order they are popped, the reverse of how they were pushed.
    // Indexing uses the low 16 bits of the number, so 65537 (65536 + 1) reads element 1, and the
    // errors for a bad index are those of the element assignments.
    ivmruncases({
        {"first popped is element 1", "pushnum 1\npushstr 'two'\npushlst [3]\nmakelist 3\nleave", "[[3] 'two' 1]"},
        {"count 0", "makelist 0\nleave", "[]"},
        {"every type", "pushnil\npushtrue\npushobj thing\npushfn main\npushpn val\nmakelist 5\nleave",
         "[&p40 &fn1 #10 true nil]"},
        {"too few values", "pushnum 1\nmakelist 2\nleave", "error 1004"},
        {"index", "pushlst [5 'x' [6]]\npushnum 2\nindex\nleave", "'x'"},
        {"index of a nested list", "pushlst [5 'x' [6]]\npushnum 3\nindex\nleave", "[6]"},
        {"index 65537 is element 1", "pushlst [5 6]\npushnum 65537\nindex\nleave", "5"},
        {"index 0", "pushlst [5]\npushnum 0\nindex\nleave", "error 1021"},
        {"index past the end", "pushlst [5]\npushnum 2\nindex\nleave", "error 1022"},
        {"index not a number", "pushlst [5]\npushnil\nindex\nleave", "error 1003"},
        {"index of a string", "pushstr 'ab'\npushnum 1\nindex\nleave", "error 1020"},
    }, objects);
}

// Lists and strings made near a full heap: the operands are found again
// after the compaction, even with garbage below them.
TEST(InterpHeap, OperationsCompactAroundTheirOperands)
{
    struct {
        const char *name;
        const char *body;
        const char *want;
    } cases[] = {
        {"concatenation", "pushstr 'garbage-garbage-'\ndiscard\npushstr 'abcdefghij'\npushstr 'klmnopqrst'\nadd\nleave",
         "'abcdefghijklmnopqrst'"},
        {"list append", "pushstr 'garbage-garbage-'\ndiscard\npushlst [1 2]\npushstr 'abcdefg'\nadd\nleave",
         "[1 2 'abcdefg']"},
        {"element replaced", "pushstr 'garbage-garbage-'\ndiscard\npushstr 'abcdefghij'\npushlst ['a' 'b']\n"
                             "pushnum 2\nsetidx\nleave",
         "['a' 'abcdefghij']"},
        {"element taken", "pushstr 'garbage-garbage-'\ndiscard\npushlst ['abcdefghij' 1]\npushnum 1\nindex\nleave",
         "'abcdefghij'"},
        {"list built", "pushstr 'garbage-garbage-'\ndiscard\npushstr 'abcdefghij'\npushstr 'klm'\nmakelist 2\nleave",
         "['klm' 'abcdefghij']"},
        {"more than the heap holds", "pushstr 'abcdefghijklmnopqrstuvwxyz'\npushstr 'abcdefghijklmnopqrstuvwxyz'\n"
                                     "add\nleave",
         "error 1002"},
    };
    // The heap is 48 bytes, which the discarded garbage makes too small. In the concatenation case
    // the characters alone come to 16 + 10 + 10 + 20 = 56; without the garbage they are 40 and
    // fit. The last case has 52 characters in its two operands, all still in use, so no compaction
    // can help and it ends in 1002. Another heap size would need new string lengths.
    for (const auto &c : cases) {
        ivm m(4u << 20, 200, 48);
        m.load(ivmmain(c.body));
        EXPECT_EQ(m.call(1), c.want) << c.name;
    }
}

TEST(InterpHeap, StackOverflowAndUnderflow)
{
    // A loop that pushes and never discards, on a stack made small so that it fills at once. The
    // program has no other end, so the overflow error is what stops it.
    ivm m(4u << 20, 20, 2048);
    m.load(ivmmain("top:\npushnum 1\njmp top"));
    EXPECT_EQ(m.call(1), "error 1001");
    // Here the stack is filled by calls and frames instead of pushed values: main calls itself
    // without end, and the same error must come out.
    ivm r(4u << 20, 40, 2048);
    r.load(ivmmain("enter 0\ncall 0 main\nreturn"));
    EXPECT_EQ(r.call(1), "error 1001");
    // Nothing is ever pushed here, so the run ends in the error for too few values, as add does on
    // an empty stack.
    ivm u;
    u.load(ivmmain("discard\nretval"));
    EXPECT_EQ(u.call(1), "error 1004");
}

} // namespace
