// The message texts as built: the compiled VELKERR.MSG beside vq, and the
// message compiler that makes it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "err/errmsg.h"
#include "errtest.h"
#include "format/le.h"

namespace {

// The conversions of a template in order ("d", "s", "%"), escapes skipped.
std::string conversions(const std::string &tpl)
{
    std::string conv;
    // Stopping one short of the end keeps tpl[++i] inside the text. A backslash takes the next
    // character with it, so \%d %s gives only s; a % before some other character is consumed and
    // adds nothing.
    for (size_t i = 0; i + 1 < tpl.size(); ++i) {
        if (tpl[i] == '\\') {
            ++i;
        } else if (tpl[i] == '%') {
            char c = tpl[++i];
            if (c == 'd' || c == 's' || c == '%')
                conv += c;
        }
    }
    return conv;
}

struct catcase {
    uint16_t code;
    const char *conv; // the conversions its raiser's arguments call for
};

// Every code the run-time raises, with its arguments: "d" a number, "s" a text.
const catcase CATALOGUE[] = {
    {1, ""},    {2, ""},    {3, ""},    {5, ""},    {6, ""},    {7, ""},    {9, ""},    {10, ""},
    {11, ""},   {12, ""},   {13, "s"},   {14, ""},   {15, ""},   {16, ""},   {200, ""},  {201, ""},
    {202, ""},  {450, ""},  {502, ""},  {505, ""},  {606, ""},  {607, ""},  {608, ""},  {609, ""},
    {610, ""},  {611, ""},  {612, ""},  {613, ""},  {614, ""},  {1001, ""}, {1002, ""}, {1003, ""},
    {1004, ""}, {1005, ""}, {1006, ""}, {1007, ""}, {1008, ""}, {1009, ""}, {1010, ""}, {1011, ""},
    {1012, ""}, {1013, ""}, {1014, ""}, {1015, ""}, {1016, "d"}, {1017, ""}, {1018, ""}, {1020, ""},
    {1021, ""}, {1022, ""}, {1023, "s"}, {1024, "s"}, {1025, ""}, {1026, ""}, {1027, ""}, {1028, ""},
    {1029, ""}, {1030, ""}, {1031, ""}, {1035, ""}, {1036, ""}, {1038, ""}, {1039, ""}, {1040, ""},
    {1041, "s"}, {1042, "s"}, {1043, ""}, {1044, ""}, {1045, "s"}, {1500, ""}, {1501, "s"}, {1502, ""}, {2013, ""},
};

constexpr int USAGE_FIRST = 3100;
constexpr int USAGE_LAST = 3115;

std::string readall(const std::string &path)
{
    // Binary mode keeps carriage returns and byte positions as they are in the file. A file that
    // cannot be opened gives an empty string, which the tests catch by checking the size before
    // they read the count.
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

const std::string BUILT = std::string(VQ_BINARY_DIR) + "/VELKERR.MSG";

class builtmsg : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::FILE *f = errmsgopen((std::string(VQ_BINARY_DIR) + "/vq").c_str());
        if (!f) // a build directory too deep for the name buffer
            f = std::fopen(BUILT.c_str(), "rb");
        // A fatal failure in SetUp skips the test body, so find() does not run on an ec with
        // nothing loaded, and errmsgload does not get a null stream.
        ASSERT_NE(f, nullptr) << BUILT;
        errmsgload(&ec, f);
    }
    std::string find(int code)
    {
        char buf[128];
        errmsgfind(&ec, buf, sizeof buf, code);
        return buf;
    }
    errcx ec;
};

TEST_F(builtmsg, everyCatalogueCodeHasATemplateWithMatchingConversions)
{
    for (const catcase &c : CATALOGUE) {
        std::string t = find(c.code);
        // errmsgfind reports an unknown code by writing this text, so a missing message has to be
        // told by its wording.
        EXPECT_NE(t, "error not found") << c.code;
        EXPECT_FALSE(t.empty()) << c.code;
        EXPECT_EQ(conversions(t), c.conv) << c.code << ": " << t;
    }
}

