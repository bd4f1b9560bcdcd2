// The games the build bundles for players: the demo's game file and the demo
// bound to a copy of vq both play the story from a pipe to its end.
#include <gtest/gtest.h>

#include <string>

#include "support/run.h"

namespace {

// Wins the story and quits at the question after the end.
const std::string winning = "w\nhang cloak on hook\ne\ns\nread message\nquit\n";

TEST(bundle, DemoGameFileAndBoundDemoPlayToTheEnd)
{
    scratchdir d;
    struct {
        std::string prog;
        std::vector<std::string> args;
    } runs[] = {
        {builtprog("vq"), {std::string(VQ_BINARY_DIR) + "/games/demo.gam"}},
        {builtprog("demo"), {}},
    };
    for (auto &r : runs) {
        runresult res = runprog(r.prog, r.args, winning, d.path());
        EXPECT_EQ(res.status, 0) << r.prog << "\n" << res.err;
        EXPECT_NE(res.out.find("Cloak of Darkness"), std::string::npos) << r.prog << ":\n" << res.out;
        EXPECT_NE(res.out.find("*** You have won ***"), std::string::npos) << r.prog << ":\n" << res.out;
        EXPECT_NE(res.out.find("Goodbye."), std::string::npos) << r.prog << ":\n" << res.out;
        EXPECT_EQ(res.out.find("[VELK-"), std::string::npos) << r.prog << ":\n" << res.out;
    }
}

} // namespace
