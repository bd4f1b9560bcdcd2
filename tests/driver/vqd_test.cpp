// Start-up: configuration words and merging, the option table, the default
// extension, and finding a bound game.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "driver/vqd.h"
#include "err/errmsg.h"
#include "format/le.h"
#include "support/run.h"

namespace {

// A top level whose console writes into a temporary file.
struct testtop {
    vqdtopcx top;
    std::FILE *out = std::tmpfile();
    testtop()
    {
        top.con.conback_ = conplainnew(stdin, out, false);
        top.ec.errcxdisp = errshow;
        // The display callback is given the address of this object's own top, so a testtop has to
        // stay where it was built. A copy would also close the same stream twice.
        top.ec.errcxdctx = &top;
        std::string prog = builtprog("vq");
        errmsgload(&top.ec, errmsgopen(prog.c_str()));
    }
    ~testtop() { std::fclose(out); }
    std::string output()
    {
        // C wants a flush or a reposition between writing and reading the same stream, and text
        // still in the buffer would otherwise be missed.
        std::fflush(out);
        std::rewind(out);
        std::string s;
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, out)) > 0)
            s.append(buf, n);
        return s;
    }
};

// Parses words after a word 0; returns the error code raised (0 if none).
int parse(const std::vector<std::string> &args, vqdsettings *set, std::string *shown = nullptr)
{
    testtop t;
    std::vector<std::string> words{"vq"};
    words.insert(words.end(), args.begin(), args.end());
    int code = 0;
    // An error leaves vqdparse as a thrown errframe. Catching it here turns it into a plain
    // number, so a test can compare success (0) and failure codes alike.
    try {
        vqdparse(&t.top, words, set);
    } catch (const errframe &fr) {
        code = fr.errfcode;
    }
    // The output is collected after the catch, so text shown on the way to an error is returned as
    // well.
    if (shown)
        *shown = t.output();
    return code;
}

TEST(ConfigWords, SplitsOnSpaceAndGroupsQuotes)
{
    // A quote groups words only when it starts one: in -l"a b"c it is an ordinary character, and
    // the space still splits. An unclosed quote ends at the line end or at the end of the text. A
    // pair of quotes with nothing between them still makes one empty word, while empty text makes
    // none.
    struct { const char *text; std::vector<std::string> words; } cases[] = {
        {"-u0  -m 100\n", {"-u0", "-m", "100"}},
        {"\"-tf\" \"my swap.dat\"", {"-tf", "my swap.dat"}},
        {"-l\"a b\"c", {"-l\"a", "b\"c"}},
        {"\"unbalanced quote\n-p", {"unbalanced quote", "-p"}},
        {"\"to the end", {"to the end"}},
        {"-u0\r\n-p\r\n", {"-u0", "-p"}},
        {"\"\"", {""}},
        {"", {}},
    };
    for (auto &c : cases)
        EXPECT_EQ(os0cfgwords(c.text), c.words) << c.text;
}

TEST(ConfigMerge, FileWordsComeFirstSoTheCommandLineWins)
{
    scratchdir d;
    d.write("config.vq", "-u0 -m 40000\n");
    // The current directory belongs to the whole process, so it is saved here and put back before
    // the first check that could leave the test early.
    std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(d.path());
    auto merged = os0mergecfg({"vq", "-u", "100", "game"}, "", "config.vq");
    std::filesystem::current_path(cwd);
    EXPECT_EQ(merged, (std::vector<std::string>{"vq", "-u0", "-m", "40000", "-u", "100", "game"}));

    vqdsettings set;
    set.gamename.clear();
    // The merged list still begins with the program word. It is dropped because parse puts its own
    // word 0 in front.
    std::vector<std::string> args(merged.begin() + 1, merged.end());
    ASSERT_EQ(parse(args, &set), 0);
    // The file's -u0 is parsed first and then overwritten by the later -u 100, while -m 40000 has
    // no rival and survives.
    EXPECT_EQ(set.undosize, 100);
    EXPECT_EQ(set.memlimit, 40000);

    vqdsettings set2;
    ASSERT_EQ(parse({"-u0", "game"}, &set2), 0);
    EXPECT_EQ(set2.undosize, 0);
}

TEST(ConfigMerge, BesideTheProgramWhenNotInTheCurrentDirectory)
{
    scratchdir prog, cwd;
    prog.write("config.vq", "-p");
    std::string old = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    // At this point only the program's directory holds the file. The next call runs after one has
    // appeared in the current directory too.
    auto merged = os0mergecfg({"x", "g"}, prog.file("vq"), "config.vq");
    cwd.write("config.vq", "-t");
    auto merged2 = os0mergecfg({"x", "g"}, prog.file("vq"), "config.vq");
    std::filesystem::current_path(old);
    EXPECT_EQ(merged, (std::vector<std::string>{"x", "-p", "g"}));
    // The current directory's file replaces the other rather than adding to it: -t is there and -p
    // is not.
    EXPECT_EQ(merged2, (std::vector<std::string>{"x", "-t", "g"}));
}

