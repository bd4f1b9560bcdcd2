// Golden transcripts, run through the built vq with the games assembled by
// vqasm or compiled by vqc. In tests/golden/, NAME.out is the whole output of
// the game NAME.vqa after the two banner lines, exactly, played in the plain
// console with the lines of NAME.in when there is one (else with no input).
// NAME.reg is a transcript in the RegTest form, checked with RegTest's
// meaning (tests/support/regtest.h has the rules): its "** game:" names the
// game's source, relative to this folder (FILE.vqa for vqasm, FILE.vq in the
// authoring language for vqc), which the runner builds; "** interpreter:",
// when given, is vq and its options (RegTest names the built game on its
// command line instead); "** remformat: yes" plays it through vq's remote
// protocol (the interpreter line then names --json) as RegTest's rem mode
// does, and "{status}" checks read the status window. In the plain console
// every command is typed at a prompt: a command the game would read without
// showing one first is a failure here, since RegTest would only send it
// after waiting in vain.
//
// Every run is to end as quitting or the end of the input does, with the exit
// status 0. The files of tests/golden/files/ are copied into the directory
// the game runs in, for the commands that open files by name. A failure
// prints what was expected and what came.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/regtest.h"
#include "support/remclient.h"
#include "support/run.h"

namespace fs = std::filesystem;

