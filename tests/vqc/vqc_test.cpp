// The compiler vqc, end to end: golden programs compiled by vqc and run by the
// built vq (tests/vqc/golden/NAME.vq beside NAME.out, the whole output after
// the banner's two lines), the error and warning messages as tables of
// snippets, bad input, the shape of the generated code, and the round trip of
// every compiled game through vqdis and vqasm.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/run.h"

namespace fs = std::filesystem;

namespace {

// Built from the source directory fixed at compile time, so the golden files are found whatever
// directory the test program is started in, as long as VQ_SOURCE_DIR is a full path.
const fs::path golddir = fs::path(VQ_SOURCE_DIR) / "tests" / "vqc" / "golden";

// Cuts through the second line feed: for "A\nB\nHi" the two finds give 1 and 3, and the result is
// "Hi". Output with fewer than two line feeds gives an empty string, so a program that stopped
// before its banner was complete shows up as missing text in the comparison.
std::string afterbanner(const std::string &out)
{
    size_t p = out.find('\n');
    // The first find may already have failed; npos is passed on as it is, because npos + 1 would
    // wrap to 0 and restart the search at the beginning.
    p = p == std::string::npos ? p : out.find('\n', p + 1);
    return p == std::string::npos ? std::string() : out.substr(p + 1);
}

// No working directory is passed here, so callers give full paths for the sources and for -o.
// Tests that use bare names such as "src.vq" call runprog themselves with the scratch directory.
runresult vqc(const std::vector<std::string> &args)
{
    return runprog(builtprog("vqc"), args);
}

// vqdis of the game, assembled again by vqasm, gives the same bytes.
void roundtrip(const scratchdir &d, const std::string &game)
{
    runresult dis = runprog(builtprog("vqdis"), {game});
    ASSERT_EQ(dis.status, 0) << dis.err;
    d.write("rt.vqa", dis.out);
    runresult as = runprog(builtprog("vqasm"), {d.file("rt.vqa"), "-o", d.file("rt.gam")});
    ASSERT_EQ(as.status, 0) << as.err;
    EXPECT_TRUE(readfile(game) == readfile(d.file("rt.gam"))) << game << " does not survive vqdis and vqasm";
}

// In a disassembly: no jump lands on an unconditional jump, no discard comes
// right before a discard or a return, no jump goes to the next instruction.
void checkshape(const std::string &dis, const std::string &what)
{
    // Holds the lines without their leading blanks and without blank lines, so no entry is empty
    // and lines[i + 1] is the next label or instruction. The checks below rely on that adjacency.
    std::vector<std::string> lines;
    std::istringstream in(dis);
    for (std::string l; std::getline(in, l);) {
        size_t b = l.find_first_not_of(' ');
        if (b != std::string::npos)
            lines.push_back(l.substr(b));
    }
    // Maps a label's name, without its colon, to its index in lines. One map serves the whole
    // disassembly, so label names have to be unique across functions: a repeated name would keep
    // only its last place.
    std::map<std::string, size_t> labels;
    for (size_t i = 0; i < lines.size(); ++i)
        if (!lines[i].empty() && lines[i].back() == ':')
            labels[lines[i].substr(0, lines[i].size() - 1)] = i;
    // The first instruction at or after index i, passing over several labels in a row, since a
    // jump to any of them ends up at the same instruction. Empty when only labels or nothing
    // follow.
    auto after = [&](size_t i) {
        while (i < lines.size() && !lines[i].empty() && lines[i].back() == ':')
            ++i;
        return i < lines.size() ? lines[i] : std::string();
    };
    // Matches a whole line made of one of these jump opcodes and a single operand. Static, so the
    // expression is built once and not for each golden program.
    static const std::regex jump(R"(^(jmp|jf|jt|je|jne|jgt|jge|jlt|jle|jnand|jnor|orjmp|andjmp) (\S+)$)");
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        // The count test comes before labels[m[2]] is used, because the subscript would add an
        // unknown name with index 0 and the checks would then look at the wrong line.
        if (std::regex_match(lines[i], m, jump) && labels.count(m[2])) {
            // rfind with start 0 is a "begins with" test. For "jt L1" where L1 is followed by "jmp
            // L2", after() returns "jmp L2", rfind gives 0 and the check fails: the jt could have
            // gone to L2 directly.
            EXPECT_NE(after(labels[m[2]]).rfind("jmp ", 0), 0u) << what << ": " << lines[i] << " lands on a jmp";
            if (m[1] == "jmp") {
                EXPECT_NE(labels[m[2]], i + 1) << what << ": " << lines[i] << " jumps to the next line";
            }
        }
        // Only directly neighbouring lines count. With a label in between, lines[i + 1] is the
        // label and the pair passes, since other paths may join there and need the second
        // instruction.
        if (lines[i] == "discard" && i + 1 < lines.size()) {
            EXPECT_TRUE(lines[i + 1] != "discard" && lines[i + 1] != "return") << what << ": discard before "
                                                                               << lines[i + 1];
        }
    }
}

// The parameter is the base name of a golden program, without directory or extension; Output
// derives the source, the game and the expected output from it.
class golden : public testing::TestWithParam<std::string> {};

