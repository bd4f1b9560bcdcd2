// The rules that tidy the compiler's instruction lists, each alone: a table
// of lists in a short text form (one instruction a line, "L1:" a label,
// "jf L1" a jump, "cases L9 1:L2 nil:L3" a case table with its default)
// and what the rule makes of them, including the lists it must leave alone.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "format/opc.h"
#include "vqcopt.h"

namespace {

// Whole lists are compared as text: parse turns a table row into vqcins records and counts its
// labels, a single rule or vqcopt edits that vector in place, and show writes it back as text.
// parse and show must therefore stay exact inverses for every form the table uses, down to the
// line feed after the last instruction. All the tests walk the same table: one applies the rule
// each row names, one runs every rule twice over, and one runs with no rule at all. Only the first
// looks at a row's expected output.
int labelid(const std::string &w)
{
    EXPECT_EQ(w[0], 'L') << w;
    // "L12" gives 12. The expectation above records a failure but does not stop, so a word with no
    // digits after its first character still gets here and stoi throws.
    return std::stoi(w.substr(1));
}

std::string upper(std::string s)
{
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, and plain char may be signed.
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Any word other than nil and true must be a decimal number in the range of int, or stoi throws;
// strings have no form here.
gwval valueof(const std::string &w)
{
    if (w == "nil")
        return gwvnil();
    if (w == "true")
        return gwvtrue();
    return gwvnum(std::stoi(w));
}

// The inverse of valueof. A value of any other type would be shown by its num field, so the table
// keeps to numbers, nil and true in lists and case tables.
std::string textof(const gwval &v)
{
    return v.type == DT_NIL ? "nil" : v.type == DT_TRUE ? "true" : std::to_string(v.num);
}

// Reads one instruction a line. *nlabels becomes one more than the highest label number seen, not
// the number of labels: a list whose only label is L4 gives 5, so label numbers can serve as
// indexes below it.
std::vector<vqcins> parse(const std::string &text, int *nlabels)
{
    std::vector<vqcins> code;
    std::istringstream in(text);
    *nlabels = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty())
            continue;
        std::istringstream ws(line);
        std::string name;
        ws >> name;
        vqcins i;
        // The first word decides the kind: a trailing colon makes a label, "cases" a table, and
        // anything else must be an opcode name. back() needs a word to be there, so a line may be
        // empty but not only blanks.
        if (name.back() == ':') {
            i.kind = vqcik::LABEL;
            i.lab = labelid(name.substr(0, name.size() - 1));
        } else if (name == "cases") {
            i.kind = vqcik::CASES;
            std::string w;
            ws >> w;
            // The first label is the default; the value:label pairs follow it up to the end of the
            // line, and there may be none, as in "cases L2".
            i.lab = labelid(w);
            while (ws >> w) {
                gwcase k;
                // Split at the colon: "1:L2" gives the value 1 and label 2, "nil:L3" the value nil
                // and label 3.
                k.val = valueof(w.substr(0, w.find(':')));
                k.label = labelid(w.substr(w.find(':') + 1));
                i.more().cases.push_back(k);
            }
        } else {
            const opcinfo *o = opcfindname("OP_" + upper(name));
            EXPECT_NE(o, nullptr) << name;
            // An ASSERT cannot be used in a function that returns a value, so an unknown name is
            // reported and its line dropped, which keeps the null pointer from being read below.
            if (!o)
                continue;
            i.op = o->opccode;
            // OP_SWITCH is tested by its opcode beside the jump layout, so that "switch L1" also
            // becomes a JUMP with a label.
            if (o->opclay == OPL_JUMP || o->opccode == OP_SWITCH) {
                std::string w;
                ws >> w;
                i.kind = vqcik::JUMP;
                i.lab = labelid(w);
            } else if (i.op == OP_PUSHSTR || i.op == OP_SAY) {
                // Reads a single word, so the strings in the table cannot hold blanks.
                ws >> i.more().str;
            } else if (i.op == OP_PUSHLST) {
                for (std::string w; ws >> w;)
                    i.more().list.push_back(valueof(w));
            } else {
                // Reads up to three operands. When the line ends sooner the remaining reads fail
                // and leave their fields as vqcins set them, so "return" and "pushnum 2" need no
                // code of their own.
                ws >> i.a >> i.b >> i.c;
            }
        }
        // Targets count as well as placed labels, so a jump to a label that is never placed still
        // has its number below *nlabels.
        if (i.kind == vqcik::LABEL || i.kind == vqcik::JUMP || i.kind == vqcik::CASES)
            *nlabels = std::max(*nlabels, i.lab + 1);
        for (const gwcase &k : i.cases())
            *nlabels = std::max(*nlabels, k.label + 1);
        code.push_back(std::move(i));
    }
    return code;
}

