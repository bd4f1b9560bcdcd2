// The play-control built-ins through the built vq, where the files they leave
// matter: saved games of another compile, the end of the input while the
// game waits for an answer, and the transcript that logging opens, switches
// and closes (the same one -l opens), with the names it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <poll.h>
#include <string>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "format/crc.h"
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

// A limit on the size of files is a full disk to a save: the save fails with
// the game's message, the old saved game stays as it was, nothing else is
// left in the directory, and play goes on.
TEST(VqPlayControl, AFileSizeLimitFailsTheSaveAndPlayGoesOn)
{
    gamefix f;
    std::string game = f.assemble("state");
    runresult r = f.play(game, "save \"g\"\n");
    ASSERT_TRUE(has(r.out, "[save nil]")) << r.out;
    std::string old = f.d.read("g.SAV");
    std::vector<std::string> files = dirnames(f.d.path());

    r = runprog(builtprog("vq"), {game}, "bump\nlight\nsave \"g\"\nshow\n", f.d.path(),
                [] { childfsizelimit(100); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "[save true]")) << r.out;
    EXPECT_TRUE(has(r.out, "(n=1, fuse=2)")) << r.out;
    EXPECT_EQ(f.d.read("g.SAV"), old);
    EXPECT_EQ(dirnames(f.d.path()), files);
}

// Reads a little from the FIFO at path and goes away, as a reader of a
// transcript may; the process id of the reader, which holds the FIFO open
// (for reading, without blocking) by the time this returns.
pid_t shortreader(const std::string &path)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        char c = 1;
        (void)!::write(ready[1], &c, 1);
        if (fd < 0)
            ::_exit(1);
        // Until a writer has come, the FIFO gives no end: the poll waits
        // for the first text.
        struct pollfd p {};
        p.fd = fd;
        p.events = POLLIN;
        char buf[64];
        ::_exit(::poll(&p, 1, 10000) == 1 && ::read(fd, buf, sizeof buf) > 0 ? 0 : 1);
    }
    char c;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    return pid;
}

// A transcript or a command record that can no longer be written (a limit
// on the size of files; a FIFO whose reader has gone) is reported once, on a
// line of its own, and the run goes on without it; what was written before
// stays.
TEST(VqPlayControl, ATranscriptOrRecordThatCannotBeWrittenIsReportedAndPlayGoesOn)
{
    struct {
        const char *opt, *name;
        bool fifo; // else a file under a size limit
    } cases[] = {{"-l", "log.txt", false}, {"-o", "rec.txt", false}, {"-l", "log.fifo", true},
                 {"-o", "rec.fifo", true}};
    for (const auto &c : cases) {
        std::string what = std::string(c.opt) + " " + c.name;
        gamefix f;
        std::string game = f.assemble("answers");
        std::string input;
        for (int i = 0; i < 1000; ++i)
            input += "say \"line " + std::to_string(i) + " " + std::string(60, 'x') + "\"\n";
        runresult r;
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(f.d.file(c.name).c_str(), 0600), 0);
            pid_t reader = shortreader(f.d.file(c.name));
            r = runprog(builtprog("vq"), {c.opt, c.name, game}, input, f.d.path());
            ::waitpid(reader, nullptr, 0);
        } else {
            r = runprog(builtprog("vq"), {c.opt, c.name, game}, input, f.d.path(), [] { childfsizelimit(2048); });
            std::string kept = f.d.read(c.name);
            EXPECT_TRUE(has(kept, "line 0 ")) << what;
            EXPECT_LE(kept.size(), 2048u) << what;
        }
        EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
        std::string report = std::string("[VELK-1501: cannot write to ") + c.name;
        size_t at = r.out.find(report);
        EXPECT_NE(at, std::string::npos) << what << "\n" << r.out;
        EXPECT_EQ(r.out.find(report, at + 1), std::string::npos) << what << ": reported once";
        EXPECT_TRUE(has(r.out, "line 999 ")) << what << ": play goes on to the end";
    }
}

// Is b a whole saved game: the header, object records up to their end record,
// the three timer tables and the check of everything before it?
bool wholesave(const std::string &b)
{
    auto u16 = [&](size_t at) { return unsigned(uint8_t(b[at])) | unsigned(uint8_t(b[at + 1])) << 8; };
    size_t at = 47;
    if (b.size() < at || b.compare(0, 14, std::string("VELK2 save\n\r\x1a\0", 14)) != 0)
        return false;
    for (;;) {
        if (b.size() - at < 6)
            return false;
        unsigned obj = u16(at), len = u16(at + 4);
        at += 6;
        if (obj == 0xFFFF)
            break;
        if (b.size() - at < len)
            return false;
        at += len;
    }
    for (int t = 0; t < 3; ++t) {
        for (;;) {
            if (b.size() - at < 13)
                return false;
            unsigned idx = u16(at);
            at += 13;
            if (idx == 0xFFFF)
                break;
        }
    }
    if (b.size() - at != 8 || b.compare(at, 4, "vqck") != 0)
        return false;
    uint32_t check = u16(at + 4) | uint32_t(u16(at + 6)) << 16;
    return check == crc32({reinterpret_cast<const uint8_t *>(b.data()), at});
}