TEST_P(golden, Output)
{
    scratchdir d;
    fs::path src = golddir / (GetParam() + ".vq");
    std::string game = d.file(GetParam() + ".gam");
    runresult c = vqc({"-w", src.string(), "-o", game});
    ASSERT_EQ(c.status, 0) << c.err;
    runresult r = runprog(builtprog("vq"), {game}, "", d.path());
    EXPECT_EQ(afterbanner(r.out), readfile(golddir / (GetParam() + ".out"))) << "exit status " << r.status;
    roundtrip(d, game);
    checkshape(runprog(builtprog("vqdis"), {game}).out, GetParam());
}

// Lists the directory itself and not its subdirectories, so the sources under multi, which belong
// to one program, are not taken as programs of their own. A new .vq file here becomes a test
// without any change to this code, and needs its .out file beside it.
std::vector<std::string> goldnames()
{
    std::vector<std::string> v;
    for (auto &e : fs::directory_iterator(golddir))
        if (e.path().extension() == ".vq")
            v.push_back(e.path().stem().string());
    // A directory iterator gives its entries in no fixed order; sorting keeps the order of the
    // tests the same on every machine.
    std::sort(v.begin(), v.end());
    return v;
}

// The base name becomes the last part of the test's name, so hello.vq would run as
// vqc/golden.Output/hello. GoogleTest accepts only letters, digits and underscores there, which
// limits how golden files may be named.
INSTANTIATE_TEST_SUITE_P(vqc, golden, testing::ValuesIn(goldnames()),
                         [](const testing::TestParamInfo<std::string> &i) { return i.param; });

TEST(vqc, SeveralFiles)
{
    scratchdir d;
    std::string game = d.file("multi.gam");
    runresult c = vqc({(golddir / "multi" / "main.vq").string(), (golddir / "multi" / "extra.vq").string(), "-o", game});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.err, "");
    runresult r = runprog(builtprog("vq"), {game}, "", d.path());
    EXPECT_EQ(afterbanner(r.out), readfile(golddir / "multi" / "main.out"));
    roundtrip(d, game);
}

// Runs with a bare source name inside the scratch directory: story.vq has to give story.gam there,
// the extension being replaced. GeneratedCode and later tests count on this default when they
// leave out -o.
TEST(vqc, OutputNameDefaultsToTheFirstSource)
{
    scratchdir d;
    d.write("story.vq", "function start() { \"Hi.\\n\"; }\n");
    runresult c = runprog(builtprog("vqc"), {"story.vq"}, "", d.path());
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_TRUE(fs::exists(d.file("story.gam")));
}

// ---- messages --------------------------------------------------------------

struct msgcase {
    // The whole text of the source, which the tests write to a file named src.vq, the name every
    // message starts with.
    const char *src;
    const char *msg;   // the first message: "src.vq:LINE:COL: text"
};

