// vqasm and vqdis as a game author uses them.
#include <gtest/gtest.h>

#include <filesystem>

#include "gw.h"
#include "support/run.h"

namespace {

// The shared fixture must assemble without a single message: AssembleAndDisassemble compares
// standard error with an empty string. That is why it has an 'enter' before its 'return' and ends
// with 'section $EOF'; leaving out either one brings a warning, as the test of warnings below
// shows.
const char *good = R"(section OBJ
function start
    chkargc 0
    enter 0
    say 'Hi.'
    return
end
section REQ
initfn start
section $EOF
)";

} // namespace

TEST(Tools, AssembleAndDisassemble)
{
    scratchdir d;
    d.write("g.vqa", good);
    runresult r = runprog(builtprog("vqasm"), {d.file("g.vqa"), "-o", d.file("g.gam")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string gam = d.read("g.gam");
    // An assertion rather than an expectation, because with an empty output the byte comparison at
    // the end could hold without proving anything.
    ASSERT_GT(gam.size(), 48u);
    runresult dis = runprog(builtprog("vqdis"), {d.file("g.gam")});
    EXPECT_EQ(dis.status, 0) << dis.err;
    // The indent and the newline belong to the match, so the text has to stand as an instruction
    // line of its own.
    EXPECT_NE(dis.out.find("    say 'Hi.'\n"), std::string::npos) << dis.out;
    d.write("back.vqa", dis.out);
    r = runprog(builtprog("vqasm"), {d.file("back.vqa"), "-o", d.file("back.gam")});
    EXPECT_EQ(r.status, 0) << r.err;
    // The two binaries are compared, not the two texts, since the disassembler may write names and
    // numbers that the source does not have.
    EXPECT_EQ(d.read("back.gam"), gam);
}

TEST(Tools, DefaultOutputNameReplacesTheExtension)
{
    scratchdir d;
    d.write("story.vqa", good);
    runresult r = runprog(builtprog("vqasm"), {d.file("story.vqa")});
    EXPECT_EQ(r.status, 0) << r.err;
    // Without -o the output lands beside the source: story.vqa gives story.gam in the same
    // directory.
    EXPECT_TRUE(std::filesystem::exists(d.file("story.gam")));
}

TEST(Tools, WarningsGoToStandardErrorAndTheFileIsWritten)
{
    scratchdir d;
    d.write("w.vqa", "section OBJ\nfunction f\n    return\nend\n");
    runresult r = runprog(builtprog("vqasm"), {d.file("w.vqa"), "-o", d.file("w.gam")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, d.file("w.vqa") + ":3: warning: 'return' before any 'enter': a body must build its frame " +
                         "with 'enter' before it returns\n" + d.file("w.vqa") +
                         ":1: warning: the file has no 'section $EOF': the run-time refuses a game file without it\n");
    EXPECT_TRUE(std::filesystem::exists(d.file("w.gam")));
}

TEST(Tools, ErrorsGoToStandardErrorAndNoFileIsWritten)
{
    scratchdir d;
    d.write("bad.vqa", "section OBJ\nfunction f\n    frob\n    call 0 nowhere\nend\n");
    runresult r = runprog(builtprog("vqasm"), {d.file("bad.vqa"), "-o", d.file("bad.gam")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, d.file("bad.vqa") + ":3: unknown instruction 'frob'\n" + d.file("bad.vqa") +
                         ":4: undefined object 'nowhere'\n");
    EXPECT_FALSE(std::filesystem::exists(d.file("bad.gam")));
    r = runprog(builtprog("vqasm"), {d.file("missing.vqa")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot open"), std::string::npos);
}

TEST(Tools, UsageAndMissingFiles)
{
    // Status 2 means wrong usage, while a file that cannot be opened gives 1.
    EXPECT_EQ(runprog(builtprog("vqasm"), {}).status, 2);
    EXPECT_EQ(runprog(builtprog("vqdis"), {}).status, 2);
    scratchdir d;
    runresult r = runprog(builtprog("vqdis"), {d.file("none.gam")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot open"), std::string::npos);
}

TEST(Tools, DisassemblesTheGameBoundToAProgram)
{
    scratchdir d;
    d.write("g.vqa", good);
    ASSERT_EQ(runprog(builtprog("vqasm"), {d.file("g.vqa"), "-o", d.file("g.gam")}).status, 0);
    std::string gam = d.read("g.gam");
    std::vector<uint8_t> exe = gwbindexe(gwmzimage(1000), std::vector<uint8_t>(gam.begin(), gam.end()));
    d.write("prog", std::string(exe.begin(), exe.end()));
    runresult bound = runprog(builtprog("vqdis"), {"-b", d.file("prog")});
    runresult plain = runprog(builtprog("vqdis"), {d.file("g.gam")});
    EXPECT_EQ(bound.status, 0) << bound.err;
    EXPECT_EQ(bound.out, plain.out);
    // A bare game file is not a program with a game bound to it, so -b refuses it with status 1.
    runresult none = runprog(builtprog("vqdis"), {"-b", d.file("g.gam")});
    EXPECT_EQ(none.status, 1);
}