// Starts vq in dir with its standard input from the file cmds, its output
// thrown away; the child's process id.
pid_t startvq(const std::string &dir, const std::string &game, const std::string &cmds)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        int in = ::open(cmds.c_str(), O_RDONLY);
        int null = ::open("/dev/null", O_WRONLY);
        if (in < 0 || null < 0 || ::chdir(dir.c_str()) != 0)
            ::_exit(126);
        ::dup2(in, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::string prog = builtprog("vq");
        char *argv[] = {prog.data(), const_cast<char *>(game.c_str()), nullptr};
        ::execv(prog.c_str(), argv);
        ::_exit(127);
    }
    return pid;
}

// vq killed at any moment while it saves the game again and again leaves
// the old saved game or the new one, whole, and nothing that piles up: at
// most the one temporary file of the save that was cut short, which the
// next save removes. (The swap file of a killed run is the next run's.)
TEST(VqPlayControl, KillingASaveLeavesTheOldOrTheNewSaveAndNothingElse)
{
    gamefix f;
    std::string game = f.assemble("state");
    std::string cmds = f.d.file("cmds");
    std::string many;
    for (int i = 0; i < 100; ++i)
        many += "bump\nsave \"g\"\n";
    f.d.write("cmds", many);
    std::vector<std::string> base = dirnames(f.d.path());
    base.push_back("g.SAV");
    base.push_back("velkswap.dat");
    std::sort(base.begin(), base.end());

    // A whole run, to know how long one takes.
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = startvq(f.d.path(), game, cmds);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    ASSERT_TRUE(wholesave(f.d.read("g.SAV")));

    std::mt19937 rng(22);
    // Kills spread over the whole run (at most its first second, on a
    // machine so slow that the loop would take too long).
    std::uniform_int_distribution<long> when(0, std::min<long>(whole.count(), 1000000));
    int strays = 0;
    for (int round = 0; round < 60; ++round) {
        pid = startvq(f.d.path(), game, cmds);
        std::this_thread::sleep_for(std::chrono::microseconds(when(rng)));
        ::kill(pid, SIGKILL);
        ASSERT_EQ(::waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(wholesave(f.d.read("g.SAV"))) << "round " << round;
        std::vector<std::string> now = dirnames(f.d.path()), extra;
        std::set_difference(now.begin(), now.end(), base.begin(), base.end(), std::back_inserter(extra));
        EXPECT_LE(extra.size(), 1u) << "round " << round << ": " << (extra.empty() ? "" : extra[0]);
        strays += !extra.empty();
    }
    std::cout << "after " << strays << " of 60 kills a temporary file was left\n";

    // A run that is not killed leaves the saved game alone, and it restores.
    runresult r = f.play(game, "bump\nsave \"g\"\nrestore \"g\"\n");
    EXPECT_TRUE(has(r.out, "[save nil]") && has(r.out, "[restore nil]")) << r.out;
    std::vector<std::string> now = dirnames(f.d.path());
    base.erase(std::find(base.begin(), base.end(), "velkswap.dat"));
    EXPECT_EQ(now, base);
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

// Accented letters typed in UTF-8 reach the game as the one 437 byte each
// it prints as the same letter, so the screen shows what was typed; the
// transcript and the command record are UTF-8 too, and a script in UTF-8
// (or in 437 bytes) plays the same. A line is measured in characters.
TEST(VqPlayControl, TypedTextIsUtf8OutsideTheGame)
{
    gamefix f;
    std::string game = f.assemble("answers");
    runresult r = f.play(game, "say \"caf\xC3\xA9 \xE2\x98\x83\"\n", {"-l", "log.txt", "-o", "rec.txt"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "caf\xC3\xA9 ?")) << r.out;
    EXPECT_TRUE(has(f.d.read("log.txt"), "say \"caf\xC3\xA9 ?\"\ncaf\xC3\xA9 ?")) << f.d.read("log.txt");
    EXPECT_TRUE(has(f.d.read("rec.txt"), ">say \"caf\xC3\xA9 ?\"\n")) << f.d.read("rec.txt");

    f.d.write("in.txt", ">say \"na\xC3\xAFve\"\n>say \"na\x8Bve\"\n");
    r = f.play(game, "", {"-i", "in.txt", "-l", "log2.txt"});
    std::string log = f.d.read("log2.txt");
    size_t first = log.find("\nna\xC3\xAFve");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find("\nna\xC3\xAFve", first + 1), std::string::npos) << log;

    // A file the game names from a typed line is the file of that name in
    // UTF-8: a transcript, and a script played with @.
    f.d.write("s\xC3\xA9.txt", ">say \"from the script\"\n");
    r = f.play(game, "log \"l\xC3\xA9.txt\"\nsay \"logged\"\n@s\xC3\xA9.txt\n");
    EXPECT_TRUE(has(f.d.read("l\xC3\xA9.txt"), "logged")) << r.out;
    EXPECT_TRUE(has(r.out, "from the script")) << r.out;

    // A line of 127 characters fits although it takes 248 bytes; one of
    // 128 does not.
    std::string e121;
    for (int i = 0; i < 121; ++i)
        e121 += "\xC3\xA9";
    std::string e122 = e121 + "\xC3\xA9";
    r = f.play(game, "say \"" + e121 + "\"\nsay \"" + e122 + "\"\n");
    size_t shown = 0;
    for (size_t at = 0; (at = r.out.find("\xC3\xA9", at)) != std::string::npos; at += 2)
        ++shown;
    EXPECT_EQ(shown, 121u) << r.out;
    EXPECT_TRUE(has(r.out, "That line is too long")) << r.out;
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
        EXPECT_TRUE(has(r.out, "[VELK-1501: cannot write to " + name + ": the run goes on without it]"))
            << name << "\n" << r.out;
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
