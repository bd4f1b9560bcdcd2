// The file selector on the in-memory screen, over a directory of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "console/screenfix.h"

namespace {

namespace fs = std::filesystem;

constexpr int UP = CONK_CODE + OSKEY_UP;
constexpr int DOWN = CONK_CODE + OSKEY_DOWN;
constexpr int TAB = CONK_CODE + OSKEY_TAB;
constexpr int ESC = 27;

struct selector : screen {
    fs::path dir;
    selector()
    {
        dir = fs::temp_directory_path() / ("vqsel" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "sub" / "deeper");
        for (const char *f : {"b.sav", "A.SAV", "c.Sav", "notes.txt", "save", "sub/in.sav"})
            std::ofstream(dir / f) << "x";
        w->seldir = dir.string();
        for (int i = 0; i < 30; ++i)
            conprint(&cx, "story %d\n", i);
        conputs(&cx, ">");
    }
    ~selector() { fs::remove_all(dir); }
    int ask(const char *prompt, std::initializer_list<int> keys, std::string *got)
    {
        m->keys.assign(keys.begin(), keys.end());
        char buf[256];
        int r = conaskfile(&cx, prompt, buf, sizeof buf);
        *got = r == CON_ASKOK ? buf : "";
        return r;
    }
};

TEST(Selector, LayoutSortingAndTheSavRule)
{
    selector s;
    std::vector<std::string> rows;
    s.m->onkey = [&](int) {
        if (rows.empty())
            for (int r = 0; r < 25; ++r)
                rows.push_back(s.m->row(r));
    };
    std::string got;
    EXPECT_EQ(s.ask("Choose a game to restore", {ESC}, &got), CON_ASKCANCEL);
    ASSERT_EQ(rows.size(), 25u);
    auto at = [&](int r, int c) { return static_cast<unsigned char>(rows[static_cast<size_t>(r)][static_cast<size_t>(c)]); };
    // The box: corners, the second line with its joints, the two lines
    // beside the scroll bar.
    EXPECT_EQ(at(3, 15), 218);
    EXPECT_EQ(at(3, 65), 191);
    EXPECT_EQ(at(21, 15), 192);
    EXPECT_EQ(at(21, 65), 217);
    EXPECT_EQ(at(5, 15), 195);
    EXPECT_EQ(at(5, 65), 180);
    EXPECT_EQ(at(5, 31), 194);
    EXPECT_EQ(at(5, 33), 194);
    EXPECT_EQ(at(21, 31), 193);
    EXPECT_EQ(at(21, 33), 193);
    EXPECT_EQ(at(10, 31), 179);
    EXPECT_EQ(at(10, 65), 179);
    EXPECT_EQ(rows[4].substr(16, s.dir.string().size()), s.dir.string());
    // Files of *.SAV in any case and directories ("..", "sub/"), in byte
    // order; no other file.
    const char *want[] = {"../", "A.SAV", "b.sav", "c.Sav", "sub/"};
    for (int i = 0; i < 5; ++i) {
        std::string cell = rows[static_cast<size_t>(6 + i)].substr(17, 14);
        EXPECT_EQ(cell.substr(0, cell.find_last_not_of(' ') + 1), want[i]) << i;
    }
    EXPECT_EQ(rows[11].substr(17, 14), std::string(14, ' '));
    // The panel of choosing mode has no Tab line and no name field.
    EXPECT_EQ(rows[7].substr(40, 11), "Esc - abort");
    EXPECT_EQ(rows[8].substr(40, 11), "Return - OK");
    EXPECT_EQ(rows[9].substr(40, 23), std::string(23, ' '));
    // Only keys that do something are shown: there are no drives here.
    for (int r = 10; r <= 20; ++r)
        EXPECT_EQ(rows[static_cast<size_t>(r)].substr(34, 31), std::string(31, ' ')) << r;
    // Afterwards the window shows the story again.
    EXPECT_EQ(s.m->rowtrim(24), ">");
    EXPECT_EQ(s.m->rowtrim(23), "story 29");
    EXPECT_EQ(s.m->rowtrim(3), "story 9");
}

TEST(Selector, ChoosingModeWalksDirectoriesAndEndsOnlyWithAFile)
{
    selector s;
    std::string got;
    // Return on "sub/" enters it; "deeper/" and "in.sav" are listed after
    // "../"; Tab does nothing in choosing mode.
    EXPECT_EQ(s.ask("Restore from which file?", {DOWN, DOWN, DOWN, DOWN, 13, TAB, DOWN, DOWN, 13}, &got), CON_ASKOK);
    EXPECT_EQ(got, (s.dir / "sub" / "in.sav").string());
    EXPECT_EQ(s.w->selname, "in.sav");
    // Up and Down stop at the ends; ".." goes back up.
    EXPECT_EQ(s.ask("Restore", {UP, UP, 13, UP, DOWN, 13}, &got), CON_ASKOK);
    EXPECT_EQ(got, (s.dir / "A.SAV").string());
    // Esc leaves the remembered name as it was.
    EXPECT_EQ(s.ask("Restore", {DOWN, ESC}, &got), CON_ASKCANCEL);
    EXPECT_EQ(s.w->selname, "A.SAV");
    // The remembered name is selected when the list has it.
    EXPECT_EQ(s.ask("Restore", {13}, &got), CON_ASKOK);
    EXPECT_EQ(got, (s.dir / "A.SAV").string());
    // No more keys: cancelled.
    EXPECT_EQ(s.ask("Restore", {DOWN}, &got), CON_ASKCANCEL);
}

TEST(Selector, SavingModeTypesANameOrTakesOneFromTheList)
{
    selector s;
    std::vector<std::string> panel;
    s.m->onkey = [&](int) { panel.push_back(s.m->row(9).substr(40, 22) + "|" + s.m->row(17).substr(40, 13)); };
    std::string got;
    // The first key typed replaces the name shown; letters become capitals;
    // "/" and keys past 12 characters are refused; Backspace takes one back.
    s.w->selname = "OLD.SAV";
    EXPECT_EQ(s.ask("Please save the game as", {'m', 'y', '/', 'g', 'a', 'm', 'e', '1', '2', '3', '4', '5', '6', '7', '8', 8, 13}, &got),
              CON_ASKOK);
    EXPECT_EQ(panel[0], "Tab - select directory|OLD.SAV      ");
    EXPECT_EQ(panel[1], "Tab - select directory|M            ");
    EXPECT_EQ(got, (s.dir / "MYGAME12345").string());
    EXPECT_EQ(s.w->selname, "MYGAME12345.SAV");
    // Only "save" and "write" in small letters ask for a new name.
    EXPECT_EQ(s.ask("Save the game as", {'x', ESC}, &got), CON_ASKCANCEL);
    EXPECT_EQ(panel.back(), std::string(22, ' ') + "|" + std::string(13, ' '));
    // Tab to the list, pick a file: it goes to the name field; Return asks
    // before the file is replaced.
    panel.clear();
    EXPECT_EQ(s.ask("write to file", {TAB, DOWN, DOWN, 13, 13, 'y'}, &got), CON_ASKOK);
    EXPECT_EQ(panel[1].substr(0, 22), "Tab - enter new name  ");
    EXPECT_EQ(panel[4], "Tab - select directory|b.sav        ");
    EXPECT_EQ(got, (s.dir / "b.sav").string());
    EXPECT_EQ(s.w->selname, "b.sav");
    // An empty name is not taken.
    EXPECT_EQ(s.ask("save", {'x', 8, 13, ESC}, &got), CON_ASKCANCEL);
}

// Return on a typed name: a new file is taken at once; a file that exists
// is replaced only after Y (any other key goes back to the name); a
// directory is refused. A saved game's name is checked with the extension
// the caller will add.
TEST(Selector, ReturnOnANameAsksBeforeReplacingAFile)
{
    const char *save = "Choose a file to save the game in:";
    const char *script = "Choose a file to write the transcript to:";
    const std::string enter = "Enter file name:", replace = "Replace this file? Y/N", isdir = "That is a directory.";
    const struct {
        const char *prompt;
        std::vector<int> keys;
        int result;
        const char *path;                // relative to the directory
        std::vector<std::string> labels; // the field's label before each key
    } cases[] = {
        {save, {'n', 'e', 'w', 13}, CON_ASKOK, "NEW", {enter, enter, enter, enter}},
        {save, {'a', 13, 'y'}, CON_ASKOK, "A", {enter, enter, replace}},
        {save, {'a', 13, 'n', 13, 'Y'}, CON_ASKOK, "A", {enter, enter, replace, enter, replace}},
        {save, {'a', 13, ESC, ESC}, CON_ASKCANCEL, "", {enter, enter, replace, enter}},
        {save, {'o', 'l', 'd', 13}, CON_ASKOK, "OLD", {enter, enter, enter, enter}}, // OLD.SAV is new
        {script, {'o', 'l', 'd', 13, 'x', 13}, CON_ASKOK, "OLDX", {enter, enter, enter, enter, isdir, enter}},
        {script, {'n', 'o', 't', 'e', 's', '.', 't', 'x', 't', 13, 'y'}, CON_ASKOK, "NOTES.TXT",
         {enter, enter, enter, enter, enter, enter, enter, enter, enter, enter, replace}},
    };
    for (const auto &c : cases) {
        selector s;
        fs::create_directories(s.dir / "OLD");
        std::ofstream(s.dir / "NOTES.TXT") << "x";
        std::vector<std::string> labels;
        s.m->onkey = [&](int) {
            std::string l = s.m->row(16).substr(40, 23);
            labels.push_back(l.substr(0, l.find_last_not_of(' ') + 1));
        };
        s.m->keys.assign(c.keys.begin(), c.keys.end());
        char buf[256];
        int r = conaskfile(&s.cx, c.prompt, buf, sizeof buf);
        EXPECT_EQ(r, c.result) << c.prompt << " " << c.path;
        if (r == CON_ASKOK) {
            EXPECT_EQ(std::string(buf), (s.dir / c.path).string());
        }
        EXPECT_EQ(labels, c.labels) << c.path;
        EXPECT_TRUE(s.m->keys.empty());
    }
}

// A transcript lists the directory's files that are not saved games, and
// keeps a remembered name of its own.
TEST(Selector, ATranscriptPromptListsTheOtherFiles)
{
    selector s;
    std::vector<std::string> list;
    s.m->onkey = [&](int) {
        list.clear();
        for (int r = 6; r <= 10; ++r) {
            std::string cell = s.m->row(r).substr(17, 14);
            list.push_back(cell.substr(0, cell.find_last_not_of(' ') + 1));
        }
    };
    s.w->selname = "A.SAV";
    std::string got;
    EXPECT_EQ(s.ask("Choose a file to write the transcript to:", {TAB, DOWN, 13, 'l', 'o', 'g', 13}, &got), CON_ASKOK);
    EXPECT_EQ(list, (std::vector<std::string>{"../", "notes.txt", "save", "sub/", ""}));
    EXPECT_EQ(got, (s.dir / "LOG").string());
    EXPECT_EQ(s.w->seltrans, "LOG"); // no extension added to a transcript's name
    EXPECT_EQ(s.w->selname, "A.SAV");
    // The saved game's prompt offers the saved game's name, the
    // transcript's its own.
    std::vector<std::string> field;
    s.m->onkey = [&](int) {
        std::string f = s.m->row(17).substr(40, 13);
        field.push_back(f.substr(0, f.find_last_not_of(' ') + 1));
    };
    EXPECT_EQ(s.ask("Choose a file to save the game in:", {ESC}, &got), CON_ASKCANCEL);
    EXPECT_EQ(s.ask("Choose a file to write the transcript to:", {ESC}, &got), CON_ASKCANCEL);
    EXPECT_EQ(field, (std::vector<std::string>{"A.SAV", "LOG"}));
}

TEST(Selector, TheThumbFollowsTheFirstVisibleEntry)
{
    selector s;
    for (int i = 0; i < 40; ++i) {
        char n[32];
        std::snprintf(n, sizeof n, "g%02d.sav", i);
        std::ofstream(s.dir / n) << "x";
    }
    // 45 entries, 15 rows: V = 14; the thumb sits at row 6 + 14 * first / 31.
    std::vector<int> thumb;
    s.m->onkey = [&](int) {
        for (int r = 6; r <= 20; ++r)
            if (s.m->at(r, 32).ch == 176) {
                thumb.push_back(r);
                EXPECT_EQ(s.m->at(r + 1, 32).ch, 176);
                break;
            }
    };
    std::vector<int> keys(40, DOWN);
    keys.push_back(ESC);
    s.m->keys.assign(keys.begin(), keys.end());
    char buf[256];
    EXPECT_EQ(conaskfile(&s.cx, "restore", buf, sizeof buf), CON_ASKCANCEL);
    ASSERT_EQ(thumb.size(), 41u);
    EXPECT_EQ(thumb[0], 6);
    EXPECT_EQ(thumb[14], 6);  // the list has not scrolled yet
    EXPECT_EQ(thumb[15], 6 + 14 * 1 / 31);
    EXPECT_EQ(thumb[40], 6 + 14 * 26 / 31);
}

TEST(Selector, ThePlainConsoleHasNone)
{
    concx cx;
    cx.conback_ = conplainnew(stdin, stdout, false);
    char buf[64];
    EXPECT_EQ(conaskfile(&cx, "save", buf, sizeof buf), CON_ASKLINE);
}

// Every console and the built-ins read a prompt's purpose the same way.
TEST(Selector, PromptPurposes)
{
    const struct {
        const char *prompt;
        conask kind;
    } cases[] = {
        {"Choose a file to save the game in:", conask::save},
        {"Choose a file to restore the game from:", conask::read},
        {"Choose a file to write the transcript to:", conask::transcript},
        {"Write the Script to:", conask::read}, // "write" is case-sensitive
        {"write a SCRIPT file", conask::transcript},
        {">", conask::read},
        {"", conask::read},
    };
    for (const auto &c : cases)
        EXPECT_EQ(conaskpurpose(c.prompt), c.kind) << c.prompt;
}

} // namespace