const msgcase errors[] = {
    {"function start() { x = 1; }", "src.vq:1:20: unknown name 'x'"},
    {"function start() { say(1, 2, 3); }", "src.vq:1:20: built-in 'say' takes 1 or 2 arguments, not 3"},
    {"function start() { local x = length(); }", "src.vq:1:30: built-in 'length' takes 1 argument, not 0"},
    {"function start() { local x = caps(); }", "src.vq:1:30: built-in 'caps' gives no value"},
    {"function f(a) { return a; }\nfunction start() { f(1, 2); }",
     "src.vq:2:20: function 'f' takes 1 argument, not 2"},
    {"function start() { nowhere(); }", "src.vq:1:20: unknown function 'nowhere'"},
    {"function start() {\n  local x = (1 + 2;\n}", "src.vq:2:19: expected ')', found ';'"},
    {"function start() { \"unfinished; }", "src.vq:1:20: unterminated string"},
    // Columns count characters; a character outside the game's set, or a
    // byte that is no UTF-8, is named where it stands.
    {"function start() { \"\xC3\xA9 \xE2\x98\x83\"; }",
     "src.vq:1:23: '\xE2\x98\x83' (U+2603) is not in the game's character set (code page 437: the accented Latin "
     "letters, box lines and a few Greek letters and symbols)"},
    {"function start() { 'ab\xE9'; }", "src.vq:1:23: a byte that is not UTF-8 (0xE9) in a string: sources are read as UTF-8"},
    {"function start() { \"\xC3\xA9\" + 1; }", "src.vq:1:24: expected ';' after the printed string, found '+'"},
    {"/* open", "src.vq:1:1: unterminated comment"},
    {"function start() { local x = 99999999999; }", "src.vq:1:30: number too large (numbers are 32-bit)"},
    {"function start() { local x = 12ab; }", "src.vq:1:30: malformed number '12ab'"},
    {"function start() { x @ 1; }", "src.vq:1:22: unexpected character '@'"},
    {"function start() { local x = 1; x = x | 1; }", "src.vq:1:39: unexpected character '|'"},
    {"function start() { break; }", "src.vq:1:20: 'break' outside a loop or switch"},
    {"function start() { continue; }", "src.vq:1:20: 'continue' outside a loop"},
    {"function start() { self.x = 1; }", "src.vq:1:20: 'self' outside a method"},
    {"function start() { 3 = 4; }", "src.vq:1:22: cannot assign to this expression"},
    {"function start() { start = 4; }",
     "src.vq:1:20: cannot assign to 'start': only local variables, properties and list elements can be assigned"},
    {"function start() { local x = \"printed\"; }",
     "src.vq:1:30: a double-quoted string prints itself and has no value; write it as a statement, or use single "
     "quotes for a string value"},
    {"function start() { local n = 2; \"Total: \" + n; }",
     "src.vq:1:43: expected ';' after the printed string, found '+': a double-quoted string prints itself and has "
     "no value (a string value is written in single quotes; say(...) prints a value)"},
    {"function start() { \"a\", \"b\"; }", "src.vq:1:23: expected ';' after the printed string, found ','"},
    {"function start() { \"a\" \"b\"; }", "src.vq:1:24: expected ';', found a string\n"},
    {"object a { p = 1; p = 2; }", "src.vq:1:19: property 'p' is defined twice in 'a'"},
    {"object a { }\nobject a { }", "src.vq:2:1: 'a' is already defined (at src.vq:1)"},
    {"object a : nothing { }", "src.vq:1:12: unknown class or object 'nothing'\n"},
    {"class a : b { }\nclass b : a { }", "src.vq:1:1: 'a' inherits from itself"},
    {"object a { p = 1 + start(); }", "src.vq:1:16: a property value must be a constant"},
    {"object say { }", "src.vq:1:1: 'say' is the name of a built-in function"},
    {"function start() { switch (1) { case start(): break; } }", "src.vq:1:38: a case must be a constant"},
    {"function start() { local a; local a; }", "src.vq:1:35: 'a' is already declared in this block"},
    {"function f(a, a) { }", "src.vq:1:15: parameter 'a' is named twice"},
    {"game { player = nobody; }", "src.vq:1:17: unknown object 'nobody'\n"},
    // The nearest known name of the kind wanted is suggested.
    {"class lightsource { }\nclass lightning { }\nobject lamp : lightsorce { }",
     "src.vq:3:15: unknown class or object 'lightsorce' (did you mean 'lightsource'?)"},
    {"class Room { }\nobject hall : room { }", "src.vq:2:15: unknown class or object 'room' (did you mean 'Room'?)"},
    {"function lightsource() { }\nobject lamp : lightsorce { }",
     "src.vq:2:15: unknown class or object 'lightsorce'\n"},
    {"object lamp { }\nfunction start() { local lamps = 1; say(lmap); }",
     "src.vq:2:41: unknown name 'lmap' (did you mean 'lamp'?)"},
    {"function start() { local total = 1; say(totl); }", "src.vq:1:41: unknown name 'totl' (did you mean 'total'?)"},
    {"function describe() { }\nfunction start() { descibe(); }",
     "src.vq:2:20: unknown function 'descibe' (did you mean 'describe'?)"},
    {"function start() { lenght('abc'); }", "src.vq:1:20: unknown function 'lenght' (did you mean 'length'?)"},
    {"function start() { xyzzy(); }", "src.vq:1:20: unknown function 'xyzzy'\n"},
    {"function f() {}\ngame { player = f; }", "src.vq:2:17: 'f' is a function, not an object"},
    {"game { colour = red; }", "src.vq:1:8: unknown setting 'colour'"},
    {"special whatever = 'x';", "src.vq:1:9: unknown special word 'whatever'"},
    {"object a { verbforms = template { form(chkdo: x, sideways: y); }; }",
     "src.vq:1:50: unknown field 'sideways' of a form"},
    {"object a { noun 'two  spaces'; }", "src.vq:1:17: a vocabulary entry is one word or two words"},
    {"include 'missing.vq';", "src.vq:1:9: cannot read "},
    {"function start() { local l = [1]; l[1][1] = 2; }",
     "src.vq:1:43: an element can be assigned only in a list held by a local variable or a property"},
    {"banana;", "src.vq:1:1: expected a declaration"},
    {"function start() { if (1) { } else else { } }", "src.vq:1:36: 'else' without an 'if'"},
    {"function start() { askio(1 + 2); }", "src.vq:1:26: askio takes an object named in the source"},
};

TEST(vqc, ErrorMessages)
{
    for (const msgcase &c : errors) {
        // A new directory for each row, so that an out.gam left by one row cannot be mistaken for
        // the output of the next.
        scratchdir d;
        d.write("src.vq", c.src);
        runresult r = runprog(builtprog("vqc"), {"src.vq", "-o", "out.gam"}, "", d.path());
        EXPECT_EQ(r.status, 1) << c.src;
        EXPECT_EQ(r.err.rfind(c.msg, 0), 0u) << c.src << "\nexpected: " << c.msg << "\ngot:\n" << r.err;
        // A failed compile must leave no game file behind, not even a partial one.
        EXPECT_FALSE(fs::exists(d.file("out.gam"))) << c.src;
    }
}

