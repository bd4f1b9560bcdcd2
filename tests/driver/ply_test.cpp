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
    // At the prompt, at a question for a missing object, at the line after
    // an unknown word and at the question which object a phrase means.
    struct {
        const char *input;
        const char *seen; // in the transcript, besides the start
        const char *rec;  // the command record
    } cases[] = {
        {"", "", ""},
        {"look\n", "You are in the hall, with Bob and Alice.", ">look\n"},
        {"look", "You are in the hall, with Bob and Alice.", ">look\n"},
        {"take\n", "What do you want to take?", ">take\n"},
        {"take zork\n", "I don't know the word \"zork\".", ">take zork\n"},
        {"take thing\n", "Which thing do you mean, the box, or the lamp?", ">take thing\n"},
    };
    for (const auto &c : cases) {
        playfix f;
        runresult r = f.play(c.input, {"-l", "log.txt", "-o", "rec.txt"});
        EXPECT_EQ(r.status, 0) << c.input << "\n" << r.out;
        EXPECT_FALSE(fs::exists(f.d.file("velkswap.dat"))) << c.input;
        EXPECT_EQ(r.out.find("[VELK"), std::string::npos) << r.out;
        // Nothing runs after the last read: no empty command, no new prompt.
        EXPECT_EQ(r.out.find("I beg your pardon?"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.back(), '>') << r.out;
        // The transcript and the record hold everything up to the end.
        std::string log = f.d.read("log.txt");
        EXPECT_NE(log.find("THE HALL"), std::string::npos) << log;
        EXPECT_NE(log.find(c.seen), std::string::npos) << log;
        EXPECT_EQ(f.d.read("rec.txt"), c.rec) << c.input;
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
