// The built-ins for play control in a loaded game: undo over property
// changes and turn ends, restart, the player's answers and the end of the
// input, hidden output, the status line's text, the transcript, and the
// argument checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "format/bifnum.h"
#include "support/playtest.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;

class BifPlay : public playtest {
protected:
    // The start of a command, as command execution writes it.
    void command() { undosavept(vm->undo.get()); }
    // Calls a built-in with no arguments from a reset stack.
    int call0(uint16_t idx)
    {
        runreset(&vm->rc);
        return vm->call(idx, 0);
    }
    std::string popstr()
    {
        const uint8_t *p = runstkpopstr(&vm->rc);
        return std::string(reinterpret_cast<const char *>(p + 2), lerd16(p) - 2u);
    }
    void lines(std::initializer_list<std::string> l)
    {
        for (const std::string &s : l)
            vm->con.back->lines.push_back(s);
    }
};

TEST_F(BifPlay, UndoRightAfterStartIsNil)
{
    EXPECT_EQ(vm->undo1(), -1);
    playvm none("play.gam", 4u << 20, 0);
    EXPECT_EQ(none.undo1(), -1) << "without an undo log";
}

TEST_F(BifPlay, UndoOfACommandThatSetAPropertyTwice)
{
    command();
    vm->setnum(21, 43, 7);
    vm->setnum(21, 43, 8);
    vm->setnum(20, 43, 1);
    EXPECT_EQ(vm->own(21, 43), "8");
    EXPECT_EQ(vm->undo1(), -2);
    EXPECT_EQ(vm->own(21, 43), "3") << "the loaded value is in force again";
    EXPECT_EQ(vm->own(20, 43), "-");
    EXPECT_EQ(vm->undo1(), -1);
}

// A fuse that fired at the turn end comes back into its slot with its count.
TEST_F(BifPlay, UndoOverATurnEndWhereAFuseFired)
{
    ASSERT_EQ(vm->setfuse(10, 1), 0);
    ASSERT_EQ(vm->setfuse(11, 4), 0);
    command();
    ASSERT_EQ(call0(BIF_incturn), 0);
    runreset(&vm->rc);
    tmrturnend(&vm->voc);
    EXPECT_EQ(vm->printed(), "A");
    EXPECT_EQ(vm->fuses(), "1:11/3");
    EXPECT_EQ(vm->undo1(), -2);
    EXPECT_EQ(vm->fuses(), "0:10/1 1:11/4");
}

// Several commands undone one after the other, until nothing is left (201),
// and a command whose savepoint was pushed out of the log (202): both nil,
// and the second changes nothing.
TEST_F(BifPlay, UndoInARowUntilNothingIsLeft)
{
    for (int i = 1; i <= 3; ++i) {
        command();
        vm->setnum(20, 40, i);
    }
    for (const char *want : {"2", "1", "5"}) {
        EXPECT_EQ(vm->undo1(), -2);
        EXPECT_EQ(vm->own(20, 40), want);
    }
    EXPECT_EQ(vm->undo1(), -1);

    playvm tiny("play.gam", 4u << 20, 64);
    undosavept(tiny.undo.get());
    for (int i = 0; i < 10; ++i)
        tiny.setnum(22, 40, i);
    EXPECT_EQ(tiny.undo1(), -1);
    EXPECT_EQ(tiny.own(22, 40), "9");
}

TEST_F(BifPlay, RestartRevertsObjectsAndClearsUndoAndTimers)
{
    std::vector<uint8_t> fresh = vm->view();
    ASSERT_EQ(vm->setfuse(10, 2), 0);
    ASSERT_EQ(vm->setdaemon(12), 0);
    ASSERT_EQ(vm->notify(21, 42, 0), 0);
    command();
    vm->setnum(21, 43, 50);
    vm->setstr(22, 41, "lit");
    objremove(vm->cx(), 20, 40);
    vm->voc.voccxpit = 22;
    EXPECT_EQ(call0(BIF_restart), 1018);
    EXPECT_EQ(vm->view(), fresh);
    EXPECT_EQ(vm->own(21, 43), "3");
    EXPECT_EQ(vm->own(20, 40), "5");
    EXPECT_EQ(vm->fuses() + vm->daemons() + vm->notifiers(), "");
    EXPECT_FALSE(undohassave(vm->undo.get()));
    EXPECT_EQ(vm->undo1(), -1);
    EXPECT_EQ(vm->voc.voccxpit, 22) << "the pronouns stay";
    EXPECT_EQ(vm->call(BIF_restart, 1), 1025);
}

