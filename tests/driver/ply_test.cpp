// The play loop as a user runs it: how a run ends (the emergency line, the
// end of the input) and what it leaves behind, the at-sign script command,
// and command scripts whose lines are too long for the reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run.h"

namespace fs = std::filesystem;

namespace {

const std::string playsrc = std::string(VQ_SOURCE_DIR) + "/tests/golden/play.vqa";

struct playfix {
    scratchdir d;
    std::string game = d.file("play.gam");
    playfix()
    {
        runresult r = runprog(builtprog("vqasm"), {playsrc, "-o", game});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    runresult play(const std::string &input, std::vector<std::string> opts = {})
    {
        opts.push_back(game);
        return runprog(builtprog("vq"), opts, input, d.path());
    }
};

TEST(PlyRun, AbendEndsAtOnceWithStatus2AndLeavesTheSwapFile)
{
    playfix f;
    runresult r = f.play("look\n$$ABEND\nlook\n", {"-l", "log.txt"});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(fs::exists(f.d.file("velkswap.dat")));
    // What the story printed before it is shown; nothing after it runs.
    EXPECT_NE(r.out.find("You are in the hall"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("You are in the hall"), r.out.rfind("You are in the hall")) << r.out;
}

TEST(PlyRun, AbendAfterASpaceIsAnOrdinaryCommand)
{
    playfix f;
    runresult r = f.play(" $$ABEND\nlook\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("I don't understand the punctuation \"$\"."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("You are in the hall"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(f.d.file("velkswap.dat")));
}

TEST(PlyRun, TheEndOfTheInputEndsTheRunAsQuittingDoes)
{
    // At the prompt, and at a question for a missing object.
    for (const char *input : {"", "look\n", "look", "take\n"}) {
        playfix f;
        runresult r = f.play(input, {"-l", "log.txt", "-o", "rec.txt"});
        EXPECT_EQ(r.status, 0) << input << "\n" << r.out;
        EXPECT_FALSE(fs::exists(f.d.file("velkswap.dat"))) << input;
        EXPECT_EQ(r.out.find("[VELK"), std::string::npos) << r.out;
        // The transcript and the record hold everything up to the end.
        std::string log = f.d.read("log.txt");
        EXPECT_NE(log.find("THE HALL"), std::string::npos) << log;
        std::string cmd = input;
        if (cmd.rfind("look", 0) == 0) {
            EXPECT_NE(log.find("You are in the hall, with Bob and Alice."), std::string::npos) << log;
            EXPECT_EQ(f.d.read("rec.txt"), ">look\n");
        } else if (cmd == "take\n") {
            EXPECT_NE(log.find("What do you want to take?"), std::string::npos) << log;
            EXPECT_EQ(f.d.read("rec.txt"), ">take\n");
        }
    }
}

TEST(PlyRun, AnAtSignPlaysAScriptThatEchoesItsCommands)
{
    struct {
        const char *line;
        bool plays;
    } cases[] = {
        {"@cmds", true},
        {"@  cmds", true},
        {"@@cmds", true},
        {"@@  cmds", true},
        {"@", false},
        {"@nosuchfile", false},
        {"@.", false}, // a directory is no script
    };
    for (const auto &c : cases) {
        playfix f;
        f.d.write("cmds", "a line of text\n>give bob the lamp\n\n>drop lamp\n");
        runresult r = f.play(std::string(c.line) + "\nlook\n");
        EXPECT_EQ(r.status, 0) << c.line;
        size_t give = r.out.find(">give bob the lamp\nBob accepts the lamp.");
        size_t drop = r.out.find(">drop lamp\nDropped by you.");
        size_t look = r.out.find("You are in the hall");
        if (c.plays) {
            EXPECT_NE(give, std::string::npos) << c.line << "\n" << r.out;
            EXPECT_NE(drop, std::string::npos) << c.line << "\n" << r.out;
            EXPECT_LT(give, drop) << r.out;
            EXPECT_LT(drop, look) << r.out;
            EXPECT_EQ(r.out.find("a line of text"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out.find("Bob accepts"), std::string::npos) << c.line << "\n" << r.out;
            EXPECT_NE(look, std::string::npos) << c.line;
        }
        // The at-sign line itself is not parsed.
        EXPECT_EQ(r.out.find("I don't understand the punctuation"), std::string::npos) << c.line;
    }
}

// A script line longer than the reader's buffer is cut there; its rest is
// never taken as a line of its own, even when it holds ">quit".
TEST(PlyRun, TheRestOfAnOverlongScriptLineIsNotPlayed)
{
    playfix f;
    f.d.write("long.txt", ">say " + std::string(251, 'a') + ">quit\n>look\n");
    // The script plays silently: what it did is in the transcript.
    runresult r = f.play("", {"-i", "long.txt", "-l", "log.txt"});
    EXPECT_EQ(r.status, 0) << r.out;
    std::string log = f.d.read("log.txt");
    EXPECT_EQ(log.find("Goodbye."), std::string::npos) << log;
    EXPECT_NE(log.find("You are in the hall"), std::string::npos) << log;
    // The same from the keyboard.
    r = f.play("say " + std::string(251, 'a') + ">quit\nlook\n");
    EXPECT_EQ(r.out.find("Goodbye."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("You are in the hall"), std::string::npos) << r.out;
}

} // namespace
