// The transcript runner's own rules: how a check line is read and matched
// against the output, line by line, and how the output of the plain console
// is cut into reads at the prompts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/regtest.h"

namespace {

// One check line of a transcript, the story lines and status lines it is
// matched against, and whether it passes.
struct matchcase {
    const char *check;
    std::vector<std::string> story;
    std::vector<std::string> status;
    bool pass;
};

const matchcase matchcases[] = {
    // Plain text: contained in one line.
    {"Taken.", {"", "Taken.", ">"}, {}, true},
    {"the lamp", {"You take the lamp", ">"}, {}, true},
    {"Taken.", {"Taken", ".", ">"}, {}, false},
    {"taken.", {"Taken.", ">"}, {}, false},
    // Text that spans two lines is in none of them.
    {"Taken. Dropped.", {"Taken.", "Dropped.", ">"}, {}, false},
    // Regular expressions search single lines: anchors are the line's own,
    // a line end is never matched, and nothing reaches into the next line.
    {"/^Taken\\.$", {"", "Taken.", ">"}, {}, true},
    {"/^Taken\\.$", {"Taken. Dropped.", ">"}, {}, false},
    {"/Taken\\.\\nDropped", {"Taken.", "Dropped.", ">"}, {}, false},
    {"/Taken\\.[\\s\\S]*Dropped", {"Taken.", "Dropped.", ">"}, {}, false},
    {"/Taken\\.[\\s\\S]*Dropped", {"Taken. Dropped.", ">"}, {}, true},
    {"/^$", {"Taken.", ""}, {}, true},
    {"/^$", {"Taken.", ">"}, {}, false},
    {"/[0-9]+ turns", {"in 4 turns."}, {}, true},
    // White space after the slash and around the check is not part of it.
    {"/   ^Taken", {"Taken."}, {}, true},
    {"   Taken.   ", {"Taken."}, {}, true},
    // Negation: no line may match.
    {"!Taken", {"Dropped.", ">"}, {}, true},
    {"!Taken", {"Dropped.", "Taken.", ">"}, {}, false},
    {"! Taken", {"Taken."}, {}, false},
    {"!/[^>\\s]", {"", "", ">"}, {}, true},
    {"!/[^>\\s]", {"", "x", ">"}, {}, false},
    {"{invert} Taken", {"Dropped."}, {}, true},
    // A negated check that would find its text across two lines passes.
    {"!/Taken\\.\\nDropped", {"Taken.", "Dropped."}, {}, true},
    // Status checks read the status window's lines and only those.
    {"{status} Cloakroom", {"Cloakroom"}, {" Foyer      0/1"}, false},
    {"{status} Cloakroom", {}, {" Cloakroom      0/1"}, true},
    {"{status}/^ Cloakroom +0/1$", {}, {" Cloakroom      0/1"}, true},
    {"!{status} Foyer", {"Foyer"}, {" Cloakroom"}, true},
    {"{status}! Foyer", {}, {" Foyer"}, false},
    {"{vital} Taken", {"Taken."}, {}, true},
    {"{vital}!Taken", {"Taken."}, {}, false},
    // A regular expression that does not compile fails.
    {"/([a-z]", {"(a"}, {}, false},
};

TEST(regtest, ChecksMatchOneLineAtATime)
{
    for (const matchcase &m : matchcases) {
        regfile f = regparse(std::string("* t\n") + m.check + "\n");
        ASSERT_EQ(f.error, "") << m.check;
        ASSERT_EQ(f.tests.size(), 1u);
        ASSERT_EQ(f.tests[0].cmds[0].checks.size(), 1u) << m.check;
        regview v{m.story, m.status};
        std::string why = regeval(f.tests[0].cmds[0].checks[0], v);
        EXPECT_EQ(why.empty(), m.pass) << m.check << ": " << why;
    }
}

TEST(regtest, ReadsEndAtEachPrompt)
{
    struct {
        const char *out;
        std::vector<std::vector<std::string>> reads;
    } cases[] = {
        // The banner and the start, then one command's output and the next
        // prompt, then what came after the last command.
        {"Banner\n\nStart.\n\n>\nTaken.\n\n>\nGoodbye.\n",
         {{"Banner", "", "Start.", "", ">"}, {"", "Taken.", "", ">"}, {"", "Goodbye.", ""}}},
        // A '>' that does not begin a line is no prompt; one at the very
        // start (no line end before it) is none either.
        {">a > b\n>", {{">a > b", ">"}, {""}}},
        {"no prompt", {{"no prompt"}}},
        {"", {{""}}},
    };
    for (auto &c : cases)
        EXPECT_EQ(regreads(c.out), c.reads) << c.out;
}

TEST(regtest, FileFormOptionsTestsAndCommands)
{
    regfile f = regparse("# a comment\n"
                         "** game: demo.gam\n"
                         "**interpreter :  vq --json  \n"
                         "** remformat: yes\n"
                         "\n"
                         "* first\n"
                         "Start\n"
                         ">look\n"
                         "  Foyer  \n"
                         "> \n"
                         ">{char} x\n"
                         ">{fileref_prompt} game1\n"
                         ">{arrange} 600 480\n"
                         "*   second   \n"
                         ">{include} first\n"
                         "> wait\n"
                         "Time passes.\n");
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(f.options["game"], "demo.gam");
    EXPECT_EQ(f.options["interpreter"], "vq --json");
    EXPECT_EQ(f.options["remformat"], "yes");
    ASSERT_EQ(f.tests.size(), 2u);
    EXPECT_EQ(f.tests[1].name, "second");
    const std::vector<regcommand> &c = f.tests[0].cmds;
    ASSERT_EQ(c.size(), 6u);
    struct {
        const char *type, *text;
        size_t checks;
    } want[] = {{"init", "(init)", 1}, {"line", "look", 1}, {"line", "", 0},
                {"char", "x", 0},      {"fileref_prompt", "game1", 0}, {"arrange", "600 480", 0}};
    for (size_t i = 0; i < c.size(); ++i) {
        EXPECT_EQ(c[i].type, want[i].type) << i;
        EXPECT_EQ(c[i].text, want[i].text) << i;
        EXPECT_EQ(c[i].checks.size(), want[i].checks) << i;
    }
    EXPECT_EQ(c[1].checks[0].text, "Foyer");

    // The include brings in the first test's commands, its start included
    // (its checks then apply to the output already there).
    std::string err;
    std::vector<regcommand> e = regexpand(f, f.tests[1], &err);
    ASSERT_EQ(err, "");
    ASSERT_EQ(e.size(), 8u);
    EXPECT_EQ(e[0].type, "init");
    EXPECT_EQ(e[1].type, "init");
    EXPECT_EQ(e[1].checks[0].text, "Start");
    EXPECT_EQ(e[2].text, "look");
    EXPECT_EQ(e[7].text, "wait");
}

TEST(regtest, FaultsInTheFileAreReported)
{
    struct {
        const char *text;
        const char *fault; // in regparse's error, or else in regexpand's
    } cases[] = {
        {"Foyer\n* t\n", "before the first test"},
        {"> look\n", "before the first test"},
        {"* t\n* t\n", "used twice"},
        {"* t\n{graphics} x\n", "unknown check modifier"},
        {"* t\n{count=2} x\n", "unknown check modifier"},
        {"* t\n>{include} nosuch\n", "not found"},
        {"* t\n>{include} t\n", "includes itself"},
        {"* a\n>{include} b\n* b\n>{include} a\n", "includes itself"},
        {"* a\n> look\n* b\n>{include} a\nFoyer\n", "never run"},
    };
    for (auto &c : cases) {
        regfile f = regparse(c.text);
        std::string err = f.error;
        for (size_t i = 0; err.empty() && i < f.tests.size(); ++i)
            regexpand(f, f.tests[i], &err);
        EXPECT_NE(err.find(c.fault), std::string::npos) << c.text << "\ngave: " << err;
    }
}

} // namespace
