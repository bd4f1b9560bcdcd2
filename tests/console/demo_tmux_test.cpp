// The bundled demo played in a real terminal (tmux): the status line with the
// room, the score and the turns, "[More]" when the opening text is longer
// than a small window, a winning walkthrough, saving, restoring and a
// transcript through the file selector, review mode, and the terminal given
// back.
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

std::string demo()
{
    return tmuxpane::quote(std::string(VQ_BINARY_DIR) + "/games/demo.gam");
}

// Row r of the pane, or "" when the pane has fewer rows.
std::string row(const tmuxpane &t, size_t r)
{
    std::vector<std::string> v = t.rows();
    return v.size() > r ? v[r] : std::string();
}

bool rowhas(const tmuxpane &t, size_t r, const std::string &text)
{
    return t.waitfor([&] { return row(t, r).find(text) != std::string::npos; });
}

// A directory with no saved game in it (only the fixture's own files and the
// swap file): the player saves to a new name, restores it from the list,
// saves over it after saying yes, cancels, and writes a transcript.
TEST(DemoInTerminal, SaveRestoreAndTranscriptFromAnEmptyDirectory)
{
    VQ_NEED_TMUX();
    tmuxpane t;
    t.start(demo());
    ASSERT_TRUE(t.waitrow(24, ">")) << t.screen();

    t.type("save");
    ASSERT_TRUE(rowhas(t, 16, "Enter file name:")) << t.screen();
    // The panel shows the keys that do something; the list has only the
    // way up.
    EXPECT_NE(row(t, 7).find("Esc - abort"), std::string::npos) << t.screen();
    EXPECT_NE(row(t, 8).find("Return - OK"), std::string::npos);
    EXPECT_NE(row(t, 9).find("Tab - select directory"), std::string::npos);
    EXPECT_EQ(t.screen().find("drive"), std::string::npos) << t.screen();
    EXPECT_NE(row(t, 6).find("../"), std::string::npos) << row(t, 6);
    EXPECT_EQ(t.screen().find(".SAV"), std::string::npos) << t.screen();
    // The question the game printed stays readable below the box.
    EXPECT_EQ(row(t, 23), "Save the game in which file?");
    t.run("send-keys -t t -l game1");
    ASSERT_TRUE(rowhas(t, 17, "GAME1")) << t.screen();
    t.keys("Enter");
    ASSERT_TRUE(t.waittext("Saved.")) << t.screen();
    EXPECT_TRUE(std::filesystem::exists(t.dir / "GAME1.SAV"));

    t.type("w");
    ASSERT_TRUE(t.waitfor([&] { return row(t, 0).starts_with(" Cloakroom"); })) << t.screen();
    t.type("restore");
    ASSERT_TRUE(rowhas(t, 7, "GAME1.SAV")) << t.screen();
    EXPECT_EQ(t.screen().find("Enter file name:"), std::string::npos) << "restoring only picks from the list";
    t.keys("Enter");
    ASSERT_TRUE(t.waittext("Restored.")) << t.screen();
    ASSERT_TRUE(t.waitfor([&] { return row(t, 0).starts_with(" Foyer of the Opera House"); })) << t.screen();

    // The remembered name is offered; Return on it asks first.
    t.type("save");
    ASSERT_TRUE(rowhas(t, 17, "GAME1.SAV")) << t.screen();
    t.keys("Enter");
    ASSERT_TRUE(rowhas(t, 16, "Replace this file? Y/N")) << t.screen();
    t.keys("n");
    ASSERT_TRUE(rowhas(t, 16, "Enter file name:")) << t.screen();
    t.keys("Enter");
    ASSERT_TRUE(rowhas(t, 16, "Replace this file? Y/N")) << t.screen();
    t.keys("y");
    ASSERT_TRUE(t.waitfor([&] { return t.rows().size() > 23 && t.rows()[22] == "Saved."; })) << t.screen();

    // Esc: the game's own message.
    t.type("save");
    ASSERT_TRUE(rowhas(t, 16, "Enter file name:")) << t.screen();
    t.keys("Escape");
    ASSERT_TRUE(t.waittext("No file was given.")) << t.screen();

    // A transcript lists the other files, not the saved game.
    t.type("script");
    ASSERT_TRUE(rowhas(t, 16, "Enter file name:")) << t.screen();
    ASSERT_TRUE(t.waittext("before")) << t.screen();
    EXPECT_EQ(t.screen().find("GAME1.SAV"), std::string::npos) << t.screen();
    t.run("send-keys -t t -l story.txt");
    ASSERT_TRUE(rowhas(t, 17, "STORY.TXT")) << t.screen();
    t.keys("Enter");
    ASSERT_TRUE(t.waittext("From here on the story is written to the transcript as well.")) << t.screen();
    t.type("look");
    ASSERT_TRUE(t.waitrow(24, ">")) << t.screen();
    t.type("unscript");
    ASSERT_TRUE(t.waittext("The transcript is closed.")) << t.screen();
    std::string log = tmuxpane::slurp(t.dir / "STORY.TXT");
    EXPECT_NE(log.find(">look\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Gilt and crimson everywhere:  the foyer is far grander than the weather outside"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(">unscript"), std::string::npos) << log;

    t.type("quit");
    ASSERT_TRUE(t.waittext("Do you really want to quit?")) << t.screen();
    t.type("yes");
    EXPECT_EQ(t.waitend(), 0) << t.screen();
    t.expectrestored();
}

// F1 before any line has scrolled away says so; after a resize the window
// and review mode show the text broken anew at the new width.
TEST(DemoInTerminal, ReviewModeBeforeAnythingScrolledAndAfterAResize)
{
    VQ_NEED_TMUX();
    tmuxpane t;
    t.start(demo());
    ASSERT_TRUE(t.waitrow(24, ">")) << t.screen();
    t.keys("F1");
    ASSERT_TRUE(t.waitrow(0, " Nothing to review yet: all of the story is on the screen.")) << t.screen();
    // The next key brings the status line back and is typed as usual.
    t.keys("l");
    ASSERT_TRUE(t.waitrow(24, ">l")) << t.screen();
    ASSERT_TRUE(t.waitfor([&] {
        return row(t, 0).starts_with(" Foyer of the Opera House") && row(t, 0).ends_with("Score: 0  Turns: 0");
    }))
        << t.screen();
    t.keys("BSpace");
    for (int i = 0; i < 2; ++i) {
        t.type("look");
        ASSERT_TRUE(t.waitrow(24, ">")) << t.screen();
    }

    t.run("resize-window -t t -x 40 -y 25");
    // The lines of 79 characters now take two rows each.
    const std::string gilt = "Gilt and crimson everywhere:  the foyer";
    ASSERT_TRUE(t.waitfor([&] {
        std::vector<std::string> r = t.rows();
        for (size_t i = 0; i + 1 < r.size(); ++i)
            if (r[i] == gilt && r[i + 1] == "is far grander than the weather outside")
                return true;
        return false;
    })) << t.screen();
    t.keys("F1");
    ASSERT_TRUE(t.waitfor([&] { return row(t, 0).starts_with(" (Review Mode)"); })) << t.screen();
    t.keys("PPage");
    t.keys("PPage");
    ASSERT_TRUE(t.waitrow(1, "vq: the VELK Run-time v2.0.13")) << t.screen();
    EXPECT_EQ(row(t, 2), "A player for VELK games: type commands,");
    EXPECT_EQ(row(t, 3), "read the story.");
    t.keys("F1");
    ASSERT_TRUE(t.waitfor([&] { return row(t, 0).starts_with(" Foyer of"); })) << t.screen();
    ASSERT_TRUE(t.waitrow(24, ">")) << t.screen();
    t.type("quit");
    ASSERT_TRUE(t.waittext("Do you really want to quit?")) << t.screen();
    t.type("yes");
    EXPECT_EQ(t.waitend(), 0) << t.screen();
    t.expectrestored();
}

} // namespace
