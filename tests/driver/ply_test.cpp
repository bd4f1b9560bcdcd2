// The play loop as a user runs it: how a run ends (the emergency line, the
// end of the input) and what it leaves behind, the at-sign script command,
// and lines too long for the command buffer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/remclient.h"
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

// A name that cannot be played is told to the player, with the reason; a
// lone at sign says nothing.
TEST(PlyRun, AnAtSignPlaysAScriptThatEchoesItsCommands)
{
    struct {
        const char *line;
        bool plays;
        const char *told; // the message, or none
    } cases[] = {
        {"@cmds", true, nullptr},
        {"@  cmds", true, nullptr},
        {"@@cmds", true, nullptr},
        {"@@  cmds", true, nullptr},
        {"@", false, nullptr},
        {"@  ", false, nullptr},
        {"@nosuchfile", false, "The script \"nosuchfile\" cannot be played (there is no such file)."},
        {"@cmds/x", false, "The script \"cmds/x\" cannot be played (there is no such file)."},
        {"@.", false, "The script \".\" cannot be played (it is a directory)."},
        {"@/dev/zero", false, "The script \"/dev/zero\" cannot be played (it is not a file)."},
        {"@@100%\\n", false, "The script \"100%\\n\" cannot be played (there is no such file)."},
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
        if (c.told) {
            size_t at = r.out.find(std::string(c.told) + "\n");
            EXPECT_NE(at, std::string::npos) << c.line << "\n" << r.out;
            EXPECT_LT(at, look) << r.out;
        } else {
            EXPECT_EQ(r.out.find("cannot be played"), std::string::npos) << c.line << "\n" << r.out;
        }
        // The at-sign line itself is not parsed.
        EXPECT_EQ(r.out.find("I don't understand the punctuation"), std::string::npos) << c.line;
    }
}

// An at-sign line inside a playing script cannot start a second one: the
// player is told, and the first goes on.
TEST(PlyRun, AScriptCannotStartAnotherWhileItPlays)
{
    playfix f;
    f.d.write("one", ">@two\n>look\n");
    f.d.write("two", ">drop lamp\n");
    runresult r = f.play("@one\n");
    EXPECT_EQ(r.status, 0) << r.out;
    size_t told = r.out.find("The script \"two\" cannot be played (another script is playing).");
    EXPECT_NE(told, std::string::npos) << r.out;
    EXPECT_LT(told, r.out.find("You are in the hall")) << r.out;
    EXPECT_EQ(r.out.find("Dropped"), std::string::npos) << r.out;
}

// A line longer than the command buffer is not run at all, from the
// keyboard, from a silent script (-i) or from an echoing one (@): its start
// alone would be another command (the objects lost after a run of spaces, a
// word cut short), and its rest is never a line of its own, even when it
// holds ">quit". The player is told; the line is not recorded; play goes on.
TEST(PlyRun, AnOverlongLineIsNotRunAndThePlayerIsTold)
{
    const char *told = "That line is too long (127 characters at most), so it was not used.";
    const std::string lines[] = {
        "say " + std::string(251, 'a') + ">quit",
        "drop" + std::string(160, ' ') + "the lamp",
        std::string(120, ' ') + "take lampxyz",
        "take " + std::string(123, 'x'),
    };
    enum { keyboard, silent, echoing } sources[] = {keyboard, silent, echoing};
    for (const std::string &l : lines) {
        for (auto src : sources) {
            SCOPED_TRACE(l.substr(0, 12) + " from source " + std::to_string(src));
            playfix f;
            std::string input = l + "\nlook\n";
            std::vector<std::string> opts = {"-l", "log.txt", "-o", "rec.txt"};
            if (src != keyboard) {
                f.d.write("cmds", ">" + l + "\n>look\n");
                if (src == silent) {
                    opts.insert(opts.end(), {"-i", "cmds"});
                    input = "";
                } else {
                    input = "@cmds\n";
                }
            }
            runresult r = f.play(input, opts);
            EXPECT_EQ(r.status, 0) << r.out;
            std::string log = f.d.read("log.txt");
            for (const std::string *t : {&r.out, &log}) {
                EXPECT_EQ(t->find("Goodbye."), std::string::npos) << *t;
                EXPECT_EQ(t->find("What do you want"), std::string::npos) << *t;
                EXPECT_EQ(t->find("I don't know the word"), std::string::npos) << *t;
                EXPECT_EQ(t->find("I beg your pardon"), std::string::npos) << *t;
            }
            // A silent script shows nothing on the screen; the transcript
            // has it all.
            if (src != silent) {
                EXPECT_NE(r.out.find(told), std::string::npos) << r.out;
            }
            size_t at = log.find(told);
            EXPECT_NE(at, std::string::npos) << log;
            EXPECT_NE(log.find("You are in the hall", at), std::string::npos) << log;
            std::string rec = f.d.read("rec.txt");
            EXPECT_EQ(rec.find(l.substr(0, 20)), std::string::npos) << rec;
            EXPECT_NE(rec.find(">look\n"), std::string::npos) << rec;
        }
    }
}

// A display of the remote protocol sends a line as it was typed, however
// long; the console cuts a long one between UTF-8 characters. A line is
// measured in the characters the game gets (one byte each): 121 three-byte
// characters after the six of "take  " are parsed, 122 (128 characters)
// are not, nor are lines too long to be read whole.
TEST(PlyRun, AnOverlongLineFromARemoteDisplayIsNotRun)
{
    struct {
        int chars;
        bool runs;
    } cases[] = {{121, true}, {122, false}, {200, false}, {1000, false}};
    for (const auto &c : cases) {
        playfix f;
        remclient r({"--json=80x24", f.game}, f.d.path());
        ASSERT_TRUE(r.read()) << r.err();
        std::string word;
        for (int i = 0; i < c.chars; ++i)
            word += "\u2502";
        r.sendline("take  " + word);
        ASSERT_TRUE(r.read()) << r.err();
        bool told = false, known = false;
        for (const std::string &p : r.story) {
            told = told || p.find("That line is too long (127 characters at most), so it was not used.") !=
                               std::string::npos;
            // The parser's word for bytes it cannot read as a word.
            known = known || p.find("I don't understand the punctuation") != std::string::npos;
        }
        EXPECT_EQ(told, !c.runs) << c.chars;
        EXPECT_EQ(known, c.runs) << c.chars;
        EXPECT_EQ(r.lineinput, 2);
        r.closeinput();
        EXPECT_EQ(r.wait(), 0);
    }
}

} // namespace
