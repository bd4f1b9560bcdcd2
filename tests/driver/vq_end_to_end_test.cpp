// The built vq program as a user runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/run.h"

namespace {

int countlines(const std::string &s)
{
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

TEST(VqRun, NoArgumentsShowsTheUsageText)
{
    scratchdir d;
    runresult r = runprog(builtprog("vq"), {}, "", d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("vq: the VELK Run-time v2.0.13   \n", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("[VELK"), std::string::npos);
    // Banner, second banner line, then the sixteen usage lines.
    EXPECT_EQ(countlines(r.out), 2 + 16) << r.out;
    EXPECT_EQ(r.out.find("unknown: no error message file"), std::string::npos);
}

TEST(VqRun, MissingGameFileIsError606)
{
    scratchdir d;
    runresult r = runprog(builtprog("vq"), {"nosuchgame"}, "", d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\n[VELK-606: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("]\n"), std::string::npos);
}

TEST(VqRun, TrailingBWordsAreTheConsolesAndOthersReachTheOptions)
{
    scratchdir d;
    runresult r = runprog(builtprog("vq"), {"nosuchgame", "-b", "/B"}, "", d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("[VELK-606: "), std::string::npos);
    runresult r2 = runprog(builtprog("vq"), {"-b", "nosuchgame"}, "", d.path());
    EXPECT_EQ(r2.status, 1);
    EXPECT_EQ(r2.out.find("[VELK"), std::string::npos); // -b is an unknown option there
}

TEST(VqRun, MessageFileIsFoundBesideTheProgramFromAnywhere)
{
    scratchdir d;
    // A copy of vq in a directory of its own, without a message file: every
    // message then reads the fixed replacement.
    std::filesystem::copy_file(builtprog("vq"), d.file("vq"));
    std::filesystem::permissions(d.file("vq"), std::filesystem::perms::owner_all);
    runresult r = runprog(d.file("vq"), {"x"}, "", "/");
    EXPECT_NE(r.out.find("[VELK-606: unknown: no error message file]"), std::string::npos) << r.out;
}

TEST(VqRun, ConfigFileOptionsAreRead)
{
    scratchdir d;
    d.write("config.vq", "-zz\n");
    runresult r = runprog(builtprog("vq"), {"game"}, "", d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(countlines(r.out), 2 + 16) << r.out;
}

TEST(VqRun, BoundCopiesFindTheirGame)
{
    scratchdir d;
    d.write("game.gam", "not really a game");
    runresult b = runprog(builtprog("vqbind"), {d.file("game.gam"), "-o", d.file("bound")});
    ASSERT_EQ(b.status, 0) << b.err;
    // A bound game is opened: without a file name there is no usage text.
    runresult r = runprog(d.file("bound"), {}, "", d.path());
    EXPECT_EQ(r.out.find("usage"), std::string::npos) << r.out;

    // Nothing after the length word: the usage text.
    d.write("empty.gam", "");
    ASSERT_EQ(runprog(builtprog("vqbind"), {d.file("empty.gam"), "-o", d.file("bound0")}).status, 0);
    runresult r0 = runprog(d.file("bound0"), {}, "", d.path());
    EXPECT_EQ(r0.status, 1);
    EXPECT_EQ(countlines(r0.out), 2 + 16) << r0.out;

    // Binding a bound copy again replaces its game rather than nesting it.
    runresult b2 = runprog(builtprog("vqbind"), {d.file("game.gam"), "-o", d.file("bound2"), "-p", d.file("bound")});
    ASSERT_EQ(b2.status, 0);
    EXPECT_EQ(std::filesystem::file_size(d.file("bound2")), std::filesystem::file_size(d.file("bound")));
}

// A game of 65,532 objects, each with an entry of the cache from the start:
// it starts, and game code reads its highest object, which has an
// inheritance record of its own. With the smallest cache too, which keeps
// only a few of them in memory at once. (The cache's global entries are
// numbered in 16 bits, and its first entry page and its free blocks take
// entries of their own: that is the most objects it can hold.)
TEST(VqRun, AGameOfTheMostObjectsTheCacheHoldsStartsAndPlays)
{
    scratchdir d;
    const unsigned top = 65532;
    std::string src = "property val\n\nsection OBJ\n"
                      "function start = 1\n  enter 0\n  say 'top '\n  getpobj 0 o" + std::to_string(top) + " val\n  builtin 1 say\n"
                      "  say '\\n'\n  return\nend\n"
                      "object me = 2\n  place = room\nend\nobject room = 3\nend\n";
    for (unsigned o = 4; o <= top; ++o) {
        std::string n = std::to_string(o);
        src += "object o" + n + " = " + n + "\n" + (o == top ? "  val = 77\n" : "") + "end\n";
    }
    src += "\nsection INH\ninherit me loc room\ninherit room\ninherit o" + std::to_string(top) + " loc room\n\n"
           "section REQ\nplayer me\ninitfn start\n\nsection $EOF\n";
    d.write("big.vqa", src);
    runresult a = runprog(builtprog("vqasm"), {d.file("big.vqa"), "-o", d.file("big.gam")});
    ASSERT_EQ(a.status, 0) << a.err;
    for (const std::vector<std::string> &opts : {std::vector<std::string>{}, std::vector<std::string>{"-m", "32768"}}) {
        std::vector<std::string> args = opts;
        args.push_back(d.file("big.gam"));
        runresult r = runprog(builtprog("vq"), args, "", d.path());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("top 77\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("[VELK"), std::string::npos) << r.out;
    }
}

} // namespace
