// Golden transcripts, run through the built vq in its plain console with the
// games assembled by vqasm or compiled by vqc. In tests/golden/, NAME.out is
// the whole output of the game NAME.vqa after the two banner lines, exactly,
// played with the lines of NAME.in when there is one (else with no input);
// NAME.reg is a transcript in the RegTest form:
//
//   ** game: FILE.vqa        the game, relative to this folder (FILE.vq: a
//                            game in the authoring language, built by vqc)
//   * test name              a fresh run of the game
//   > command                a command typed; the checks below apply to the
//                            output it gives (before the first command: to
//                            the output of the start)
//   text                     the output contains the text
//   /regex                   the output matches the regular expression
//   !text, !/regex           the output does not contain or match it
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

#include "support/run.h"

namespace fs = std::filesystem;

namespace {

const fs::path golddir = fs::path(VQ_SOURCE_DIR) / "tests" / "golden";

std::string slurp(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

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

// The output of the start, then of each command: split at the lines that
// begin with the prompt.
std::vector<std::string> segments(const std::string &out)
{
    std::vector<std::string> segs(1);
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '>')
            segs.emplace_back();
        else
            segs.back() += line + "\n";
    }
    return segs;
}

struct regtest {
    std::string name;
    std::vector<std::string> commands;
    std::vector<std::vector<std::string>> checks; // per segment
};

std::vector<regtest> parsereg(const std::string &text, std::string *game)
{
    std::vector<regtest> tests;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("** game:", 0) == 0) {
            *game = line.substr(8);
            game->erase(0, game->find_first_not_of(' '));
        } else if (line.rfind("** ", 0) == 0 || line.empty() || line[0] == '#') {
            continue;
        } else if (line.rfind("* ", 0) == 0) {
            tests.push_back({line.substr(2), {}, {{}}});
        } else if (!tests.empty() && line[0] == '>') {
            std::string cmd = line.substr(1);
            cmd.erase(0, cmd.find_first_not_of(' '));
            tests.back().commands.push_back(cmd);
            tests.back().checks.emplace_back();
        } else if (!tests.empty()) {
            tests.back().checks.back().push_back(line);
        }
    }
    return tests;
}

void check(const std::string &seg, const std::string &want, const std::string &where)
{
    bool neg = want[0] == '!';
    std::string w = neg ? want.substr(1) : want;
    bool found;
    if (!w.empty() && w[0] == '/')
        found = std::regex_search(seg, std::regex(w.substr(1)));
    else
        found = seg.find(w) != std::string::npos;
    EXPECT_NE(found, neg) << where << ": expected " << (neg ? "no " : "") << "\"" << w << "\" in:\n" << seg;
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
        runresult r = runprog(builtprog("vq"), {game}, fs::exists(in) ? slurp(in) : "", d.path());
        EXPECT_EQ(afterbanner(r.out), slurp(file)) << "exit status " << r.status;
        EXPECT_EQ(r.status, 0) << r.err;
        return;
    }
    std::string gamesrc;
    std::vector<regtest> tests = parsereg(slurp(file), &gamesrc);
    ASSERT_FALSE(gamesrc.empty()) << file << ": no ** game: line";
    std::string game = assemble(d, golddir / gamesrc);
    for (const regtest &t : tests) {
        std::string input;
        for (auto &c : t.commands)
            input += c + "\n";
        runresult r = runprog(builtprog("vq"), {game}, input, d.path());
        std::vector<std::string> segs = segments(afterbanner(r.out));
        EXPECT_EQ(r.status, 0) << t.name << ": " << r.err;
        for (size_t i = 0; i < t.checks.size(); ++i) {
            std::string where = t.name + (i ? ", after > " + t.commands[i - 1] : ", at the start");
            if (i >= segs.size()) {
                ADD_FAILURE() << where << ": the output ended before this point:\n" << r.out;
                break;
            }
            for (auto &want : t.checks[i])
                check(segs[i], want, where);
        }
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
