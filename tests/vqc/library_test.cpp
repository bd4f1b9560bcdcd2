// Building on a library: where an include is found (beside the including
// file, then the -I folders, then the library folder that ships with vqc),
// and modify, replace and inherited changing what another file declares.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run.h"
#include "vqcrun.h"

namespace fs = std::filesystem;

namespace {

// A game from a folder of its own includes 'lib/adv.vq', found in the
// library folder beside the built vqc, and modifies the library's item.
TEST(vqclib, AGameElsewhereBuildsOnTheLibrary)
{
    // The compiler and the interpreter both run with this folder as their working directory, so
    // the bare name pebble.gam means the same file to both, and the build leaves nothing beside
    // the source.
    scratchdir d;
    // The source path starts at VQ_SOURCE_DIR because the compiler runs in the scratch folder,
    // where a path relative to the source tree would not resolve.
    fs::path src = fs::path(VQ_SOURCE_DIR) / "tests" / "vqc" / "games" / "modlib" / "pebble.vq";
    runresult c = runprog(builtprog("vqc"), {src.string(), "-o", "pebble.gam"}, "", d.path());
    // With no game built there is nothing to play, so the test stops here and shows the compiler's
    // messages.
    ASSERT_EQ(c.status, 0) << c.err;
    runresult r = runprog(builtprog("vq"), {"pebble.gam"}, "take pebble\ntake boulder\ni\n", d.path());
    std::string out = vqtafterbanner(r.out);
    // Each text is looked for on its own from the start of the output, so their order is not
    // checked. The line end before "Taken." ties the reply to the beginning of a line, and the two
    // weights, 3 and 500, tell the two replies apart.
    for (const char *want : {"You can see a pebble and a boulder here.\n", "\nTaken.  (That is 3 pounds more.)\n",
                             "\nTaken.  (That is 500 pounds more.)\n", "You are carrying a pebble and a boulder."})
        EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
}

// Which file an include takes: each folder holds a which.vq saying where it
// is; the first in the order of the search is the one compiled.
TEST(vqclib, IncludeSearchOrder)
{
    struct ordercase {
        const char *what;
        std::vector<std::string> have;   // folders (under the scratch folder) holding which.vq
        // Passed to vqc as they stand, one string per argument: "-I", "one" is the two-word form
        // and "-Itwo" the joined one. The folders are relative to the scratch folder.
        std::vector<std::string> flags;
        const char *include;
        const char *prints;              // the folder whose file was taken; "" for an error
    };
    // A case shows precedence by having the file in two places. In the first, game and one both
    // hold which.vq and game wins although -I names one; in the second, game has none, so one wins
    // over two. lib/adv.vq is also a name in the shipped library, so printing one/lib shows that
    // the -I folder was searched before it.
    const ordercase cases[] = {
        {"beside the including file first", {"game", "one"}, {"-I", "one"}, "which.vq", "game"},
        {"then the -I folders in order", {"one", "two"}, {"-I", "one", "-I", "two"}, "which.vq", "one"},
        {"the second -I folder", {"two"}, {"-I", "one", "-Itwo"}, "which.vq", "two"},
        {"a path under a -I folder", {"one/sub"}, {"-I", "one"}, "sub/which.vq", "one/sub"},
        {"a -I folder before the library", {"one/lib"}, {"-I", "one"}, "lib/adv.vq", "one/lib"},
        {"nowhere", {}, {"-I", "one"}, "which.vq", ""},
    };
    for (const ordercase &c : cases) {
        // A fresh folder for each case, since a which.vq left from an earlier case could be found
        // in this one.
        scratchdir d;
        // All three folders exist in every case, so a case that leaves one out of its list tests a
        // folder without the file, not a missing folder.
        fs::create_directories(d.file("game"));
        fs::create_directories(d.file("one"));
        fs::create_directories(d.file("two"));
        for (const std::string &dir : c.have) {
            fs::create_directories(d.file(dir));
            // Only the last part of the include goes into the file name, as the folder list
            // already holds the rest: sub/which.vq with the folder one/sub is written as
            // one/sub/which.vq.
            std::string file = fs::path(c.include).filename().string();
            // The function prints its own folder, so the game's output tells which copy was
            // compiled.
            d.write(dir + "/" + file, "function which() { \"" + dir + "\\n\"; }\n");
        }
        // The include is the first line and its quoted name starts at column 9, which is the 1:9
        // the error case expects.
        d.write("game/main.vq", std::string("include '") + c.include + "';\nfunction start() { which(); }\n");
        std::vector<std::string> args = {"game/main.vq", "-o", "main.gam"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        runresult r = runprog(builtprog("vqc"), args, "", d.path());
        if (!*c.prints) {
            EXPECT_EQ(r.status, 1) << c.what;
            // A find from the end limited to position 0 succeeds only when the output begins with
            // this text. What follows "in one, " is left unchecked.
            EXPECT_EQ(r.err.rfind("game/main.vq:1:9: cannot read game/which.vq ('which.vq' is not beside the "
                                  "including file, nor in one, ",
                                  0),
                      0u)
                << c.what << "\n" << r.err;
            continue;
        }
        // A failed assertion leaves the whole test, so the cases after this one are not run
        // either.
        ASSERT_EQ(r.status, 0) << c.what << "\n" << r.err;
        runresult p = runprog(builtprog("vq"), {"main.gam"}, "", d.path());
        // The whole output is compared: the folder, the line end which() prints, then an empty
        // line's end and the prompt, as in "one", two line ends and ">".
        EXPECT_EQ(vqtafterbanner(p.out), std::string(c.prints) + "\n\n>") << c.what;
    }
}

// modify, replace and inherited: what the program prints.
TEST(vqclib, ModifyAndReplace)
{
    // A library of its own, included by the cases' games.
    const std::string lib = R"(
class base {
    hello() { "base hello\n"; }
    kind = 'base kind';
}
class gadget : base {
    name = 'gadget';
    weight = 1;
    hello() { "gadget hello, "; inherited.hello(); }
    greet() { "gadget greet\n"; }
    tell() { "tell, "; self.hello(); }
    both() { "both, "; inherited.hello(); }
    sdesc = "a gadget";
}
object widget : gadget {
    location = shelf;
    noun 'widget';
}
object shelf { }
function helper() { "old helper\n"; }
function callsHelper() { helper(); }
)";
    struct modcase {
        const char *what;
        const char *src;   // with the library included; start() prints
        const char *out;
    };
    // Two traces. With the stacked modifications the later one runs first: it prints "two, ", its
    // inherited reaches the earlier one for "one, ", and that one's inherited reaches the
    // library's method. In the case of both(), the method belongs to gadget itself, so its
    // inherited goes to base and passes by the modified hello().
    const modcase cases[] = {
        {"a property added and one changed",
         "modify gadget { colour = 'red'; weight = 5; }\n"
         "function start() { say(widget.colour); \" \"; say(widget.weight); \" \"; say(widget.name); }",
         "red 5 gadget"},
        {"inherited reaches the method modified",
         "modify gadget { greet() { \"new greet, \"; inherited.greet(); } }\nfunction start() { widget.greet; }",
         "new greet, gadget greet\n"},
        {"and the value modified",
         "modify gadget { sdesc() { \"[\"; inherited.sdesc; \"]\"; } }\nfunction start() { widget.sdesc; }",
         "[a gadget]"},
        {"a method added calls the library's",
         "modify gadget { twice() { self.greet; self.greet; } }\nfunction start() { widget.twice; }",
         "gadget greet\ngadget greet\n"},
        {"the library's methods see the modification through self",
         "modify gadget { hello() { \"modified hello\\n\"; } }\nfunction start() { widget.tell; }",
         "tell, modified hello\n"},
        {"and keep their own inheritance",
         "modify gadget { hello() { \"modified hello\\n\"; } }\nfunction start() { widget.both; }",
         "both, base hello\n"},
        {"two modifications stack in order",
         "modify gadget { greet() { \"one, \"; inherited.greet(); } }\n"
         "modify gadget { greet() { \"two, \"; inherited.greet(); } }\nfunction start() { widget.greet; }",
         "two, one, gadget greet\n"},
        {"replace drops the old method: inherited goes past it",
         "modify gadget { replace hello() { \"replaced, \"; inherited.hello(); } }\nfunction start() { widget.hello; }",
         "replaced, base hello\n"},
        {"an object modified keeps its place and its class",
         "modify widget { name = 'w'; }\n"
         "function start() { say(widget.name); say(widget.location == shelf ? 1 : 0); say(isclass(widget, gadget) ? 1 : 0); "
         "say(car(shelf.contents) == widget ? 1 : 0); }",
         "w111"},
        {"a modification before the library's declaration",
         "modify gadget { weight = 9; }\nfunction start() { say(widget.weight); }", "9"},
        {"replace function, called from the library too",
         "replace function helper() { \"new helper\\n\"; }\nfunction start() { helper(); callsHelper(); }",
         "new helper\nnew helper\n"},
    };
    for (const modcase &c : cases) {
        scratchdir d;
        d.write("lib.vq", lib);
        // The modification comes first in the source, the library after: the
        // order of the files does not matter.
        d.write("game.vq", std::string(c.src) + "\ninclude 'lib.vq';\n");
        // No -o is given: the game is named after the source, and game.gam is what the next run
        // opens.
        runresult r = runprog(builtprog("vqc"), {"-w", "game.vq"}, "", d.path());
        ASSERT_EQ(r.status, 0) << c.what << "\n" << r.err;
        runresult p = runprog(builtprog("vq"), {"game.gam"}, "", d.path());
        // Up to the prompt, the line ends before it left out.
        std::string out = vqtafterbanner(p.out), want = c.out;
        // The last '>' is the prompt, as the expected texts hold none. Output without one is kept
        // whole, because the failed search gives the largest size and substr stops at the end.
        out = out.substr(0, out.rfind('>'));
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        // The expected text is trimmed the same way, since some cases end in a line end and others
        // do not. Line ends at the very end are therefore not compared, but those inside the text
        // are.
        while (!want.empty() && want.back() == '\n')
            want.pop_back();
        EXPECT_EQ(out, want) << c.what << "\n" << p.out;
    }
}

// Misuses of modify and replace: each must stop the compiler with status 1, and its message must
// come first in the error output.
TEST(vqclib, ModifyErrors)
{
    struct errcase {
        const char *src;
        // Begins with file, line and column, both counted from 1. For the property defined twice,
        // 2:19 is the second p on the second line, not the first one at column 12.
        const char *msg;
    };
    const errcase cases[] = {
        {"modify nothing { x = 1; }", "src.vq:1:1: there is no object or class 'nothing' to modify"},
        {"function f() {}\nmodify f { x = 1; }",
         "src.vq:2:1: 'f' is a function: modify takes an object or class (a function is replaced with 'replace "
         "function')"},
        {"replace function g() {}", "src.vq:1:1: there is no function 'g' to replace"},
        {"object o {}\nreplace function o() {}", "src.vq:2:1: 'o' is not a function"},
        {"class c { m() {} }\nmodify c { replace n() {} }", "src.vq:2:12: 'c' has no method 'n' to replace"},
        {"object o { replace m() {} }", "src.vq:1:12: 'replace' inside an object is for a method of a modification"},
        {"class c {}\nmodify c : d { }", "src.vq:2:10: a modification keeps the superclasses of what it modifies"},
        {"replace object o {}", "src.vq:1:9: expected 'function' after 'replace', found 'object'"},
        {"class c { p = 1; }\nmodify c { p = 2; p = 3; }", "src.vq:2:19: property 'p' is defined twice in 'c'"},
    };
    for (const errcase &c : cases) {
        scratchdir d;
        d.write("src.vq", c.src);
        runresult r = runprog(builtprog("vqc"), {"src.vq", "-o", "out.gam"}, "", d.path());
        EXPECT_EQ(r.status, 1) << c.src;
        // Only the beginning is compared, so the compiler may print more after the message.
        EXPECT_EQ(r.err.rfind(c.msg, 0), 0u) << c.src << "\nexpected: " << c.msg << "\ngot:\n" << r.err;
    }
}

} // namespace