const msgcase warnings[] = {
    {"function start() { local unused; }", "src.vq:1:26: warning: local variable 'unused' is never used"},
    {"function start() { return; \"never\"; }", "src.vq:1:28: warning: unreachable code"},
    {"function f() { \"x\"; }\nfunction start() { local v = f(); say(v); }",
     "src.vq:2:30: warning: the value of 'f(...)' is used, but 'f' never returns a value"},
    {"object o { m() { \"x\"; } }\nfunction start() { say(o.m); }",
     "src.vq:2:25: warning: the value of 'm' is used, but no method 'm' returns a value"},
    {"function start() { 1 + 2; }", "src.vq:1:20: warning: this expression has no effect"},
    {"function start() { local x = 1 / 0; say(x); }", "src.vq:1:32: warning: division by zero"},
    {"function start() { switch (1) { case 1: case 1: break; } }",
     "src.vq:1:46: warning: this case repeats an earlier one and is never chosen"},
    {"object o { isLit = true; }\nfunction start() { say(o.isLti ? 1 : 0); }",
     "src.vq:2:25: warning: property or method 'isLti' is used but defined nowhere in the game (so it is nil) "
     "(did you mean 'isLit'?)"},
    {"object o { m() { inherited.nowhere; } }", "src.vq:1:18: warning: property or method 'nowhere' is used but "
                                                "defined nowhere in the game (so it is nil)\n"},
    // The particle is checked in any case, and a preposition of two words does not count.
    {"object takeVerb { verb 'take', 'Pick UP'; }\nobject onPrep { preposition 'up top'; }",
     "src.vq:1:32: warning: the verb 'Pick UP' cannot be typed: 'UP' is no preposition of the game"},
};

TEST(vqc, WarningMessages)
{
    for (const msgcase &c : warnings) {
        scratchdir d;
        d.write("src.vq", c.src);
        runresult r = runprog(builtprog("vqc"), {"src.vq", "-o", "out.gam"}, "", d.path());
        EXPECT_EQ(r.status, 0) << c.src << "\n" << r.err;
        EXPECT_EQ(r.err.rfind(c.msg, 0), 0u) << c.src << "\nexpected: " << c.msg << "\ngot:\n" << r.err;
        EXPECT_TRUE(fs::exists(d.file("out.gam"))) << c.src;
        // The second run compiles the same source with -w and must print nothing at all, which
        // also shows that the source has no other complaint than warnings.
        r = runprog(builtprog("vqc"), {"-w", "src.vq", "-o", "out.gam"}, "", d.path());
        EXPECT_EQ(r.err, "") << c.src;
    }
}

// A body is read twice (once when it is parsed, again when it is compiled):
// its warnings are given once.
TEST(vqc, AWarningIsGivenOnce)
{
    scratchdir d;
    d.write("src.vq", "function f(x) { if (x); return 1; }\nfunction start() { f(1); }");
    runresult r = runprog(builtprog("vqc"), {"src.vq", "-o", "out.gam"}, "", d.path());
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string w = "warning: empty statement";
    size_t at = r.err.find(w);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(w, at + 1), std::string::npos) << r.err;
}

// A property read is known when an object defines it, a property
// declaration names it, code assigns it or names it with &, a template or a
// redirection names it, or the run-time defines it.
TEST(vqc, PropertiesKnownWithoutADefinition)
{
    const char *const known[] = {
        "property colour;\nobject o { }\nfunction start() { say(o.colour); }",
        "object o { m() { self.seen = true; return self.seen; } }",
        "object o { m() { self.l[1] = 2; return self.l; } }",
        "object o { m() { self.count++; return self.count; } }",
        "object o { m() { return defined(self, &maybe) ? self.maybe : nil; } }",
        "object o { m() { return self.contents; } }",
        "object v { verbforms = template { form(chkdo: verDoX, actdo: doX); }; m(d) { d.verDoX; } }",
        "object o { ldesc = redirect &other; m() { self.other; } }",
        "object o { p = &held; m(x) { return x.held; } }",
        "object o { m(x) { switch (x) { case &picked: return x.picked; } return nil; } }",
    };
    for (const char *src : known) {
        scratchdir d;
        d.write("src.vq", src);
        runresult r = runprog(builtprog("vqc"), {"src.vq", "-o", "out.gam"}, "", d.path());
        EXPECT_EQ(r.status, 0) << src << "\n" << r.err;
        EXPECT_EQ(r.err.find("defined nowhere"), std::string::npos) << src << "\n" << r.err;
    }
}

TEST(vqc, MessageShowsTheLineAndACaret)
{
    scratchdir d;
    d.write("src.vq", "function start() {\n\tlocal x = y;\n}\n");
    runresult r = runprog(builtprog("vqc"), {"-w", "src.vq"}, "", d.path());
    EXPECT_EQ(r.err, "src.vq:2:12: unknown name 'y'\n"
                     "     local x = y;\n"
                     "               ^\n");
    // Under a line with characters of more than one byte, and with a byte
    // that is no UTF-8 (shown as '?'), the caret stands under the column.
    d.write("src.vq", "function start() {\n  \"\xC3\xA9t\xC3\xA9\"; /*\xFF*/ local x = y;\n}\n");
    r = runprog(builtprog("vqc"), {"-w", "src.vq"}, "", d.path());
    EXPECT_EQ(r.err, "src.vq:2:26: unknown name 'y'\n"
                     "      \"\xC3\xA9t\xC3\xA9\"; /*?*/ local x = y;\n"
                     "                             ^\n");
}

