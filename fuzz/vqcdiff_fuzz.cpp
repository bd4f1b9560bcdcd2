// Fuzz target for the compiler against the language's meaning: the input's
// bytes are the choices of the random-program generator (tests/vqc/progen.h);
// the program is compiled with every tidying rule, with none and with each
// rule switched off alone, with and without source positions, and its start
// function run on the run-time in this process. Every run must print what
// the generator's evaluator says; a difference aborts.
//
//   cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DVQ_FUZZ=ON -DVQ_TESTS=OFF
//   cmake --build build-fuzz --target vqcdiff_fuzz && build-fuzz/vqcdiff_fuzz -max_total_time=600 corpus/
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../tests/support/playvm.h"
#include "../tests/vqc/progen.h"
#include "fuzzmem.h"
#include "../tests/vqc/vqcrun.h"

namespace {

// What the program prints when compiled this way, or nothing when it does
// not compile (a failure of its own: the generator makes sound programs).
std::string runas(const std::string &src, uint32_t rules, bool lines)
{
    std::vector<uint8_t> game;
    std::string msgs;
    if (!vqtcompile(src, rules, lines, &game, &msgs)) {
        std::fprintf(stderr, "%s%s", msgs.c_str(), src.c_str());
        std::abort();
    }
    static fuzzmemfile file("vq-vqcdiff-fuzz");
    if (!file.fill(game.data(), game.size()))
        std::abort();
    playvm vm(file.path());
    try {
        runcallfunc(&vm.rc, vm.voc.voccxinitfn, 0);
    } catch (const errframe &fr) {
        return vm.printed() + "[error " + std::to_string(fr.errfcode) + "]\n";
    }
    return vm.printed();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t at = 0;
    pg::gen g;
    g.below = [&](uint32_t n) -> uint32_t {
        if (n <= 1 || at >= size)
            return 0;
        return data[at++] % n;
    };
    pg::program prog = g.make();
    pg::eval ev(prog);
    std::optional<std::string> want = ev.all();
    if (!want)
        return 0;
    std::string src = pg::source(prog);
    for (bool lines : {true, false}) {
        std::vector<uint32_t> sets = {VQC_OPTALL, 0};
        for (const vqcoptrule &r : vqcoptrules)
            sets.push_back(VQC_OPTALL & ~r.bit);
        for (uint32_t set : sets) {
            std::string got = runas(src, set, lines);
            if (got != *want) {
                std::fprintf(stderr, "rules %#x%s print\n%s\ninstead of\n%s\n%s", set,
                             lines ? "" : " without positions", got.c_str(), want->c_str(), src.c_str());
                std::abort();
            }
        }
    }
    return 0;
}
