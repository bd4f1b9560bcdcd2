// The command-line editor and its history ring, on the in-memory screen.
#include <gtest/gtest.h>

#include <initializer_list>

#include "console/screenfix.h"

namespace {

constexpr int UP = CONK_CODE + OSKEY_UP;
constexpr int DOWN = CONK_CODE + OSKEY_DOWN;
constexpr int LEFT = CONK_CODE + OSKEY_LEFT;
constexpr int RIGHT = CONK_CODE + OSKEY_RIGHT;
constexpr int DEL = CONK_CODE + OSKEY_DEL;
constexpr int HOME = CONK_CODE + OSKEY_HOME;
constexpr int F1 = CONK_CODE + OSKEY_F1;

struct editor : screen {
    // Types the keys (a string's characters, then Return unless told not
    // to) and reads one line.
    std::string line(std::initializer_list<int> keys)
    {
        m->keys.assign(keys.begin(), keys.end());
        m->keys.push_back(13);
        char buf[200];
        conputs(&cx, ">");
        EXPECT_TRUE(conreadline(&cx, buf, sizeof buf));
        EXPECT_TRUE(m->keys.empty());
        return buf;
    }
    std::string typed(const std::string &s, std::initializer_list<int> more = {})
    {
        std::vector<int> k(s.begin(), s.end());
        k.insert(k.end(), more.begin(), more.end());
        m->keys.assign(k.begin(), k.end());
        m->keys.push_back(13);
        char buf[200];
        conputs(&cx, ">");
        EXPECT_TRUE(conreadline(&cx, buf, sizeof buf));
        return buf;
    }
};

TEST(Editor, EditsInPlaceAndRefusesThe128thCharacter)
{
    editor e;
    EXPECT_EQ(e.line({8, 'a', 'c', LEFT, 'b', HOME, CONK_CODE + OSKEY_DEL, CONK_CODE + OSKEY_END, 'd'}), "bcd");
    EXPECT_EQ(e.m->rowtrim(23), ">bcd");
    EXPECT_EQ(e.m->rowtrim(24), "");
    EXPECT_EQ(e.review(), ">bcd\n");
    // Ctrl-K cuts to the end, Esc erases the whole line.
    EXPECT_EQ(e.typed("abcdef", {LEFT, LEFT, CONK_CODE + OSKEY_DEOL}), "abcd");
    EXPECT_EQ(e.typed("gone", {CONK_CODE + OSKEY_KILL, 'x'}), "x");

    std::string many(130, 'q');
    std::string got = e.typed(many);
    EXPECT_EQ(got, std::string(127, 'q'));
    // 128 characters with the prompt: the line took two rows.
    EXPECT_EQ(e.m->rowtrim(22), ">" + std::string(79, 'q'));
    EXPECT_EQ(e.m->rowtrim(23), std::string(48, 'q'));
    // A reader that takes fewer characters than its buffer holds (input()
    // takes 125) says so, and no more can be typed.
    e.cx.conlinechars = 125;
    EXPECT_EQ(e.typed(many), std::string(125, 'q'));
    e.cx.conlinechars = 0;
    // An accented letter is a key of the character set's upper half, shown
    // as itself; the line comes back in UTF-8.
    EXPECT_EQ(e.line({'c', 'a', 'f', 0x82, ' ', 0x94}), "caf\xC3\xA9 \xC3\xB6");
    EXPECT_EQ(e.m->rowtrim(23), ">caf\x82 \x94");
}

// The cursor keys never take the cursor outside the line: Right at its end
// and Left at its start do nothing, so what is typed next still joins the
// line where the cursor shows.
TEST(Editor, CursorKeysStayInsideTheLine)
{
    struct {
        std::vector<int> keys;
        const char *want;
    } cases[] = {
        {{'a', 'b', RIGHT, 'c'}, "abc"},
        {{'a', 'b', RIGHT, RIGHT, 8}, "a"},
        {{'a', 'b', RIGHT, DEL, 'c'}, "abc"},
        {{'a', 'c', LEFT, LEFT, RIGHT, 'b'}, "abc"},
        {{RIGHT, 'a'}, "a"},
        {{LEFT, 'a'}, "a"},
        {{'a', HOME, LEFT, 'b'}, "ba"},
        {{'a', 'b', HOME, RIGHT, RIGHT, RIGHT, 'c', LEFT, LEFT, 'x'}, "axbc"},
        {{' ', '~', 31, 'z'}, " ~z"}, // the printable range's ends
    };
    for (const auto &c : cases) {
        editor e;
        e.m->keys.assign(c.keys.begin(), c.keys.end());
        e.m->keys.push_back(13);
        char buf[200];
        conputs(&e.cx, ">");
        ASSERT_TRUE(conreadline(&e.cx, buf, sizeof buf));
        EXPECT_STREQ(buf, c.want);
        EXPECT_EQ(e.m->rowtrim(23), std::string(">") + c.want);
    }
}

TEST(Editor, HistoryStoresOnceSkipsEmptyLinesAndStopsAtBothEnds)
{
    editor e;
    e.typed("look");
    e.typed("look");
    e.typed("");
    e.typed("north");
    // Up twice reaches "look" (stored once, the empty line not at all), a
    // third Up stays there; Down on the fresh line does nothing.
    EXPECT_EQ(e.line({DOWN, UP, UP}), "look");
    EXPECT_EQ(e.line({DOWN, UP, UP, UP, UP, DOWN}), "north");
    // Going down to the fresh line gives back what was being typed.
    EXPECT_EQ(e.typed("tak", {UP, UP, DOWN, DOWN}), "tak");
    EXPECT_EQ(e.m->rowtrim(23), ">tak");
    // The line recalled is edited like any other.
    EXPECT_EQ(e.line({UP, 8, 'X'}), "taX");
}

TEST(Editor, MoreThanTheRingHoldsDropsTheOldestCommands)
{
    editor e;
    // 100 commands of 60 bytes (61 with the NUL): 6,100 bytes.
    for (int i = 0; i < 100; ++i) {
        char cmd[64];
        std::snprintf(cmd, sizeof cmd, "cmd%03d%s", i, std::string(54, 'p').c_str());
        e.typed(cmd);
    }
    std::vector<int> ups(120, UP);
    e.m->keys.assign(ups.begin(), ups.end());
    e.m->keys.push_back(13);
    char buf[200];
    ASSERT_TRUE(conreadline(&e.cx, buf, sizeof buf));
    // 4,096 / 61: 67 whole lines fit; the oldest that is offered is the 34th
    // or a later one, and every newer one is there.
    int oldest = std::atoi(std::string(buf).substr(3, 3).c_str());
    EXPECT_GE(oldest, 33);
    EXPECT_LE(oldest, 34);
    EXPECT_EQ(std::string(buf).substr(6), std::string(54, 'p'));
}

TEST(Editor, F1InTheMiddleOfTypingComesBackToTheLineAndLeavesNoTrace)
{
    editor e;
    e.statusroom();
    for (int i = 0; i < 30; ++i)
        conprint(&e.cx, "text %d\n", i);
    std::vector<std::string> top;
    e.m->onkey = [&](int) { top.push_back(e.m->rowtrim(1)); };
    EXPECT_EQ(e.typed("tak", {F1, UP, F1, 'e'}), "take");
    ASSERT_GE(top.size(), 6u);
    EXPECT_EQ(top[5], "text 6"); // review mode was on, one line back
    EXPECT_EQ(e.m->rowtrim(0).substr(0, 5), " Room");
    EXPECT_EQ(e.m->rowtrim(23), ">take");
    std::string r = e.review();
    EXPECT_EQ(r.substr(r.size() - 14), "text 29\n>take\n");
    EXPECT_EQ(r.find(">tak\n"), std::string::npos);
    // Reviewing later shows the finished line only.
    std::vector<std::string> shown;
    e.m->onkey = [&](int) {
        for (int row = 1; row <= 24; ++row)
            shown.push_back(e.m->rowtrim(row));
    };
    e.typed("", {F1, F1});
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(std::count(shown.begin(), shown.end(), ">tak"), 0);
    EXPECT_GE(std::count(shown.begin(), shown.end(), ">take"), 1);
}

// A resize while reviewing: the ring is laid out for the new width, the
// unfinished line still leaves no trace, and typing goes on at the prompt.
TEST(Editor, AResizeWhileReviewingKeepsTheLineBeingTyped)
{
    editor e;
    e.statusroom();
    for (int i = 0; i < 30; ++i)
        conprint(&e.cx, "text %d %s\n", i, std::string(50, 'w').c_str());
    e.m->onkey = [&](int k) {
        if (k == CONK_CODE + OSKEY_PGUP)
            e.m->resize(25, 40);
    };
    EXPECT_EQ(e.typed("tak", {F1, CONK_CODE + OSKEY_PGUP, F1, 'e'}), "take");
    EXPECT_EQ(e.m->rowtrim(23), ">take");
    std::string r = e.review();
    // "text 29 " and 50 w: broken after 40 columns.
    EXPECT_EQ(r.substr(r.size() - 25), std::string(18, 'w') + "\n>take\n");
    EXPECT_EQ(r.find(">tak\n"), std::string::npos);
    EXPECT_EQ(r.find("\n\n"), std::string::npos);
}

TEST(Editor, RedrawsTheStatusLineFirstAndEndsWithTheKeys)
{
    editor e;
    int calls = 0;
    e.cx.constatfn = [](void *c) { ++*static_cast<int *>(c); };
    e.cx.constatctx = &calls;
    char buf[128];
    e.m->keys = {'a'};
    EXPECT_FALSE(conreadline(&e.cx, buf, sizeof buf));
    EXPECT_EQ(calls, 1);
}

} // namespace

// Ctrl-D deletes like Del on a line with text; on an empty line it ends the
// input (the Del key there does nothing), and no line comes afterwards.
TEST(Editor, CtrlDOnAnEmptyLineEndsTheInput)
{
    editor e;
    EXPECT_EQ(e.line({'a', 'b', HOME, 4, CONK_CODE + OSKEY_END, 'c'}), "bc");
    EXPECT_EQ(e.line({CONK_CODE + OSKEY_DEL, 'x'}), "x");
    EXPECT_EQ(e.line({'y', 8, 8, 'z'}), "z");
    char buf[128];
    e.m->keys = {'q', 8, 4, 'r', 13};
    EXPECT_FALSE(conreadline(&e.cx, buf, sizeof buf));
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(e.m->keys.size(), 2u);
    EXPECT_FALSE(conreadline(&e.cx, buf, sizeof buf));
    EXPECT_EQ(e.m->keys.size(), 2u) << "no key is read after the end";
    // A key the game waits for still comes.
    EXPECT_EQ(conkey(&e.cx), 'r');
}
