// The bundled demo played in a real terminal (tmux): the status line with the
// room, the score and the turns, "[More]" when the opening text is longer
// than a small window, a winning walkthrough, and the terminal given back.
#include <gtest/gtest.h>

#include "console/tmuxfix.h"

namespace {

// The status line's right field: the score and the turns, in words.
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
    ASSERT_TRUE(statusends(t, "Foyer of the Opera House", "Score: 0  Turns: 0")) << t.screen();

    t.type("w");
    ASSERT_TRUE(t.waittext("Hugo the porter")) << t.screen();
    ASSERT_TRUE(statusends(t, "Cloakroom", "Score: 0  Turns: 1")) << t.screen();
    t.type("hang cloak on hook");
    ASSERT_TRUE(t.waittext("You hang the velvet cloak on the hook.")) << t.screen();
    ASSERT_TRUE(statusends(t, "Cloakroom", "Score: 1  Turns: 2")) << t.screen();
    t.type("e");
    ASSERT_TRUE(statusends(t, "Foyer of the Opera House", "Score: 1  Turns: 3")) << t.screen();
    t.type("s");
    ASSERT_TRUE(statusends(t, "Foyer Bar", "Score: 1  Turns: 4")) << t.screen();
    t.type("read message");
    ASSERT_TRUE(t.waittext("You have won")) << t.screen();
    ASSERT_TRUE(statusends(t, "Foyer Bar", "Score: 3  Turns: 4")) << t.screen();
    // The ending fills the page again: the question waits behind "[More]".
    ASSERT_TRUE(t.waitrow(11, "[More]")) << t.screen();
    t.keys("Space");
    ASSERT_TRUE(t.waittext("UNDO the last move or QUIT?")) << t.screen();
    t.type("quit");
    EXPECT_EQ(t.waitend(), 0) << t.screen();
    t.expectrestored();
}

} // namespace
