// The text-form reference in docs/ stays true to the assembler: its example
// game is the test game, its instruction table is the opcode table row for
// row, and it names every instruction and fixed property.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iostream>
#include <sstream>

#include "format/opc.h"
#include "format/prp.h"
#include "gwasm.h"
#include "support/run.h"

namespace {

const std::string &doc()
{
    static const std::string d = readfile(std::string(VQ_SOURCE_DIR) + "/docs/gametext.md");
    return d;
}

// The lower-case mnemonic of a row: its name without "OP_".
std::string mnemonic(const opcinfo &o)
{
    std::string m;
    for (const char *p = o.opcname + 3; *p; ++p)
        m.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
    return m;
}

// The reference's instruction table as the opcode table gives it: every row
// up to the two plain assignments (the other assignments follow the naming
// rule), with the text-form name of every operand.
std::string insntable()
{
    std::string t = "| name | code | operands | what it does |\n|---|---|---|---|\n";
    for (const opcinfo &o : opctab) {
        if (o.opccode > OP_SETP)
            continue;
        std::string ops;
        const opcoperands &k = opclayoutops[o.opclay];
        for (int i = 0; i < k.n; ++i)
            ops += std::string(i ? " " : "") + opcktext[k.kind[i]];
        t += "| `" + mnemonic(o) + "` | " + std::to_string(o.opccode) + " | " + ops + " | " + o.opcdoc + " |\n";
    }
    return t;
}

// The words in backquotes of the bullet that starts with lead, in order.
std::vector<std::string> bulletwords(const std::string &d, const std::string &lead)
{
    std::vector<std::string> w;
    size_t at = d.find(lead);
    if (at == std::string::npos)
        return w;
    size_t end = d.find("\n- ", at);
    for (size_t p = d.find('`', at); p < end; p = d.find('`', p + 1)) {
        size_t q = d.find('`', p + 1);
        if (q == std::string::npos || q > end)
            break;
        w.push_back(d.substr(p + 1, q - p - 1));
        p = q;
    }
    return w;
}

} // namespace

TEST(Reference, InstructionTableIsTheOpcodeTable)
{
    const std::string &d = doc();
    size_t at = d.find("| name | code | operands | what it does |");
    ASSERT_NE(at, std::string::npos);
    size_t end = d.find("\n\n", at);
    ASSERT_NE(end, std::string::npos);
    std::istringstream doc(d.substr(at, end + 1 - at)), gen(insntable());
    std::string dl, gl;
    bool same = true;
    while (std::getline(gen, gl)) {
        if (!std::getline(doc, dl))
            dl = "(nothing)";
        EXPECT_EQ(dl, gl);
        same = same && dl == gl;
    }
    if (std::getline(doc, dl))
        ADD_FAILURE() << "the reference has more rows: " << dl;
    // On a difference, the table as it should be, ready to paste.
    if (!same)
        std::cout << insntable();
}

TEST(Reference, AssignmentNamesFollowTheRule)
{
    // OPERATOR + DESTINATION [+ _new], in the order of the code's bits.
    const std::string &d = doc();
    std::vector<std::string> ops = bulletwords(d, "- operators:");
    std::vector<std::string> dests = bulletwords(d, "- destinations:");
    ASSERT_EQ(ops.size(), 8u);
    ASSERT_EQ(dests.size(), 4u);
    int n = 0;
    for (const opcinfo &o : opctab) {
        if (o.opccode < OPA_FIRST)
            continue;
        ++n;
        std::string want = ops[opaop(o.opccode)] + dests[opadest(o.opccode)] + (o.opccode & OPA_NEW ? "_new" : "");
        EXPECT_EQ(mnemonic(o), want) << "code " << int(o.opccode);
        opclayout lay = opadest(o.opccode) == OPA_LCL ? OPL_LCL : opadest(o.opccode) == OPA_PROP ? OPL_PROP : OPL_NONE;
        EXPECT_EQ(o.opclay, lay) << o.opcname;
    }
    EXPECT_EQ(n, 256 - OPA_FIRST);
}

TEST(Reference, ExampleGameIsTheTestGame)
{
    const std::string &d = doc();
    ASSERT_FALSE(d.empty());
    size_t head = d.find("## An example game");
    ASSERT_NE(head, std::string::npos);
    size_t open = d.find("```\n", head);
    ASSERT_NE(open, std::string::npos);
    size_t close = d.find("```\n", open + 4);
    ASSERT_NE(close, std::string::npos);
    std::string example = d.substr(open + 4, close - open - 4);
    std::string game = readfile(std::string(VQ_SOURCE_DIR) + "/tests/games/example.vqa");
    EXPECT_EQ(example, game);
    std::vector<uint8_t> out;
    std::vector<std::string> errs;
    EXPECT_TRUE(gwasmfile(example, "example", &out, &errs));
}

TEST(Reference, NamesEveryInstructionAndFixedProperty)
{
    const std::string &d = doc();
    for (const opcinfo &o : opctab) {
        if (o.opccode > OP_SETP)
            continue;   // the other assignments are described by their naming rule
        std::string m = "`" + mnemonic(o) + "`";
        EXPECT_NE(d.find(m), std::string::npos) << m;
    }
#define CHECK_PRP(name, num, text)                                                          \
    {                                                                                       \
        std::string n = #name;                                                              \
        std::string w;                                                                      \
        for (char c : n.substr(4))                                                          \
            w.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));    \
        EXPECT_NE(d.find("`" + w + "`"), std::string::npos) << w;                           \
    }
    PRP_TABLE(CHECK_PRP)
#undef CHECK_PRP
}
