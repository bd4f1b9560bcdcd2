// The compiler against a reference: random programs (progen.h), each
// compiled with and without source positions, with every tidying rule, with
// none and with each rule switched off alone, and run by vq; every run must
// print what the evaluator of the language's meaning says. A short run with
// a fixed seed; fuzz/vqcdiff_fuzz.cpp runs the same for as long as asked.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "progen.h"
#include "support/run.h"
#include "vqcrun.h"

namespace fs = std::filesystem;

namespace {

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
            ASSERT_TRUE(vqtcompile(src, c.rules, c.lines, &game, &msgs)) << msgs << "\n" << src;
            d.write("gen.gam", std::string(game.begin(), game.end()));
            runresult r = runprog(builtprog("vq"), {d.file("gen.gam")}, "", d.path());
            ASSERT_EQ(vqtprinted(r.out), *want) << c.what << ", exit status " << r.status << "\n" << src;
        }
    }
    EXPECT_EQ(programs, 20) << "the generator makes too few programs the evaluator accepts";
}

// Bodies parsed again from the source when compiled, and declarations
// dropped once generated, make the same game as bodies whose statements are
// kept from the first parse and declarations left whole, for every test
// source of the compiler.
TEST(vqcdiff, ParsingBodiesAgainChangesNoByte)
{
    const fs::path dir = fs::path(VQ_SOURCE_DIR) / "tests" / "vqc";
    std::vector<fs::path> srcs;
    for (const char *sub : {"golden", "games", "snippets"})
        for (auto &e : fs::directory_iterator(dir / sub))
            if (e.path().extension() == ".vq")
                srcs.push_back(e.path());
    ASSERT_GT(srcs.size(), 5u);
    for (const fs::path &src : srcs) {
        std::vector<gwgame> games;
        for (bool keep : {false, true}) {
            vqccx cx;
            cx.quiet = true;
            cx.keepbodies = keep;
            std::vector<std::string> files = {src.string()};
            if (src.parent_path().filename() == "snippets")
                files.push_back((dir / "snippets" / "support" / "show.vq").string());
            std::vector<vqcdecl> decls = vqcparse(&cx, files);
            // Kept, the declarations serve as they stand; parsed again, they
            // are also dropped once generated, as vqc does.
            games.push_back(keep ? vqcgen(&cx, decls) : vqcgenfree(&cx, &decls));
            ASSERT_EQ(cx.nerrors, 0) << src;
        }
        EXPECT_TRUE(gwwrite(games[0]) == gwwrite(games[1])) << src;
    }
}

} // namespace