TEST_F(builtmsg, usageHasSixteenLinesNamingEveryOption)
{
    std::vector<std::string> lines;
    for (int code = USAGE_FIRST; code <= USAGE_LAST; ++code) {
        std::string t = find(code);
        EXPECT_NE(t, "error not found") << code;
        EXPECT_FALSE(t.empty()) << code;
        EXPECT_LE(t.size(), 79u) << "fits a line of the plain console: " << t;
        EXPECT_EQ(conversions(t), "") << code;
        lines.push_back(t);
    }
    EXPECT_NE(lines[0].find("vq [options] [game file]"), std::string::npos) << lines[0];
    // Each option starts a line of its own, followed by its argument or its
    // flag forms.
    for (const char *opt : {"-i file", "-l file", "-o file", "-m n", "-mh n", "-ms n", "-p[+|-]", "-t[+|-]",
                            "-tf file", "-tp[+|-]", "-ts n", "-u n"}) {
        // Leading blanks are skipped, then the whole of opt must match. The blank or bracket after
        // the letters keeps options apart: "-m n" does not match a line starting "-mh n", nor
        // "-t[+|-]" one starting "-tf file". Exactly one hit is wanted, so a repeated option fails
        // as a missing one does.
        int hits = 0;
        for (const auto &l : lines)
            if (l.find_first_not_of(' ') != std::string::npos &&
                l.compare(l.find_first_not_of(' '), std::strlen(opt), opt) == 0)
                ++hits;
        EXPECT_EQ(hits, 1) << opt;
    }
    std::string all;
    for (const auto &l : lines)
        all += l + "\n";
    EXPECT_NE(all.find(".gam"), std::string::npos) << "the default extension is named";
    EXPECT_NE(all.find("bound"), std::string::npos) << "the bound game is mentioned";
}

