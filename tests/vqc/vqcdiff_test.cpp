// The compiler against a reference: random programs (progen.h), each
// compiled with and without source positions, with every tidying rule, with
// none and with each rule switched off alone, and run by vq; every run must
// print what the evaluator of the language's meaning says. A short run with
// a fixed seed; fuzz/vqcdiff_fuzz.cpp runs the same for as long as asked.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "progen.h"
#include "support/run.h"
#include "vqc.h"

namespace {

// The game file of a source, compiled with the rules and positions given;
// the messages when it does not compile.
bool compile(const std::string &src, uint32_t rules, bool lines, std::vector<uint8_t> *game, std::string *msgs)
{
    vqccx cx;
    cx.quiet = true;
    cx.nowarn = true;
    cx.opts = rules;
    cx.lines = lines;
    std::vector<vqcdecl> decls = vqcparsetext(&cx, "gen.vq", src);
    gwgame g;
    if (!cx.nerrors)
        g = vqcgen(&cx, decls);
    for (const std::string &m : cx.msgs)
        *msgs += m + "\n";
    if (cx.nerrors)
        return false;
    *game = gwwrite(g);
    return true;
}

std::string printed(const std::string &out)
{
    size_t p = out.find('\n');
    p = p == std::string::npos ? p : out.find('\n', p + 1);
    std::string s = p == std::string::npos ? std::string() : out.substr(p + 1);
    if (s.size() >= 3 && s.compare(s.size() - 3, 3, "\n\n>") == 0)
        s.resize(s.size() - 2);
    return s;
}

struct config {
    std::string what;
    uint32_t rules;
    bool lines;
};

std::vector<config> configs()
{
    std::vector<config> v;
    for (bool lines : {true, false}) {
        std::string pos = lines ? "" : ", without positions";
        v.push_back({"every rule" + pos, VQC_OPTALL, lines});
        v.push_back({"no rule" + pos, 0, lines});
        for (const vqcoptrule &r : vqcoptrules)
            v.push_back({std::string("without ") + r.name + pos, VQC_OPTALL & ~r.bit, lines});
    }
    return v;
}

TEST(vqcdiff, RandomProgramsPrintWhatTheyMean)
{
    std::mt19937 rng(20270104);
    pg::gen g;
    g.below = [&](uint32_t n) { return n ? static_cast<uint32_t>(rng() % n) : 0u; };
    const std::vector<config> cs = configs();
    scratchdir d;
    int programs = 0;
    for (int tries = 0; programs < 20 && tries < 200; ++tries) {
        pg::program prog = g.make();
        pg::eval ev(prog);
        std::optional<std::string> want = ev.all();
        if (!want)
            continue;   // divides by zero, or runs too long
        ++programs;
        std::string src = pg::source(prog);
        for (const config &c : cs) {
            std::vector<uint8_t> game;
            std::string msgs;
            ASSERT_TRUE(compile(src, c.rules, c.lines, &game, &msgs)) << msgs << "\n" << src;
            d.write("gen.gam", std::string(game.begin(), game.end()));
            runresult r = runprog(builtprog("vq"), {d.file("gen.gam")}, "", d.path());
            ASSERT_EQ(printed(r.out), *want) << c.what << ", exit status " << r.status << "\n" << src;
        }
    }
    EXPECT_EQ(programs, 20) << "the generator makes too few programs the evaluator accepts";
}

} // namespace
