// The full-screen console on the in-memory screen: text window, status line,
// review ring and review mode, keys, resizing.
#include <gtest/gtest.h>

#include "console/screenfix.h"

namespace {

TEST(ScreenStatus, PaddedToTheScoreColumnWhichMovesWithTheScoreText)
{
    screen s;
    // Start-up: "VELK" and the score 0/0 at the right edge.
    EXPECT_EQ(s.m->row(0), " VELK" + std::string(71, ' ') + "0/0 ");
    EXPECT_EQ(s.w->scorecol, 76);
    conscore(&s.cx, 5, 10);
    s.status("Room");
    EXPECT_EQ(s.m->row(0), " Room" + std::string(70, ' ') + "5/10 ");
    for (int c = 0; c < 80; ++c)
        ASSERT_EQ(s.m->at(0, c).attr, 0x17) << c;
    // A long score text moves the score column left; the next status line
    // is cut to the new width.
    std::string score = "Score: 1234567 of 9999999, in 12345 moves";
    conrightstat(&s.cx, score.c_str());
    EXPECT_EQ(s.w->scorecol, 79 - static_cast<int>(score.size()));
    s.status(std::string(100, 'x'));
    EXPECT_EQ(s.m->row(0), " " + std::string(s.w->scorecol - 1, 'x') + score + " ");
    // Redrawn from its stored text.
    conscore(&s.cx, 0, -1);
    EXPECT_EQ(s.m->row(0).substr(38), score + " ");
}

TEST(ScreenStatus, ModeTwoDiscardsUntilTheModeIsRestored)
{
    screen s;
    constatmode(&s.cx, 1);
    conputs(&s.cx, "\nRoom\n");
    EXPECT_EQ(s.cx.constatmode, 2);
    conputs(&s.cx, "second line");
    constatmode(&s.cx, 0);
    conputs(&s.cx, "shown\n");
    EXPECT_EQ(s.m->rowtrim(0).substr(0, 5), " Room");
    EXPECT_EQ(s.m->rowtrim(23), "shown");
    EXPECT_EQ(s.review().find("second"), std::string::npos);
}

TEST(ScreenWindow, CarriageReturnOverwritesTheRowAndTheRing)
{
    screen s;
    conputs(&s.cx, "before\n[More]");
    EXPECT_EQ(s.m->rowtrim(24), "[More]");
    EXPECT_EQ(s.m->currow, 24);
    EXPECT_EQ(s.m->curcol, 6);
    conputs(&s.cx, "\r      \r");
    EXPECT_EQ(s.m->rowtrim(24), "");
    conputs(&s.cx, "after\n");
    EXPECT_EQ(s.m->rowtrim(22), "before");
    EXPECT_EQ(s.m->rowtrim(23), "after");
    EXPECT_EQ(s.review(), "before\nafter\n");
}

TEST(ScreenWindow, LongLinesBreakAtTheRightColumnOnScreenAndInTheRing)
{
    screen s;
    conputs(&s.cx, (std::string(100, 'x') + "\n").c_str());
    EXPECT_EQ(s.m->rowtrim(22), std::string(80, 'x'));
    EXPECT_EQ(s.m->rowtrim(23), std::string(20, 'x'));
    EXPECT_EQ(s.review(), std::string(80, 'x') + "\n" + std::string(20, 'x') + "\n");
}

TEST(ScreenWindow, HighlightSwitchesTheAttributeAndIsCarriedInTheRing)
{
    screen s;
    conputs(&s.cx, "a\x02" "bright");
    conputs(&s.cx, "\n");
    conputs(&s.cx, "still\x01 plain\n");
    EXPECT_EQ(s.m->rowtrim(22), "abright");
    EXPECT_EQ(s.m->at(22, 0).attr, 7);
    EXPECT_EQ(s.m->at(22, 1).attr, 15);
    EXPECT_EQ(s.m->at(23, 0).attr, 15);
    EXPECT_EQ(s.m->at(23, 6).attr, 7);
    EXPECT_EQ(s.review(), "a\x02" "bright\n\x02still\x01 plain\n");
}

TEST(ScreenWindow, TheRingKeepsTheNewestTextWhenItWrapsAround)
{
    screen s;
    std::string line(70, 'y');
    for (int i = 0; i < 600; ++i)
        conprint(&s.cx, "%04d%s\n", i, line.c_str());
    std::string r = s.review();
    EXPECT_LT(r.size(), CON_REVSIZE);
    EXPECT_GT(r.size(), CON_REVSIZE - 200);
    // It starts at a whole line of its own and ends with the newest line.
    EXPECT_EQ(r.substr(r.size() - 75), "0599" + line + "\n");
    size_t nl = r.find('\n');
    ASSERT_EQ(nl, 74u);
    EXPECT_EQ(r.substr(4, 70), line);
}

// Review mode: entered by conwinreview (the editor's F1).
TEST(ScreenReview, F1BeforeALineScrolledAwaySaysSoUntilTheNextKey)
{
    const std::string note = " Nothing to review yet: all of the story is on the screen.";
    // The window has 24 rows: 23 lines and the prompt fill it; one line
    // more and the first has scrolled away.
    for (int lines : {23, 24}) {
        screen s;
        s.statusroom();
        for (int i = 0; i < lines; ++i)
            conprint(&s.cx, "line %d\n", i);
        conputs(&s.cx, ">");
        std::vector<std::string> status, top;
        s.m->onkey = [&](int) {
            status.push_back(s.m->rowtrim(0));
            top.push_back(s.m->rowtrim(1));
        };
        s.m->keys = {CONK_CODE + OSKEY_F1, CONK_CODE + OSKEY_F1, 'l', 13};
        char buf[128];
        ASSERT_TRUE(conreadline(&s.cx, buf, sizeof buf));
        EXPECT_STREQ(buf, "l");
        if (lines == 24) {
            ASSERT_EQ(status.size(), 4u);
            EXPECT_TRUE(status[1].starts_with(" (Review Mode)")) << status[1];
            continue;
        }
        ASSERT_EQ(status.size(), 4u);
        EXPECT_TRUE(status[0].starts_with(" Room")) << status[0];
        EXPECT_EQ(status[1], note); // over the score field too
        EXPECT_EQ(status[2], note); // F1 again: the same
        EXPECT_TRUE(status[3].starts_with(" Room")) << status[3];
        EXPECT_TRUE(status[3].ends_with("0/0")) << status[3];
        EXPECT_EQ(s.m->at(0, 79).attr, 0x17);
        for (const std::string &t : top)
            EXPECT_EQ(t, "line 0") << "the window stays as it was";
    }
}

TEST(ScreenReview, ScrollsBetweenTheOldestTextAndTheLiveScreen)
{
    screen s;
    s.statusroom();
    for (int i = 0; i < 30; ++i)
        conprint(&s.cx, i == 3 ? "\x02line %d is long enough to wrap %s\x01\n" : "line %d%s\n", i,
                 i == 3 ? std::string(60, 'z').c_str() : "");
    conputs(&s.cx, ">");
    std::vector<std::string> live;
    for (int r = 1; r <= 24; ++r)
        live.push_back(s.m->row(r));

    std::vector<std::string> seen;
    std::vector<uint8_t> attrs;
    s.m->onkey = [&](int) {
        if (seen.empty()) {
            EXPECT_EQ(s.m->rowtrim(0), " (Review Mode)  \x18=Up  \x19=Down  PgUp=Page Up  PgDn=Page Down  F1=Exit");
        }
        seen.push_back(s.m->rowtrim(1));
        attrs.push_back(s.m->at(1, 0).attr);
    };
    int up = CONK_CODE + OSKEY_UP, down = CONK_CODE + OSKEY_DOWN;
    // The window shows "line 7" on top at first; 8 Up reach line 0 (line 3
    // took two rows), a 9th does nothing.
    s.m->keys = {down, up, up, up, up, up, up, up, up, up, 'x', CONK_CODE + OSKEY_F2, CONK_CODE + OSKEY_F1};
    conwinreview(s.w);
    ASSERT_EQ(seen.size(), 13u);
    EXPECT_EQ(seen[0], "line 7");   // entered at the live screen
    EXPECT_EQ(seen[1], "line 7");   // Down stops there
    EXPECT_EQ(seen[2], "line 6");
    EXPECT_EQ(seen[5], std::string(10, 'z')); // where the screen broke line 3
    EXPECT_EQ(attrs[5], 15);                  // still highlighted
    EXPECT_EQ(seen[6].substr(0, 6), "line 3");
    EXPECT_EQ(seen[9], "line 0");
    EXPECT_EQ(seen[10], "line 0");  // the oldest text stops Up
    EXPECT_EQ(seen[12], "line 0");  // other keys do nothing
    // The wrapped line's second row keeps the highlight.
    EXPECT_EQ(s.m->rowtrim(0).substr(0, 5), " Room"); // left: the status line is back
    for (int r = 1; r <= 24; ++r)
        EXPECT_EQ(s.m->row(r), live[static_cast<size_t>(r - 1)]) << r;
}

TEST(ScreenReview, PagesStopAtBothEndsAndHighlightShowsOnEveryLine)
{
    screen s;
    s.statusroom();
    conputs(&s.cx, "\x02");
    for (int i = 0; i < 60; ++i)
        conprint(&s.cx, "hi %d\n", i);
    conputs(&s.cx, "\x01>");
    std::vector<std::string> top;
    std::vector<uint8_t> attrs;
    s.m->onkey = [&](int) {
        top.push_back(s.m->rowtrim(1));
        attrs.push_back(s.m->at(1, 0).attr);
    };
    int pgup = CONK_CODE + OSKEY_PGUP, pgdn = CONK_CODE + OSKEY_PGDN;
    s.m->keys = {pgup, pgup, pgup, pgdn, pgdn, CONK_CODE + OSKEY_KILL};
    conwinreview(s.w);
    ASSERT_EQ(top.size(), 6u);
    // A page is 23 lines; the live window starts at "hi 37".
    EXPECT_EQ(top[0], "hi 37");
    EXPECT_EQ(top[1], "hi 14");
    EXPECT_EQ(top[2], "hi 0");  // stopped at the oldest text
    EXPECT_EQ(top[3], "hi 0");
    EXPECT_EQ(top[4], "hi 23");
    EXPECT_EQ(top[5], "hi 37"); // the live screen stops it
    EXPECT_EQ(attrs[3], 15);    // each line drawn by itself is highlighted
    EXPECT_EQ(s.m->rowtrim(24), ">");
    EXPECT_EQ(s.m->at(24, 0).attr, 7);
}

TEST(ScreenReview, AResizeLaysTheRingOutForTheNewWidth)
{
    screen s;
    conputs(&s.cx, (std::string(100, 'x') + "\n\x02" + std::string(60, 'y') + "\x01\n>").c_str());
    const std::string at80 = std::string(80, 'x') + "\n" + std::string(20, 'x') + "\n\x02" + std::string(60, 'y') + "\x01\n>";
    EXPECT_EQ(s.review(), at80);
    struct {
        int cols;
        std::string ring;
    } cases[] = {
        {40, std::string(40, 'x') + "\n" + std::string(40, 'x') + "\n" + std::string(20, 'x') + "\n\x02" +
                 std::string(40, 'y') + "\n\x02" + std::string(20, 'y') + "\x01\n>"},
        {120, std::string(100, 'x') + "\n\x02" + std::string(60, 'y') + "\x01\n>"},
        {80, at80},
    };
    for (const auto &c : cases) {
        s.m->resize(25, c.cols);
        EXPECT_EQ(conkey(&s.cx), CON_EOF); // the resize comes first
        EXPECT_EQ(s.review(), c.ring) << c.cols;
        // The window is drawn from the ring: the prompt on the bottom row,
        // the lines above it as the ring has them, the highlight kept.
        EXPECT_EQ(s.m->rowtrim(24), ">");
        EXPECT_EQ(s.m->currow, 24);
        EXPECT_EQ(s.m->curcol, 1);
        int ylines = (60 + c.cols - 1) / c.cols;
        EXPECT_EQ(s.m->rowtrim(23), std::string(static_cast<size_t>(60 - (ylines - 1) * c.cols), 'y')) << c.cols;
        EXPECT_EQ(s.m->at(23, 0).attr, 15);
    }
}

// Text is drawn as it comes, but shown only when the player can see it:
// before a wait for a key or a line, and when the console is flushed.
TEST(ScreenShow, OnlyBeforeAWaitAndAtAFlush)
{
    screen s;
    s.statusroom();
    int before = s.m->refreshes;
    for (int i = 0; i < 30; ++i)
        conprint(&s.cx, "line %d\n", i);
    conputs(&s.cx, ">");
    EXPECT_EQ(s.m->refreshes, before);
    EXPECT_EQ(s.m->rowtrim(23), "line 29"); // drawn all the same
    s.m->keys = {'a', 'b', 13};
    std::vector<int> shown;
    s.m->onkey = [&](int) { shown.push_back(s.m->refreshes - before); };
    char buf[128];
    ASSERT_TRUE(conreadline(&s.cx, buf, sizeof buf));
    EXPECT_EQ(shown, (std::vector<int>{1, 2, 3}));
    conprint(&s.cx, "after\n");
    EXPECT_EQ(s.m->refreshes - before, 3);
    conflush(&s.cx);
    EXPECT_EQ(s.m->refreshes - before, 4);
}

TEST(ScreenKeys, CtrlLettersEscAndTabBecomeEditingCodes)
{
    const struct {
        int in, out;
    } cases[] = {
        {16, CONK_CODE + OSKEY_UP},    {14, CONK_CODE + OSKEY_DOWN}, {6, CONK_CODE + OSKEY_RIGHT},
        {2, CONK_CODE + OSKEY_LEFT},   {5, CONK_CODE + OSKEY_END},   {1, CONK_CODE + OSKEY_HOME},
        {11, CONK_CODE + OSKEY_DEOL},  {21, CONK_CODE + OSKEY_KILL}, {27, CONK_CODE + OSKEY_KILL},
        {4, CONK_CODE + OSKEY_DEL},    {9, CONK_CODE + OSKEY_TAB},   {127, 8},
        {10, 13},                      {'a', 'a'},                   {13, 13},
    };
    for (const auto &c : cases)
        EXPECT_EQ(conkeymap(c.in), c.out) << c.in;
    // conkey hands an editing code on as 0, then the code.
    screen s;
    s.m->keys = {16, 'q', CONK_CODE + OSKEY_F1};
    EXPECT_EQ(conkey(&s.cx), 0);
    EXPECT_EQ(conkey(&s.cx), OSKEY_UP);
    EXPECT_EQ(conkey(&s.cx), 'q');
    EXPECT_EQ(conkey(&s.cx), 0);
    EXPECT_EQ(conkey(&s.cx), OSKEY_F1);
    EXPECT_EQ(conkey(&s.cx), CON_EOF);
}

TEST(ScreenLayout, SizeGivesLineWidthAndPageLengthAndAResizeLosesNothing)
{
    screen s(25, 80);
    EXPECT_EQ(s.cx.conlinewidth, 80);
    EXPECT_EQ(s.cx.conpagelen, 22);
    s.statusroom();
    for (int i = 0; i < 30; ++i)
        conprint(&s.cx, "line %d\n", i);
    s.m->resize(12, 40);
    conputs(&s.cx, "after\n");
    EXPECT_EQ(s.cx.conlinewidth, 40);
    EXPECT_EQ(s.cx.conpagelen, 9);
    EXPECT_EQ(s.w->right, 39);
    EXPECT_EQ(s.w->wbottom, 11);
    EXPECT_EQ(s.m->rowtrim(10), "after");
    EXPECT_EQ(s.m->rowtrim(9), "line 29");
    EXPECT_EQ(s.m->rowtrim(0).substr(0, 5), " Room");
    EXPECT_EQ(s.m->row(0).substr(36), "0/0 ");
    // Review mode still reaches the earliest text.
    int up = CONK_CODE + OSKEY_PGUP;
    std::string oldest;
    s.m->onkey = [&](int) { oldest = s.m->rowtrim(1); };
    s.m->keys = {up, up, up, up, up, CONK_CODE + OSKEY_F1};
    conwinreview(s.w);
    EXPECT_EQ(oldest, "line 0");
    // A resize while waiting for a key redraws at once.
    s.m->resize(25, 90);
    EXPECT_EQ(conkey(&s.cx), CON_EOF);
    EXPECT_EQ(s.cx.conlinewidth, 90);
    EXPECT_EQ(s.m->rowtrim(23), "after");
}

TEST(ScreenMore, APageThenMoreOnTheBottomRowAndNothingOfItInTheRing)
{
    screen s;
    fmtcx fmt;
    fmtinit(&fmt, &s.cx);
    std::vector<std::string> bottom;
    std::vector<uint8_t> attrs;
    s.m->onkey = [&](int) {
        bottom.push_back(s.m->rowtrim(24));
        attrs.push_back(s.m->at(24, 0).attr);
    };
    s.m->keys = {'x', ' ', 13};
    // Lines 20 to 30 are highlighted, across the first pause.
    for (int i = 1; i <= 46; ++i) {
        fmtputs(&fmt, (std::string(i == 20 ? "\\(" : "") + "line " + std::to_string(i) + (i == 30 ? "\\)" : "")).c_str());
        fmtendline(&fmt);
    }
    ASSERT_EQ(bottom.size(), 3u);
    EXPECT_EQ(bottom[0], "[More]");
    EXPECT_EQ(attrs[0], 15); // the prompt is highlighted
    // The highlight of the story goes on after the pause, and stops where
    // the story stops it.
    EXPECT_EQ(s.m->at(24 - 46 + 23, 0).attr, 15);
    EXPECT_EQ(s.m->at(24 - 46 + 31, 0).attr, 7);
    EXPECT_EQ(s.m->rowtrim(23), "line 46");
    EXPECT_EQ(s.review().find("More"), std::string::npos);
    EXPECT_TRUE(s.m->keys.empty()); // the 23rd line asked, then the 46th
}

} // namespace
