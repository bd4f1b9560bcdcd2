// The built vq in hostile surroundings: file names that point at the
// player's own files, closed descriptors, signals, a reader that goes away,
// a full disk, FIFOs, and option values that are not numbers. Whatever
// happens, no file of the player's is changed and no swap file is left.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/run.h"

namespace {

const char *const REQ = "section INH\ninherit me loc room\ninherit room\n"
                        "section REQ\nplayer me\ninitfn start\nsection $EOF\n";
const char *const OBJS = "object me\n    place = room\nend\nobject room\nend\n";

// A game whose start function runs the body given.
std::string gamesrc(const std::string &body)
{
    return "section OBJ\nfunction start\n    chkargc 0\n    enter 0\n" + body + "    return\nend\n" + OBJS + REQ;
}
// Prints one line and returns.
const std::string HELLO = gamesrc("    say 'Hello from the start function.\\n'\n");
// Prints one line, then loops for ever without printing.
const std::string ENDLESS = gamesrc("    say 'looping\\n'\ntop:\n    jmp top\n");
// Prints for ever.
const std::string CHATTY = gamesrc("top:\n    say 'all work and no play\\n'\n    jmp top\n");

// Assembles src into the scratch directory as name.
void assemble(const scratchdir &d, const std::string &name, const std::string &src)
{
    d.write(name + ".vqa", src);
    runresult r = runprog(builtprog("vqasm"), {d.file(name + ".vqa"), "-o", d.file(name)});
    ASSERT_EQ(r.status, 0) << r.err;
}

bool exists(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A vq started in the background. fds: what descriptors 0, 1 and 2 are to
// be (-1 closes it); the child's standard error is otherwise a pipe.
struct vqchild {
    pid_t pid = -1;
    int errpipe = -1;
    int status = -1; // as runresult's: exit status, or 128 + the signal

    vqchild(const std::vector<std::string> &args, const std::string &cwd, std::array<int, 3> fds)
    {
        int pe[2];
        if (::pipe(pe) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            if (fds[2] == -2)
                fds[2] = pe[1];
            for (int fd = 0; fd < 3; ++fd) {
                if (fds[fd] < 0)
                    ::close(fd);
                else if (fds[fd] != fd)
                    ::dup2(fds[fd], fd);
            }
            ::close(pe[0]);
            if (pe[1] > 2)
                ::close(pe[1]);
            for (int sig : {SIGINT, SIGTERM, SIGPIPE})
                ::signal(sig, SIG_DFL);
            if (::chdir(cwd.c_str()) != 0)
                ::_exit(126);
            std::string prog = builtprog("vq");
            std::vector<char *> argv{prog.data()};
            for (auto &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(prog.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(pe[1]);
        errpipe = pe[0];
    }
    ~vqchild()
    {
        if (pid > 0 && status < 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (errpipe >= 0)
            ::close(errpipe);
    }
    // Waits at most ms milliseconds; false (the child killed) when it has not ended.
    bool wait(int ms = 10000)
    {
        for (int waited = 0;; waited += 10) {
            int st;
            pid_t r = ::waitpid(pid, &st, WNOHANG);
            if (r == pid) {
                status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return true;
            }
            if (waited >= ms) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
                status = 1000;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::string err()
    {
        std::string s;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(errpipe, buf, sizeof buf)) > 0)
            s.append(buf, static_cast<size_t>(n));
        return s;
    }
};

// Waits until a file exists (at most 10 s).
bool appears(const std::string &path)
{
    for (int i = 0; i < 1000; ++i) {
        if (exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(VqSafety, SwapFileNeverReplacesAFileThatIsNotOne)
{
    struct tfcase {
        const char *what;
        std::function<void(const scratchdir &)> prepare;
        const char *name;     // the -tf argument
        bool runs;            // the game runs (the swap file is taken)
        const char *keep;     // a file whose contents must stay as they were
    };
    const tfcase cases[] = {
        {"the game file", [](const scratchdir &) {}, "g.gam", false, "g.gam"},
        {"a document", [](const scratchdir &d) { d.write("notes.txt", "my notes"); }, "notes.txt", false, "notes.txt"},
        {"a directory", [](const scratchdir &d) { std::filesystem::create_directory(d.file("dir")); }, "dir", false,
         nullptr},
        {"a symbolic link to a document",
         [](const scratchdir &d) {
             d.write("notes.txt", "my notes");
             std::filesystem::create_symlink("notes.txt", d.file("link"));
         },
         "link", false, "notes.txt"},
        {"a swap file an earlier run left",
         [](const scratchdir &d) { d.write("old.dat", std::string("VELK swap file\r\n\x1a", 17) + "old segments"); },
         "old.dat", true, nullptr},
        {"an empty file", [](const scratchdir &d) { d.write("empty.dat", ""); }, "empty.dat", true, nullptr},
    };
    for (const tfcase &c : cases) {
        scratchdir d;
        assemble(d, "g.gam", HELLO);
        c.prepare(d);
        std::string before = c.keep ? d.read(c.keep) : "";
        runresult r = runprog(builtprog("vq"), {"-tf", c.name, "g.gam"}, "", d.path());
        if (c.runs) {
            EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out;
            EXPECT_NE(r.out.find("Hello from the start function."), std::string::npos) << c.what;
            EXPECT_FALSE(exists(d.file(c.name))) << c.what << ": the swap file is deleted at the end";
        } else {
            EXPECT_EQ(r.status, 1) << c.what;
            EXPECT_NE(r.out.find(std::string("[VELK-13: cannot create the swap file ") + c.name + "]"),
                      std::string::npos)
                << c.what << "\n" << r.out;
            EXPECT_TRUE(exists(d.file(c.name))) << c.what;
        }
        if (c.keep) {
            EXPECT_EQ(d.read(c.keep), before) << c.what;
        }
    }
}

TEST(VqSafety, DefaultSwapFileFallsBackWhereTheDirectoryIsNotWritable)
{
    scratchdir d;
    assemble(d, "g.gam", HELLO);
    // The superuser writes in any ordinary directory, but not in /sys.
    std::string cwd = ::geteuid() == 0 ? "/sys" : d.file("ro");
    if (::geteuid() != 0) {
        std::filesystem::create_directory(cwd);
        ::chmod(cwd.c_str(), 0500);
    }
    runresult r = runprog(builtprog("vq"), {d.file("g.gam")}, "", cwd);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Hello from the start function."), std::string::npos) << r.out;
    // A name given with -tf stays an error.
    runresult named = runprog(builtprog("vq"), {"-tf", "velkswap.dat", d.file("g.gam")}, "", cwd);
    EXPECT_EQ(named.status, 1);
    EXPECT_NE(named.out.find("[VELK-13: cannot create the swap file velkswap.dat]"), std::string::npos)
        << named.out;
    ::chmod(cwd.c_str(), 0700);
}

TEST(VqSafety, TranscriptAndRecordNeverReplaceAFileTheRunReads)
{
    struct outcase {
        const char *what;
        std::vector<std::string> args;
        const char *shown; // the name in the message
    };
    const outcase cases[] = {
        {"-l naming the game", {"-l", "g.gam", "g.gam"}, "g.gam"},
        {"-o naming the game", {"-o", "g.gam", "g.gam"}, "g.gam"},
        {"-o naming the game by another path", {"-o", "./sub/../g.gam", "g.gam"}, "./sub/../g.gam"},
        {"-l naming the script", {"-i", "script.txt", "-l", "script.txt", "g.gam"}, "script.txt"},
        {"-o naming the configuration file", {"-o", "config.vq", "g.gam"}, "config.vq"},
        {"-l naming the swap file", {"-tf", "swap.dat", "-l", "swap.dat", "g.gam"}, "swap.dat"},
        {"-o naming the transcript", {"-l", "log.txt", "-o", "log.txt", "g.gam"}, "log.txt"},
        {"-l in a missing directory", {"-l", "no/such/dir/log.txt", "g.gam"}, "no/such/dir/log.txt"},
        {"-o in a missing directory", {"-o", "no/such/dir/rec.txt", "g.gam"}, "no/such/dir/rec.txt"},
    };
    for (const outcase &c : cases) {
        scratchdir d;
        assemble(d, "g.gam", HELLO);
        std::filesystem::create_directory(d.file("sub"));
        d.write("script.txt", ">look\n");
        d.write("config.vq", "-u 100\n");
        std::string game = d.read("g.gam");
        runresult r = runprog(builtprog("vq"), c.args, "", d.path());
        // Reported on a line of its own, and the run goes on without the file.
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(std::string("\n[VELK-1501: cannot write to ") + c.shown +
                             ": the run goes on without it]\n"),
                  std::string::npos)
            << c.what << "\n" << r.out;
        if (c.args[0] != "-i") { // a script plays silently
            EXPECT_NE(r.out.find("Hello from the start function."), std::string::npos) << c.what;
        }
        EXPECT_EQ(d.read("g.gam"), game) << c.what;
        EXPECT_EQ(d.read("script.txt"), ">look\n") << c.what;
        EXPECT_EQ(d.read("config.vq"), "-u 100\n") << c.what;
    }

    // The message file beside the program is read too.
    scratchdir d;
    assemble(d, "g.gam", HELLO);
    std::string msgs = builtprog("VELKERR.MSG");
    std::ifstream in(msgs, std::ios::binary);
    std::string msgbytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    runresult r = runprog(builtprog("vq"), {"-l", msgs, "g.gam"}, "", d.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("[VELK-1501: cannot write to "), std::string::npos) << r.out;
    std::ifstream again(msgs, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), msgbytes);
}

TEST(VqSafety, ClosedStandardDescriptorsAreNeverTakenByTheRunsFiles)
{
    scratchdir d;
    assemble(d, "g.gam", HELLO);
    vqchild c({"-o", "rec.txt", "-l", "log.txt", "g.gam"}, d.path(), {-1, -1, -2});
    ASSERT_TRUE(c.wait());
    EXPECT_EQ(c.status, 0) << c.err();
    // No command was read, so the record is empty; the transcript holds the
    // story once, as the game printed it, and never the banner.
    EXPECT_EQ(d.read("rec.txt"), "");
    std::string log = d.read("log.txt");
    EXPECT_EQ(log.find("Hello from the start function."), log.rfind("Hello from the start function.")) << log;
    EXPECT_NE(log.find("Hello from the start function."), std::string::npos) << log;
    EXPECT_EQ(log.find("vq: the VELK Run-time"), std::string::npos) << log;
}

TEST(VqSafety, SignalsEndAnEndlessStartCleanly)
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        scratchdir d;
        assemble(d, "g.gam", ENDLESS);
        int out = ::open(d.file("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        vqchild c({"-l", "log.txt", "g.gam"}, d.path(), {0, out, -2});
        ::close(out);
        // The swap file is made before the game is loaded; a moment later
        // the start function has printed its line and is looping.
        ASSERT_TRUE(appears(d.file("velkswap.dat")));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(c.pid, sig);
        ASSERT_TRUE(c.wait()) << "signal " << sig << " did not end the run";
        EXPECT_EQ(c.status, 128 + sig) << "the status the shell expects";
        EXPECT_FALSE(exists(d.file("velkswap.dat"))) << "signal " << sig;
        EXPECT_NE(d.read("log.txt").find("looping"), std::string::npos) << "the transcript is flushed";
        EXPECT_NE(d.read("out.txt").find("looping"), std::string::npos);
    }
}

TEST(VqSafety, AReaderThatGoesAwayEndsTheRunNormally)
{
    // vq g.gam | head -1
    scratchdir d;
    assemble(d, "g.gam", CHATTY);
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0); // vq must not hold the reading end
    vqchild c({"g.gam"}, d.path(), {0, p[1], -2});
    ::close(p[1]);
    char ch;
    while (::read(p[0], &ch, 1) == 1 && ch != '\n') {
    }
    ::close(p[0]);
    ASSERT_TRUE(c.wait());
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.err(), "");
    EXPECT_FALSE(exists(d.file("velkswap.dat")));
}

TEST(VqSafety, AFullDiskEndsTheRunWithAnError)
{
    for (const std::string *src : {&HELLO, &CHATTY}) {
        scratchdir d;
        assemble(d, "g.gam", *src);
        int full = ::open("/dev/full", O_WRONLY);
        ASSERT_GE(full, 0);
        vqchild c({"g.gam"}, d.path(), {0, full, -2});
        ::close(full);
        ASSERT_TRUE(c.wait());
        EXPECT_EQ(c.status, 1);
        EXPECT_NE(c.err().find("[VELK-1502: error writing the story output"), std::string::npos);
        EXPECT_FALSE(exists(d.file("velkswap.dat")));
    }
}

// A game whose start function adds one to a property of each of its n
// objects, rounds times: with the smallest cache every object goes through
// the swap file.
std::string changer(int n, int rounds)
{
    std::string src = "property count\nsection OBJ\nfunction start\n    locals o, k\n    chkargc 0\n    enter 2\n"
                      "    pushnum 0\n    setlcl k\n    discard\nround:\n    getlcl k\n    pushnum " +
                      std::to_string(rounds) +
                      "\n    jge done\n    builtin 0 firstobj\n    setlcl o\n    discard\neach:\n    getlcl o\n"
                      "    pushnil\n    je last\n    getlcl o\n    getp 0 count\n    pushnum 1\n    add\n"
                      "    getlcl o\n    setp count\n    discard\n    getlcl o\n    builtin 1 nextobj\n"
                      "    setlcl o\n    discard\n    jmp each\nlast:\n    inclcl k\n    discard\n    jmp round\n"
                      "done:\n    say 'Done.\\n'\n    return\nend\n"
                      "object me\n    count = 0\n    place = room\nend\nobject room\n    count = 0\nend\n";
    std::string inh;
    for (int i = 0; i < n; ++i) {
        src += "object o" + std::to_string(i) + "\n    count = 0\nend\n";
        inh += "inherit o" + std::to_string(i) + "\n";
    }
    return src + "section INH\ninherit me loc room\ninherit room\n" + inh +
           "section REQ\nplayer me\ninitfn start\nsection $EOF\n";
}

// A limit on the size of files is a full disk: the story's output ends the
// run with the same error where it no longer fits (a story that fits is
// told whole), and so does a swap file that can grow no more; either way
// no swap file is left.
TEST(VqSafety, AFileSizeLimitIsAFullDisk)
{
    const std::string swapper = changer(2000, 2);
    struct {
        const std::string *src;
        std::vector<std::string> opts;
        int status;
        const char *where; // "err" or "story"
        const char *text;
    } cases[] = {
        {&HELLO, {}, 0, "story", "Hello from the start function."},
        {&CHATTY, {}, 1, "err", "[VELK-1502: error writing the story output"},
        {&swapper, {"-m", "32768"}, 1, "story", "[VELK-7: error writing to the swap file]"},
    };
    const rlim_t limit = 16384;
    for (const auto &c : cases) {
        scratchdir d;
        assemble(d, "g.gam", *c.src);
        std::string story = d.file("story.txt");
        std::vector<std::string> args = c.opts;
        args.push_back("g.gam");
        runresult r = runprog(builtprog("vq"), args, "", d.path(), [&] {
            childfsizelimit(limit);
            int fd = ::open(story.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
        });
        EXPECT_EQ(r.status, c.status) << c.text << "\n" << r.err;
        std::string out = std::string(c.where) == "err" ? r.err : d.read("story.txt");
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
        EXPECT_FALSE(exists(d.file("velkswap.dat"))) << c.text;
    }
    // Without the limit the same game runs to its end.
    scratchdir d;
    assemble(d, "g.gam", swapper);
    runresult r = runprog(builtprog("vq"), {"-m", "32768", "g.gam"}, "", d.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Done."), std::string::npos) << r.out;
}

TEST(VqSafety, FifosNeverHangTheStartUp)
{
    // As the game file: its usual error, at once.
    scratchdir d;
    ASSERT_EQ(::mkfifo(d.file("g.gam").c_str(), 0600), 0);
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    vqchild c({"g.gam"}, d.path(), {0, null, -2});
    ::close(null);
    ASSERT_TRUE(c.wait(1000)) << "a FIFO as the game file hangs";
    EXPECT_EQ(c.status, 1);

    // As the configuration file or the message file: as if there were none.
    scratchdir e;
    assemble(e, "g.gam", HELLO);
    std::filesystem::copy_file(builtprog("vq"), e.file("vq"));
    std::filesystem::permissions(e.file("vq"), std::filesystem::perms::owner_all);
    ASSERT_EQ(::mkfifo(e.file("VELKERR.MSG").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(e.file("config.vq").c_str(), 0600), 0);
    runresult r = runprog(e.file("vq"), {"nosuchgame"}, "", e.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("[VELK-606: unknown: no error message file]"), std::string::npos) << r.out;
}

TEST(VqSafety, AScriptMayBeAFifo)
{
    // A program feeds the commands through a FIFO; vq waits for it.
    scratchdir d;
    assemble(d, "g.gam", HELLO);
    ASSERT_EQ(::mkfifo(d.file("cmds").c_str(), 0600), 0);
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    vqchild c({"-i", "cmds", "g.gam"}, d.path(), {0, null, -2});
    ::close(null);
    int w = ::open(d.file("cmds").c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    // The run may already have ended (and closed the script) before the
    // command is written.
    [[maybe_unused]] ssize_t n = ::write(w, ">look\n", 6);
    ::close(w);
    ASSERT_TRUE(c.wait());
    EXPECT_EQ(c.status, 0) << c.err();
}

TEST(VqSafety, OptionValuesThatAreNotNumbersShowTheUsageText)
{
    scratchdir d;
    assemble(d, "g.gam", HELLO);
    for (std::vector<std::string> args : {std::vector<std::string>{"-ms", "abc", "g.gam"},
                                         std::vector<std::string>{"-m64k", "g.gam"}}) {
        runresult r = runprog(builtprog("vq"), args, "", d.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("usage: vq"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("[VELK"), std::string::npos) << r.out;
    }
    // A NUL byte in a configuration word.
    d.write("config.vq", std::string("-tf sw\0ap.dat\n", 14));
    runresult r = runprog(builtprog("vq"), {"g.gam"}, "", d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("usage: vq"), std::string::npos) << r.out;
}

} // namespace
