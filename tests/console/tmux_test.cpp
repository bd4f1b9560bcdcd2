// vq in a real terminal (tmux): the full-screen console end to end.
#include <gtest/gtest.h>

#include "console/tmuxfix.h"

namespace {

std::string game(const char *name)
{
    return tmuxpane::quote(std::string(VQ_BINARY_DIR) + "/tests/games/" + name + ".gam");
}

TEST(Terminal, StatusLineInItsColoursAndTheTerminalGivenBack)
{
    VQ_NEED_TMUX();
    tmuxpane t;
    t.start("-p " + game("hello"));
    ASSERT_TRUE(t.waittext("[strike a key to exit]")) << t.screen();
    std::vector<std::string> rows = t.rows();
    ASSERT_GE(rows.size(), 25u);
    // The status row: the product word until the game draws its own, and
    // the score field at the right edge.
    EXPECT_EQ(rows[0].substr(0, 5), " VELK");
    EXPECT_EQ(rows[0].size(), 79u); // the last column holds a space
    EXPECT_EQ(rows[0].substr(76), "0/0");
    EXPECT_NE(t.screen().find("Hello from the start function."), std::string::npos);
    // White on blue.
    std::vector<std::string> colours = t.rows(true);
    EXPECT_NE(colours[0].find("44m"), std::string::npos) << colours[0];
    t.keys("x");
    EXPECT_EQ(t.waitend(), 0);
    t.expectrestored();
    // The full screen is gone: the pane shows what it showed before.
    EXPECT_EQ(t.screen().find("VELK"), std::string::npos);
}

TEST(Terminal, MoreAfterAPageSpaceForAPageReturnForALine)
{
    VQ_NEED_TMUX();
    tmuxpane t;
    t.start(game("pages"));
    ASSERT_TRUE(t.waittext("[More]")) << t.screen();
    std::vector<std::string> rows = t.rows();
    ASSERT_GE(rows.size(), 25u);
    // 22 lines, then the pause on the bottom row.
    EXPECT_EQ(rows[24], "[More]");
    EXPECT_EQ(rows[23], "line 22");
    EXPECT_EQ(t.screen().find("line 23"), std::string::npos);
    t.keys("Enter");
    ASSERT_TRUE(t.waitfor([&] {
        std::vector<std::string> r = t.rows();
        return r.size() >= 25 && r[23] == "line 23" && r[24] == "[More]";
    })) << t.screen();
    EXPECT_EQ(t.screen().find("line 24"), std::string::npos);
    t.keys("Space");
    EXPECT_EQ(t.waitend(), 0);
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
    ASSERT_TRUE(t.waittext("[strike a key to exit]")) << t.screen();
    rows = t.rows();
    EXPECT_EQ(rows[28], "the end");
    EXPECT_EQ(rows[0].substr(96), "0/0");
    t.keys("x");
    EXPECT_EQ(t.waitend(), 0);
    t.expectrestored();
}

} // namespace