// Writes the form parse reads, with single blanks between words and a line feed after each
// instruction.
std::string show(const std::vector<vqcins> &code)
{
    std::string out;
    for (const vqcins &i : code) {
        if (i.kind == vqcik::LABEL) {
            out += "L" + std::to_string(i.lab) + ":\n";
            continue;
        }
        if (i.kind == vqcik::CASES) {
            out += "cases L" + std::to_string(i.lab);
            for (const gwcase &k : i.cases())
                out += " " + textof(k.val) + ":L" + std::to_string(k.label);
            out += "\n";
            continue;
        }
        // Skips the three characters of "OP_", the prefix parse puts on before it looks a name up.
        std::string name = opcfind(i.op)->opcname + 3;
        for (char &c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out += name;
        if (i.kind == vqcik::JUMP)
            out += " L" + std::to_string(i.lab);
        else if (i.op == OP_PUSHSTR || i.op == OP_SAY)
            out += " " + i.str();
        else if (i.op == OP_PUSHLST)
            for (const gwval &v : i.list())
                out += " " + textof(v);
        else if (i.op == OP_LINE)
            out += " " + std::to_string(i.a) + " " + std::to_string(i.b);
        else {
            // The opcode's layout says how many of the fields are operands; only those are
            // printed, so the unused ones never show. The array has room for three.
            int n = opclayoutops[opcfind(i.op)->opclay].n;
            int64_t v[3] = {i.a, i.b, i.c};
            for (int k = 0; k < n; ++k)
                out += " " + std::to_string(v[k]);
        }
        out += "\n";
    }
    return out;
}

// in and out must be spelled just as show writes them. An out equal to in says the rule must leave
// the list alone; a null out says only that the rule must come to an end, with no result checked.
struct rulecase {
    const char *rule;   // a rule's name, or "all"
    const char *what;
    const char *in, *out;
};

// In the first row 2 * 3 is 6, plus 4 is 10, and 10 minus the negated 1 is 11, all in one call of
// the rule. For makelist the last value pushed is the first element, so pushing nil, 2, 1 gives
// the list 1 2 nil.
const rulecase cases[] = {
    // Folding: operators, a nested expression in one pass, wrapping at the
    // 32-bit edges, division toward zero, lists, tests of constants.
    {"fold", "arithmetic nests", "pushnum 2\npushnum 3\nmul\npushnum 4\nadd\npushnum 1\nneg\nsub\nreturn\n",
     "pushnum 11\nreturn\n"},
    {"fold", "operands keep their order", "pushnum 10\npushnum 3\nsub\npushnum 2\nsub\nreturn\n",
     "pushnum 5\nreturn\n"},
    {"fold", "wraps at the edges", "pushnum 2147483647\npushnum 1\nadd\npushnum -2147483648\npushnum -1\ndiv\n",
     "pushnum -2147483648\npushnum -2147483648\n"},
    {"fold", "negation wraps", "pushnum -2147483648\nneg\n", "pushnum -2147483648\n"},
    {"fold", "division truncates toward zero", "pushnum -7\npushnum 2\ndiv\npushnum 7\npushnum -2\ndiv\n",
     "pushnum -3\npushnum -3\n"},
    {"fold", "division by zero is left to raise", "pushnum 1\npushnum 0\ndiv\n", "pushnum 1\npushnum 0\ndiv\n"},
    {"fold", "strings join", "pushstr ab\npushstr cd\nadd\n", "pushstr abcd\n"},
    {"fold", "comparisons give true or nil", "pushnum 1\npushnum 2\nlt\npushnum 1\npushnil\neq\npushnil\nnot\n",
     "pushtrue\npushnil\npushtrue\n"},
    {"fold", "a list of constants, first element on top", "pushnil\npushnum 2\npushnum 1\nmakelist 3\n",
     "pushlst 1 2 nil\n"},
    {"fold", "a list with a computed element stays", "getlcl 1\npushnum 1\nmakelist 2\n",
     "getlcl 1\npushnum 1\nmakelist 2\n"},
    {"fold", "a true test falls through, a false one jumps",
     "pushnum 1\njf L1\nsay a\npushnum 0\njf L1\nsay b\nL1:\n", "say a\njmp L1\nsay b\nL1:\n"},
    {"fold", "compare-and-jumps of constants", "pushnum 1\npushnum 2\njlt L1\npushnum 1\npushnum 2\nje L1\nL1:\n",
     "jmp L1\nL1:\n"},
    {"fold", "a variable is no constant", "getlcl 1\npushnum 2\nadd\ngetlcl 1\njf L1\nL1:\n",
     "getlcl 1\npushnum 2\nadd\ngetlcl 1\njf L1\nL1:\n"},
    {"fold", "a string test is left to the run-time", "pushstr s\njf L1\nL1:\n", "pushstr s\njf L1\nL1:\n"},
    {"fold", "operands across a label are not constants", "pushnum 1\nL1:\npushnum 2\nadd\n",
     "pushnum 1\nL1:\npushnum 2\nadd\n"},

    // Fused compare-and-jump: both ways a test is written.
    {"fuse", "jump when false", "getlcl 1\npushnum 2\neq\njf L1\nsay a\nL1:\n", "getlcl 1\npushnum 2\njne L1\nsay a\nL1:\n"},
    {"fuse", "jump when true", "getlcl 1\npushnum 2\nlt\njf L2\njmp L1\nL2:\n", "getlcl 1\npushnum 2\njlt L1\nL2:\n"},
    {"fuse", "every relation", "le\njf L1\ngt\njf L1\nge\njf L1\nne\njf L1\nL1:\n",
     "jgt L1\njle L1\njlt L1\nje L1\nL1:\n"},
    {"fuse", "a jf of another value stays", "getlcl 1\njf L1\nnot\njf L1\nL1:\n", "getlcl 1\njf L1\nnot\njf L1\nL1:\n"},
    {"fuse", "the jump over another label is no test", "lt\njf L2\njmp L1\nL3:\n", "jge L2\njmp L1\nL3:\n"},

    // Jump threading: through unconditional jumps only.
    {"thread", "a chain", "jmp L1\nL1:\njmp L2\nL2:\njmp L3\nL3:\nreturn\n", "jmp L3\nL1:\njmp L3\nL2:\njmp L3\nL3:\nreturn\n"},
    {"thread", "a conditional jump to a jump", "jf L1\nsay a\nL1:\njmp L2\nL2:\n", "jf L2\nsay a\nL1:\njmp L2\nL2:\n"},
    {"thread", "not through a conditional jump", "jmp L1\nL1:\njf L2\nsay a\nL2:\n", "jmp L1\nL1:\njf L2\nsay a\nL2:\n"},
    {"thread", "not through a compare-and-jump", "jmp L1\nL1:\nje L2\nL2:\n", "jmp L1\nL1:\nje L2\nL2:\n"},
    {"thread", "the cases of a switch", "switch L1\nL1:\ncases L2 1:L3\nL2:\njmp L4\nL3:\njmp L4\nL4:\n",
     "switch L1\nL1:\ncases L4 1:L4\nL2:\njmp L4\nL3:\njmp L4\nL4:\n"},
    {"thread", "a loop of jumps ends", "L1:\njmp L2\nL2:\njmp L1\n", nullptr},

    // Jump to return.
    {"jumpret", "both returns", "jmp L1\njmp L2\nL1:\nreturn\nL2:\nretval\n", "return\nretval\nL1:\nreturn\nL2:\nretval\n"},
    {"jumpret", "over labels", "jmp L1\nL1:\nL2:\nreturn\n", "return\nL1:\nL2:\nreturn\n"},
    {"jumpret", "not to a discard", "jmp L1\nsay a\nL1:\ndiscard\nreturn\n", "jmp L1\nsay a\nL1:\ndiscard\nreturn\n"},
    {"jumpret", "not a conditional jump", "jf L1\nsay a\nL1:\nreturn\n", "jf L1\nsay a\nL1:\nreturn\n"},

    // Dead code.
    {"dead", "after a return up to a used label", "return\nsay a\nL1:\nsay b\nL2:\nsay c\njmp L2\n",
     "return\nL2:\nsay c\njmp L2\n"},
    {"dead", "a jump to the next instruction", "jmp L1\nL2:\nL1:\nsay a\njf L2\n", "L2:\nL1:\nsay a\njf L2\n"},
    {"dead", "a conditional jump to the next instruction stays", "jf L1\nL1:\n", "jf L1\nL1:\n"},
    {"dead", "code after a switch's table", "switch L1\nsay x\nL1:\ncases L2\nsay y\nL2:\nreturn\n",
     "switch L1\nL1:\ncases L2\nL2:\nreturn\n"},

    // Discards.
    {"discard", "before a return", "call 0 1\ndiscard\nreturn\n", "call 0 1\nreturn\n"},
    {"discard", "not before a value's return", "call 0 1\ndiscard\nretval\n", "call 0 1\ndiscard\nretval\n"},
    {"discard", "not before another discard", "call 0 1\ncall 0 2\ndiscard\ndiscard\nL1:\njmp L1\n",
     "call 0 1\ncall 0 2\ndiscard\ndiscard\nL1:\njmp L1\n"},
    {"discard", "not across a label", "discard\nL1:\nreturn\n", "discard\nL1:\nreturn\n"},

    // Line records.
    {"lines", "before a line, a return or a jump", "line 0 1\nline 0 2\nsay a\nline 0 3\nreturn\nline 0 4\njmp L1\nL1:\n",
     "line 0 2\nsay a\nreturn\njmp L1\nL1:\n"},
    {"lines", "before a line past labels", "line 0 1\nL1:\nL2:\nline 0 2\nsay a\njmp L1\njmp L2\n",
     "L1:\nL2:\nline 0 2\nsay a\njmp L1\njmp L2\n"},
    {"lines", "before code that can fail", "line 0 1\ngetlcl 1\nline 0 2\njf L1\nL1:\n",
     "line 0 1\ngetlcl 1\nline 0 2\njf L1\nL1:\n"},

    // All of them together, as the compiler runs them: "a ? f() : g();" as
    // a statement, and "if (a ? b : c) say 'y';".
    {"all", "a choice for its effects", "getlcl 1\njf L1\ncall 0 1\njmp L2\nL1:\ncall 0 2\nL2:\ndiscard\nreturn\n",
     "getlcl 1\njf L1\ncall 0 1\nreturn\nL1:\ncall 0 2\nreturn\n"},
    {"all", "a choice as a condition",
     "getlcl 1\njf L1\ngetlcl 2\njmp L2\nL1:\ngetlcl 3\nL2:\njf L3\nsay y\nL3:\nreturn\n",
     "getlcl 1\njf L1\ngetlcl 2\njmp L2\nL1:\ngetlcl 3\nL2:\njf L3\nsay y\nL3:\nreturn\n"},
    {"all", "a constant loop condition", "L1:\nsay a\npushtrue\njf L2\njmp L1\nL2:\nreturn\n", "L1:\nsay a\njmp L1\n"},
};

TEST(vqcopt, EachRuleOnItsTable)
{
    for (const rulecase &c : cases) {
        int n = 0;
        std::vector<vqcins> code = parse(c.in, &n);
        // The round trip through parse and show is checked before any rule runs, so a misspelled
        // row is reported as such and not as a wrong result. A failed ASSERT ends the whole test,
        // leaving later rows untried.
        std::string before = show(code);
        ASSERT_EQ(before, c.in) << c.what << ": the table's text form";
        // The std::string makes this compare characters; two plain char pointers would be compared
        // by address.
        if (std::string(c.rule) == "all") {
            vqcopt(&code, n, VQC_OPTALL);
        } else {
            const vqcoptrule *r = vqcoptfind(c.rule);
            ASSERT_NE(r, nullptr) << c.rule;
            // A named rule is applied once, without the rounds of vqcopt, so out is what a single
            // call must reach: in the "a chain" row, jmp L1 has to become jmp L3 at once.
            bool changed = r->apply(&code, n);
            if (c.out) {
                // The returned flag must agree with the text: true exactly when out differs from
                // in. A rule that reports a change it did not make fails here even if its list is
                // right.
                EXPECT_EQ(changed, std::string(c.out) != c.in) << c.rule << ": " << c.what;
            }
        }
        if (c.out) {
            EXPECT_EQ(show(code), c.out) << c.rule << ": " << c.what;
        }
    }
}

// The rules applied again to what they made change nothing more: the rounds
// of vqcopt end with a list the rules leave as it is.
TEST(vqcopt, RulesSettle)
{
    // Rows of every rule are run with all rules on, whatever rule they name, including the loop of
    // jumps that has no expected output.
    for (const rulecase &c : cases) {
        int n = 0;
        std::vector<vqcins> code = parse(c.in, &n);
        vqcopt(&code, n, VQC_OPTALL);
        // A copy is run the second time so that both lists can be shown and compared; n, counted
        // from the input list, serves both runs.
        std::vector<vqcins> again = code;
        vqcopt(&again, n, VQC_OPTALL);
        EXPECT_EQ(show(again), show(code)) << c.rule << ": " << c.what;
    }
}

// With an empty rule mask vqcopt must hand back each list as it was, so any difference from the
// input text comes from work done outside the rules.
TEST(vqcopt, NoRuleChangesNothing)
{
    for (const rulecase &c : cases) {
        int n = 0;
        std::vector<vqcins> code = parse(c.in, &n);
        vqcopt(&code, n, 0);
        EXPECT_EQ(show(code), c.in) << c.what;
    }
}

} // namespace