// The file itself: a sorted index of exactly the catalogue and the usage
// lines, positions inside the file, texts ending with a line feed.
TEST(builtmsgfile, layout)
{
    std::string img = readall(BUILT);
    ASSERT_GE(img.size(), 2u);
    const auto *p = reinterpret_cast<const uint8_t *>(img.data());
    size_t n = lerd16(p);
    size_t head = 2 + 6 * n;
    // Shows that the whole index lies inside the file before the loop reads it; 10 entries, for
    // example, need 62 bytes.
    ASSERT_LE(head, img.size());

    std::set<uint16_t> want;
    for (const catcase &c : CATALOGUE)
        want.insert(c.code);
    for (int code = USAGE_FIRST; code <= USAGE_LAST; ++code)
        want.insert(static_cast<uint16_t>(code));

    std::set<uint16_t> got;
    // Starts below 0 so that a first code of 0 would pass; it is a long because uint16_t has no
    // such value.
    long prev = -1;
    for (size_t i = 0; i < n; ++i) {
        uint16_t code = lerd16(p + 2 + 6 * i);
        uint32_t pos = lerd32(p + 4 + 6 * i);
        EXPECT_GT(static_cast<long>(code), prev) << "sorted, no duplicates";
        prev = code;
        got.insert(code);
        // Checked before the text is searched: a position below head would lie in the index, and
        // substr throws for one past the end.
        ASSERT_GE(pos, head) << code;
        ASSERT_LT(pos, img.size()) << code;
        size_t lf = img.find('\n', pos);
        ASSERT_NE(lf, std::string::npos) << code;
        EXPECT_LE(lf - pos, 127u) << code;
        EXPECT_EQ(img.substr(pos, lf - pos).find('\r'), std::string::npos) << "no carriage return in " << code;
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(img.back(), '\n');
}

// The compiler.
class msgctest : public ::testing::Test {
protected:
    // The source is always named src.txt, the name the expected messages begin with. The output
    // name is fixed too, so a test can look for out.msg after a failed run.
    int compile(const std::string &source, std::string *err)
    {
        dir.write("src.txt", source);
        return msgcrun(dir.file("src.txt"), dir.file("out.msg"), err);
    }
    errtmpdir dir;
};

TEST_F(msgctest, compilesSortedIndexAndExactTexts)
{
    // Puts the awkward cases together: both line ends, a blank line, a comment, a tab as
    // separator, a code with no text (2), both ends of the code range, a text of just 127
    // characters, and a last line with no line end. After 65535 come three blanks: the first
    // separates, the other two belong to the text.
    std::string src = "# comment\r\n"
                      "\r\n"
                      "3 third\r\n"
                      "1 first %d\r\n"
                      "2\r\n"
                      "65535   indented\n"
                      "7\tafter a tab\n"
                      "8 \\\\ and \\% stay escaped\\\\\n"
                      "9 " + std::string(127, 'x') + "\n"
                      "0 zero";
    std::string err;
    ASSERT_EQ(compile(src, &err), 0) << err;
    EXPECT_EQ(err, "");

    std::string img = readall(dir.file("out.msg"));
    const auto *p = reinterpret_cast<const uint8_t *>(img.data());
    ASSERT_GE(img.size(), 2u);
    ASSERT_EQ(lerd16(p), 8);
    const uint16_t order[] = {0, 1, 2, 3, 7, 8, 9, 65535};
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(lerd16(p + 2 + 6 * i), order[i]) << i;
    EXPECT_EQ(lerd32(p + 4), 2u + 6 * 8) << "texts follow the index";
    // Eight entries make an index of 48 bytes, so the texts start at 50. They follow code order,
    // not source order: "zero" and "first %d", 5 and 9 bytes with their line feeds, make up the
    // 14.
    EXPECT_EQ(img.substr(2 + 6 * 8, 14), "zero\nfirst %d\n");

    errcx ec;
    errmsgload(&ec, std::fopen(dir.file("out.msg").c_str(), "rb"));
    char buf[128];
    // Code 4 is not in the source, so its lookup must write the not-found text; code 2 is there
    // with an empty text, which is a different result.
    const std::pair<int, std::string> texts[] = {
        {0, "zero"}, {1, "first %d"}, {2, ""}, {3, "third"}, {65535, "  indented"},
        {7, "after a tab"}, {8, "\\\\ and \\% stay escaped\\\\"}, {9, std::string(127, 'x')}, {4, "error not found"},
    };
    for (const auto &[code, text] : texts) {
        errmsgfind(&ec, buf, sizeof buf, code);
        EXPECT_EQ(std::string(buf), text) << code;
    }
}

struct badcase {
    const char *name;
    std::string source;
    std::vector<std::string> messages; // each must appear on standard error
};

void PrintTo(const badcase &c, std::ostream *os)
{
    *os << c.name;
}

// 655360 is 10 times 65536, so its low 16 bits are 0: the range check must look at the full number
// and not at one already cut to 16 bits. The text of 128 characters is one over the 127 accepted
// above. The last case has two bad lines, and both must be reported in one run.
const badcase BADCASES[] = {
    {"duplicate", "1 a\n2 b\n1 c\n", {"src.txt:3: message 1 already defined at line 1"}},
    {"no_code", "hello\n", {"src.txt:1: expected a message code"}},
    {"indented_code", "1 ok\n  2 text\n", {"src.txt:2: expected a message code"}},
    {"code_too_large", "70000 big\n", {"src.txt:1: message code out of range"}},
    {"code_many_digits", "655360 x\n", {"src.txt:1: message code out of range"}},
    {"junk_after_code", "12a text\n", {"src.txt:1: expected a space"}},
    {"text_too_long", "5 " + std::string(128, 'a') + "\n", {"src.txt:1: message 5: text longer than 127"}},
    {"lone_percent", "5 ends in %\n", {"src.txt:1: message 5: text ends in a lone '%'"}},
    {"lone_backslash", "5 ends in \\\n", {"src.txt:1: message 5: text ends in a lone '\\'"}},
    {"control_character", "5 bell\x07\n", {"src.txt:1: message 5: text holds a character"}},
    {"non_ascii", "5 caf\xc3\xa9\n", {"src.txt:1: message 5: text holds a character"}},
    {"every_error_reported", "1 ok\nbad\n1 dup\n", {"src.txt:2:", "src.txt:3:"}},
};

class msgcbad : public msgctest, public ::testing::WithParamInterface<badcase> {};

TEST_P(msgcbad, rejectedWithFileAndLine)
{
    // A stale output of an earlier run must not survive a failed one.
    dir.write("out.msg", "stale");
    std::string err;
    EXPECT_EQ(compile(GetParam().source, &err), 1);
    for (const auto &m : GetParam().messages)
        EXPECT_NE(err.find(m), std::string::npos) << "expected \"" << m << "\" in:\n" << err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.msg")));
}

// GoogleTest builds the test names from this field, so each must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(table, msgcbad, ::testing::ValuesIn(BADCASES),
                         [](const auto &tp) { return std::string(tp.param.name); });

TEST_F(msgctest, missingSourceFails)
{
    std::string err;
    // Any nonzero status will do here, unlike the exact 1 asked of a bad source.
    EXPECT_NE(msgcrun(dir.file("absent.txt"), dir.file("out.msg"), &err), 0);
    EXPECT_NE(err.find("absent.txt"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.msg")));
}

} // namespace
