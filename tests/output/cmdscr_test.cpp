// The command reader: scripts, silent and echoing, the keyboard after them,
// the transcript and the command record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/cmdscr.h"
#include "err/err.h"
#include "support/fakecon.h"
#include "output/fmt.h"
#include "support/run.h"

namespace {

struct scrfix {
    scratchdir d;
    fakecon con;
    fmtcx f;
    scrcx s;
    int statcalls = 0;
    bool statthrows = false;

    scrfix()
    {
        fmtinit(&f, &con.cx);
        scrinit(&s, &f, &con.cx);
        s.scrcxstat = stat;
        s.scrcxstatctx = this;
    }
    // Draws a status line the way the status line module does.
    static void stat(void *ctx)
    {
        auto *x = static_cast<scrfix *>(ctx);
        ++x->statcalls;
        if (x->statthrows) {
            errframe fr;
            fr.errfcode = 1004;
            throw fr;
        }
        bool was = x->f.fmtcxtrans;
        constatmode(&x->con.cx, 1);
        fmttrans(&x->f, 0);
        fmtputs(&x->f, "Room\\n");
        fmttrans(&x->f, was);
        constatmode(&x->con.cx, 0);
    }
    void script(const std::string &text, bool silent)
    {
        d.write("cmds.txt", text);
        ASSERT_EQ(scropen(&s, d.file("cmds.txt").c_str(), silent), 0);
    }
    void transcript() { ASSERT_EQ(fmtlogopen(&f, d.file("log.txt").c_str()), 0); }
    std::string logged()
    {
        fmtlogclose(&f);
        return d.read("log.txt");
    }
    // Reads lines until the reader gives none (at most 20); a line refused
    // as too long is listed as "<long>".
    std::vector<std::string> readall(const char *prompt, size_t size = 128)
    {
        std::vector<std::string> got;
        std::vector<char> buf(size);
        int r;
        while (got.size() < 20 && (r = cmdgetline(&s, prompt, buf.data(), size)) != 1) {
            EXPECT_TRUE(r == 0 || (r == CMD_LINELONG && buf[0] == '\0')) << r;
            got.emplace_back(r == 0 ? buf.data() : "<long>");
        }
        return got;
    }
    const std::string &shown() const { return con.back->out; }
};

using strs = std::vector<std::string>;

TEST(CmdScript, FourLineScriptThenKeyboard)
{
    // The empty line and the text line have no leading sign and are skipped. Four calls are made
    // in all: two from the script, one for "north" and one that finds no more input. The last one
    // prints the second closing prompt but draws no status line, hence 3 and not 4.
    scrfix x;
    x.script(">look\n\nThe hall is dark.\n>inventory\n", false);
    x.con.back->lines = {"north"};
    EXPECT_EQ(x.readall(">"), (strs{"look", "inventory", "north"}));
    EXPECT_EQ(x.statcalls, 3); // before each scripted command and at the end
    EXPECT_FALSE(x.s.scrcxfile);
    // Each command echoed after the prompt; the keyboard's line is the
    // console's to show.
    EXPECT_EQ(x.shown(), ">look\n>inventory\n>>");
    EXPECT_EQ(x.con.back->stat, "Room|Room|Room|");
    EXPECT_EQ(x.con.back->linereads, 2);
}

TEST(CmdScript, SilentScriptShowsNothingButTheTranscriptGetsIt)
{
    // Quiet mode has to cover the game's output between commands as well as the echo, so text is
    // printed after each scripted command.
    scrfix x;
    x.transcript();
    x.script(">look\n>take lamp\n", true);
    x.con.back->lines = {"quit"};
    char buf[128];
    ASSERT_EQ(cmdgetline(&x.s, ">", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "look");
    fmtputs(&x.f, "It is dark.\\n");
    ASSERT_EQ(cmdgetline(&x.s, ">", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "take lamp");
    fmtputs(&x.f, "Taken.\\n");
    EXPECT_EQ(x.shown(), "");
    // The script ends: the prompt is shown again and the keyboard takes over.
    ASSERT_EQ(cmdgetline(&x.s, ">", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "quit");
    EXPECT_EQ(x.shown(), ">");
    fmtputs(&x.f, "Bye.\\n");
    EXPECT_EQ(x.shown(), ">Bye.\n");
    EXPECT_FALSE(x.f.fmtcxquiet);
    EXPECT_EQ(x.logged(), ">look\nIt is dark.\n>take lamp\nTaken.\n>quit\nBye.\n");
}

TEST(CmdScript, EchoIsLiteral)
{
    // The script holds a backslash and an n as two characters, not a line end. An echo sent
    // through the formatter's escapes would break the line there and treat %you% as a reference.
    scrfix x;
    x.script(">say \\n 100% %you%\n", false);
    strs got = x.readall(">");
    EXPECT_EQ(got, (strs{"say \\n 100% %you%"}));
    EXPECT_EQ(x.shown(), ">say \\n 100% %you%\n>");
}

TEST(CmdScript, RecordGetsTypedAndScriptedCommands)
{
    scrfix x;
    x.s.scrcxrec.reset(std::fopen(x.d.file("rec.txt").c_str(), "w"));
    ASSERT_TRUE(x.s.scrcxrec);
    x.script(">look\n", false);
    x.con.back->lines = {"north"};
    EXPECT_EQ(x.readall(">"), (strs{"look", "north"}));
    // Closing the record first gets buffered text into the file before it is read back.
    x.s.scrcxrec.reset();
    EXPECT_EQ(x.d.read("rec.txt"), ">look\n>north\n");
}

TEST(CmdScript, TypedCommandGoesToRecordAndTranscript)
{
    // No script is opened here, so the typed line alone must supply the text after the prompt in
    // both files.
    scrfix x;
    x.transcript();
    x.s.scrcxrec.reset(std::fopen(x.d.file("rec.txt").c_str(), "w"));
    x.con.back->lines = {"north"};
    char buf[128];
    ASSERT_EQ(cmdgetline(&x.s, ">", buf, sizeof buf), 0);
    x.s.scrcxrec.reset();
    EXPECT_EQ(x.d.read("rec.txt"), ">north\n");
    EXPECT_EQ(x.logged(), ">north\n");
}

// The transcript shows a prompt as the screen does: a question on a line of
// its own before the ">", escapes read, the line not counted as game text;
// so too when the file selector asked instead of the line.
TEST(CmdScript, APromptOfTwoLinesReachesTheTranscriptAsShown)
{
    scrfix x;
    x.transcript();
    x.con.back->lines = {"walk"};
    char buf[128];
    ASSERT_EQ(cmdgetline(&x.s, "Which \\(file\\)?\\n>", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "walk");
    EXPECT_EQ(x.f.fmtcxlines, 0);
    // The file selector's choice: the prompt in the transcript alone.
    x.con.back->asks = {{CON_ASKOK, "/d/GAME"}};
    std::string before = x.shown();
    ASSERT_EQ(cmdaskfile(&x.s, "Which \\(file\\)?\\n>", buf, sizeof buf), CON_ASKOK);
    EXPECT_STREQ(buf, "/d/GAME");
    EXPECT_EQ(x.shown(), before);
    EXPECT_EQ(x.logged(), "Which file?\n>walk\nWhich file?\n>/d/GAME\n");
    EXPECT_EQ(x.f.fmtcxlines, 0);
}

// A transcript and a command record on a full device: each is reported once
// with its name (error 1501) and closed, and the lines are still read.
TEST(CmdScript, FilesThatCannotBeWrittenAreReportedAndClosed)
{
    scrfix x;
    errcx ec;
    std::vector<std::string> shown;
    ec.errcxdctx = &shown;
    ec.errcxdisp = [](void *ctx, const char *, int code, int argc, const errarg *argv) {
        static_cast<std::vector<std::string> *>(ctx)->push_back(std::to_string(code) + " " +
                                                                 (argc == 1 ? argv[0].errargstr : "?"));
    };
    x.s.scrcxerr = &ec;
    ASSERT_EQ(fmtlogopen(&x.f, "/dev/full"), 0);
    x.s.scrcxrec.reset(std::fopen("/dev/full", "w"));
    x.s.scrcxrecname = "rec.txt";
    x.con.back->lines = {"north", "south", "east"};
    EXPECT_EQ(x.readall(">"), (strs{"north", "south", "east"}));
    EXPECT_EQ(shown, (strs{"1501 /dev/full", "1501 rec.txt"}));
    EXPECT_FALSE(x.f.fmtcxlog);
    EXPECT_FALSE(x.s.scrcxrec);
}

struct longcase {
    const char *name;
    std::string script;
    strs cmds;
};

class cmdlong : public ::testing::TestWithParam<longcase> {};

// A line that does not fit the buffer (15 characters and the terminator)
// is refused whole; what follows it on its line is never a command.
TEST_P(cmdlong, AnOverlongLineIsRefusedWholeAndItsRestIsDropped)
{
    scrfix x;
    x.script(GetParam().script, true);
    EXPECT_EQ(x.readall(nullptr, 16), GetParam().cmds);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, cmdlong,
    ::testing::Values(longcase{"rest_skipped", ">abcdefghijklmnopqrstuvwxyz\n>next\n", {"<long>", "next"}},
                      longcase{"rest_is_never_a_command", ">abcdefghijklmno>quit\n>next\n", {"<long>", "next"}},
                      longcase{"rest_at_the_end_of_the_file", ">abcdefghijklmnopq", {"<long>"}},
                      longcase{"exactly_full", ">abcdefghijklmno\n>x\n", {"abcdefghijklmno", "x"}},
                      longcase{"exactly_full_at_the_end", ">abcdefghijklmno", {"abcdefghijklmno"}},
                      longcase{"one_too_many", ">abcdefghijklmnop\n>x\n", {"<long>", "x"}},
                      longcase{"full_with_two_byte_line_end", ">abcdefghijklmno\r\n>x\n", {"abcdefghijklmno", "x"}},
                      longcase{"two_byte_line_ends", ">look\r\n\r\n>go\r\n", {"look", "go"}},
                      longcase{"no_final_line_end", "text\n>last", {"last"}},
                      longcase{"only_a_sign", ">", {}},
                      longcase{"empty_command", ">\n>z\n", {"", "z"}},
                      longcase{"nul_bytes_dropped", std::string(">lo\0ok\n", 7), {"look"}},
                      longcase{"empty_file", "", {}}),
    [](const auto &tc) { return std::string(tc.param.name); });

// A typed line too long is refused the same way: the player is told, and the
// line reaches neither the transcript nor the command record. A question
// (cmdgetanswer) asks again with its prompt; the end of the input after it
// is still the end.
TEST(CmdScript, AnOverlongTypedLineIsToldAndNotRecorded)
{
    scrfix x;
    x.transcript();
    x.s.scrcxrec.reset(std::fopen(x.d.file("rec.txt").c_str(), "w"));
    x.con.back->lines = {std::string(128, 'a'), std::string(127, 'b'), std::string(300, 'c'), "yes"};
    EXPECT_EQ(x.readall(">"), (strs{"<long>", std::string(127, 'b'), "<long>", "yes"}));
    const char *told = "That line is too long (127 characters at most), so it was not used.";
    EXPECT_NE(x.shown().find(told), std::string::npos) << x.shown();
    x.s.scrcxrec.reset();
    EXPECT_EQ(x.d.read("rec.txt"), ">" + std::string(127, 'b') + "\n>yes\n");
    std::string log = x.logged();
    EXPECT_EQ(log.find("aaa"), std::string::npos) << log;
    EXPECT_EQ(log.find("ccc"), std::string::npos) << log;
    EXPECT_NE(log.find(told), std::string::npos) << log;

    x.con.back->out.clear();
    x.con.back->lines = {std::string(20, 'd'), "no"};
    char buf[16];
    EXPECT_EQ(cmdgetanswer(&x.s, "?", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "no");
    EXPECT_EQ(x.shown(), "?That line is too long (15 characters at most), so it was not used.\n?");
    x.con.back->lines = {std::string(20, 'd')};
    EXPECT_EQ(cmdgetanswer(&x.s, "?", buf, sizeof buf), 1);

    // A buffer larger than the reader's own on the stack: the same edge.
    x.con.back->lines = {std::string(299, 'e'), std::string(300, 'f')};
    EXPECT_EQ(x.readall(nullptr, 300), (strs{std::string(299, 'e'), "<long>"}));
}

// An endless source without line ends is not a script: it ends after a
// bounded read and the keyboard takes over.
TEST(CmdScript, EndlessSourceWithoutLineEndsEndsTheScript)
{
    scrfix x;
    ASSERT_EQ(scropen(&x.s, "/dev/zero", true), 0);
    // Old contents show that a failed read empties the buffer instead of leaving the previous
    // command in it.
    char buf[16] = "stale";
    EXPECT_EQ(scrgetline(&x.s, buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "");
    EXPECT_FALSE(x.f.fmtcxscript);
}

TEST(CmdScript, OneScriptAtATime)
{
    scrfix x;
    EXPECT_EQ(scropen(&x.s, x.d.file("missing.txt").c_str(), false), 1);
    EXPECT_FALSE(x.f.fmtcxscript);
    x.script(">first\n", false);
    x.d.write("other.txt", ">second\n");
    // The refused open asks for silence, so the quiet flag checked below would reveal a second
    // call that changed the running script's mode.
    EXPECT_EQ(scropen(&x.s, x.d.file("other.txt").c_str(), true), 1);
    EXPECT_TRUE(x.f.fmtcxscript);
    EXPECT_FALSE(x.f.fmtcxquiet);
    EXPECT_EQ(x.readall(nullptr), (strs{"first"}));
    scrclose(&x.s); // closing twice is harmless
    EXPECT_EQ(x.s.scrcxsilent, false);
    // With no script open the reader returns before using the buffer, so a null one of size zero
    // is accepted.
    EXPECT_EQ(scrgetline(&x.s, nullptr, 0), nullptr);
}

TEST(CmdScript, EndOfKeyboardInputIsResultOne)
{
    scrfix x;
    x.transcript();
    char buf[8] = "stale";
    EXPECT_EQ(cmdgetline(&x.s, ">", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "");
    EXPECT_TRUE(x.f.fmtcxtrans);
    // A buffer of size zero gives the same result as the end of input and prints no prompt, which
    // is why the transcript holds a single sign.
    EXPECT_EQ(cmdgetline(&x.s, ">", buf, 0), 1);
    EXPECT_EQ(x.logged(), ">");
}

TEST(CmdScript, ReadingResetsThePageCountAndKeepsPendingTextInTheTranscript)
{
    scrfix x;
    x.transcript();
    // Ten stands for lines already counted on the page. The player has seen them once a command is
    // read, so the count starts again.
    x.f.fmtcxlines = 10;
    fmtputs(&x.f, "Which one? ");
    x.con.back->lines = {"red"};
    char buf[128];
    ASSERT_EQ(cmdgetline(&x.s, nullptr, buf, sizeof buf), 0);
    EXPECT_EQ(x.f.fmtcxlines, 0);
    EXPECT_EQ(x.shown(), "Which one?");
    EXPECT_EQ(x.logged(), "Which one?red\n");
}

TEST(CmdScript, StatusLineErrorLeavesTheSwitchOn)
{
    scrfix x;
    x.script(">look\n", false);
    // The status line is drawn before the script line is taken, so the error costs no command and
    // the second call still returns "look".
    x.statthrows = true;
    char buf[128];
    EXPECT_THROW(cmdgetline(&x.s, ">", buf, sizeof buf), errframe);
    EXPECT_TRUE(x.f.fmtcxtrans);
    x.statthrows = false;
    ASSERT_EQ(cmdgetline(&x.s, ">", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "look");
}

} // namespace