TEST(Options, TableOfForms)
{
    vqdsettings s;
    // Values come both attached and as the next word. Options that share a first letter must be
    // told apart by their longer name: -mh4096 is -mh with 4096, not -m with the value h4096, and
    // -tp is not -t followed by something else.
    ASSERT_EQ(parse({"-m", "50000", "-mh4096", "-ms", "300", "-u", "0", "-ts100000", "-tf", "sw.dat",
                     "-i", "in.txt", "-lout.log", "-o", "rec.txt", "-tp", "-p", "g"}, &s), 0);
    EXPECT_EQ(s.memlimit, 50000);
    EXPECT_EQ(s.heapsize, 4096);
    EXPECT_EQ(s.stacksize, 300);
    EXPECT_EQ(s.undosize, 0);
    EXPECT_EQ(s.swaplimit, 100000);
    EXPECT_EQ(s.swapname, "sw.dat");
    EXPECT_EQ(s.script, "in.txt");
    EXPECT_EQ(s.transcriptname, "out.log");
    EXPECT_EQ(s.recordname, "rec.txt");
    EXPECT_TRUE(s.preload);
    EXPECT_TRUE(s.pause);
    EXPECT_TRUE(s.swapon);
    EXPECT_EQ(s.gamename, "g.gam");

    // Only the game name is given here, so these are the values a settings object keeps when no
    // option touches them.
    vqdsettings d;
    ASSERT_EQ(parse({"g"}, &d), 0);
    EXPECT_EQ(d.memlimit, -1);
    EXPECT_EQ(d.heapsize, 2048);
    EXPECT_EQ(d.stacksize, 200);
    EXPECT_EQ(d.undosize, 16384);
    EXPECT_EQ(d.swaplimit, -1);
    EXPECT_EQ(d.swapname, "velkswap.dat");
    EXPECT_FALSE(d.preload);
    EXPECT_FALSE(d.pause);
}

TEST(Options, NumbersAttachedOrSeparateAndTheirParse)
{
    // Leading blanks and a sign are accepted, and a number too large for 32 bits stops at
    // INT32_MAX instead of wrapping.
    struct { std::vector<std::string> args; int32_t mem; } cases[] = {
        {{"-m40000", "g"}, 40000},
        {{"-m", "40000", "g"}, 40000},
        {{"-m", "  -12", "g"}, -12},
        {{"-m", "+7", "g"}, 7},
        {{"-m", "99999999999", "g"}, INT32_MAX},
    };
    for (auto &c : cases) {
        vqdsettings s;
        ASSERT_EQ(parse(c.args, &s), 0);
        EXPECT_EQ(s.memlimit, c.mem) << c.args[0] << " " << c.args[1];
    }
    // Out-of-range values are pulled to the nearest limit and raise no error: 70000 becomes 65535
    // for -mh, and -5 becomes 0 for -u.
    vqdsettings s;
    ASSERT_EQ(parse({"-mh", "70000", "-u", "-5", "g"}, &s), 0);
    EXPECT_EQ(s.heapsize, 65535);
    EXPECT_EQ(s.undosize, 0);
}

TEST(Options, FlagToggles)
{
    // A bare flag flips the current state, while a trailing + or - sets it outright. Swapping
    // starts on and the other two start off, so three -p words go on, off, on, and -tp -tp- -tp
    // ends on.
    struct { std::vector<std::string> args; bool swapon, pause, preload; } cases[] = {
        {{"-t", "g"}, false, false, false},
        {{"-t", "-t", "g"}, true, false, false},
        {{"-t-", "g"}, false, false, false},
        {{"-t-", "-t+", "g"}, true, false, false},
        {{"-p", "-p", "-p", "g"}, true, true, false},
        {{"-p-", "g"}, true, false, false},
        {{"-tp", "-tp-", "-tp", "g"}, true, false, true},
    };
    for (auto &c : cases) {
        vqdsettings s;
        ASSERT_EQ(parse(c.args, &s), 0);
        EXPECT_EQ(s.swapon, c.swapon);
        EXPECT_EQ(s.pause, c.pause);
        EXPECT_EQ(s.preload, c.preload);
    }
}

