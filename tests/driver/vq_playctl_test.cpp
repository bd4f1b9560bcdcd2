// The play-control built-ins through the built vq, where the files they leave
// matter: saved games of another compile, the end of the input while the
// game waits for an answer, and the transcript that logging opens, switches
// and closes (the same one -l opens), with the names it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/run.h"

namespace fs = std::filesystem;

namespace {

const fs::path golddir = fs::path(VQ_SOURCE_DIR) / "tests" / "golden";

// The golden games, assembled into a scratch directory; runs vq there.
struct gamefix {
    scratchdir d;
    std::string assemble(const std::string &name, const std::string &header = "")
    {
        std::ifstream in(golddir / (name + ".vqa"), std::ios::binary);
        std::string src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        d.write(name + ".vqa", header + src);
        std::string game = d.file(name + ".gam");
        runresult r = runprog(builtprog("vqasm"), {d.file(name + ".vqa"), "-o", game});
        EXPECT_EQ(r.status, 0) << r.err;
        return game;
    }
    runresult play(const std::string &game, const std::string &input, std::vector<std::string> opts = {})
    {
        opts.push_back(game);
        return runprog(builtprog("vq"), opts, input, d.path());
    }
};

bool has(const std::string &text, const std::string &what)
{
    return text.find(what) != std::string::npos;
}

// A saved game of another compile of the game is refused and the game goes
// on as it was; the saved game itself is left alone.
TEST(VqPlayControl, ASavedGameOfAnotherCompileChangesNothing)
{
    gamefix f;
    std::string other = f.d.file("other.gam");
    fs::copy_file(f.assemble("state", "timestamp 'Sun Jan  2 00:00:00 2000'\n"), other);
    std::string first = f.assemble("state");

    runresult r = f.play(first, "save \"early\"\nbump\nlight\nsave \"game\"\n");
    ASSERT_EQ(r.status, 0) << r.out;
    // Right after the start: the header and the end records (92 bytes), the
    // start function's daemon (13) and the one object changed, the string
    // object holding "early" as the command's text (a 6-byte record header,
    // then a property record: 6 bytes of header and 2 + 5 of string), then
    // the check (8).
    EXPECT_EQ(fs::file_size(f.d.file("early.SAV")), 92u + 13u + 6u + 13u + 8u);
    std::string saved = f.d.read("game.SAV");
    EXPECT_EQ(saved.substr(0, 14), std::string("VELK2 save\n\r\x1a\0", 14));

    r = f.play(other, "bump\nbump\nbump\nrestore \"game\"\nundo\nundo\n");
    EXPECT_TRUE(has(r.out, "[restore true] (n=3, fuse=none)")) << r.out;
    // The undo log is kept: the first undo takes back its own step and the
    // restore's, the second its own and the last bump.
    EXPECT_TRUE(has(r.out, "[undo true][undo true] (n=3, fuse=none)")) << r.out;
    EXPECT_TRUE(has(r.out, "[undo true][undo true] (n=2, fuse=none)")) << r.out;
    EXPECT_EQ(f.d.read("game.SAV"), saved);

    r = f.play(first, "restore \"game\"\n");
    EXPECT_TRUE(has(r.out, "[restore nil] (n=1, fuse=2)")) << r.out;
}

// The compiler stamps each game with its contents: the demo compiled twice
// is the same file, and with one text changed it carries another stamp,
// so a saved game of the one is refused by the other with the game's
// usual message, and play goes on where it was.
TEST(VqPlayControl, ACompileThatDiffersInOneTextRefusesTheOthersSaves)
{
    scratchdir d;
    fs::copy(fs::path(VQ_SOURCE_DIR) / "games" / "lib", fs::path(d.path()) / "lib");
    std::ifstream in(fs::path(VQ_SOURCE_DIR) / "games" / "demo.vq", std::ios::binary);
    std::string src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string text = "a wet night at the opera";
    size_t at = src.find(text);
    ASSERT_NE(at, std::string::npos);
    d.write("a.vq", src);
    d.write("b.vq", src.replace(at, text.size(), "a wet night at the ballet"));
    for (const char *name : {"a", "a2", "b"}) {
        runresult c = runprog(builtprog("vqc"), {name[0] == 'b' ? "b.vq" : "a.vq", "-o", std::string(name) + ".gam"},
                              "", d.path());
        ASSERT_EQ(c.status, 0) << c.err;
    }
    std::string a = d.read("a.gam"), b = d.read("b.gam");
    EXPECT_EQ(d.read("a2.gam"), a);
    EXPECT_NE(a.substr(22, 26), b.substr(22, 26));

    runresult r = runprog(builtprog("vq"), {"a.gam"}, "w\nsave\ngame\n", d.path());
    ASSERT_TRUE(has(r.out, "Saved.")) << r.out;
    r = runprog(builtprog("vq"), {"b.gam"}, "take key\nrestore\ngame\ni\n", d.path());
    EXPECT_TRUE(has(r.out, "The game could not be restored from that file.")) << r.out;
    EXPECT_TRUE(has(r.out, "a velvet cloak (being worn) and an iron key")) << r.out;
    EXPECT_FALSE(has(r.out, "[VELK")) << r.out;
    r = runprog(builtprog("vq"), {"a.gam"}, "restore\ngame\n", d.path());
    EXPECT_TRUE(has(r.out, "Restored.\nCloakroom")) << r.out;
}

// With the smallest cache, a game of 400 objects that changes every one of
// them (some 30 KB of changes, swapped out as they pile up) saves and
// restores its state.
TEST(VqPlayControl, TheSmallestCacheRestoresWhatItSaved)
{
    scratchdir d;
    std::string src = "class item { note = 'x'; }\n";
    for (int i = 0; i < 400; ++i)
        src += "object o" + std::to_string(i) + " : item { }\n";
    src += R"(
function start() {
    local o, n, s, turn;
    s = 'a text of some sixty characters, long enough to grow objects';
    for (turn = 1; turn <= 3; turn++) {
        for (o = firstobj(item); o != nil; o = nextobj(o, item))
            o.note = s;
        s = s + 'z';
    }
    if (save('big')) "save failed\n"; else "saved\n";
    for (o = firstobj(item); o != nil; o = nextobj(o, item))
        o.note = 'y';
    if (restore('big')) "restore failed\n"; else "restored\n";
    n = 0;
    for (o = firstobj(item); o != nil; o = nextobj(o, item))
        if (o.note + 'z' == s) n++;
    say(n); " objects as saved\n";
}
)";
    d.write("many.vq", src);
    runresult c = runprog(builtprog("vqc"), {"many.vq", "-o", "many.gam"}, "", d.path());
    ASSERT_EQ(c.status, 0) << c.err;
    runresult r = runprog(builtprog("vq"), {"-m", "32768", "many.gam"}, "", d.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "saved\nrestored\n400 objects as saved\n")) << r.out;
}

