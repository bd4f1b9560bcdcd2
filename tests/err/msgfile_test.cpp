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

#include "err/errcode.h"
#include "err/errmsg.h"
#include "errtest.h"
#include "format/le.h"

namespace {

// The conversions of a template in order ("d", "s", "%"), escapes skipped.
std::string conversions(const std::string &tpl)
{
    std::string conv;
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

std::string readall(const std::string &path)
{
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

TEST_F(builtmsg, everyCodeOfTheTableHasATemplateWithMatchingConversions)
{
    for (const errcodeent &c : errcodetab) {
        std::string t = find(c.errcnum);
        EXPECT_NE(t, "error not found") << c.errcname;
        EXPECT_FALSE(t.empty()) << c.errcname;
        EXPECT_EQ(conversions(t), c.errcargs) << c.errcname << ": " << t;
    }
}

TEST_F(builtmsg, usageHasSixteenLinesNamingEveryOption)
{
    std::vector<std::string> lines;
    for (int code = ERR_USAGE0; code <= ERR_USAGE15; ++code) {
        ASSERT_NE(errcodefind(code), nullptr) << code;
        EXPECT_EQ(errcodefind(code)->errckind, ERRK_TEXT) << code;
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

// The file itself: a sorted index of exactly the codes of the table (the
// usage lines among them), positions inside the file, texts ending with a
// line feed.
TEST(builtmsgfile, layout)
{
    std::string img = readall(BUILT);
    ASSERT_GE(img.size(), 2u);
    const auto *p = reinterpret_cast<const uint8_t *>(img.data());
    size_t n = lerd16(p);
    size_t head = 2 + 6 * n;
    ASSERT_LE(head, img.size());

    std::set<uint16_t> want;
    for (const errcodeent &c : errcodetab)
        want.insert(c.errcnum);

    std::set<uint16_t> got;
    long prev = -1;
    for (size_t i = 0; i < n; ++i) {
        uint16_t code = lerd16(p + 2 + 6 * i);
        uint32_t pos = lerd32(p + 4 + 6 * i);
        EXPECT_GT(static_cast<long>(code), prev) << "sorted, no duplicates";
        prev = code;
        got.insert(code);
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
    int compile(const std::string &source, std::string *err)
    {
        dir.write("src.txt", source);
        return msgcrun(dir.file("src.txt"), dir.file("out.msg"), err);
    }
    errtmpdir dir;
};

TEST_F(msgctest, compilesSortedIndexAndExactTexts)
{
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
    EXPECT_EQ(img.substr(2 + 6 * 8, 14), "zero\nfirst %d\n");

    errcx ec;
    errmsgload(&ec, std::fopen(dir.file("out.msg").c_str(), "rb"));
    char buf[128];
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

INSTANTIATE_TEST_SUITE_P(table, msgcbad, ::testing::ValuesIn(BADCASES),
                         [](const auto &tp) { return std::string(tp.param.name); });

TEST_F(msgctest, missingSourceFails)
{
    std::string err;
    EXPECT_NE(msgcrun(dir.file("absent.txt"), dir.file("out.msg"), &err), 0);
    EXPECT_NE(err.find("absent.txt"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.msg")));
}

// The check against the table of codes (-c), which the build runs on the
// message source. The cases start from a source that gives every code of the
// table a sound text, in the table's order, one line each.
struct codecase {
    const char *name;
    // Changes the source lines: code and text (an empty text writes the code
    // alone on its line).
    void (*edit)(std::vector<std::pair<int, std::string>> &lines);
    std::vector<std::string> messages; // each must appear on standard error; none: accepted
};

void PrintTo(const codecase &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<std::pair<int, std::string>> soundsource()
{
    std::vector<std::pair<int, std::string>> lines;
    for (const errcodeent &c : errcodetab) {
        std::string text = std::string(c.errcname) + " text";
        for (char a : c.errcargs)
            text += a == 'd' ? " %d" : " %s";
        lines.emplace_back(c.errcnum, text);
    }
    return lines;
}

void settext(std::vector<std::pair<int, std::string>> &lines, int code, const std::string &text)
{
    for (auto &l : lines)
        if (l.first == code)
            l.second = text;
}

// The line of code in the sound source, as the compiler counts lines.
std::string lineof(int code)
{
    for (size_t i = 0; i < std::size(errcodetab); ++i)
        if (errcodetab[i].errcnum == code)
            return "src.txt:" + std::to_string(i + 1) + ": ";
    return "?";
}

const codecase CODECASES[] = {
    {"sound", [](auto &) {}, {}},
    {"escapes_are_no_conversions", [](auto &l) { settext(l, ERR_NOMEM, "100\\% of memory used, \\\\d"); }, {}},
    {"code_without_text",
     [](auto &l) { std::erase_if(l, [](const auto &e) { return e.first == ERR_DIVZERO; }); },
     {"src.txt: ERR_DIVZERO (1044) has no text"}},
    {"usage_line_without_text",
     [](auto &l) { std::erase_if(l, [](const auto &e) { return e.first == ERR_USAGE15; }); },
     {"src.txt: ERR_USAGE15 (3115) has no text"}},
    {"text_without_code", [](auto &l) { l.emplace_back(4, "no code raises this"); },
     {"src.txt:" + std::to_string(std::size(errcodetab) + 1) + ": message 4: no such code in the table"}},
    {"empty_text", [](auto &l) { settext(l, ERR_SWAPFULL, ""); },
     {lineof(ERR_SWAPFULL) + "message 6 (ERR_SWAPFULL): the text is empty"}},
    {"missing_conversion", [](auto &l) { settext(l, ERR_ASKIO, "asking for an indirect object"); },
     {lineof(ERR_ASKIO) + "message 1016 (ERR_ASKIO): the text's conversions are \"\" but its arguments are \"d\""}},
    {"wrong_conversion", [](auto &l) { settext(l, ERR_BIFRANGE, "out of range in %d"); },
     {"message 1024 (ERR_BIFRANGE): the text's conversions are \"d\" but its arguments are \"s\""}},
    {"conversion_without_argument", [](auto &l) { settext(l, ERR_NOMEM, "out of memory (%s)"); },
     {"message 1 (ERR_NOMEM): the text's conversions are \"s\" but its arguments are \"\""}},
    {"doubled_percent_takes_an_argument", [](auto &l) { settext(l, ERR_NOMEM, "100%% of memory used"); },
     {"message 1 (ERR_NOMEM): the text's conversions are \"%\""}},
    {"every_mismatch_reported",
     [](auto &l) {
         settext(l, ERR_ASKIO, "no number");
         std::erase_if(l, [](const auto &e) { return e.first == ERR_QUIT; });
         l.emplace_back(9999, "stray");
     },
     {"message 1016 (ERR_ASKIO)", "ERR_QUIT (1017) has no text", "message 9999: no such code"}},
};

class msgccodes : public msgctest, public ::testing::WithParamInterface<codecase> {};

TEST_P(msgccodes, checkedAgainstTheTable)
{
    auto lines = soundsource();
    GetParam().edit(lines);
    std::string src;
    for (const auto &[code, text] : lines)
        src += std::to_string(code) + (text.empty() ? "" : " " + text) + "\n";
    dir.write("src.txt", src);
    dir.write("out.msg", "stale");
    std::string err;
    int status = msgcrun(dir.file("src.txt"), dir.file("out.msg"), &err, true);
    if (GetParam().messages.empty()) {
        EXPECT_EQ(status, 0) << err;
        EXPECT_EQ(err, "");
        return;
    }
    EXPECT_EQ(status, 1);
    for (const auto &m : GetParam().messages)
        EXPECT_NE(err.find(m), std::string::npos) << "expected \"" << m << "\" in:\n" << err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.msg")));
    // Without -c the same source is a sound message file.
    EXPECT_EQ(msgcrun(dir.file("src.txt"), dir.file("out.msg"), &err), 0) << err;
}

INSTANTIATE_TEST_SUITE_P(table, msgccodes, ::testing::ValuesIn(CODECASES),
                         [](const auto &tp) { return std::string(tp.param.name); });

} // namespace