TEST(Options, MisuseShowsTheUsageText)
{
    // The game name must be the last word and the only one. Names are limited to 128 bytes with
    // the terminator: 125 characters plus .gam need 130, and a swap name of 128 characters needs
    // 129. The strings with a NUL are built with an explicit length, since a plain literal would
    // stop at it.
    std::vector<std::vector<std::string>> cases = {
        {"-x", "g"}, {"-M", "g"}, {"-", "g"}, {"-px", "g"}, {"-t+x", "g"}, {"-tpq", "g"},
        {"g", "-m", "5"}, {"g", "h"}, {"-m"}, {"-i"}, {"-u", ""},
        {std::string(128, 'n')}, {std::string(125, 'n')}, {"-tf", std::string(128, 's'), "g"},
        // A value that is not a number, wherever the non-digits are.
        {"-ms", "abc", "g"}, {"-mxyz", "g"}, {"-m", "64k", "g"}, {"-u", "-", "g"}, {"-ts", " ", "g"},
        {"-mh", "12 ", "g"},
        // A NUL byte, which only a configuration file can hold, cuts nothing short.
        {std::string("-tfsw\0ap", 8), "g"}, {std::string("g\0x", 3)},
    };
    for (auto &args : cases) {
        vqdsettings s;
        std::string shown;
        EXPECT_EQ(parse(args, &s, &shown), 1500) << args[0];
        EXPECT_NE(shown.find("usage"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("[VELK"), std::string::npos);
    }
}

TEST(Options, DefaultExtension)
{
    // A dot counts as an extension only after the last / or colon, so dir.d/deep still gets .gam
    // although its directory has a dot.
    struct { const char *name; const char *want; } cases[] = {
        {"deep", "deep.gam"},
        {"deep.gam", "deep.gam"},
        {"deep.x", "deep.x"},
        {"dir.d/deep", "dir.d/deep.gam"},
        {"a.b/c.d/deep.v2", "a.b/c.d/deep.v2"},
        {"drive:deep", "drive:deep.gam"},
    };
    for (auto &c : cases) {
        vqdsettings s;
        ASSERT_EQ(parse({c.name}, &s), 0);
        EXPECT_EQ(s.gamename, c.want);
    }
    // 123 characters plus ".gam" fits 128 bytes with the terminator; 124 does not.
    vqdsettings s;
    EXPECT_EQ(parse({std::string(123, 'n')}, &s), 0);
    EXPECT_EQ(parse({std::string(124, 'n')}, &s), 1500);
}

TEST(ConsoleNames, ExtensionHelpers)
{
    char a[16] = "save/game.sav";
    constripext(a);
    EXPECT_STREQ(a, "save/game");
    char b[16] = "save.d/game";
    constripext(b);
    EXPECT_STREQ(b, "save.d/game");
    char c[8] = "abc";
    // The text, a dot, four letters and the terminator need 9 bytes and c has 8, so the call fails
    // and leaves c as it was. With gam the sum is exactly 8.
    EXPECT_FALSE(conaddext(c, sizeof c, "gamx"));
    EXPECT_STREQ(c, "abc");
    EXPECT_TRUE(conaddext(c, sizeof c, "gam"));
    EXPECT_STREQ(c, "abc.gam");
}

// An old-style executable header of the given page counts, followed by filler.
std::string mzimage(uint16_t lastpage, uint16_t pages, size_t size)
{
    // The size must be at least 6, because the two marks and both counts are written into the
    // first six bytes.
    std::string s(size, '\0');
    s[0] = 'M';
    s[1] = 'Z';
    lewr16(reinterpret_cast<uint8_t *>(&s[2]), lastpage);
    lewr16(reinterpret_cast<uint8_t *>(&s[4]), pages);
    return s;
}

std::string lenword(uint32_t v)
{
    uint8_t b[4];
    lewr32(b, v);
    // The length is passed explicitly because the word usually contains zero bytes, which would
    // end a C string early.
    return std::string(reinterpret_cast<char *>(b), 4);
}

TEST(BoundGame, PageArithmeticAndLengthWord)
{
    scratchdir d;
    struct { uint16_t lastpage, pages; size_t size; int64_t end; } cases[] = {
        {100, 3, 1124, 1124},   // (3 - 1) * 512 + 100
        {0, 2, 512, 512},       // a last-page count of 0 stays 0
        {512, 1, 512, 512},
    };
    for (auto &c : cases) {
        std::string img = mzimage(c.lastpage, c.pages, c.size);
        std::string game = "GAMEDATA";
        // The length word counts the image, its own 4 bytes and the game. For the first case that
        // is 1124 + 4 + 8 = 1136, the size of the whole file.
        d.write("p", img + lenword(static_cast<uint32_t>(img.size() + 4 + game.size())) + game);
        vqdfile f(std::fopen(d.file("p").c_str(), "rb"));
        EXPECT_EQ(boundimageend(f.get()), c.end);
        long start = 0;
        vqdfile g = boundgame(d.file("p"), &start);
        ASSERT_TRUE(g);
        EXPECT_EQ(start, c.end + 4);
        char buf[9] = {};
        // There is no seek before this read: boundgame must return the stream already standing on
        // the game's first byte.
        ASSERT_EQ(std::fread(buf, 1, 8, g.get()), 8u);
        EXPECT_STREQ(buf, "GAMEDATA");
    }
    // Something appended after binding: the length word no longer matches.
    std::string img = mzimage(100, 3, 1124);
    // The word says 1124 + 4 + 4 = 1132, but the extra X makes the file 1133 bytes long.
    d.write("q", img + lenword(static_cast<uint32_t>(img.size() + 4 + 4)) + "GAME" + "X");
    EXPECT_FALSE(boundgame(d.file("q")));
    // Too short to hold the header.
    d.write("r", "MZ");
    EXPECT_FALSE(boundgame(d.file("r")));
    EXPECT_FALSE(boundgame(d.file("absent")));
}

} // namespace
