// The output formatter: escapes, spacing, wrapping, format references,
// hiding, "[More]" and the transcript, seen through a recording console.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "format/le.h"
#include "output/fmt.h"
#include "support/fakecon.h"
#include "support/run.h"

namespace {

// Ties a formatter to a recording console. The console is declared first, so it is built before
// fmtinit takes its address and destroyed after the formatter. A page length of 0 means no pauses,
// so tests that do not concern paging need no keys.
struct fmtfix {
    fakecon con;
    fmtcx f;
    explicit fmtfix(int width = 80, int pagelen = 0) : con(width, pagelen) { fmtinit(&f, &con.cx); }
    const std::string &shown() const { return con.back->out; }
};

// Drops the two highlight codes, which take a byte but no column. What is left has its visible
// width as its length, and it is also the form in which the transcript gets the text.
std::string nocodes(const std::string &s)
{
    std::string r;
    for (char c : s)
        if (c != CON_NORMAL && c != CON_HILITE)
            r += c;
    return r;
}

// Splits at line feeds and drops them. An empty line in the middle is kept, so "a\n\nb" gives
// three entries; a closing line feed adds no empty entry.
std::vector<std::string> lines(const std::string &s)
{
    std::vector<std::string> v;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == '\n') {
            v.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    // Text after the last line feed is a line too, or an unfinished line would escape the width
    // checks.
    if (start < s.size())
        v.push_back(s.substr(start));
    return v;
}

// ---- escapes and spacing ------------------------------------------------

struct textcase {
    const char *name;
    // The doubled backslash in the C++ text gives the formatter a backslash and a letter to read
    // as its own escape, not a real line feed.
    const char *in;
    const char *out;
};

// Each text goes through fmtputs and then fmtendline. A case without a closing escape, such as
// "50% off", still ends in a line feed, and one that has it gets no second. The tab cases put
// stops at columns 3 and 7 counted from 0: "a" is padded by two spaces, "one" by four. The literal
// is split after \x02 where the next letter is a hex digit, as the b of "bold" would otherwise
// join the escape.
const textcase textcases[] = {
    {"one space after a period becomes two", "Hello. World\\n", "Hello.  World\n"},
    {"two spaces after a period stay two", "Hello.  World\\n", "Hello.  World\n"},
    {"quoted space keeps one", "Hello.\\ World\\n", "Hello. World\n"},
    {"question, exclamation and colon end sentences", "Why? No! So: yes\\n", "Why?  No!  So:  yes\n"},
    {"closing quote after the period", "He said \"Go.\" Then\\n", "He said \"Go.\"  Then\n"},
    {"closing bracket after the period", "(see it.) Then\\n", "(see it.)  Then\n"},
    {"bracket without a period", "(see) it\\n", "(see) it\n"},
    {"leading and repeated spaces collapse", "   Leading   and    many  spaces\\n", "Leading and many spaces\n"},
    {"trailing spaces are never sent", "word    \\n", "word\n"},
    {"quoted spaces stay at the start and in runs", "\\ \\ x\\ \\ y\\n", "  x  y\n"},
    {"tab and line feed characters are spaces", "a\tb\nc\r d\\n", "a b c d\n"},
    {"tab escape pads to the next stop", "a\\tb\\n", "a  b\n"},
    {"tab escape at a stop goes to the next", "one\\ttwo\\n", "one    two\n"},
    {"newline escapes never give empty lines", "a\\n\\n\\nb\\n", "a\nb\n"},
    {"blank line escape", "a\\bb\\n", "a\n\nb\n"},
    {"blank line after an empty line", "x\\b\\b", "x\n\n\n"},
    {"highlight codes", "\\(bold\\) text\\n", "\x02" "bold\x01 text\n"},
    {"codes kept when trailing spaces go", "word \\)  \\n", "word\x01\n"},
    {"backslash gives the next character", "a\\\\b \\%c \\\"d\\\" \\q\\n", "a\\b %c \"d\" q\n"},
    {"backslash at the very end is dropped", "end\\", "end\n"},
    {"capitalise the next letter", "\\^hello, \\^ world\\n", "Hello, World\n"},
    {"capitalise waits past non-letters", "\\^'1 abc\\n", "'1 Abc\n"},
    {"capitalise at the alphabet's ends", "\\^apple \\^Apple \\^zoo \\^Zoo\\n", "Apple Apple Zoo Zoo\n"},
    {"capitalise an accented letter, or keep its one form", "\\^\x82t\x82 \\^\x85 x\\n", "\x90t\x82 \x85 x\n"},
    {"a lone full stop ends a sentence", ". x\\n", ".  x\n"},
    {"a space after a quoted space at the start is dropped", "\\  x\\n", " x\n"},
    {"two percent signs give one", "100%%\\n", "100%\n"},
    {"an unclosed reference is printed", "50% off", "50% off\n"},
    {"a backslash ends a reference", "%abc\\n", "%abc\n"},
    {"unknown reference is printed with its signs", "a %nothing% b\\n", "a %nothing% b\n"},
};

class fmttext : public ::testing::TestWithParam<textcase> {};

TEST_P(fmttext, ReachesTheScreenAsExpected)
{
    fmtfix x;
    EXPECT_EQ(fmtputs(&x.f, GetParam().in), 0);
    fmtendline(&x.f);
    EXPECT_EQ(x.shown(), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Escapes, fmttext, ::testing::ValuesIn(textcases),
                         [](const auto &tc) {
                             std::string n;
                             // A test name may hold only letters, digits and underscores, so other
                             // characters become '_'. Two cases must still differ after this,
                             // since names within the suite have to be unique. The cast keeps
                             // isalnum off negative values, for which it is undefined.
                             for (const char *p = tc.param.name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

TEST(Fmt, LineIsSentOnlyWhenFinished)
{
    fmtfix x;
    fmtputs(&x.f, "pending");
    EXPECT_EQ(x.shown(), "");
    // Mode 0 sends the pending text and leaves the screen's line open: no line feed follows
    // "pending".
    fmtflush(&x.f, 0);
    EXPECT_EQ(x.shown(), "pending");
    fmtflush(&x.f, 1); // empty now: not even a newline
    EXPECT_EQ(x.shown(), "pending");
}

TEST(Fmt, ReferenceOfFortyOneCharactersIsText)
{
    fmtfix x;
    std::string name(41, 'a');
    fmtputs(&x.f, ("%" + name + "% z").c_str());
    fmtendline(&x.f);
    // Given up after 40 characters; the closing sign opens a new reference
    // that the end of the text closes literally.
    EXPECT_EQ(x.shown(), "%" + name + "% z\n");
}

// ---- wrapping --------------------------------------------------------------

TEST(FmtWrap, HundredCharacterWordFillsOneLineOf79)
{
    fmtfix x;
    // Without a space or hyphen there is nowhere to break, so the word is cut at the last usable
    // column. A width of 80 gives 79 columns, and 100 letters make 79 and 21.
    std::string word(100, 'x');
    fmtputs(&x.f, word.c_str());
    fmtendline(&x.f);
    EXPECT_EQ(x.shown(), std::string(79, 'x') + "\n" + std::string(21, 'x') + "\n");
}

TEST(FmtWrap, BreaksAfterTheHyphen)
{
    fmtfix x;
    // The 72 letters, a space and "well-" take 78 of the 79 columns. "known" would run to 83, so
    // the break falls behind the hyphen, which stays on the first line.
    std::string prefix(72, 'a');
    fmtputs(&x.f, (prefix + " well-known words\\n").c_str());
    EXPECT_EQ(x.shown(), prefix + " well-\nknown words\n");
}

TEST(FmtWrap, BreaksAtTheLastSpaceAndDropsIt)
{
    // A width of 20 leaves 19 columns, and both "The quick brown fox" and "jumps over the lazy"
    // are exactly 19 long. The space after each is where the line breaks and is sent on neither
    // line.
    fmtfix x(20);
    fmtputs(&x.f, "The quick brown fox jumps over the lazy dog.\\n");
    EXPECT_EQ(x.shown(), "The quick brown fox\njumps over the lazy\ndog.\n");
    for (const auto &l : lines(x.shown()))
        EXPECT_LE(l.size(), 19u);
}

TEST(FmtWrap, SpaceOnAFullLineEndsIt)
{
    fmtfix x(10);
    // Nine digits fill the nine columns, so the space has no column of its own. It ends the line
    // and must not turn up before "next".
    fmtputs(&x.f, "123456789 next\\n");
    EXPECT_EQ(x.shown(), "123456789\nnext\n");
}

TEST(FmtWrap, SentenceSpacingAtTheEndOfALine)
{
    fmtfix x(10);
    // "Hi there." is nine characters, a full line. The spacing after the full stop falls on the
    // break and goes completely, with nothing left at the end of one line or the start of the
    // next.
    fmtputs(&x.f, "Hi there. You\\n");
    EXPECT_EQ(x.shown(), "Hi there.\nYou\n");
}

TEST(FmtWrap, CodesTakeNoColumn)
{
    fmtfix x(10);
    // Nine visible digits and two codes are eleven bytes. The line still holds them all, because
    // the width is measured in columns.
    fmtputs(&x.f, "\\(12345\\)6789 next\\n");
    EXPECT_EQ(x.shown(), "\x02" "12345\x01" "6789\nnext\n");
}

TEST(FmtWrap, CarriedTextKeepsItsHighlight)
{
    fmtfix x(10);
    // "abc " and seven letters need eleven columns, so the word moves down. The code before its
    // first letter has to move with it, or the highlight would start on the line above.
    fmtputs(&x.f, "abc \\(defghij\\) k\\n");
    EXPECT_EQ(x.shown(), "abc\n\x02" "defghij\x01 k\n");
}

// Inputs chosen to run into the ends of the buffers. Under the sanitizers any
// write past the line buffer fails the run; here every line must stay within
// the width and every visible character must arrive once, in order.
struct oddcase {
    const char *name;
    int width;
    std::string in;
    // Spaces are left out as well, because the test removes them before it compares.
    std::string visible; // what the screen shows without codes and line ends
};

// Inputs that fill the line by bytes, by columns or by both. The 200 codes take bytes but no
// column; "x" with two codes, 150 times, makes 450 bytes for 150 columns; 39 letters after a
// percent sign stop one short of the 40 at which a reference is given up.
std::vector<oddcase> oddcases()
{
    std::string a130(130, 'a');
    std::string w200(200, 'w');
    std::string codes;
    for (int i = 0; i < 200; ++i)
        codes += "\\(";
    std::string mixed;
    for (int i = 0; i < 150; ++i)
        mixed += "x\\(\\)";
    std::string quoted;
    for (int i = 0; i < 60; ++i)
        quoted += "x\\ ";
    return {
        {"tab_at_column_130", 200, a130 + "\\t\\t\\tx", a130 + "x"},
        {"tab_past_the_last_stop", 80, std::string(76, 'b') + "\\tc", std::string(76, 'b') + "c"},
        {"word_of_200_on_a_wide_screen", 500, w200, w200},
        {"word_of_200", 80, w200, w200},
        {"codes_only", 80, codes, ""},
        {"codes_between_letters", 80, mixed, std::string(150, 'x')},
        {"escape_at_the_end", 80, std::string(135, 'e') + "\\", std::string(135, 'e')},
        {"open_reference_at_the_end", 80, '%' + std::string(39, 'r'), '%' + std::string(39, 'r')},
        {"hyphens_only", 80, std::string(200, '-'), std::string(200, '-')},
        {"width_zero", 0, "abc def", "abcdef"},
        {"width_one", 1, "ab", "ab"},
        {"quoted_spaces_take_columns", 80, quoted, std::string(60, 'x')},
    };
}

class fmtodd : public ::testing::TestWithParam<oddcase> {};

TEST_P(fmtodd, StaysInsideTheLine)
{
    const oddcase &c = GetParam();
    fmtfix x(c.width);
    fmtputs(&x.f, c.in.c_str());
    // Checked before fmtendline, while the unfinished line is still in the buffer.
    EXPECT_LT(x.f.fmtcxlen, FMT_LINESIZE);
    fmtendline(&x.f);
    // The same bound the formatter has to keep: the width is held between 2 and FMT_LINESIZE, and
    // one column stays free. Width 80 gives 79, and width 0 counts as 2 and gives lines of one
    // character.
    int limit = std::clamp(c.width, 2, static_cast<int>(FMT_LINESIZE)) - 1;
    std::string vis;
    for (const auto &l : lines(nocodes(x.shown()))) {
        EXPECT_LE(static_cast<int>(l.size()), limit) << l;
        vis += l;
    }
    // Spaces are taken out before comparing, since a break drops them and a tab adds them. What
    // remains shows whether a letter was lost, doubled or moved.
    std::string novis;
    for (char ch : vis)
        if (ch != ' ')
            novis += ch;
    EXPECT_EQ(novis, c.visible);
}

INSTANTIATE_TEST_SUITE_P(Edges, fmtodd, ::testing::ValuesIn(oddcases()),
                         [](const auto &tc) { return std::string(tc.param.name); });

// Where a full line breaks, exactly: at a hyphen that is the line's first
// character, and after a tab to the last stop of a wide line.
TEST(FmtWrap, BreaksAtTheLinesEdges)
{
    // In the first case the full line has its only break point behind the leading hyphen, so the
    // hyphen stands alone and the 100 letters follow as 79 and 21. In the second the padding
    // leaves no room for the x; the x moves down and the padding, now at the end of a line, is
    // dropped.
    struct {
        const char *name;
        int width;
        std::string in, out;
    } cases[] = {
        {"a hyphen first on the line", 80, "-" + std::string(100, 'a'),
         "-\n" + std::string(79, 'a') + "\n" + std::string(21, 'a') + "\n"},
        {"a tab at column 75 pads to the last stop", 136, std::string(75, 't') + "\\tx",
         std::string(75, 't') + "\nx\n"},
        {"a tab at column 74 goes to 75", 136, std::string(74, 't') + "\\tx", std::string(74, 't') + " x\n"},
    };
    for (const auto &c : cases) {
        // A new formatter for each case, so that no pending text or column carries over.
        fmtfix x(c.width);
        fmtputs(&x.f, c.in.c_str());
        fmtendline(&x.f);
        EXPECT_EQ(x.shown(), c.out) << c.name;
    }
}

TEST(FmtWrap, FullWidthLineWithCodesArrivesWhole)
{
    // 131 characters and four codes: 135 bytes, one screen line.
    fmtfix x(136);
    std::string text(131, 'z');
    fmtputs(&x.f, ("\\(z\\)" + text.substr(1, 129) + "\\(z\\)\\n").c_str());
    EXPECT_EQ(x.shown(), "\x02z\x01" + text.substr(1, 129) + "\x02z\x01\n");
}

TEST(FmtWrap, LineFullOfBytesBreaksBeforeTheBufferEnds)
{
    fmtfix x(136);
    // By columns the 135 letters would fit a width of 136. The opening code takes a byte as well,
    // and a line holds 135 bytes, so the break comes after 134 letters and the last one moves down
    // with the closing code.
    std::string text(135, 'z');
    fmtputs(&x.f, ("\\(" + text + "\\)").c_str());
    fmtendline(&x.f);
    EXPECT_EQ(x.shown(), '\x02' + text.substr(0, 134) + "\n" + text.substr(134) + "\x01\n");
}

TEST(FmtWrap, WidestLineArrivesWhole)
{
    fmtfix x(136);
    // The same 135 letters without codes meet both limits exactly, in columns and in bytes, so no
    // break may come.
    std::string text(135, 'z');
    fmtputs(&x.f, (text + "\\n").c_str());
    EXPECT_EQ(x.shown(), text + "\n");
}

// ---- format references ---------------------------------------------------

std::vector<uint8_t> fmttable(const std::vector<std::pair<propid, std::string>> &ents)
{
    // Each entry is a property number, a length word and the name, with both numbers in
    // little-endian order. The name has no terminator. Property 40 with "you" gives the seven
    // bytes 40 0 5 0 'y' 'o' 'u'.
    std::vector<uint8_t> t;
    for (const auto &[prop, name] : ents) {
        size_t at = t.size();
        t.resize(at + 4 + name.size());
        lewr16(&t[at], prop);
        // The length counts its own two bytes and the name, but not the property number before it.
        lewr16(&t[at + 2], static_cast<uint16_t>(name.size() + 2));
        std::copy(name.begin(), name.end(), t.begin() + static_cast<long>(at) + 4);
    }
    return t;
}

// The interpreter stand-in: each property prints its text back through the
// formatter, as a game method would.
struct fakeactor {
    fmtcx *f = nullptr;
    // A property without a text here prints nothing, because the map's operator[] makes an empty
    // string for it.
    std::map<propid, std::string> says;
    std::vector<std::pair<mcmon, propid>> calls;
    static void call(void *ctx, mcmon obj, propid prop)
    {
        auto *a = static_cast<fakeactor *>(ctx);
        // Noted before printing, since the text may hold references that call this again. The
        // outer call thus stands before the ones it causes: "%Both%" gives 42, 40, 40.
        a->calls.emplace_back(obj, prop);
        fmtputs(a->f, a->says[prop].c_str());
    }
};

struct reffix : fmtfix {
    fakeactor actor;
    reffix()
    {
        // The actor keeps a pointer to the formatter in this same object, so a fixture must not be
        // copied.
        actor.f = &f;
        // Property 42 prints text that holds references itself, so the formatter is entered again
        // while it is still working on the outer text.
        actor.says = {{40, "you"}, {41, "yourself"}, {42, "%you% and %you%"}};
        auto t = fmttable({{40, "you"}, {41, "yourself"}, {42, "both"}});
        fmtsetfmt(&f, &actor, t.data(), t.size());
        f.fmtcxcall = fakeactor::call;
        fmtsetactor(&f, 7);
    }
};

struct refcase {
    const char *in;
    const char *out;
    // Calls made from within a printed property count too: "%Both%" is one call for itself and two
    // for the "%you%" in its text.
    size_t calls;
};

class fmtrefs : public ::testing::TestWithParam<refcase> {};

TEST_P(fmtrefs, CallTheActorOrPrintLiterally)
{
    reffix x;
    fmtputs(&x.f, GetParam().in);
    fmtendline(&x.f);
    EXPECT_EQ(x.shown(), GetParam().out);
    EXPECT_EQ(x.actor.calls.size(), GetParam().calls);
    for (const auto &c : x.actor.calls)
        EXPECT_EQ(c.first, 7);
}

// A name matches as the table writes it or with its first letter in upper case, and the capital
// passes to the first letter printed, even through a nested call ("You and you."). "%YOU%", "%yo%"
// and "%youu%" find no entry: neither other capitals nor a part of a name will do.
INSTANTIATE_TEST_SUITE_P(Refs, fmtrefs,
                         ::testing::Values(refcase{"%you% see it.", "you see it.\n", 1},
                                           refcase{"%You% see it.", "You see it.\n", 1},
                                           refcase{"Behind %yourself%!", "Behind yourself!\n", 1},
                                           refcase{"%YOU% shout", "%YOU% shout\n", 0},
                                           refcase{"%Him% or %her%", "%Him% or %her%\n", 0},
                                           refcase{"%yo% %youu%", "%yo% %youu%\n", 0},
                                           refcase{"%Both%.", "You and you.\n", 3},
                                           refcase{"100%% %you%", "100% you\n", 1}));

TEST(FmtRef, CallsTheEntrysProperty)
{
    reffix x;
    // "you" stands earlier in the table and begins this name. A search that compared only the
    // entry's length would stop there and call property 40.
    fmtputs(&x.f, "%yourself%");
    ASSERT_EQ(x.actor.calls.size(), 1u);
    EXPECT_EQ(x.actor.calls[0].second, 41);
}

TEST(FmtRef, WithoutActorOrHookTheReferenceIsText)
{
    reffix x;
    // The two conditions are tried one at a time: first the hook without an actor, then the actor
    // without a hook. Either one missing is enough to leave the reference as text.
    fmtsetactor(&x.f, MCMON_NONE);
    fmtputs(&x.f, "%you% ");
    x.f.fmtcxcall = nullptr;
    fmtsetactor(&x.f, 7);
    fmtputs(&x.f, "%You%\\n");
    EXPECT_EQ(x.shown(), "%you% %You%\n");
    EXPECT_TRUE(x.actor.calls.empty());
}

TEST(FmtRef, MalformedTableEndsTheSearch)
{
    reffix x;
    auto t = fmttable({{40, "you"}});
    // The whole table is seven bytes, so following this length would read far past it.
    lewr16(&t[2], 200); // length past the end of the table
    auto u = fmttable({{1, "me"}});
    lewr16(&u[2], 1); // length shorter than its own word
    u.push_back(0);
    fmtsetfmt(&x.f, &x.actor, t.data(), t.size());
    fmtputs(&x.f, "%you% ");
    fmtsetfmt(&x.f, &x.actor, u.data(), u.size());
    fmtputs(&x.f, "%me%\\n");
    EXPECT_EQ(x.shown(), "%you% %me%\n");
    EXPECT_TRUE(x.actor.calls.empty());
}

TEST(FmtRef, OutlenstrKeepsReferencesAcrossLongStrings)
{
    reffix x;
    // The a's wrap as 79 and 51, and the reference follows them on the second line. It must be
    // recognised whole and called once, however the long string is handed on.
    std::string text = std::string(130, 'a') + " %you% \\n";
    std::vector<uint8_t> s(2 + text.size());
    lewr16(s.data(), static_cast<uint16_t>(s.size()));
    std::copy(text.begin(), text.end(), s.begin() + 2);
    outlenstr(&x.f, s.data());
    EXPECT_EQ(x.actor.calls.size(), 1u);
    EXPECT_EQ(x.shown(), std::string(79, 'a') + "\n" + std::string(51, 'a') + " you\n");
}

TEST(FmtRef, OutlenstrReadsNoMoreThanItIsGiven)
{
    fmtfix x;
    std::vector<uint8_t> s = {0, 0, 'a', 'b', 0, 'c', 'd', 'e'};
    lewr16(s.data(), 60000); // claims far more than there is
    outlenstr(&x.f, s.data(), s.size());
    // The length counts its own two bytes, so 2 means no text at all.
    lewr16(s.data(), 2);
    outlenstr(&x.f, s.data(), s.size()); // empty
    outlenstr(&x.f, s.data(), 1);        // not even a length word
    fmtendline(&x.f);
    EXPECT_EQ(x.shown(), "abcde\n"); // the NUL byte is dropped

    // The text given ends inside the string: not a byte after it, not even
    // the one an escape at its end would take.
    fmtfix y;
    std::vector<uint8_t> t = {6, 0, 'a', 'b', 'c', 'd'};
    // The length word promises four characters, but a limit of 5 bytes leaves three after it. The
    // smaller of the two counts, so the d is not printed.
    outlenstr(&y.f, t.data(), 5);
    std::vector<uint8_t> e = {6, 0, 'e', 'f', '\\', 'q'};
    // The limit now ends right behind the backslash. It is dropped like one at the end of any
    // text, and the q is not taken as its character.
    outlenstr(&y.f, e.data(), 5);
    fmtendline(&y.f);
    EXPECT_EQ(y.shown(), "abcef\n");
}

// A reference is given up once 40 characters are collected: a name of 39
// is the longest, an entry of 40 is never reached, however the table names
// it; an entry of no name is passed over.
TEST(FmtRef, NamesOfThirtyNineCharactersAtMostAndEntriesOfNone)
{
    reffix x;
    std::string n39(39, 'k'), n40(40, 'k');
    x.actor.says = {{40, "thirty-nine"}, {41, "forty"}, {42, "you"}};
    // The first entry has a length word of 2, the least there can be. The search has to step over
    // it to reach the three behind it.
    auto t = fmttable({{1, ""}, {40, n39}, {41, n40}, {42, "you"}});
    fmtsetfmt(&x.f, &x.actor, t.data(), t.size());
    // The sign after the name given up opens a reference the end closes.
    fmtputs(&x.f, ("%you% %" + n39 + "% %" + n40 + "%").c_str());
    fmtendline(&x.f);
    EXPECT_EQ(x.shown(), "you thirty-nine %" + n40 + "%\n");
    // The table is searched by name, so the last entry is called first. Property 41 is missing
    // because its name of 40 characters is printed as text.
    ASSERT_EQ(x.actor.calls.size(), 2u);
    EXPECT_EQ(x.actor.calls[0].second, 42);
    EXPECT_EQ(x.actor.calls[1].second, 40);
}

// ---- hiding ----------------------------------------------------------------

TEST(FmtHide, HiddenTextIsLostButReported)
{
    fmtfix x;
    fmthide(&x.f);
    fmtputs(&x.f, "secret\\n");
    EXPECT_EQ(fmtunhide(&x.f), 1);
    // Each hiding starts its report anew. The text hidden before does not count here, and an empty
    // string is no output, so the result is 0; a blank line alone makes it 1.
    fmthide(&x.f);
    fmtputs(&x.f, "");
    EXPECT_EQ(fmtunhide(&x.f), 0);
    fmthide(&x.f);
    fmtblank(&x.f);
    EXPECT_EQ(fmtunhide(&x.f), 1);
    fmtendline(&x.f);
    EXPECT_EQ(x.shown(), "");
}

TEST(FmtHide, DoesNotNest)
{
    fmtfix x;
    fmthide(&x.f);
    fmthide(&x.f);
    // One call ends the hiding however often it was begun, so a caller cannot hide text inside
    // another hidden stretch and expect the outer one to last.
    fmtunhide(&x.f);
    fmtputs(&x.f, "seen\\n");
    EXPECT_EQ(x.shown(), "seen\n");
}

// ---- paging ----------------------------------------------------------------

// Prints lines "L1" .. "Ln" and returns what the screen shows.
std::string pagelines(fmtfix &x, int from, int to)
{
    for (int i = from; i <= to; ++i)
        fmtputs(&x.f, ('L' + std::to_string(i) + "\\n").c_str());
    // This is everything shown since the fixture was made, prompts included, and not only the
    // lines just printed.
    return x.shown();
}

std::string expectlines(int from, int to)
{
    std::string s;
    for (int i = from; i <= to; ++i)
        s += 'L' + std::to_string(i) + "\n";
    return s;
}

// The prompt is wiped in place: back to the line's start, six spaces over its six characters, and
// back again, so that the next line begins at the first column.
const std::string MORE = "[More]\r      \r";

TEST(FmtMore, SpaceGivesAPage)
{
    fmtfix x(80, 22);
    pagelines(x, 1, 22);
    // The pause comes when a line past the page is due, not when the page fills, so 22 lines on a
    // page of 22 ask for no key.
    EXPECT_EQ(x.con.back->keyreads, 0);
    x.con.back->keys = {'x', 0, 13, ' ', ' '}; // a letter and PgDn are ignored
    pagelines(x, 23, 46);
    EXPECT_EQ(x.shown(), expectlines(1, 22) + MORE + expectlines(23, 45) + MORE + expectlines(46, 46));
    EXPECT_EQ(x.con.back->keyreads, 5);
}

TEST(FmtMore, ReturnGivesOneLine)
{
    fmtfix x(80, 22);
    // Carriage return and line feed both count as Return and let one line through. The next line
    // asks again.
    x.con.back->keys = {'\r', '\n', ' '};
    pagelines(x, 1, 25);
    EXPECT_EQ(x.shown(), expectlines(1, 22) + MORE + expectlines(23, 23) + MORE + expectlines(24, 24) + MORE +
                             expectlines(25, 25));
}

TEST(FmtMore, EndOfInputDoesNotWaitForEver)
{
    // No keys are queued, so each read meets the end of the input. It is taken like a space: three
    // more lines, then the next prompt.
    fmtfix x(80, 2);
    pagelines(x, 1, 7);
    EXPECT_EQ(x.shown(), expectlines(1, 2) + MORE + expectlines(3, 5) + MORE + expectlines(6, 7));
}

TEST(FmtMore, WhatIsNotCountedNeverPauses)
{
    fmtfix x(80, 2);
    for (int i = 0; i < 5; ++i) { // flushes without a line end
        fmtputs(&x.f, "p");
        fmtflush(&x.f, 0);
    }
    fmttrans(&x.f, 0);
    pagelines(x, 1, 5);
    fmttrans(&x.f, 1);
    // With this set, lines are neither counted nor held back, so five lines pass a page of two
    // without a key.
    x.f.fmtcxscript = true;
    pagelines(x, 6, 10);
    x.f.fmtcxscript = false;
    EXPECT_EQ(x.con.back->keyreads, 0);
    EXPECT_EQ(x.f.fmtcxlines, 0);
    pagelines(x, 11, 13);
    EXPECT_EQ(x.con.back->keyreads, 1);
    fmtmorereset(&x.f);
    EXPECT_EQ(x.f.fmtcxlines, 0);
}

TEST(FmtMore, UnboundedPageNeverPauses)
{
    fmtfix x(80, 0);
    pagelines(x, 1, 200);
    EXPECT_EQ(x.shown(), expectlines(1, 200));
    EXPECT_EQ(x.con.back->keyreads, 0);
}

TEST(FmtMore, BlankLinesCount)
{
    fmtfix x(80, 2);
    fmtblank(&x.f);
    fmtblank(&x.f);
    EXPECT_EQ(x.f.fmtcxlines, 2);
    x.con.back->keys = {' '};
    // The count has reached the page length without a prompt; this third line is the one that has
    // to wait.
    fmtblank(&x.f);
    EXPECT_EQ(x.shown(), "\n\n" + MORE + "\n");
}

// ---- transcript ------------------------------------------------------------

TEST(FmtLog, TranscriptGetsTheTextWithoutCodes)
{
    // Declared before the fixture, so the directory outlives the formatter that writes into it.
    scratchdir d;
    fmtfix x;
    ASSERT_EQ(fmtlogopen(&x.f, d.file("log.txt").c_str()), 0);
    EXPECT_STREQ(x.f.fmtcxlogname, d.file("log.txt").c_str());
    fmtputs(&x.f, "\\(Title\\)\\bHello. World\\n");
    x.f.fmtcxquiet = true; // a silent script: the transcript only
    fmtputs(&x.f, "quiet\\n");
    x.f.fmtcxquiet = false;
    EXPECT_EQ(fmtlogclose(&x.f), 0);
    // Closing with no transcript open is no error and gives 0 again.
    EXPECT_EQ(fmtlogclose(&x.f), 0);
    fmtputs(&x.f, "after\\n");
    EXPECT_EQ(d.read("log.txt"), "Title\n\nHello.  World\nquiet\n");
    EXPECT_EQ(x.shown(), "\x02Title\x01\n\nHello.  World\nafter\n");
}

TEST(FmtLog, StatusTextReachesNeitherTranscriptNorCount)
{
    scratchdir d;
    fmtfix x(80, 22);
    ASSERT_EQ(fmtlogopen(&x.f, d.file("log.txt").c_str()), 0);
    // Turned off before the status text and on again after it. Left off, the room's text would be
    // missing from both the transcript and the line count.
    fmttrans(&x.f, 0);
    constatmode(&x.con.cx, 1);
    fmtputs(&x.f, "Kitchen\\n");
    constatmode(&x.con.cx, 0);
    fmttrans(&x.f, 1);
    EXPECT_EQ(x.f.fmtcxlines, 0);
    fmtputs(&x.f, "You are in the kitchen.\\n");
    EXPECT_EQ(x.f.fmtcxlines, 1);
    fmtlogclose(&x.f);
    EXPECT_EQ(x.con.back->stat, "Kitchen|");
    EXPECT_EQ(d.read("log.txt"), "You are in the kitchen.\n");
    EXPECT_EQ(x.shown(), "You are in the kitchen.\n");
}

TEST(FmtLog, OpenReplacesAndRefuses)
{
    scratchdir d;
    fmtfix x;
    d.write("old.txt", "stale contents\n");
    ASSERT_EQ(fmtlogopen(&x.f, d.file("a.txt").c_str()), 0);
    fmtputs(&x.f, "one\\n");
    ASSERT_EQ(fmtlogopen(&x.f, d.file("old.txt").c_str()), 0); // closes a.txt, replaces old.txt
    fmtputs(&x.f, "two\\n");

    // A name that does not fit the name buffer is refused and the open
    // transcript stays.
    std::string longname = d.path() + "/" + std::string(FMT_LOGNAMESIZE, 'n');
    EXPECT_EQ(fmtlogopen(&x.f, longname.c_str()), 1);
    // A name with room for its terminator fits; one character more does not.
    std::string base = d.path() + "/";
    // The sizes below are unsigned, so a longer directory path would make the subtractions wrap
    // round to huge lengths.
    ASSERT_LT(base.size(), FMT_LOGNAMESIZE - 1);
    // The whole path comes to FMT_LOGNAMESIZE - 1 characters, which leaves one byte for the
    // terminator; the path after it is one longer.
    std::string fits = base + std::string(FMT_LOGNAMESIZE - 1 - base.size(), 'f');
    std::string over = base + std::string(FMT_LOGNAMESIZE - base.size(), 'o');
    EXPECT_EQ(fmtlogopen(&x.f, over.c_str()), 1);
    // The name is refused before a file is made.
    EXPECT_FALSE(std::filesystem::exists(over));
    // Goes into old.txt, which both refusals left open. Opening that name again further down
    // empties it, so only the last "two" is found there at the end.
    fmtputs(&x.f, "three\\n");
    ASSERT_EQ(fmtlogopen(&x.f, fits.c_str()), 0);
    fmtputs(&x.f, "four\\n");
    EXPECT_EQ(fmtlogclose(&x.f), 0);
    EXPECT_EQ(d.read(fits.substr(base.size())), "four\n");
    ASSERT_EQ(fmtlogopen(&x.f, d.file("old.txt").c_str()), 0);
    fmtputs(&x.f, "two\\n");
    EXPECT_EQ(fmtlogclose(&x.f), 0);
    EXPECT_EQ(d.read("a.txt"), "one\n");
    EXPECT_EQ(d.read("old.txt"), "two\n");

    EXPECT_EQ(fmtlogopen(&x.f, d.file("no/such/dir.txt").c_str()), 1);
    EXPECT_FALSE(x.f.fmtcxlog);
}

TEST(FmtWrite, LongTextIsNeverCut)
{
    scratchdir d;
    fmtfix x;
    ASSERT_EQ(fmtlogopen(&x.f, d.file("log.txt").c_str()), 0);
    std::string big(700, 'q');
    // The text is far longer than a screen line yet arrives without a break, so it does not pass
    // through the wrapping, and no line end is added.
    fmtwrite(&x.f, false, "<%s|%d>", big.c_str(), 42);
    fmtlogclose(&x.f);
    EXPECT_EQ(x.shown(), "<" + big + "|42>");
    EXPECT_EQ(d.read("log.txt"), "<" + big + "|42>");

    // Around the size of the first formatting's buffer (256 bytes).
    for (size_t n : {255, 256, 257}) {
        fmtfix y;
        std::string text(n, 'r');
        fmtwrite(&y.f, false, "%s", text.c_str());
        EXPECT_EQ(y.shown(), text) << n;
    }
}

} // namespace

// ---- a console that wraps ------------------------------------------------------

// With a console that wraps lines itself, a paragraph of any length arrives
// as one line, spaced as a line wide enough for it would be; the parts the
// full line buffer sends on the way join without a seam. Each case is tried
// with the seam at every position near the buffer's end.
struct nowrapcase {
    const char *name;
    std::string tail;  // after a run of 'a's that moves the seam
    std::string shown; // the same tail as it must arrive
};

const nowrapcase nowrapcases[] = {
    {"sentence_spacing", ". Next one.", ".  Next one."},
    {"sentence_spacing_kept", ".  Next one.", ".  Next one."},
    {"question_after_quote", "?\" Then", "?\"  Then"},
    {"spaces_collapse", "   b    c", " b c"},
    {"hyphen_then_space", " - b well-known", " - b well-known"},
    {"quoted_spaces", "\\ \\ \\ b", "   b"},
    {"codes", " \\(bold\\) x", " \x02" "bold\x01 x"},
    {"long_word", " " + std::string(300, 'w') + " end", " " + std::string(300, 'w') + " end"},
};

TEST(FmtNoWrap, AParagraphArrivesWholeWhereverTheBufferFills)
{
    for (const nowrapcase &c : nowrapcases)
        for (size_t lead = 120; lead <= 140; ++lead) {
            scratchdir d;
            fmtfix x(80);
            // Set before any text is printed, so that the whole paragraph is handled in this mode.
            // The width of 80 must then cause no break.
            x.con.cx.conwraps = true;
            ASSERT_EQ(fmtlogopen(&x.f, d.file("log.txt").c_str()), 0);
            std::string a(lead, 'a');
            // With the "x " in front, the tail starts between bytes 122 and 142, which moves the
            // seam through it. The three spaces before the line end must vanish even if the seam
            // falls among them, and the two short lines after it show that the next paragraph
            // starts fresh.
            fmtputs(&x.f, ("x " + a + c.tail + "   \\n" + "next\\bafter\\n").c_str());
            fmtlogclose(&x.f);
            std::string want = "x " + a + c.shown + "\nnext\n\nafter\n";
            EXPECT_EQ(x.shown(), want) << c.name << ", " << lead;
            EXPECT_EQ(d.read("log.txt"), nocodes(want)) << c.name << ", " << lead;
        }
}

TEST(FmtNoWrap, TextSentBeforeAPromptEndsItsParagraphThere)
{
    // What the game leaves on the line before reading (fmtflush mode 0) ends
    // the pieces: the next text is a new start, its leading space dropped.
    fmtfix x(80);
    x.con.cx.conwraps = true;
    std::string a(200, 'a');
    // The text is longer than the line buffer, so part of it has already been sent as a piece when
    // the flush comes.
    fmtputs(&x.f, (a + " >").c_str());
    fmtflush(&x.f, 0);
    fmtputs(&x.f, " typed\\n");
    EXPECT_EQ(x.shown(), a + " >typed\n");
}
