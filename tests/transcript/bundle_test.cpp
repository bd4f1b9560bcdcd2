// The games the build bundles for players: the demo's game file and the demo
// bound to a copy of vq both play the story from a pipe to its end; the demo
// saves, restores and writes a transcript from a pipe, asking for the files
// with the library's prompts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <sstream>
#include <string>

#include "support/run.h"

namespace {

// Wins the story and quits at the question after the end.
const std::string winning = "w\nhang cloak on hook\ne\ns\nread message\nquit\n";

TEST(bundle, DemoGameFileAndBoundDemoPlayToTheEnd)
{
    scratchdir d;
    struct {
        std::string prog;
        std::vector<std::string> args;
    } runs[] = {
        {builtprog("vq"), {std::string(VQ_BINARY_DIR) + "/games/demo.gam"}},
        {builtprog("demo"), {}},
    };
    for (auto &r : runs) {
        runresult res = runprog(r.prog, r.args, winning, d.path());
        EXPECT_EQ(res.status, 0) << r.prog << "\n" << res.err;
        EXPECT_NE(res.out.find("Cloak of Darkness"), std::string::npos) << r.prog << ":\n" << res.out;
        EXPECT_NE(res.out.find("*** You have won ***"), std::string::npos) << r.prog << ":\n" << res.out;
        EXPECT_NE(res.out.find("Goodbye."), std::string::npos) << r.prog << ":\n" << res.out;
        EXPECT_EQ(res.out.find("[VELK-"), std::string::npos) << r.prog << ":\n" << res.out;
    }
}

// The file prompts are questions of their own, not the "> " prompt: the
// answer is the next line, as the plain console asks them.
TEST(bundle, DemoSavesRestoresAndKeepsATranscriptFromAPipe)
{
    scratchdir d;
    const struct {
        const char *line;
        const char *then; // shown after the line, after what the lines before showed
    } steps[] = {
        {"w", "Cloakroom"},
        {"take umbrella", "Taken."},
        {"save", "Save the game in which file?\nChoose a file to save the game in:\n"},
        {"walk", "Saved."},
        {"drop umbrella", "Dropped."},
        {"e", "Foyer of the Opera House"},
        {"restore", "Restore the game from which file?\nChoose a file to restore the game from:\n"},
        {"walk", "Restored.\nCloakroom"},
        {"i", "You are carrying a velvet cloak (being worn) and a black umbrella."},
        {"restore", "Choose a file to restore the game from:\n"},
        {"nosuchgame", "The game could not be restored from that file."},
        {"e", "Foyer of the Opera House"},
        {"script", "Write the transcript to which file?\nChoose a file to write the transcript to:\n"},
        {"walkthrough.txt", "From here on the story is written to the transcript as well."},
        {"look", "Gilt and crimson"},
        {"unscript", "The transcript is closed."},
        {"quit", "Do you really want to quit?"},
        {"y", "Goodbye."},
    };
    std::string input;
    for (const auto &s : steps)
        input += std::string(s.line) + "\n";
    runresult r = runprog(builtprog("vq"), {std::string(VQ_BINARY_DIR) + "/games/demo.gam"}, input, d.path());
    EXPECT_EQ(r.status, 0) << r.err;
    size_t at = 0;
    for (const auto &s : steps) {
        size_t p = r.out.find(s.then, at);
        ASSERT_NE(p, std::string::npos) << "after " << s.line << ": no \"" << s.then << "\" in:\n" << r.out.substr(at);
        at = p + std::strlen(s.then);
    }
    EXPECT_TRUE(std::filesystem::exists(d.file("walk.SAV")));
    std::ifstream f(d.file("walkthrough.txt"));
    std::stringstream log;
    log << f.rdbuf();
    EXPECT_NE(log.str().find(">look\nFoyer of the Opera House\nGilt and crimson"), std::string::npos) << log.str();
    EXPECT_EQ(log.str().find("The transcript is closed."), std::string::npos) << log.str();
}

} // namespace