// A game may give a function an inheritance record: restart and restore
// revert it too, and must not take its code for property records.
TEST_F(BifPlay, RestartAndRestoreWithAFunctionThatHasAnInheritanceRecord)
{
    std::string src = playgame;
    src.replace(src.find("section INH\n"), 12, "section INH\ninherit fa\ninherit dd\n");
    playwritegame(src, "fninh.gam");
    playvm g("fninh.gam");
    runreset(&g.rc);
    runstkpushnum(&g.rc, 0);
    ASSERT_EQ(g.call(BIF_rundaemons, 0), 0);
    g.setnum(20, 40, 1);
    ASSERT_EQ(g.setdaemon(12, 1), 0);
    ASSERT_EQ(g.save("fn"), -1);
    EXPECT_EQ(g.restore("fn"), -1);
    EXPECT_EQ(g.own(20, 40), "1");
    runreset(&g.rc);
    EXPECT_EQ(g.call(BIF_restart, 0), 1018);
    EXPECT_EQ(g.own(20, 40), "5");
    // The functions still run.
    ASSERT_EQ(g.setdaemon(12, 1), 0);
    runreset(&g.rc);
    ASSERT_EQ(g.call(BIF_rundaemons, 0), 0);
    EXPECT_EQ(g.printed(), "D");
}

TEST_F(BifPlay, YornTakesTheFirstLetterAfterWhiteSpace)
{
    const struct {
        const char *line;
        int want;
    } cases[] = {{"  Yes", 1}, {"y", 1}, {"maybe", -1}, {"", -1}, {"\tno", 0}, {"No way", 0}, {" ", -1}};
    for (const auto &c : cases) {
        lines({c.line});
        ASSERT_EQ(call0(BIF_yorn), 0) << c.line;
        EXPECT_EQ(runstkpopnum(&vm->rc), c.want) << "'" << c.line << "'";
    }
    EXPECT_EQ(vm->call(BIF_yorn, 1), 1025);
}

// The pending text is shown before the line is read; the line read goes to
// the transcript after the text.
TEST_F(BifPlay, InputReadsOneLine)
{
    ASSERT_EQ(fmtlogopen(&vm->fmt, "t.log"), 0);
    fmtputs(&vm->fmt, "Your name? ");
    lines({"Zed  of the North"});
    ASSERT_EQ(call0(BIF_input), 0);
    EXPECT_EQ(popstr(), "Zed  of the North");
    EXPECT_EQ(vm->printed(), "Your name?");
    fmtlogclose(&vm->fmt);
    EXPECT_EQ(dir.read("t.log"), "Your name?Zed  of the North\n");

    // The line holds 125 characters; a longer one is refused and the
    // answer is asked for again.
    lines({std::string(125, 'x'), std::string(126, 'y'), std::string(200, 'z'), "short"});
    ASSERT_EQ(call0(BIF_input), 0);
    EXPECT_EQ(popstr(), std::string(125, 'x'));
    ASSERT_EQ(call0(BIF_input), 0);
    EXPECT_EQ(popstr(), "short");
    EXPECT_NE(vm->printed().find("That line is too long"), std::string::npos) << vm->printed();
}

// End of input while the game waits for an answer quits, as quit does.
TEST_F(BifPlay, EndOfInputInsideAnAnswerQuits)
{
    EXPECT_EQ(call0(BIF_yorn), 1017);
    EXPECT_EQ(call0(BIF_input), 1017);
    runreset(&vm->rc);
    runstkpushtext(&vm->rc, "File: ", 6);
    EXPECT_EQ(vm->call(BIF_askfile, 1), 1017);
    EXPECT_EQ(vm->con.back->linereads, 3);
}

TEST_F(BifPlay, AskfileShowsThePromptAndGivesTheAnswer)
{
    lines({"mygame", ""});
    runreset(&vm->rc);
    runstkpushtext(&vm->rc, "File to save: ", 14);
    ASSERT_EQ(vm->call(BIF_askfile, 1), 0);
    EXPECT_EQ(popstr(), "mygame");
    EXPECT_EQ(vm->printed(), "File to save:");
    EXPECT_STREQ(vm->bcx.bifcxasked, "mygame");
    runreset(&vm->rc);
    runstkpushtext(&vm->rc, "File: ", 6);
    ASSERT_EQ(vm->call(BIF_askfile, 1), 0);
    EXPECT_EQ(vm->topnil(), -1) << "an empty answer cancels";
    EXPECT_STREQ(vm->bcx.bifcxasked, "mygame");
    EXPECT_EQ(vm->callstr(BIF_askfile, std::string(128, 'p')), 1038);
    runreset(&vm->rc);
    runstkpushnum(&vm->rc, 1);
    EXPECT_EQ(vm->call(BIF_askfile, 1), 1007);
}

