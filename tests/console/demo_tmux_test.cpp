// The bundled demo played in a real terminal (tmux): the status line with the
// room, the score and the turns, "[More]" when the opening text is longer
// than a small window, a winning walkthrough, the file selector of its save,
// restore and script commands, and the terminal given back.
#include <gtest/gtest.h>

#include <filesystem>

#include "console/tmuxfix.h"

namespace {

// The status line's right field: the score and the turns.
bool statusends(const tmuxpane &t, const std::string &room, const std::string &score)
{
    return t.waitfor([&] {
        std::vector<std::string> r = t.rows();
        return !r.empty() && r[0].rfind(" " + room, 0) == 0 && r[0].size() >= score.size() &&
               r[0].compare(r[0].size() - score.size(), score.size(), score) == 0;
    });
}

TEST(DemoInTerminal, WinningWithTheStatusLineTheScoreAndMore)
{
    VQ_NEED_TMUX();
    tmuxpane t;
    // Twelve rows: the opening text fills more than the ten-line page.
    t.start(tmuxpane::quote(std::string(VQ_BINARY_DIR) + "/games/demo.gam"), 80, 12);
    ASSERT_TRUE(t.waitrow(11, "[More]")) << t.screen();
    EXPECT_EQ(t.screen().find("On the marble table"), std::string::npos) << t.screen();
    t.keys("Space");
    ASSERT_TRUE(t.waitrow(11, ">")) << t.screen();
    EXPECT_NE(t.screen().find("On the marble table is an iron key."), std::string::npos) << t.screen();
    ASSERT_TRUE(statusends(t, "Foyer of the Opera House", "0/0")) << t.screen();

    t.type("w");
    ASSERT_TRUE(t.waittext("Hugo the porter")) << t.screen();
    ASSERT_TRUE(statusends(t, "Cloakroom", "0/1")) << t.screen();
    t.type("hang cloak on hook");
    ASSERT_TRUE(t.waittext("You hang the velvet cloak on the hook.")) << t.screen();
    ASSERT_TRUE(statusends(t, "Cloakroom", "1/2")) << t.screen();
    t.type("e");
    ASSERT_TRUE(statusends(t, "Foyer of the Opera House", "1/3")) << t.screen();
    t.type("s");
    ASSERT_TRUE(statusends(t, "Foyer Bar", "1/4")) << t.screen();
    t.type("read message");
    ASSERT_TRUE(t.waittext("You have won")) << t.screen();
    ASSERT_TRUE(statusends(t, "Foyer Bar", "3/4")) << t.screen();
    // The ending fills the page again: the question waits behind "[More]".
    ASSERT_TRUE(t.waitrow(11, "[More]")) << t.screen();
    t.keys("Space");
    ASSERT_TRUE(t.waittext("UNDO the last move or QUIT?")) << t.screen();
    t.type("quit");
    EXPECT_EQ(t.waitend(), 0) << t.screen();
    t.expectrestored();
}

// The demo's save and script commands ask for a file to write: the selector
// opens in saving mode, where a new name is typed; its restore picks from
// the list, with no name field.
TEST(DemoInTerminal, SaveAndScriptTypeANewNameAndRestorePicksOne)
{
    VQ_NEED_TMUX();
    tmuxpane t;
    t.start(tmuxpane::quote(std::string(VQ_BINARY_DIR) + "/games/demo.gam"));
    auto prompt = [&] { return t.waitrow(24, ">"); };
    auto rowhas = [&](size_t r, const std::string &text) {
        return t.waitfor([&] {
            std::vector<std::string> v = t.rows();
            return v.size() > r && v[r].find(text) != std::string::npos;
        });
    };
    ASSERT_TRUE(prompt()) << t.screen();

    t.type("save");
    ASSERT_TRUE(rowhas(16, "Enter file name:")) << t.screen();
    t.run("send-keys -t t -l mygame");
    ASSERT_TRUE(rowhas(17, "MYGAME")) << t.screen();
    t.keys("Enter");
    ASSERT_TRUE(t.waittext("Saved.")) << t.screen();
    EXPECT_TRUE(std::filesystem::exists(t.dir / "MYGAME.SAV"));
    ASSERT_TRUE(prompt()) << t.screen();

    t.type("restore");
    ASSERT_TRUE(t.waittext("MYGAME.SAV")) << t.screen();
    EXPECT_EQ(t.screen().find("Enter file name:"), std::string::npos) << t.screen();
    t.keys("Enter");
    ASSERT_TRUE(t.waittext("Restored.")) << t.screen();
    ASSERT_TRUE(prompt()) << t.screen();

    t.type("script");
    ASSERT_TRUE(rowhas(16, "Enter file name:")) << t.screen();
    t.run("send-keys -t t -l story.txt");
    t.keys("Enter");
    ASSERT_TRUE(t.waittext("From here on the story is written")) << t.screen();
    EXPECT_TRUE(std::filesystem::exists(t.dir / "STORY.TXT"));
    ASSERT_TRUE(prompt()) << t.screen();
    t.type("quit");
    ASSERT_TRUE(t.waittext("Do you really want to quit?")) << t.screen();
    t.type("y");
    EXPECT_EQ(t.waitend(), 0) << t.screen();
    t.expectrestored();
}

} // namespace
