// Fuzz target for the whole start-up: any bytes as a game file, loaded and
// started through the run-time set-up the program itself uses, once with the
// usual options and once with the smallest cache (-m 32768) and every object
// loaded at start (-tp). The start function runs under an instruction budget,
// so that a game that loops forever ends the run instead of timing out.
// Every run must end normally or with a numbered error.
#include <cstdint>
#include <cstdio>
#include <string>

#include "console/con.h"
#include "driver/vqd.h"
#include "driver/vqdrun.h"
#include "driver/vqdsig.h"
#include "err/err.h"
#include "fuzzmem.h"

namespace {

// Polls of the interpreter a run may use (each after 1024 jumps taken or
// calls): some ten thousand loop iterations, which a game printing in a
// loop runs through in a fraction of a second under the sanitizers.
constexpr int FUZZ_POLLS = 10;

struct fuzzbudget {};

void fuzzpoll(void *ctx)
{
    int *left = static_cast<int *>(ctx);
    if (--*left <= 0)
        throw fuzzbudget{};
}

void fuzzrun(const std::string &game, bool small)
{
    // The story goes nowhere; the keyboard has nothing to give.
    static std::FILE *out = std::fopen("/dev/null", "w");
    static std::FILE *in = std::fopen("/dev/null", "r");
    // The swap file has no name: nothing is left behind.
    std::FILE *swap = std::tmpfile();
    if (!out || !in || !swap) {
        if (swap)
            std::fclose(swap);
        return;
    }
    vqdtopcx top;
    top.con.conback_ = conplainnew(in, out, false);
    int left = FUZZ_POLLS;
    vqdsettings set;
    set.gamename = game;
    set.swapfp = swap;
    set.poll = fuzzpoll;
    set.pollcx = &left;
    if (small) {
        set.memlimit = 32768;
        set.preload = true;
    }
    try {
        vqdrun(&top, &set);
    } catch (const errframe &) {
    } catch (const fuzzbudget &) {
    }
    std::fclose(swap);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static fuzzmemfile game("vq-fuzz-game");
    if (!game.fill(data, size))
        return 0;
    fuzzrun(game.path(), false);
    fuzzrun(game.path(), true);
    return 0;
}