// With a file selector the name comes from it, not from a line, and counts as
// the player's own: a save there may leave the current directory. A cancel
// gives nil. While a script plays, its next line is the answer.
TEST_F(BifPlay, AskfileTakesTheSelectorsChoice)
{
    scratchdir outside;
    const std::string away = outside.file("away");
    ASSERT_EQ(fmtlogopen(&vm->fmt, "t.log"), 0);
    vm->scr.scrcxrec.reset(std::fopen("rec", "w"));
    vm->con.back->asks = {{CON_ASKOK, away}, {CON_ASKCANCEL, ""}};
    lines({"a line"});
    auto ask = [&](const std::string &prompt) {
        runreset(&vm->rc);
        runstkpushtext(&vm->rc, prompt.data(), static_cast<uint16_t>(prompt.size()));
        return vm->call(BIF_askfile, 1);
    };
    ASSERT_EQ(ask("File to save game in"), 0);
    EXPECT_EQ(popstr(), away);
    ASSERT_EQ(ask("Game to restore"), 0);
    EXPECT_EQ(vm->topnil(), -1);
    EXPECT_STREQ(vm->bcx.bifcxasked, away.c_str()) << "a cancel leaves the last choice";
    EXPECT_EQ(vm->save(away), -1);
    EXPECT_TRUE(fs::exists(away + ".SAV"));
    EXPECT_EQ(vm->con.back->linereads, 0);
    EXPECT_EQ(vm->con.back->askprompts, (std::vector<std::string>{"File to save game in", "Game to restore"}));

    std::FILE *script = std::fopen("cmds", "w");
    std::fputs(">scripted\n", script);
    std::fclose(script);
    ASSERT_EQ(scropen(&vm->scr, "cmds", true), 0);
    vm->con.back->asks = {{CON_ASKOK, "never"}};
    ASSERT_EQ(ask("File to save game in"), 0);
    EXPECT_EQ(popstr(), "scripted");
    EXPECT_EQ(vm->con.back->asks.size(), 1u);
    vm->scr.scrcxrec.reset();
    fmtlogclose(&vm->fmt);
    // The choice is kept as a typed answer is, so that the record plays back.
    EXPECT_EQ(dir.read("rec"), ">" + away + "\n>scripted\n");
    EXPECT_EQ(dir.read("t.log"), "File to save game in" + away + "\nFile to save game inscripted\n");
}

TEST_F(BifPlay, OuthideTellsWhetherAnythingWasPrinted)
{
    for (const std::string &text : {std::string(""), std::string("hidden text")}) {
        runreset(&vm->rc);
        runstkpushtrue(&vm->rc);
        ASSERT_EQ(vm->call(BIF_outhide, 1), 0);
        EXPECT_EQ(vm->rc.runcxsp, vm->rc.runcxstk) << "nothing pushed for true";
        runstkpushtext(&vm->rc, text.data(), static_cast<uint16_t>(text.size()));
        ASSERT_EQ(vm->call(BIF_say, 1), 0);
        runstkpushnil(&vm->rc);
        ASSERT_EQ(vm->call(BIF_outhide, 1), 0);
        EXPECT_EQ(vm->topnil(), text.empty() ? -1 : -2) << text;
        EXPECT_EQ(vm->printed(), "");
    }
    runreset(&vm->rc);
    runstkpushnum(&vm->rc, 1);
    EXPECT_EQ(vm->call(BIF_outhide, 1), 1005);
    EXPECT_EQ(vm->rc.runcxsp, vm->rc.runcxstk) << "the value was popped";
}