TEST(vqc, SeveralErrorsInOneRun)
{
    scratchdir d;
    d.write("src.vq", "function start() {\n  local a = ;\n  b = 2;\n  say(1, 2, 3);\n}\nobject o { p = ; q = 1; }\n");
    runresult r = runprog(builtprog("vqc"), {"src.vq"}, "", d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("src.vq:2:13: expected an expression"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("src.vq:6:16: expected an expression"), std::string::npos) << r.err;
    // Names are checked only when the syntax is sound.
    EXPECT_EQ(r.err.find("unknown name 'b'"), std::string::npos) << r.err;
}

// Every object and class that reaches a loop of superclasses is reported,
// also after another that reaches the same loop, and none that does not.
TEST(vqc, EveryDeclarationThatReachesALoopIsReported)
{
    scratchdir d;
    d.write("src.vq", "class a : b { }\nclass b : a { }\nobject c : a { }\nclass d { }\nobject e : d { }\n"
                      "class f : g { }\nclass g : h { }\nclass h : f { }\nobject i : d, h { }\nobject j : j { }\n"
                      "object k : d { }\n");
    runresult r = runprog(builtprog("vqc"), {"src.vq"}, "", d.path());
    EXPECT_EQ(r.status, 1);
    std::string found;
    std::istringstream lines(r.err);
    for (std::string l; std::getline(lines, l);)
        if (l.find("inherits from itself") != std::string::npos)
            found += l.substr(0, l.find(':', 7)) + " ";
    EXPECT_EQ(found, "src.vq:1 src.vq:2 src.vq:3 src.vq:6 src.vq:7 src.vq:8 src.vq:9 src.vq:10 ") << r.err;
}

// The tokens are read as the parser needs them, but every error of the
// reading (bad characters, strings and comments left open) still comes
// before the parser's first message on the same file, and counts first
// towards the fifty.
TEST(vqc, ReadingErrorsComeFirst)
{
    struct order {
        std::string name, src;
        std::vector<std::string> msgs;   // in the order printed
    };
    std::vector<order> cases = {
        {"parse error before bad characters",
         "function start() {\n  local a = ;\n}\nfunction f() { # }\nobject o { p = 'open",
         {"src.vq:4:16: unexpected character '#'", "src.vq:5:16: unterminated string",
          "src.vq:2:13: expected an expression"}},
        {"warning before a comment left open",
         "function start() {\n  if (1);\n}\n/* open",
         {"src.vq:4:1: unterminated comment", "src.vq:2:9: warning: empty statement"}},
    };
    std::string many = "function start() {\n  local a = ;\n}\n";
    for (int i = 0; i < 60; ++i)
        many += "#\n";
    cases.push_back({"fifty errors of the reading", many, {"src.vq:4:1: unexpected", "src.vq:53:1: unexpected",
                                                            "too many errors, stopping"}});
    for (const order &c : cases) {
        scratchdir d;
        d.write("src.vq", c.src);
        runresult r = runprog(builtprog("vqc"), {"src.vq"}, "", d.path());
        EXPECT_EQ(r.status, 1) << c.name;
        size_t at = 0;
        for (const std::string &m : c.msgs) {
            size_t p = r.err.find(m, at);
            ASSERT_NE(p, std::string::npos) << c.name << ": no '" << m << "' after the messages before\n" << r.err;
            at = p + m.size();
        }
    }
    // The fiftieth is the last: the parser's error is never reached.
    scratchdir d;
    d.write("src.vq", many);
    runresult r = runprog(builtprog("vqc"), {"src.vq"}, "", d.path());
    EXPECT_EQ(r.err.find("expected an expression"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("src.vq:54:1"), std::string::npos) << r.err;
}

// With 200 bad lines the output must hold exactly 50 positions. The line about stopping is looked
// for separately and must not contain "src.vq:", or the count would be 51.
TEST(vqc, ErrorsStopAfterFifty)
{
    scratchdir d;
    std::string src = "function start() {\n";
    for (int i = 0; i < 200; ++i)
        src += "  local = ;\n";
    d.write("src.vq", src + "}\n");
    runresult r = runprog(builtprog("vqc"), {"src.vq"}, "", d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("too many errors, stopping"), std::string::npos);
    size_t n = 0;
    // Moving p one past each match makes the next search start behind it; without the step the
    // loop would find the same place forever.
    for (size_t p = 0; (p = r.err.find("src.vq:", p)) != std::string::npos; ++p)
        ++n;
    EXPECT_EQ(n, 50u);
}

// Bad input gives a clear error and never a crash.
// An object of 3,000 properties of 30 bytes each.
std::string bigobject()
{
    std::string src = "object big {\n";
    for (int i = 0; i < 3000; ++i)
        src += "    p" + std::to_string(i) + " = '" + std::string(30, 'x') + "';\n";
    return src + "}\nfunction start() { }\n";
}

TEST(vqc, BadInput)
{
    struct bad {
        std::string name, text, msg;
    };
    std::string bin = "\x7f" "ELF\x02\x01\x01";
    bin += std::string("\0\0\0\0", 4) + "\xff\xfe\x01\x02";
    std::vector<bad> cases = {
        {"binary", bin, "src.vq:1:8: this is not a text file (it holds a NUL byte)"},
        {"long line", "function start() { \"" + std::string(1 << 20, 'a') + "\"; }",
         "src.vq:1:20: string longer than 65520 bytes"},
        {"long name line", "function start() { " + std::string(1 << 20, 'b') + "; }",
         "src.vq:1:20: name longer than 255 characters"},
        {"unterminated string", "function start() { 'abc", "src.vq:1:20: unterminated string"},
        {"parentheses", "function start() { local x = " + std::string(10000, '(') + "1" + std::string(10000, ')') + "; }",
         "nested too deeply (more than 200 levels)"},
        {"braces", "function start() " + std::string(10000, '{') + std::string(10000, '}'),
         "nested too deeply (more than 200 levels)"},
        {"lists", "object o { p = " + std::string(10000, '[') + "]; }", "nested too deeply"},
        // An object's record has a 16-bit size: a larger one is an error at the object, not a crash.
        {"large object", bigobject(), "src.vq:1:1: cannot encode this object: an object record is longer than 65535 bytes"},
        {"empty", "", ""},
    };
    for (const bad &c : cases) {
        scratchdir d;
        d.write("src.vq", c.text);
        runresult r = runprog(builtprog("vqc"), {"src.vq", "-o", "out.gam"}, "", d.path());
        if (c.msg.empty()) {
            EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.err.find(c.msg), std::string::npos) << c.name << "\n" << r.err.substr(0, 2000);
        EXPECT_LT(r.err.size(), 20000u) << c.name;
        EXPECT_FALSE(fs::exists(d.file("out.gam"))) << c.name;
    }
}

// The code is what a careful hand would write in the text form.
TEST(vqc, GeneratedCode)
{
    struct shape {
        // Statements only; the test puts them between "function start() { " and " }".
        const char *body;
        const char *code;   // the instructions after chkargc and enter, one a line
    };
    // The first row needs constant folding: 2 * 3 + 4 - -1 is 6 + 4 + 1, one pushnum 11. In the
    // while row the condition stands after the body: the first jmp enters at L2, and jlt goes back
    // to L1, so each further turn costs one jump. In the if row x == 2 turns into jne, which skips
    // to the else part.
    const shape cases[] = {
        {"say(2 * 3 + 4 - -1);", "pushnum 11\nbuiltin 1 say\nreturn"},
        {"say('a' + 'b');", "pushstr 'ab'\nbuiltin 1 say\nreturn"},
        {"local x = 1; x++;", "pushnum 1\nsetlcl 1\ndiscard\ninclcl_new 1\nreturn"},
        {"local x = 1; if (x == 2) \"a\"; else \"b\";",
         "pushnum 1\nsetlcl 1\ndiscard\ngetlcl 1\npushnum 2\njne L1\nsay 'a'\nreturn\nL1:\nsay 'b'\nreturn"},
        {"if (1) \"always\"; if (nil) \"never\";", "say 'always'\nreturn"},
        {"local i = 0; while (i < 3) i++;",
         "pushnum 0\nsetlcl 1\ndiscard\njmp L2\nL1:\ninclcl_new 1\ndiscard\nL2:\ngetlcl 1\npushnum 3\njlt L1\nreturn"},
        {"return [1, 'a', nil];", "pushlst [1 'a' nil]\nretval"},
    };
    for (const shape &c : cases) {
        scratchdir d;
        d.write("src.vq", std::string("function start() { ") + c.body + " }\n");
        // With -s no line records stand between the instructions, so the listing can be compared
        // with the table as it is.
        runresult r = runprog(builtprog("vqc"), {"-w", "-s", "src.vq"}, "", d.path());
        ASSERT_EQ(r.status, 0) << c.body << "\n" << r.err;
        std::string dis = runprog(builtprog("vqdis"), {d.file("src.gam")}).out;
        // The body between "enter N" and "end", labels renamed in order.
        size_t b = dis.find("enter ");
        // start is the only function, so the first "enter " is its own. The body begins on the
        // next line, and e is the line feed before "end", so the last instruction is kept and
        // nothing after it.
        b = dis.find('\n', b) + 1;
        size_t e = dis.find("\nend", b);
        std::istringstream in(dis.substr(b, e - b));
        std::string got, line;
        std::map<std::string, std::string> names;
        std::vector<std::string> lines;
        while (std::getline(in, line))
            lines.push_back(line.substr(line.find_first_not_of(' ')));
        // Labels get their new names in the order they are placed, not the order they are used.
        // The right side of the assignment is evaluated first, before the subscript adds the
        // entry, so names.size() is still 0 for the first label and it becomes L1.
        for (auto &l : lines)
            if (l.back() == ':' && !names.count(l.substr(0, l.size() - 1)))
                names[l.substr(0, l.size() - 1)] = "L" + std::to_string(names.size() + 1);
        for (auto &l : lines) {
            std::string w = l;
            for (auto &[from, to] : names) {
                // The word boundaries keep a label from being replaced inside a longer one, such
                // as L1 in L10. A colon also ends a word, so the line that places the label is
                // renamed together with the jumps to it.
                std::regex re("\\b" + from + "\\b");
                w = std::regex_replace(w, re, to);
            }
            got += (got.empty() ? "" : "\n") + w;
        }
        EXPECT_EQ(got, c.code) << c.body;
    }
}

} // namespace

namespace {

// The reference's first program compiles and prints what the text says, and
// the reference names every built-in.
TEST(vqc, ReferenceStaysTrue)
{
    std::string doc = readfile(fs::path(VQ_SOURCE_DIR) / "docs" / "language.md");
    size_t h = doc.find("## A first program");
    ASSERT_NE(h, std::string::npos);
    size_t b = doc.find("```\n", h) + 4;
    size_t e = doc.find("```", b);
    scratchdir d;
    d.write("first.vq", doc.substr(b, e - b));
    runresult c = runprog(builtprog("vqc"), {"first.vq"}, "", d.path());
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.err, "");
    runresult r = runprog(builtprog("vq"), {d.file("first.gam")}, "", d.path());
    EXPECT_EQ(afterbanner(r.out), "Hello, world.\n55\n\n>");
    for (const char *n : {"say", "car", "cdr", "length", "randomize", "rand", "substr", "cvtstr", "cvtnum", "upper",
                          "lower", "caps", "find", "getarg", "datatype", "setdaemon", "setfuse", "setversion",
                          "notify", "unnotify", "yorn", "remfuse", "remdaemon", "incturn", "quit", "save",
                          "restore", "logging", "input", "setit", "askfile", "setscore", "firstobj", "nextobj",
                          "isclass", "restart", "debugTrace", "undo", "defined", "proptype", "outhide",
                          "runfuses", "rundaemons", "gettime", "getfuse", "intersect", "g_readpic", "g_effect"})
        EXPECT_NE(doc.find(std::string("`") + n + "`"), std::string::npos) << n;
}

} // namespace