// The end of the input while yorn, input or askfile waits for the answer
// ends the run as quitting does: status 0, no error, no swap file, and the
// question in the transcript.
TEST(VqPlayControl, TheEndOfTheInputInsideAnAnswerEndsTheRun)
{
    struct {
        const char *command, *question;
    } cases[] = {{"ask", "Are you sure?"}, {"name", "Your name?"}, {"pick", "File:"}};
    for (const auto &c : cases) {
        for (const char *end : {"\n", ""}) {
            gamefix f;
            std::string game = f.assemble("answers");
            runresult r = f.play(game, std::string(c.command) + end, {"-l", "log.txt"});
            EXPECT_EQ(r.status, 0) << c.command << "\n" << r.out << r.err;
            EXPECT_FALSE(has(r.out, "[VELK")) << r.out;
            EXPECT_FALSE(has(r.out, "[yorn") || has(r.out, "[input") || has(r.out, "[askfile")) << r.out;
            EXPECT_FALSE(fs::exists(f.d.file("velkswap.dat"))) << c.command;
            std::string log = f.d.read("log.txt");
            EXPECT_TRUE(has(log, c.question)) << c.command << ": " << log;
        }
    }
}

// Logging opens a transcript, switches to another and closes it; the -l
// transcript is that same transcript.
TEST(VqPlayControl, LoggingOpensSwitchesAndClosesTheTranscript)
{
    gamefix f;
    std::string game = f.assemble("answers");
    runresult r = f.play(game, "log \"one.txt\"\nsay \"first\"\nlog \"two.txt\"\nsay \"second\"\nunlog\n"
                               "say \"third\"\n");
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char *t : {"first", "second", "third"})
        EXPECT_TRUE(has(r.out, t)) << r.out;
    std::string one = f.d.read("one.txt"), two = f.d.read("two.txt");
    EXPECT_TRUE(has(one, "first")) << one;
    EXPECT_FALSE(has(one, "second")) << one;
    // The typed commands are in the transcript too.
    EXPECT_TRUE(has(two, "say \"second\"\nsecond")) << two;
    EXPECT_FALSE(has(two, "first") || has(two, "third")) << two;

    // With -l: logging switches away from that transcript, and unlog ends
    // the transcript that -l opened.
    r = f.play(game, "say \"alpha\"\nlog \"three.txt\"\nsay \"beta\"\n", {"-l", "main.txt"});
    std::string main = f.d.read("main.txt"), three = f.d.read("three.txt");
    EXPECT_TRUE(has(main, "Ready.") && has(main, "alpha")) << main;
    EXPECT_FALSE(has(main, "beta")) << main;
    EXPECT_TRUE(has(three, "beta")) << three;
    r = f.play(game, "say \"alpha\"\nunlog\nsay \"beta\"\n", {"-l", "main.txt"});
    main = f.d.read("main.txt");
    EXPECT_TRUE(has(main, "alpha")) << main;
    EXPECT_FALSE(has(main, "beta")) << main;
}