TEST_F(BifPlay, SetscoreAndItsArguments)
{
    runreset(&vm->rc);
    runstkpushnum(&vm->rc, 12);
    runstkpushnum(&vm->rc, 5);
    ASSERT_EQ(vm->call(BIF_setscore, 2), 0);
    EXPECT_STREQ(vm->con.cx.conrstat, "5/12");
    EXPECT_EQ(vm->callstr(BIF_setscore, "Darkness"), -3);
    EXPECT_STREQ(vm->con.cx.conrstat, "Darkness");
    EXPECT_EQ(vm->callstr(BIF_setscore, std::string(79, 's')), -3);
    EXPECT_EQ(vm->callstr(BIF_setscore, std::string(80, 's')), 1038);

    runreset(&vm->rc);
    runstkpushnum(&vm->rc, 5);
    EXPECT_EQ(vm->call(BIF_setscore, 1), 1025) << "one number";
    EXPECT_EQ(vm->call(BIF_setscore, 3), 1025);
    runstkpushtext(&vm->rc, "x", 1);
    EXPECT_EQ(vm->call(BIF_setscore, 2), 1003);
}

TEST_F(BifPlay, SmallOnes)
{
    runreset(&vm->rc);
    runstkpushword(&vm->rc, DT_OBJECT, 22);
    ASSERT_EQ(vm->call(BIF_setit, 1), 0);
    EXPECT_EQ(vm->voc.voccxpit, 22);
    runstkpushnum(&vm->rc, 22);
    EXPECT_EQ(vm->call(BIF_setit, 1), 1010);

    EXPECT_EQ(vm->callstr(BIF_setversion, "2.0"), -3);
    runreset(&vm->rc);
    runstkpushnil(&vm->rc);
    EXPECT_EQ(vm->call(BIF_setversion, 1), 1007);

    ASSERT_EQ(call0(BIF_debugTrace), 0);
    EXPECT_EQ(vm->topnil(), -2);

    fmtputs(&vm->fmt, "Bye");
    EXPECT_EQ(call0(BIF_quit), 1017);
    EXPECT_EQ(vm->con.back->out, "Bye\n") << "quit finishes the line";
}

// The transcript: logging opens, switches and closes the one the -l option
// opens too. A name from game code makes only a new file here.
TEST_F(BifPlay, LoggingOpensSwitchesAndClosesTheTranscript)
{
    ASSERT_EQ(fmtlogopen(&vm->fmt, "dash-l.log"), 0); // as the -l option does
    fmtputs(&vm->fmt, "one\\n");
    EXPECT_EQ(vm->callstr(BIF_logging, "second.log"), -3);
    fmtputs(&vm->fmt, "two\\n");
    runreset(&vm->rc);
    runstkpushnil(&vm->rc);
    ASSERT_EQ(vm->call(BIF_logging, 1), 0);
    EXPECT_FALSE(vm->fmt.fmtcxlog);
    fmtputs(&vm->fmt, "three\\n");
    EXPECT_EQ(dir.read("dash-l.log"), "one\n");
    EXPECT_EQ(dir.read("second.log"), "two\n");
    EXPECT_EQ(vm->printed(), "one\ntwo\nthree\n");

    // Game names outside this directory, or of files that exist, are refused
    // and the current transcript stays.
    ASSERT_EQ(fmtlogopen(&vm->fmt, "cur.log"), 0);
    scratchdir outside;
    dir.write("exists.txt", "keep");
    for (const std::string &name : {outside.file("out.log"), std::string("../out.log"), std::string(".log"),
                                    std::string("exists.txt"), std::string("second.log")}) {
        EXPECT_EQ(vm->callstr(BIF_logging, name), -3) << name;
        EXPECT_STREQ(vm->fmt.fmtcxlogname, "cur.log") << name;
    }
    fmtputs(&vm->fmt, "four\\n");
    fmtlogclose(&vm->fmt);
    EXPECT_FALSE(fs::exists(outside.file("out.log")));
    EXPECT_EQ(dir.read("exists.txt"), "keep");
    EXPECT_EQ(dir.read("second.log"), "two\n");
    EXPECT_EQ(dir.read("cur.log"), "four\n");

    // The player's answer to a transcript prompt may name an existing file
    // anywhere: it is replaced.
    std::string chosen = outside.file("chosen.log");
    outside.write("chosen.log", "old");
    lines({chosen});
    EXPECT_EQ(vm->callstr(BIF_askfile, "File to write the transcript to: "), -3);
    EXPECT_EQ(vm->callstr(BIF_logging, chosen), -3);
    fmtputs(&vm->fmt, "five\\n");
    fmtlogclose(&vm->fmt);
    EXPECT_EQ(outside.read("chosen.log"), "five\n");

    EXPECT_EQ(vm->callstr(BIF_logging, std::string(128, 'l')), 1038);
    runreset(&vm->rc);
    runstkpushnum(&vm->rc, 3);
    EXPECT_EQ(vm->call(BIF_logging, 1), 1007);
}