namespace {

// A whole game: vocabulary, templates, locations, the REQ slots, header flags
// and the parser tables come out as the text form says, under the source's
// names (the symbol table), and the start runs.
TEST(vqc, WholeGame)
{
    scratchdir d;
    std::string game = d.file("foyer.gam");
    runresult c = vqc({(fs::path(VQ_SOURCE_DIR) / "tests" / "vqc" / "games" / "foyer.vq").string(), "-o", game});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.err, "");
    runresult r = runprog(builtprog("vq"), {game}, "", d.path());
    EXPECT_EQ(afterbanner(r.out), "\nTHE FOYER\nA very small game.\n\nFoyer\n"
                                  "A bare hall with a tiled floor.  A brass lamp lies on the floor.\n\n>");
    std::string dis = runprog(builtprog("vqdis"), {game}).out;
    // Every entry ends with a line feed so that it matches up to the end of its line: "function
    // start = 1\n" is not satisfied by a function numbered 12.
    for (const char *want : {"flags scrambled indexed\n", "function start = 1\n", "    call 0 lookAround\n",
                             "    getpobj 0 lamp location\n", "object lamp = 7 : thing\n", "        form chkdo verDoTake actdo doTake\n",
                             "inherit thing class\n", "inherit lamp loc foyer\n", "inherit strObj\n",
                             "player me\n", "actorverb actorVerb\n", "strobj strObj\n", "numobj numObj\n",
                             "emptyfn pardon\n", "againverb againVerb\n", "initfn start\n", "preparsefn none\n",
                             "promptfn none\n", "word verb takeVerb 'pick' 'up'\n", "word adjective lamp 'brass'\n",
                             "word article thing 'the'\n", "format showname 'you'\n", "compound 'out' 'of' 'outof'\n",
                             "special 'A' 'all'\n", "index lamp\n", "contents = deferred\n"})
        EXPECT_NE(dis.find(want), std::string::npos) << want << "\n" << dis;
    roundtrip(d, game);
}

} // namespace