// A name the game gives makes only a new file in the current directory:
// one outside it, or one that exists, is refused, nothing is written there
// and the current transcript goes on.
TEST(VqPlayControl, LoggingRefusesGameNamesOutsideOrOverAFile)
{
    gamefix f;
    std::string game = f.assemble("answers");
    scratchdir outside;
    fs::create_directory(f.d.file("sub"));
    f.d.write("exists.txt", "keep");
    std::string absname = outside.file("abs.txt");
    std::vector<std::string> names = {absname, "../vq-playctl-up.txt", "sub/../dots.txt", ".hidden", "exists.txt", "sub"};
    for (const std::string &name : names) {
        runresult r = f.play(game, "log \"" + name + "\"\nsay \"still here\"\n", {"-l", "main.txt"});
        EXPECT_EQ(r.status, 0) << name;
        std::string main = f.d.read("main.txt");
        EXPECT_TRUE(has(main, "still here")) << name << ": " << main;
    }
    EXPECT_FALSE(fs::exists(absname));
    EXPECT_FALSE(fs::exists(fs::path(f.d.path()).parent_path() / "vq-playctl-up.txt"));
    EXPECT_FALSE(fs::exists(f.d.file("dots.txt")));
    EXPECT_FALSE(fs::exists(f.d.file(".hidden")));
    EXPECT_EQ(f.d.read("exists.txt"), "keep");
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_TRUE(fs::is_empty(f.d.file("sub")));
}

} // namespace

