// vq in a real terminal (tmux): the full-screen console end to end. Every
// run ends as a player ends it (quit, Ctrl-D on an empty line, Ctrl-C), and
// every test compares the terminal's modes before and after.
#include <gtest/gtest.h>

#include "console/tmuxfix.h"

namespace {

std::string game(const char *name)
{
    return tmuxpane::quote(std::string(VQ_BINARY_DIR) + "/tests/games/" + name + ".gam");
}

// The bottom row of a 25-row pane reads the prompt and what was typed.
bool prompt(const tmuxpane &t, const std::string &typed = "", size_t row = 24)
{
    return t.waitrow(row, ">" + typed);
}

TEST(Terminal, TheGamesStatusLineWithTheScoreAndQuitGivesTheTerminalBack)
{
    VQ_NEED_TMUX();
    tmuxpane t;
    t.start(game("term"));
    ASSERT_TRUE(prompt(t)) << t.screen();
    std::vector<std::string> rows = t.rows();
    ASSERT_GE(rows.size(), 25u);
    // The room's status method fills the row up to the score field, which
    // sits at the right edge (the last column holds a space).
    EXPECT_EQ(rows[0], " The Hall" + std::string(67, ' ') + "0/0");
    EXPECT_EQ(rows[22], "Welcome to the hall.");
    // White on blue.
    std::vector<std::string> colours = t.rows(true);
    EXPECT_NE(colours[0].find("44m"), std::string::npos) << colours[0];

    t.type("score");
    ASSERT_TRUE(t.waittext("Scored.")) << t.screen();
    ASSERT_TRUE(t.waitfor([&] { return t.rows()[0] == " The Hall" + std::string(66, ' ') + "42/7"; })) << t.screen();

    t.type("quit");
    EXPECT_EQ(t.waitend(), 0) << t.screen();
    t.expectrestored();
    // The full screen is gone: the pane shows what it showed before.
    EXPECT_EQ(t.screen().find("The Hall"), std::string::npos) << t.screen();
}

TEST(Terminal, UpRecallsTheCommandsTyped)
{
    VQ_NEED_TMUX();
    tmuxpane t;
    t.start(game("term"));
    ASSERT_TRUE(prompt(t)) << t.screen();
    t.type("look");
    ASSERT_TRUE(t.waittext("A bare hall.")) << t.screen();
    ASSERT_TRUE(prompt(t));
    t.type("score");
    ASSERT_TRUE(t.waittext("Scored.")) << t.screen();
    ASSERT_TRUE(prompt(t));
    t.keys("Up");
    ASSERT_TRUE(prompt(t, "score")) << t.screen();
    t.keys("Up");
    ASSERT_TRUE(prompt(t, "look")) << t.screen();
    // The oldest stays; Down goes back to the newer one, and the recalled
    // line is edited like a typed one.
    t.keys("Up");
    t.keys("Down");
    ASSERT_TRUE(prompt(t, "score")) << t.screen();
    t.keys("BSpace");
    ASSERT_TRUE(prompt(t, "scor")) << t.screen();
    t.keys("C-u");
    ASSERT_TRUE(prompt(t)) << t.screen();
    t.keys("Up");
    t.keys("Up");
    ASSERT_TRUE(prompt(t, "look")) << t.screen();
    t.keys("Enter");
    ASSERT_TRUE(t.waitfor([&] {
        std::vector<std::string> r = t.rows();
        return r.size() >= 25 && r[22] == "A bare hall." && r[21] == ">look" && r[24] == ">";
    })) << t.screen();
    t.type("quit");
    EXPECT_EQ(t.waitend(), 0);
    t.expectrestored();
}

// In a UTF-8 terminal an accented letter typed is one character of the
// line, drawn as itself, and reaches the game as the character set's byte
// (the game's answer shows it again).
TEST(Terminal, AnAccentedLetterIsTypedAsOneCharacter)
{
    VQ_NEED_TMUX();
    tmuxpane t;
    t.start(game("term"), 80, 25, "LC_ALL=C.UTF-8");
    ASSERT_TRUE(prompt(t)) << t.screen();
    t.run("send-keys -t t -l " + tmuxpane::quote("look caf\xC3\xA9"));
    ASSERT_TRUE(prompt(t, "look caf\xC3\xA9")) << t.screen();
    t.keys("BSpace");
    ASSERT_TRUE(prompt(t, "look caf")) << t.screen();
    t.run("send-keys -t t -l " + tmuxpane::quote("\xC3\xA9"));
    t.keys("Enter");
    ASSERT_TRUE(t.waittext("I don't know the word \"caf\xC3\xA9\".")) << t.screen();
    t.type("quit");
    EXPECT_EQ(t.waitend(), 0);
}

TEST(Terminal, MoreAfterAPageSpaceForAPageReturnForALineCtrlDEnds)
{
    VQ_NEED_TMUX();
    tmuxpane t;
    t.start(game("pages"));
    ASSERT_TRUE(t.waittext("[More]")) << t.screen();
    std::vector<std::string> rows = t.rows();
    ASSERT_GE(rows.size(), 25u);
    // 22 lines, then the pause on the bottom row, in bold.
    EXPECT_EQ(rows[24], "[More]");
    EXPECT_NE(t.rows(true)[24].find("\033[1m[More]"), std::string::npos) << t.rows(true)[24];
    EXPECT_EQ(rows[23], "line 22");
    EXPECT_EQ(t.screen().find("line 23"), std::string::npos);
    t.keys("Enter");
    ASSERT_TRUE(t.waitfor([&] {
        std::vector<std::string> r = t.rows();
        return r.size() >= 25 && r[23] == "line 23" && r[24] == "[More]";
    })) << t.screen();
    EXPECT_EQ(t.screen().find("line 24"), std::string::npos);
    // Space shows a page more: the rest, then the prompt.
    t.keys("Space");
    ASSERT_TRUE(prompt(t)) << t.screen();
    rows = t.rows();
    EXPECT_EQ(rows[22], "the end");
    EXPECT_EQ(rows[21], "line 40");
    EXPECT_EQ(t.screen().find("[More]"), std::string::npos);
    // Ctrl-D on a line with text deletes; on the empty line it ends the input.
    t.keys("x");
    t.keys("C-a");
    t.keys("C-d");
    ASSERT_TRUE(prompt(t)) << t.screen();
    t.keys("C-d");
    EXPECT_EQ(t.waitend(), 0) << t.screen();
    t.expectrestored();
}

TEST(Terminal, F1ReviewsTheTextAndComesBackToTheLine)
{
    VQ_NEED_TMUX();
    tmuxpane t;
    t.start(game("pages"));
    ASSERT_TRUE(t.waittext("[More]")) << t.screen();
    t.keys("Space");
    ASSERT_TRUE(prompt(t)) << t.screen();
    t.run("send-keys -t t -l abc");
    ASSERT_TRUE(prompt(t, "abc")) << t.screen();
    std::vector<std::string> rows = t.rows();
    std::string top = rows[1];
    ASSERT_EQ(top, "line 20");
    t.keys("F1");
    ASSERT_TRUE(t.waitfor([&] { return t.rows()[0].starts_with(" (Review Mode)"); })) << t.screen();
    t.keys("Up");
    ASSERT_TRUE(t.waitrow(1, "line 19")) << t.screen();
    EXPECT_EQ(t.rows()[23], "the end") << "the window moved down one line";
    // A page back stops at the oldest text: the banner, then the game's
    // lines, the "[More]" pauses gone from them as from the screen.
    t.keys("PPage");
    ASSERT_TRUE(t.waitrow(3, "line 1")) << t.screen();
    rows = t.rows();
    EXPECT_TRUE(rows[1].starts_with("vq: the VELK Run-time")) << rows[1];
    EXPECT_EQ(rows[24], "line 22");
    EXPECT_EQ(t.screen().find("[More]"), std::string::npos);
    t.keys("F1");
    ASSERT_TRUE(t.waitfor([&] { return t.rows()[0].starts_with(" Room "); })) << t.screen();
    ASSERT_TRUE(prompt(t, "abc")) << t.screen();
    EXPECT_EQ(t.rows()[1], "line 20");
    // Typing goes on where it stopped.
    t.keys("C-h");
    t.type("d");
    ASSERT_TRUE(t.waitrow(21, ">abd")) << t.screen();
    // The parser waits for a correction of the unknown word: Ctrl-D there
    // ends the run as well.
    ASSERT_TRUE(prompt(t)) << t.screen();
    t.keys("C-d");
    EXPECT_EQ(t.waitend(), 0) << t.screen();
    t.expectrestored();
}

// The game's save verb asks with askfile: the selector opens in saving mode,
// the typed name (upper case) is saved in the selector's directory, restore
// picks it from the list, and Esc cancels.
TEST(Terminal, TheFileSelectorFromTheSaveCommand)
{
    VQ_NEED_TMUX();
    tmuxpane t;
    t.start(game("term"));
    ASSERT_TRUE(prompt(t)) << t.screen();
    auto row = [&](size_t r) {
        std::vector<std::string> v = t.rows();
        return v.size() > r ? v[r] : std::string();
    };
    auto has = [&](size_t r, const std::string &text) {
        return t.waitfor([&] { return row(r).find(text) != std::string::npos; });
    };
    t.type("save");
    ASSERT_TRUE(has(16, "Enter file name:")) << t.screen();
    EXPECT_NE(row(4).find(t.dir.filename().string()), std::string::npos) << row(4);
    EXPECT_NE(row(6).find("../"), std::string::npos) << row(6);
    EXPECT_NE(row(9).find("Tab - select directory"), std::string::npos) << row(9);
    t.run("send-keys -t t -l mygame");
    ASSERT_TRUE(has(17, "MYGAME")) << t.screen();
    t.keys("Enter");
    ASSERT_TRUE(t.waittext("Saved.")) << t.screen();
    EXPECT_TRUE(std::filesystem::exists(t.dir / "MYGAME.SAV"));
    ASSERT_TRUE(prompt(t)) << t.screen();
    // The box is gone and the window shows its text again.
    EXPECT_EQ(t.screen().find("Enter file name:"), std::string::npos) << t.screen();
    EXPECT_NE(t.screen().find("Welcome to the hall."), std::string::npos) << t.screen();

    t.type("restore");
    ASSERT_TRUE(has(7, "MYGAME.SAV")) << t.screen();
    EXPECT_EQ(t.screen().find("Enter file name:"), std::string::npos) << "choosing mode has no name field";
    t.keys("Enter");
    ASSERT_TRUE(t.waittext("Restored.")) << t.screen();
    ASSERT_TRUE(prompt(t)) << t.screen();

    t.type("save");
    ASSERT_TRUE(has(16, "Enter file name:")) << t.screen();
    t.keys("Escape");
    ASSERT_TRUE(t.waittext("Cancelled.")) << t.screen();
    ASSERT_TRUE(prompt(t)) << t.screen();
    t.type("quit");
    EXPECT_EQ(t.waitend(), 0) << t.screen();
    t.expectrestored();
}

TEST(Terminal, CtrlCInAnEndlessStartFunctionGivesTheTerminalBack)
{
    VQ_NEED_TMUX();
    tmuxpane t;
    t.start(game("endless"));
    ASSERT_TRUE(t.waittext("Looping for ever.")) << t.screen();
    EXPECT_TRUE(std::filesystem::exists(t.dir / "velkswap.dat"));
    t.keys("C-c");
    EXPECT_EQ(t.waitend(), 130);
    t.expectrestored();
    EXPECT_FALSE(std::filesystem::exists(t.dir / "velkswap.dat"));
}

TEST(Terminal, AResizeMovesTheScoreAndKeepsTheText)
{
    VQ_NEED_TMUX();
    tmuxpane t;
    t.start("-p " + game("pages"));
    ASSERT_TRUE(t.waittext("[More]")) << t.screen();
    t.run("resize-window -t t -x 100 -y 30");
    ASSERT_TRUE(t.waitfor([&] {
        std::vector<std::string> r = t.rows();
        return r.size() >= 30 && r[0].size() == 99 && r[0].substr(96) == "0/0";
    })) << t.screen();
    std::vector<std::string> rows = t.rows();
    EXPECT_EQ(rows[29], "[More]");
    EXPECT_EQ(rows[28], "line 22");
    EXPECT_EQ(rows[0].substr(0, 5), " VELK");
    t.keys("Space");
    ASSERT_TRUE(prompt(t, "", 29)) << t.screen();
    rows = t.rows();
    EXPECT_EQ(rows[27], "the end");
    EXPECT_EQ(rows[1], "line 15");
    EXPECT_EQ(rows[0], " Room" + std::string(91, ' ') + "0/0");
    // The end of the input, then the pause before the exit.
    t.keys("C-d");
    ASSERT_TRUE(t.waittext("[strike a key to exit]")) << t.screen();
    t.keys("x");
    EXPECT_EQ(t.waitend(), 0);
    t.expectrestored();
}

} // namespace