namespace {

// An error raised at run time names the file and line of the statement that
// raised it, under the bracketed error line: in a function called, in the
// caller after a call has returned, in a loop's condition, in a method, in
// an included file, and while the game loads (the start function). Without
// source positions (-s) only the bracketed line is shown.
TEST(vqc, RunTimeErrorsNameTheLine)
{
    const std::string lib = "function twice(v) {\n"     // lib.vq:1
                            "  return v * 2;\n"          // lib.vq:2
                            "}\n";
    struct poscase {
        const char *what;
        std::string src;
        std::string at;   // the line after the bracketed one; "" for none
        bool strip = false;
    };
    const poscase cases[] = {
        {"in the function called",
         "function f(a) {\n  \"f \";\n  return a + nil;\n}\nfunction start() {\n  f(1);\n}\n", "at src.vq:3"},
        {"in the caller after the call",
         "function f(a) {\n  return a;\n}\nfunction start() {\n  local x = f(1);\n  x = x + nil;\n}\n",
         "at src.vq:6"},
        {"in a loop condition",
         "function start() {\n  local i = 0;\n  while (i < 'z')\n    i++;\n}\n", "at src.vq:3"},
        {"in a method",
         "object o {\n  m(x) {\n    return -x;\n  }\n}\nfunction start() {\n  say(o.m('s'));\n}\n",
         "at src.vq:3"},
        {"in an included file",
         "include 'lib.vq';\nfunction start() {\n  say(twice('s'));\n}\n", "at lib.vq:2"},
        {"two statements on a line",
         "function start() { \"a\"; say(1 + nil); }\n", "at src.vq:1"},
        {"without source positions",
         "function f(a) {\n  return a + nil;\n}\nfunction start() {\n  f(1);\n}\n", "", true},
    };
    for (const poscase &c : cases) {
        scratchdir d;
        d.write("src.vq", c.src);
        d.write("lib.vq", lib);
        std::vector<std::string> args = {"-w", "src.vq"};
        if (c.strip)
            args.push_back("-s");
        runresult cr = runprog(builtprog("vqc"), args, "", d.path());
        ASSERT_EQ(cr.status, 0) << c.what << "\n" << cr.err;
        runresult r = runprog(builtprog("vq"), {d.file("src.gam")}, "", d.path());
        EXPECT_EQ(r.status, 1) << c.what;
        std::string out = afterbanner(r.out);
        // The error line has to start on a new line after whatever the game printed; its end is
        // the first "]\n" from there. When the start is not found, npos is handed on so that the
        // assert below reports it.
        size_t b = out.find("\n[VELK-10");
        size_t e = b == std::string::npos ? b : out.find("]\n", b);
        ASSERT_NE(e, std::string::npos) << c.what << "\n" << out;
        // The rest of the output must be exactly the position line, or nothing in the stripped
        // case, so further text such as a prompt after the error also fails.
        EXPECT_EQ(out.substr(e + 2), c.at.empty() ? "" : c.at + "\n") << c.what << "\n" << out;
    }
}

// The positions are one record a line: statements sharing a line share it,
// and a body made only of code that cannot fail (a return) carries none.
TEST(vqc, LineRecordsOneALine)
{
    scratchdir d;
    d.write("src.vq", "function f() {\n  return;\n}\nfunction start() {\n  \"a\"; \"b\";\n  f();\n}\n");
    ASSERT_EQ(runprog(builtprog("vqc"), {"src.vq"}, "", d.path()).status, 0);
    std::string dis = runprog(builtprog("vqdis"), {d.file("src.gam")}).out;
    EXPECT_NE(dis.find("function f = 1\n    chkargc 0\n    enter 0\n    return\nend\n"), std::string::npos) << dis;
    EXPECT_NE(dis.find("    line 00 00 05 00 00 00\n    say 'a'\n    say 'b'\n    line 00 00 06 00 00 00\n"),
              std::string::npos)
        << dis;
    EXPECT_NE(dis.find("section SRC\n"), std::string::npos) << dis;
    EXPECT_LT(dis.find("section SRC\n"), dis.find("section REQ\n")) << "the names must be known when start runs";
}

} // namespace

