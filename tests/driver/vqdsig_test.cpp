// The ways out that pass by the top level's handlers: an exception that no
// handler takes, one raised where none may pass, and a failed internal
// check. Each must give the terminal back and delete the swap file before
// the process ends, and say what ended it.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "console/con.h"
#include "driver/vqdsig.h"
#include "err/err.h"
#include "support/nullcon.h"
#include "support/run.h"

namespace {

// A console whose end is seen on standard error, where the death test looks.
class endback final : public nullback {
public:
    void end() override { std::fputs("[terminal given back]\n", stderr); }
};

void (*volatile thrower)() = nullptr;

// Raises through a function that may not let it pass.
void raisesinnoexcept() noexcept
{
    thrower();
}

void throwint()
{
    throw 42;
}

void throwstd()
{
    throw std::runtime_error("the cache lost a block");
}

void failcheck()
{
    int blocks = 1;
    ERR_ASSERT(blocks == 2, "mcm");
}

void waysout(void (*way)(), const std::string &swap)
{
    concx con;
    con.conback_ = std::make_unique<endback>();
    vqdsiginit();
    vqdsigcon(&con);
    vqdsigswap(swap.c_str());
    way();
}

TEST(VqdSigDeathTest, WaysOutPastTheTopLevelGiveTheTerminalBack)
{
    struct {
        const char *name;
        void (*way)();
        const char *said; // on standard error, after the terminal is back
    } cases[] = {
        {"an exception raised where none may pass",
         [] {
             thrower = throwstd;
             raisesinnoexcept();
         },
         "vq: internal error: the cache lost a block"},
        {"an exception of no standard kind",
         [] {
             thrower = throwint;
             raisesinnoexcept();
         },
         "vq: internal error: an exception that no handler took"},
        {"an exception on a thread that nobody catches",
         [] { std::thread([] { throwstd(); }).join(); },
         "vq: internal error: the cache lost a block"},
        {"a failed internal check", failcheck, "Assertion failed: blocks == 2, file mcm, line"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scratchdir d;
        std::string swap = d.file("velkswap.dat");
        d.write("velkswap.dat", "swapped objects");
        EXPECT_DEATH(waysout(c.way, swap), std::string("\\[terminal given back\\]\n(.|\n)*") + c.said);
        EXPECT_FALSE(std::filesystem::exists(swap));
    }
}

} // namespace