// A name the player gives logging may replace a file, but never one the run
// reads or keeps: the game, the script, the message file, the configuration
// file, the swap file or the command record. Such a name is refused and the
// current transcript goes on.
TEST(VqPlayControl, LoggingNeverReplacesAFileTheRunReads)
{
    struct {
        const char *what;
        std::vector<std::string> opts;
        std::string answer;
        std::string script; // played with -i when not empty
    } cases[] = {
        {"the game", {}, "answers.gam", ""},
        {"the game by another path", {}, "./sub/../answers.gam", ""},
        {"the script", {}, "cmds.txt", ">log\n>cmds.txt\n>say \"after\"\n"},
        {"the message file", {}, "VELKERR.MSG", ""},
        {"the configuration file", {}, "config.vq", ""},
        {"the swap file", {"-tf", "swap.dat"}, "swap.dat", ""},
        {"the command record", {"-o", "rec.txt"}, "rec.txt", ""},
    };
    for (const auto &c : cases) {
        gamefix f;
        std::string game = f.assemble("answers");
        fs::create_directory(f.d.file("sub"));
        // A vq of its own beside its own message file.
        std::string vq = f.d.file("vq");
        fs::copy_file(builtprog("vq"), vq);
        fs::copy_file(fs::path(builtprog("vq")).parent_path() / "VELKERR.MSG", f.d.file("VELKERR.MSG"));
        f.d.write("config.vq", "-u 1000\n");
        std::string before = f.d.read(c.answer.rfind("./", 0) == 0 ? "answers.gam" : c.answer);
        std::vector<std::string> args = c.opts;
        args.insert(args.end(), {"-l", "main.txt"});
        std::string input = "log\n" + c.answer + "\nsay \"after\"\n";
        if (!c.script.empty()) {
            f.d.write("cmds.txt", c.script);
            before = c.script;
            args.insert(args.end(), {"-i", "cmds.txt"});
            input.clear();
        }
        args.push_back(game);
        runresult r = runprog(vq, args, input, f.d.path());
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out;
        std::string main = f.d.read("main.txt");
        EXPECT_TRUE(has(main, "Logging.\n") && has(main, "after")) << c.what << ": " << main;
        if (c.answer == "rec.txt") {
            EXPECT_EQ(f.d.read("rec.txt"), ">log\n>rec.txt\n>say \"after\"\n") << c.what;
        } else if (c.answer != "swap.dat") {
            // Compared as a truth, not shown: the files are binary.
            EXPECT_TRUE(f.d.read(c.answer.rfind("./", 0) == 0 ? "answers.gam" : c.answer) == before) << c.what;
        }
        EXPECT_FALSE(fs::exists(f.d.file("swap.dat"))) << c.what;
    }

    // Any other file the player names is the new transcript, an existing one
    // replaced.
    gamefix f;
    std::string game = f.assemble("answers");
    scratchdir elsewhere;
    elsewhere.write("old.txt", "old text");
    runresult r = f.play(game, "log\n" + elsewhere.file("old.txt") + "\nsay \"after\"\n", {"-l", "main.txt"});
    EXPECT_FALSE(has(f.d.read("main.txt"), "after"));
    std::string old = elsewhere.read("old.txt");
    EXPECT_TRUE(has(old, "after")) << old;
    EXPECT_FALSE(has(old, "old text")) << old;

    // Naming the transcript open now starts it again, with nothing of the
    // old one left behind in it.
    r = f.play(game, "say \"before\"\nlog\nmain.txt\nsay \"after\"\n", {"-l", "main.txt"});
    std::string main = f.d.read("main.txt");
    EXPECT_EQ(main.rfind("Logging.\n", 0), 0u) << main;
    EXPECT_TRUE(has(main, "after")) << main;
    EXPECT_FALSE(has(main, "before") || has(main, std::string(1, '\0'))) << main;
}

// The answers can come from the -i script: the status line, redrawn before
// each scripted line, must leave alone the game code that waits for the
// answer (the one for a missing object included).
TEST(VqPlayControl, TheAnswersComeFromTheScriptToo)
{
    struct {
        const char *game, *script;
        std::vector<std::string> want;
    } cases[] = {
        {"answers",
         ">ask\n>  Yes\n>name\n>Bob\n>pick\n>f.txt\n>ask\n>no\n>say \"done\"\n",
         {"[yorn 1]", "[input \"Bob\"]", "[askfile \"f.txt\"]", "[yorn 0]", "done"}},
        {"play", ">take\n>lamp\n>look\n", {"Taken by you.", "You are in the hall"}},
    };
    for (const auto &c : cases) {
        gamefix f;
        std::string game = f.assemble(c.game);
        f.d.write("cmds.txt", c.script);
        runresult r = f.play(game, "", {"-i", "cmds.txt", "-l", "log.txt"});
        EXPECT_EQ(r.status, 0) << c.game;
        EXPECT_FALSE(has(r.out, "[VELK")) << c.game << "\n" << r.out;
        std::string log = f.d.read("log.txt");
        for (const std::string &w : c.want)
            EXPECT_TRUE(has(log, w)) << c.game << ": " << w << " in\n" << log;
    }
}