namespace {

// --bind writes the vq program with the game bound to it, which plays the
// game when started without a file name, exactly as vqbind binds the game
// file; a program that cannot be read writes nothing.
TEST(vqc, BindMakesAProgramThatPlaysTheGame)
{
    scratchdir d;
    d.write("story.vq", "function start() { \"Bound.\\n\"; }\n");
    runresult c = runprog(builtprog("vqc"), {"story.vq", "--bind"}, "", d.path());
    ASSERT_EQ(c.status, 0) << c.err;
    ASSERT_TRUE(fs::exists(d.file("story")));
    EXPECT_FALSE(fs::exists(d.file("story.gam")));
    runresult r = runprog(d.file("story"), {}, "", d.path());
    EXPECT_EQ(afterbanner(r.out), "Bound.\n\n>");

    // The same bytes as vqbind makes of the compiled game file, also when the
    // program given already has a game bound to it.
    ASSERT_EQ(runprog(builtprog("vqc"), {"story.vq"}, "", d.path()).status, 0);
    ASSERT_EQ(runprog(builtprog("vqbind"), {d.file("story.gam"), "-o", d.file("byvqbind")}).status, 0);
    EXPECT_TRUE(readfile(d.file("story")) == readfile(d.file("byvqbind")));
    ASSERT_EQ(runprog(builtprog("vqc"), {"story.vq", "--bind", "-p", d.file("story"), "-o", "again"}, "", d.path())
                  .status,
              0);
    EXPECT_TRUE(readfile(d.file("again")) == readfile(d.file("story")));

    struct bad {
        std::vector<std::string> args;
        const char *msg;
    };
    d.write("noext", "function start() { }\n");
    d.write("notaprogram", "just text");
    const bad cases[] = {
        {{"story.vq", "--bind", "-p", "missing", "-o", "out"}, "vqc: cannot open program missing"},
        {{"story.vq", "--bind", "-p", "notaprogram", "-o", "out"}, "vqc: notaprogram is not a program image"},
        {{"noext", "--bind"}, "vqc: noext has no extension: name the program with -o"},
    };
    for (const bad &b : cases) {
        runresult e = runprog(builtprog("vqc"), b.args, "", d.path());
        EXPECT_EQ(e.status, 1) << b.msg;
        EXPECT_EQ(e.err.rfind(b.msg, 0), 0u) << e.err;
        EXPECT_FALSE(fs::exists(d.file("out"))) << b.msg;
    }
    EXPECT_EQ(runprog(builtprog("vqc"), {"story.vq", "-p", "vq"}, "", d.path()).status, 2) << "-p needs --bind";
}

} // namespace
