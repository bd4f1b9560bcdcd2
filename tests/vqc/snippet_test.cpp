// What programs compute: every source in tests/vqc/snippets/ says beside its
// code what it prints, a "// expect: TEXT" comment for each line of output,
// in order. Each is compiled with tests/vqc/snippets/support/show.vq (p(v)
// prints a value on a line) four ways (with and without source positions,
// with every rule that tidies the code and with none) and run by vq; the
// output must be exactly the expected lines each time.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run.h"
#include "vqcrun.h"

namespace fs = std::filesystem;

namespace {

const fs::path snipdir = fs::path(VQ_SOURCE_DIR) / "tests" / "vqc" / "snippets";

// The expected output: the text of every "// expect: " comment, a line each.
std::string expected(const std::string &src)
{
    static const std::string mark = "// expect: ";
    std::string out;
    std::istringstream in(src);
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find(mark);
        if (at != std::string::npos)
            out += line.substr(at + mark.size()) + "\n";
    }
    return out;
}

class snippet : public testing::TestWithParam<std::string> {};

TEST_P(snippet, PrintsWhatItExpects)
{
    fs::path src = snipdir / (GetParam() + ".vq");
    std::string want = expected(vqtslurp(src.string()));
    ASSERT_FALSE(want.empty()) << src << " expects nothing";
    struct way {
        const char *what;
        std::vector<std::string> flags;
    };
    const way ways[] = {
        {"as compiled by default", {}},
        {"without source positions", {"-s"}},
        {"with the code untidied", {"--no-opt"}},
        {"without positions, untidied", {"-s", "--no-opt"}},
    };
    for (const way &w : ways) {
        scratchdir d;
        std::vector<std::string> args = {"-w", src.string(), (snipdir / "support" / "show.vq").string(), "-o",
                                         d.file("s.gam")};
        args.insert(args.end(), w.flags.begin(), w.flags.end());
        runresult c = runprog(builtprog("vqc"), args);
        ASSERT_EQ(c.status, 0) << w.what << "\n" << c.err;
        runresult r = runprog(builtprog("vq"), {d.file("s.gam")}, "", d.path());
        EXPECT_EQ(vqtprinted(r.out), want) << GetParam() << ", " << w.what << ", exit status " << r.status;
    }
}

std::vector<std::string> snippetnames()
{
    std::vector<std::string> v;
    for (auto &e : fs::directory_iterator(snipdir))
        if (e.path().extension() == ".vq")
            v.push_back(e.path().stem().string());
    std::sort(v.begin(), v.end());
    return v;
}

INSTANTIATE_TEST_SUITE_P(vqc, snippet, testing::ValuesIn(snippetnames()),
                         [](const testing::TestParamInfo<std::string> &i) { return i.param; });

} // namespace