// A transcript whose end cannot be written (a full device) is reported when
// logging closes it or switches away from it, with its name; so is one that
// cannot be opened. The game is told nothing.
TEST_F(BifPlay, LoggingReportsATranscriptThatCannotBeWritten)
{
    std::vector<std::string> shown;
    vm->ec.errcxdctx = &shown;
    vm->ec.errcxdisp = [](void *ctx, const char *, int code, int argc, const errarg *argv) {
        static_cast<std::vector<std::string> *>(ctx)->push_back(std::to_string(code) + " " +
                                                                 (argc == 1 ? argv[0].errargstr : "?"));
    };
    auto fill = [&] {
        ASSERT_EQ(fmtlogopen(&vm->fmt, "/dev/full"), 0);
        fmtputs(&vm->fmt, "lost\\n");
    };
    fill();
    runreset(&vm->rc);
    runstkpushnil(&vm->rc);
    ASSERT_EQ(vm->call(BIF_logging, 1), 0);
    EXPECT_EQ(vm->topnil(), -3) << "nothing for the game";
    EXPECT_FALSE(vm->fmt.fmtcxlog);
    fill();
    EXPECT_EQ(vm->callstr(BIF_logging, "next.log"), -3);
    EXPECT_STREQ(vm->fmt.fmtcxlogname, "next.log");
    EXPECT_EQ(vm->callstr(BIF_logging, "nodir/x.log"), -3);
    EXPECT_STREQ(vm->fmt.fmtcxlogname, "next.log");
    runreset(&vm->rc);
    runstkpushnil(&vm->rc);
    ASSERT_EQ(vm->call(BIF_logging, 1), 0);
    EXPECT_EQ(shown, (std::vector<std::string>{"1501 /dev/full", "1501 /dev/full", "1501 nodir/x.log"}));
}

// The player's name goes through the opener the driver installs, which may
// refuse it; the current transcript then stays. A game's name never reaches
// the opener: it makes only a new file.
TEST_F(BifPlay, LoggingAsksTheInstalledOpenerForThePlayersName)
{
    struct opener {
        std::vector<std::string> asked;
        static std::FILE *refuse(void *cx, const char *name)
        {
            static_cast<opener *>(cx)->asked.push_back(name);
            return nullptr;
        }
    } op;
    vm->bcx.bifcxopenout = opener::refuse;
    vm->bcx.bifcxopenoutcx = &op;
    ASSERT_EQ(fmtlogopen(&vm->fmt, "cur.log"), 0);
    lines({"mine.log"});
    EXPECT_EQ(vm->callstr(BIF_askfile, "File to write the transcript to: "), -3);
    EXPECT_EQ(vm->callstr(BIF_logging, "mine.log"), -3);
    EXPECT_STREQ(vm->fmt.fmtcxlogname, "cur.log");
    EXPECT_EQ(vm->callstr(BIF_logging, "game.log"), -3);
    EXPECT_EQ(op.asked, std::vector<std::string>{"mine.log"});
    EXPECT_FALSE(fs::exists("mine.log"));
    EXPECT_STREQ(vm->fmt.fmtcxlogname, "game.log");
    fmtlogclose(&vm->fmt);
}

