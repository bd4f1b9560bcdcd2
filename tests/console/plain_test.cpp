// The plain console: what reaches standard output, and how lines are read.
#include <gtest/gtest.h>

#include <string>

#include "console/con.h"

namespace {

// A plain console over temporary files standing for the two pipes.
struct plain {
    std::FILE *in = std::tmpfile();
    std::FILE *out = std::tmpfile();
    concx cx;
    explicit plain(const std::string &input = "", bool interactive = false)
    {
        std::fwrite(input.data(), 1, input.size(), in);
        std::rewind(in);
        cx.conback_ = conplainnew(in, out, interactive);
    }
    ~plain()
    {
        std::fclose(in);
        std::fclose(out);
    }
    std::string written()
    {
        std::fflush(out);
        std::rewind(out);
        std::string s;
        int c;
        while ((c = std::fgetc(out)) != EOF)
            s += static_cast<char>(c);
        return s;
    }
};

TEST(PlainConsole, TextWindowOnlyWithoutInBandCodesAndAsUtf8)
{
    plain p;
    char argv0[] = "vq";
    char *argv[] = {argv0};
    coninit(&p.cx, 1, argv); // the "VELK" status word is never written
    conputs(&p.cx, "a\x02hi\x01z \x80\xe1\xfe\xff\n");
    constatmode(&p.cx, 1);
    conputs(&p.cx, "\nStatus line text\n");
    conputs(&p.cx, "lost while mode 2");
    constatmode(&p.cx, 0);
    conscore(&p.cx, 5, 10);
    conprint(&p.cx, "%d/%s\n", 7, "x");
    EXPECT_EQ(p.written(), "ahiz Çß■\u00a0\n7/x\n");
    EXPECT_STREQ(p.cx.conrstat, "5/10");
    EXPECT_EQ(p.cx.conlinewidth, 80);
    EXPECT_EQ(p.cx.conpagelen, 0);
}

TEST(PlainConsole, StatusModeOneTakesOneLineThenSuppresses)
{
    plain p;
    constatmode(&p.cx, 1);
    conputs(&p.cx, "Room");
    EXPECT_EQ(p.cx.constatmode, 2);
    conputs(&p.cx, "more");
    constatmode(&p.cx, 0);
    conputs(&p.cx, "shown");
    EXPECT_EQ(p.written(), "shown");
}

TEST(PlainConsole, LinesFromAPipe)
{
    std::string longline(300, 'x');
    plain p("look\r\nnorth\n" + longline + "\nlast", false);
    char buf[128];
    conputs(&p.cx, ">");
    ASSERT_TRUE(conreadline(&p.cx, buf, sizeof buf));
    EXPECT_STREQ(buf, "look");
    ASSERT_TRUE(conreadline(&p.cx, buf, sizeof buf));
    EXPECT_STREQ(buf, "north");
    // A line longer than the buffer keeps its start; the rest is dropped.
    ASSERT_TRUE(conreadline(&p.cx, buf, sizeof buf));
    EXPECT_EQ(std::string(buf), std::string(127, 'x'));
    // The last line may lack its line end.
    ASSERT_TRUE(conreadline(&p.cx, buf, sizeof buf));
    EXPECT_STREQ(buf, "last");
    EXPECT_FALSE(conreadline(&p.cx, buf, sizeof buf));
    EXPECT_STREQ(buf, "");
    EXPECT_FALSE(conreadline(&p.cx, buf, sizeof buf));
    // Not echoed, but a line end follows the prompt for every line read.
    EXPECT_EQ(p.written(), ">\n\n\n\n");
}

TEST(PlainConsole, TerminalInputWritesNoLineEnd)
{
    plain p("look\n", true);
    char buf[128];
    ASSERT_TRUE(conreadline(&p.cx, buf, sizeof buf));
    EXPECT_EQ(p.written(), "");
}

TEST(PlainConsole, KeysAndEndOfInput)
{
    plain p("ab");
    EXPECT_EQ(conkey(&p.cx), 'a');
    conwaitkey(&p.cx);
    EXPECT_EQ(conkey(&p.cx), CON_EOF);
    conwaitkey(&p.cx); // returns at end of input rather than waiting forever
}

TEST(PlainConsole, TrailingBWordsAreRemoved)
{
    plain p;
    char a0[] = "vq", a1[] = "-b", a2[] = "game", a3[] = "-B", a4[] = "/b", a5[] = "/B";
    char *argv[] = {a0, a1, a2, a3, a4, a5};
    EXPECT_EQ(coninit(&p.cx, 6, argv), 3);
    char b0[] = "vq", b1[] = "-bx";
    char *argv2[] = {b0, b1};
    EXPECT_EQ(coninit(&p.cx, 2, argv2), 2);
}

// Text crosses the run-time's edge in UTF-8 and is code-page 437 inside:
// every 437 byte written out reads back as itself, a character without a
// 437 form becomes '?', and bytes that are no sound UTF-8 stay as they are.
TEST(PlainConsole, TextIsUtf8OutsideAndCodePage437Inside)
{
    std::string all;
    for (int c = 1; c < 256; ++c)
        all.push_back(static_cast<char>(c));
    std::FILE *f = std::tmpfile();
    con437put(f, all.data(), all.size());
    std::rewind(f);
    std::string back;
    for (int c; (c = std::fgetc(f)) != EOF;)
        back.push_back(static_cast<char>(c));
    std::fclose(f);
    EXPECT_GT(back.size(), all.size());
    back.resize(conutf8to437(back.data(), back.size()));
    EXPECT_EQ(back, all);

    const struct {
        std::string in, out;
    } cases[] = {
        {"caf\xC3\xA9", "caf\x82"},                   // é
        {"\xC2\xA0", "\xFF"},                         // the no-break space
        {"x\xE2\x98\x83y", "x?y"},                     // a snowman: no 437 form
        {"\xF0\x9F\x99\x82", "?"},                    // past the basic plane
        {"caf\x82", "caf\x82"},                        // a 437 byte as written
        {"\xC3", "\xC3"},                              // a sequence cut short
        {"\xC3(", "\xC3("},                            // a lead byte without its follower
        {"\xC0\xAF", "\xC0\xAF"},                      // overlong
        {"\xED\xA0\x80", "\xED\xA0\x80"},              // a surrogate
        {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},      // past Unicode
        {"\xE2\x94\x82\xE2\x94", "\xB3\xE2\x94"},      // a box line, then a cut one
    };
    for (const auto &c : cases) {
        std::string t = c.in;
        t.resize(conutf8to437(t.data(), t.size()));
        EXPECT_EQ(t, c.out) << c.in;
    }
}

TEST(PlainConsole, NativeCodeIsNeverLoaded)
{
    plain p;
    EXPECT_EQ(conloadext(&p.cx, "/bin/sh"), nullptr);
}

} // namespace