namespace {

const fs::path golddir = fs::path(VQ_SOURCE_DIR) / "tests" / "golden";

// Builds a game source into the scratch directory: NAME.vqa with vqasm,
// NAME.vq (in the authoring language) with vqc. Returns the game's path.
std::string assemble(const scratchdir &d, const fs::path &src)
{
    std::string out = d.file(src.stem().string() + ".gam");
    std::string tool = src.extension() == ".vq" ? "vqc" : "vqasm";
    runresult r = runprog(builtprog(tool), {src.string(), "-o", out});
    EXPECT_EQ(r.status, 0) << tool << " " << src << ":\n" << r.err;
    return out;
}

// The output after the banner's two lines.
std::string afterbanner(const std::string &out)
{
    size_t p = out.find('\n');
    p = p == std::string::npos ? p : out.find('\n', p + 1);
    return p == std::string::npos ? std::string() : out.substr(p + 1);
}

std::string joinlines(const std::vector<std::string> &lines)
{
    std::string s;
    for (const std::string &l : lines)
        s += l + "\n";
    return s;
}

// The words of the interpreter option: vq (only the program this build
// makes) and its options.
bool interpreter(const regfile &f, std::vector<std::string> *opts)
{
    auto it = f.options.find("interpreter");
    if (it == f.options.end())
        return true;
    std::istringstream in(it->second);
    std::string w;
    in >> w;
    if (fs::path(w).filename() != "vq")
        return false;
    while (in >> w)
        opts->push_back(w);
    return true;
}

// One test played in the plain console: all its commands given at once, the
// output cut into RegTest's reads; each command's checks looked at in the
// read that follows it.
void playplain(const regtest &t, const std::vector<regcommand> &cmds, const std::string &game,
               const std::vector<std::string> &opts, const scratchdir &d)
{
    std::string input;
    for (const regcommand &c : cmds) {
        if (c.type == "init")
            continue;
        if (c.type != "line") {
            ADD_FAILURE() << t.name << ", line " << c.line << ": >{" << c.type << "} needs the remote protocol";
            return;
        }
        input += c.text + "\n";
    }
    std::vector<std::string> args = opts;
    args.push_back(game);
    runresult r = runprog(builtprog("vq"), args, input, d.path());
    EXPECT_EQ(r.status, 0) << t.name << ": " << r.err;
    std::vector<std::vector<std::string>> reads = regreads(r.out);
    size_t k = 0;
    for (const regcommand &c : cmds) {
        if (c.type != "init")
            ++k;
        std::string where = t.name + (k ? ", after > " + c.text : ", at the start") + " (line " +
                            std::to_string(c.line) + ")";
        if (k >= reads.size()) {
            ADD_FAILURE() << where << ": the game was not waiting at a prompt for this command:\n" << r.out;
            return;
        }
        regview v{reads[k], {}};
        for (const regcheck &ck : c.checks) {
            std::string why = regeval(ck, v);
            EXPECT_EQ(why, "") << where << ": check at line " << ck.line << ": " << (ck.inverse ? "!" : "")
                               << (ck.regex ? "/" : "") << ck.text << "\nin the lines:\n" << joinlines(reads[k]);
            if (!why.empty() && ck.vital)
                return;
        }
    }
}

// One test played through the remote protocol, as RegTest's rem mode plays
// it: the init event with RegTest's metrics, then one event per command and
// one update read after each; the checks read the latest update's story
// paragraphs and status lines.
void playrem(const regtest &t, const std::vector<regcommand> &cmds, const std::string &game,
             const std::vector<std::string> &opts, const scratchdir &d)
{
    std::vector<std::string> args = opts;
    args.push_back(game);
    remclient c(args, d.path());
    c.sendinit();
    ASSERT_TRUE(c.read()) << t.name << ": no first update\n" << c.err();
    for (const regcommand &cmd : cmds) {
        std::string where = t.name + (cmd.type == "init" ? "" : ", after >" + cmd.text) + " (line " +
                            std::to_string(cmd.line) + ")";
        if (cmd.type == "line") {
            ASSERT_NE(c.lineinput, 0) << where << ": the game is not waiting for a line";
            c.sendline(cmd.text);
        } else if (cmd.type == "char") {
            ASSERT_NE(c.charinput, 0) << where << ": the game is not waiting for a key";
            c.send({{"type", "char"}, {"gen", c.gen}, {"window", c.charinput},
                    {"value", cmd.text == "\\n" ? "return" : cmd.text}});
        } else if (cmd.type == "fileref_prompt") {
            ASSERT_EQ(c.special, "fileref_prompt") << where << ": the game is not asking for a file";
            c.sendfile(cmd.text);
        } else if (cmd.type == "arrange") {
            std::istringstream wh(cmd.text);
            double w = 0, h = 0;
            ASSERT_TRUE(wh >> w >> h) << where << ": >{arrange} takes a width and a height";
            c.sendarrange(w, h);
        } else if (cmd.type == "refresh") {
            c.send({{"type", "refresh"}, {"gen", 0}});
        } else if (cmd.type != "init") {
            FAIL() << where << ": >{" << cmd.type << "} is not an input this runner sends";
        }
        if (cmd.type != "init") {
            ASSERT_TRUE(c.read()) << where << ": no update came\n" << c.err();
        }
        regview v{c.story, c.status};
        for (const regcheck &ck : cmd.checks) {
            std::string why = regeval(ck, v);
            EXPECT_EQ(why, "") << where << ": check at line " << ck.line << ": " << (ck.inverse ? "!" : "")
                               << (ck.status ? "{status}" : "") << (ck.regex ? "/" : "") << ck.text
                               << "\nin the lines:\n" << joinlines(ck.status ? c.status : c.story);
            if (!why.empty() && ck.vital)
                return;
        }
    }
    c.closeinput();
    EXPECT_EQ(c.wait(), 0) << t.name << ": " << c.err();
}

class golden : public testing::TestWithParam<std::string> {};

TEST_P(golden, Transcript)
{
    scratchdir d;
    if (fs::is_directory(golddir / "files"))
        for (auto &e : fs::directory_iterator(golddir / "files"))
            fs::copy_file(e.path(), fs::path(d.path()) / e.path().filename());
    fs::path file = golddir / GetParam();
    if (file.extension() == ".out") {
        fs::path src = file;
        src.replace_extension(".vqa");
        std::string game = assemble(d, src);
        fs::path in = file;
        in.replace_extension(".in");
        runresult r = runprog(builtprog("vq"), {game}, fs::exists(in) ? readfile(in) : "", d.path());
        EXPECT_EQ(afterbanner(r.out), readfile(file)) << "exit status " << r.status;
        EXPECT_EQ(r.status, 0) << r.err;
        return;
    }
    regfile f = regparse(readfile(file));
    ASSERT_EQ(f.error, "") << file;
    ASSERT_TRUE(f.options.count("game")) << file << ": no ** game: line";
    std::vector<std::string> opts;
    ASSERT_TRUE(interpreter(f, &opts)) << file << ": the interpreter is not vq";
    std::string rem = f.options.count("remformat") ? f.options["remformat"] : "no";
    ASSERT_TRUE(rem == "yes" || rem == "no") << file << ": remformat is yes or no";
    std::string game = assemble(d, golddir / f.options["game"]);
    for (const regtest &t : f.tests) {
        std::string err;
        std::vector<regcommand> cmds = regexpand(f, t, &err);
        ASSERT_EQ(err, "") << file << ", " << t.name;
        if (rem == "yes")
            playrem(t, cmds, game, opts, d);
        else
            playplain(t, cmds, game, opts, d);
    }
}

std::vector<std::string> goldnames()
{
    std::vector<std::string> names;
    for (auto &e : fs::directory_iterator(golddir))
        if (e.path().extension() == ".out" || e.path().extension() == ".reg")
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

INSTANTIATE_TEST_SUITE_P(Games, golden, testing::ValuesIn(goldnames()),
                         [](const testing::TestParamInfo<std::string> &i) {
                             std::string n = i.param;
                             std::replace(n.begin(), n.end(), '.', '_');
                             return n;
                         });

} // namespace