// A name the player gave at a file prompt counts as the player's choice only
// for what the prompt asked (a saved game to read, a saved game to write, a
// transcript) and only once. While it is the last answer, it is never used
// for another purpose: an answer to a restore prompt is never written, one
// to a save prompt is written only as a saved game. Once used, it is a name
// like any the game makes up, held to the current directory. The answers:
// the player's saved game outside the current directory, one inside it, and
// a new file inside it.
TEST_F(BifPlay, TheAnswerToAFilePromptIsTheChoiceOnlyForItsPurposeAndOnce)
{
    scratchdir outside;
    const std::string away = outside.file("victim.SAV");
    const std::string local = "mine.SAV", fresh = "fresh.txt";
    ASSERT_EQ(vm->save("mine"), -1);
    const std::string saved = dir.read("mine.SAV");
    const std::string restoreq = "Choose a file to restore the game from:";
    const std::string saveq = "Choose a file to save the game in:";
    const std::string scriptq = "Choose a file to write the transcript to:";
    enum op { save, restore, logging };
    struct step {
        op what;
        bool done; // the file was saved, restored or opened
    };
    struct {
        const std::string *prompt, *answer;
        std::vector<step> steps;
    } cases[] = {
        {&restoreq, &away, {{logging, false}, {save, false}, {restore, true}, {save, false}}},
        {&restoreq, &local, {{save, false}, {logging, false}, {restore, true}, {save, true}}},
        {&saveq, &away, {{logging, false}, {restore, true}, {save, true}, {save, false}}},
        {&saveq, &fresh, {{logging, false}, {save, true}}},
        {&scriptq, &away, {{save, false}, {logging, true}, {logging, false}}},
        {&scriptq, &fresh, {{save, false}, {logging, true}}},
    };
    // The answer's file as it was before each step.
    auto reset = [&](const std::string &name) {
        if (name == fresh)
            fs::remove(fresh);
        else
            std::ofstream(name, std::ios::binary) << saved;
    };
    for (const auto &c : cases) {
        const std::string &name = *c.answer;
        std::string where = *c.prompt + " " + name;
        reset(name);
        lines({name});
        runreset(&vm->rc);
        runstkpushtext(&vm->rc, c.prompt->data(), static_cast<uint16_t>(c.prompt->size()));
        ASSERT_EQ(vm->call(BIF_askfile, 1), 0);
        ASSERT_EQ(popstr(), name);
        for (const step &st : c.steps) {
            where += st.what == save ? ", save" : st.what == restore ? ", restore" : ", logging";
            vm->setnum(20, 43, 11); // a save now differs from the file there
            ASSERT_EQ(fmtlogopen(&vm->fmt, "cur.log"), 0);
            if (st.what == save) {
                EXPECT_EQ(vm->save(name), st.done ? -1 : -2) << where;
            } else if (st.what == restore) {
                EXPECT_EQ(vm->restore(name), st.done ? -1 : -2) << where;
            } else {
                EXPECT_EQ(vm->callstr(BIF_logging, name), -3) << where;
                EXPECT_STREQ(vm->fmt.fmtcxlogname, st.done ? name.c_str() : "cur.log") << where;
            }
            fmtlogclose(&vm->fmt);
            bool written = name == fresh ? fs::exists(fresh) : dir.read("mine.SAV") != saved;
            if (name == away)
                written = outside.read("victim.SAV") != saved;
            EXPECT_EQ(written, st.done && st.what != restore) << where;
            reset(name);
        }
    }

    // The same file by another spelling: the answer "mine" to a restore
    // prompt is mine.SAV, which is not written either.
    lines({"mine"});
    EXPECT_EQ(vm->callstr(BIF_askfile, restoreq), -3);
    vm->setnum(20, 43, 12);
    EXPECT_EQ(vm->save("mine.SAV"), -2);
    ASSERT_EQ(fmtlogopen(&vm->fmt, "cur.log"), 0);
    EXPECT_EQ(vm->callstr(BIF_logging, "mine.SAV"), -3);
    EXPECT_STREQ(vm->fmt.fmtcxlogname, "cur.log");
    fmtlogclose(&vm->fmt);
    EXPECT_EQ(dir.read("mine.SAV"), saved);
    EXPECT_EQ(vm->restore("mine"), -1);
}

// A restore that is refused changes nothing, the undo log included: the
// last command can still be undone. One that works empties the log, whose
// records belong to the state before.
TEST_F(BifPlay, OnlyARestoreThatWorksEmptiesTheUndoLog)
{
    ASSERT_EQ(vm->save("s"), -1);
    std::string good = dir.read("s.SAV");
    dir.write("cut.SAV", good.substr(0, good.size() - 20));
    playwritegame(std::string("timestamp 'Sun Jan  2 00:00:00 2000'\n") + playgame, "other.gam");
    ASSERT_EQ(playvm("other.gam").save("other"), -1);
    // A name that names nothing, a file cut short, a save of another
    // compile, an empty name.
    for (const char *name : {"missing", "cut", "other", ""}) {
        command();
        vm->setnum(20, 40, 9);
        EXPECT_EQ(vm->restore(name), -2) << name;
        EXPECT_EQ(vm->own(20, 40), "9") << name;
        EXPECT_EQ(vm->undo1(), -2) << name << ": the command is undone";
        EXPECT_EQ(vm->own(20, 40), "5") << name;
    }
    command();
    vm->setnum(20, 40, 10);
    EXPECT_EQ(vm->restore("s"), -1);
    EXPECT_EQ(vm->own(20, 40), "5");
    EXPECT_EQ(vm->undo1(), -1);
}

} // namespace
