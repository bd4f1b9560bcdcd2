// The built vq program as a user runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run.h"

namespace {

int countlines(const std::string &s)
{
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

TEST(VqRun, NoArgumentsShowsTheUsageText)
{
    scratchdir d;
    runresult r = runprog(builtprog("vq"), {}, "", d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("vq: the VELK Run-time v2.0.13   \n", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("[VELK"), std::string::npos);
    // Banner, second banner line, then the sixteen usage lines.
    EXPECT_EQ(countlines(r.out), 2 + 16) << r.out;
    EXPECT_EQ(r.out.find("unknown: no error message file"), std::string::npos);
}

TEST(VqRun, MissingGameFileIsError606)
{
    scratchdir d;
    runresult r = runprog(builtprog("vq"), {"nosuchgame"}, "", d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\n[VELK-606: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("]\n"), std::string::npos);
}

TEST(VqRun, TrailingBWordsAreTheConsolesAndOthersReachTheOptions)
{
    scratchdir d;
    runresult r = runprog(builtprog("vq"), {"nosuchgame", "-b", "/B"}, "", d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("[VELK-606: "), std::string::npos);
    runresult r2 = runprog(builtprog("vq"), {"-b", "nosuchgame"}, "", d.path());
    EXPECT_EQ(r2.status, 1);
    EXPECT_EQ(r2.out.find("[VELK"), std::string::npos); // -b is an unknown option there
}

TEST(VqRun, MessageFileIsFoundBesideTheProgramFromAnywhere)
{
    scratchdir d;
    // A copy of vq in a directory of its own, without a message file: every
    // message then reads the fixed replacement.
    std::filesystem::copy_file(builtprog("vq"), d.file("vq"));
    std::filesystem::permissions(d.file("vq"), std::filesystem::perms::owner_all);
    runresult r = runprog(d.file("vq"), {"x"}, "", "/");
    EXPECT_NE(r.out.find("[VELK-606: unknown: no error message file]"), std::string::npos) << r.out;
}

TEST(VqRun, ConfigFileOptionsAreRead)
{
    scratchdir d;
    d.write("config.vq", "-zz\n");
    runresult r = runprog(builtprog("vq"), {"game"}, "", d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(countlines(r.out), 2 + 16) << r.out;
}

TEST(VqRun, BoundCopiesFindTheirGame)
{
    scratchdir d;
    d.write("game.gam", "not really a game");
    runresult b = runprog(builtprog("vqbind"), {d.file("game.gam"), "-o", d.file("bound")});
    ASSERT_EQ(b.status, 0) << b.err;
    // A bound game is opened: without a file name there is no usage text.
    runresult r = runprog(d.file("bound"), {}, "", d.path());
    EXPECT_EQ(r.out.find("usage"), std::string::npos) << r.out;

    // Nothing after the length word: the usage text.
    d.write("empty.gam", "");
    ASSERT_EQ(runprog(builtprog("vqbind"), {d.file("empty.gam"), "-o", d.file("bound0")}).status, 0);
    runresult r0 = runprog(d.file("bound0"), {}, "", d.path());
    EXPECT_EQ(r0.status, 1);
    EXPECT_EQ(countlines(r0.out), 2 + 16) << r0.out;

    // Binding a bound copy again replaces its game rather than nesting it.
    runresult b2 = runprog(builtprog("vqbind"), {d.file("game.gam"), "-o", d.file("bound2"), "-p", d.file("bound")});
    ASSERT_EQ(b2.status, 0);
    EXPECT_EQ(std::filesystem::file_size(d.file("bound2")), std::filesystem::file_size(d.file("bound")));
}

// A game of every object number the format has (0 to 65,534; 65,535 means
// none), each with an entry of the cache from the start. Its start function
// reads the highest object, and commands change objects on both sides of
// 32,768 (which have inheritance records, so that saved games hold them),
// save, restore and undo. With the smallest cache too, which keeps only a
// few of the objects in memory at once: each change is followed by a read of
// every object with an inheritance record (every sixteenth has one, which
// is thousands of them, and keeps the assembling short), so that the changed
// ones are swapped out when the next command saves, restores or undoes.
std::string biggame()
{
    const unsigned top = 65534;
    const std::vector<unsigned> targets = {20, 32767, 32768, 50000, top};
    auto oname = [](unsigned o) { return "o" + std::to_string(o); };
    std::string show, bump, inh;
    for (size_t i = 0; i < targets.size(); ++i) {
        std::string o = oname(targets[i]);
        show += "  say ' '\n  getpobj 0 " + o + " val\n  builtin 1 say\n  discard\n";
        bump += "  getpobj 0 " + o + " val\n  pushnum " + std::to_string(i + 1) + "\n  add\n  pushobj " + o +
                "\n  setp val\n  discard\n";
    }
    std::string src = "property val\n\nsection OBJ\n"
                      "object o0 = 0\nend\n"
                      "function start = 1\n  chkargc 0\n  enter 0\n  say 'top '\n  getpobj 0 o65534 val\n"
                      "  builtin 1 say\n  discard\n  say '\\n'\n  return\nend\n"
                      "function pardon = 2\n  chkargc 0\n  enter 0\n  say 'Pardon?'\n  return\nend\n"
                      "function report = 3\n  args text, value\n  chkargc 2\n  enter 0\n  say '['\n"
                      "  getlcl text\n  builtin 1 say\n  discard\n  getlcl value\n  jf isnil\n  say ' true]'\n"
                      "  return\nisnil:\n  say ' nil]'\n  return\nend\n"
                      "function show = 4\n  chkargc 0\n  enter 0\n  say '(vals'\n" + show + "  say ')'\n  return\nend\n"
                      "object thing = 5\n  seenby = true\nend\n"
                      "object room = 6\nend\n"
                      "object me = 7 : thing\n  place = room\n  verballowed = true\nend\n"
                      "object strObj = 8 : thing\nend\nobject numObj = 9 : thing\nend\n"
                      "object showVerb = 10\n  method action\n    args actor\n    enter 0\n    call 0 show\n"
                      "    discard\n    cancelcmd\n  end\nend\n"
                      "object bumpVerb = 11\n  method action\n    args actor\n    locals o\n    enter 1\n" + bump +
                      "    builtin 0 firstobj\n    setlcl o\n    discard\neach:\n    getlcl o\n    pushnil\n    je last\n"
                      "    getlcl o\n    getp 0 val\n    discard\n    getlcl o\n    builtin 1 nextobj\n    setlcl o\n"
                      "    discard\n    jmp each\nlast:\n    say 'Bumped.'\n    return\n  end\nend\n"
                      "object saveVerb = 12\n  method action\n    args actor\n    enter 0\n    pushstr 'big'\n"
                      "    builtin 1 save\n    pushstr 'save'\n    call 2 report\n    discard\n    cancelcmd\n  end\nend\n"
                      "object restoreVerb = 13\n  method action\n    args actor\n    enter 0\n    pushstr 'big'\n"
                      "    builtin 1 restore\n    pushstr 'restore'\n    call 2 report\n    discard\n    call 0 show\n"
                      "    discard\n    cancelcmd\n  end\nend\n"
                      // Its own step and the command before it.
                      "object undoVerb = 14\n  method action\n    args actor\n    enter 0\n    builtin 0 undo\n"
                      "    pushstr 'undo'\n    call 2 report\n    discard\n    builtin 0 undo\n    pushstr 'undo'\n"
                      "    call 2 report\n    discard\n    call 0 show\n    discard\n    cancelcmd\n  end\nend\n"
                      "object quitVerb = 15\n  method action\n    args actor\n    enter 0\n    builtin 0 quit\n"
                      "    return\n  end\nend\n";
    for (unsigned o = 16; o <= top; ++o) {
        bool target = std::find(targets.begin(), targets.end(), o) != targets.end();
        src += "object " + oname(o) + " = " + std::to_string(o) + "\n" + (o == top ? "  val = 77\n" : target ? "  val = 0\n" : "") +
               "end\n";
        if (target || o % 16 == 0)
            inh += "inherit " + oname(o) + "\n";
    }
    src += "\nsection INH\ninherit thing class\ninherit room\ninherit me loc room\ninherit strObj\ninherit numObj\n"
           "inherit showVerb\ninherit bumpVerb\ninherit saveVerb\ninherit restoreVerb\ninherit undoVerb\n"
           "inherit quitVerb\n" + inh +
           "\nsection VOC\nword verb showVerb 'show'\nword verb bumpVerb 'bump'\nword verb saveVerb 'save'\n"
           "word verb restoreVerb 'restore'\nword verb undoVerb 'undo'\nword verb quitVerb 'quit'\n"
           "\nsection REQ\nplayer me\nactorverb none\nstrobj strObj\nnumobj numObj\nemptyfn pardon\n"
           "againverb none\ninitfn start\npreparsefn none\nperrfn none\npromptfn none\n\nsection $EOF\n";
    return src;
}

TEST(VqRun, AGameOfEveryObjectNumberStartsPlaysSavesRestoresAndUndoes)
{
    scratchdir d;
    d.write("big.vqa", biggame());
    runresult a = runprog(builtprog("vqasm"), {d.file("big.vqa"), "-o", d.file("big.gam")});
    ASSERT_EQ(a.status, 0) << a.err;
    for (const std::vector<std::string> &opts : {std::vector<std::string>{}, std::vector<std::string>{"-m", "32768"}}) {
        std::vector<std::string> args = opts;
        args.push_back(d.file("big.gam"));
        std::filesystem::remove(d.file("big"));
        runresult r = runprog(builtprog("vq"), args,
                              "show\nbump\nbump\nsave\nbump\nrestore\nbump\nshow\nbump\nundo\nquit\n", d.path());
        EXPECT_EQ(r.status, 0) << r.out;
        const std::string &o = r.out;
        // The built-ins answer nil when they succeed, undo true.
        std::vector<std::string> want = {"top 77\n",
                                         "(vals 0 0 0 0 77)",
                                         "[save nil]",
                                         "[restore nil](vals 2 4 6 8 87)",
                                         "(vals 3 6 9 12 92)",
                                         "[undo true][undo true](vals 3 6 9 12 92)"};
        size_t at = 0;
        for (const std::string &w : want) {
            size_t f = o.find(w, at);
            EXPECT_NE(f, std::string::npos) << "after offset " << at << ": " << w << "\n" << o;
            if (f != std::string::npos)
                at = f + w.size();
        }
        EXPECT_EQ(o.find("[VELK"), std::string::npos) << o;
    }
}

// The largest game the compiler writes: 65,534 objects and functions
// (numbered from 1); one more is refused. It starts with both caches and
// reads its highest object and its lowest.
TEST(VqRun, TheLargestGameTheCompilerWritesStarts)
{
    scratchdir d;
    auto game = [](unsigned objects) {
        std::string src = "object room { }\nobject me { location = room; }\n"
                          "function start() {\n    say(o" + std::to_string(objects - 3) + ".val);\n    say(' ');\n"
                          "    say(o1.val);\n    \"\\n\";\n}\n";
        for (unsigned o = 1; o <= objects - 3; ++o)
            src += "object o" + std::to_string(o) + (o == 1 || o == objects - 3 ? " { val = " + std::to_string(o) + "; }\n" : " { }\n");
        return src;
    };
    d.write("over.vq", game(65535));
    runresult over = runprog(builtprog("vqc"), {d.file("over.vq"), "-o", d.file("over.gam")});
    EXPECT_NE(over.status, 0);
    EXPECT_NE((over.out + over.err).find("more than 65534 objects and functions"), std::string::npos)
        << over.out << over.err;
    d.write("big.vq", game(65534));
    runresult c = runprog(builtprog("vqc"), {d.file("big.vq"), "-o", d.file("big.gam")});
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    for (const std::vector<std::string> &opts : {std::vector<std::string>{}, std::vector<std::string>{"-m", "32768"}}) {
        std::vector<std::string> args = opts;
        args.push_back(d.file("big.gam"));
        runresult r = runprog(builtprog("vq"), args, "", d.path());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("65531 1\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("[VELK"), std::string::npos) << r.out;
    }
}

} // namespace
