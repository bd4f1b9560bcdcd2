// The text-form reference in docs/ stays true to the assembler: its example
// game is the test game, and it names every instruction and fixed property.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "format/opc.h"
#include "format/prp.h"
#include "gwasm.h"

namespace {

std::string slurp(const std::string &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

const std::string &doc()
{
    static const std::string d = slurp(std::string(VQ_SOURCE_DIR) + "/docs/gametext.md");
    return d;
}

} // namespace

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
    std::string game = slurp(std::string(VQ_SOURCE_DIR) + "/tests/games/example.vqa");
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
        std::string m = "`";
        for (const char *p = o.opcname + 3; *p; ++p)
            m.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
        m += "`";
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
