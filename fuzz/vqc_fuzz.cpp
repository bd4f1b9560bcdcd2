// Fuzz target for the compiler of the authoring language: any bytes as a
// source must end in messages or a game, never a crash, a hang or a read out
// of bounds. A source that parses is also compiled, and a game compiled
// without errors is encoded.
//
//   cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DVQ_FUZZ=ON -DVQ_TESTS=OFF
//   cmake --build build-fuzz --target vqc_fuzz
//   build-fuzz/vqc_fuzz -dict=fuzz/vqc.dict -max_total_time=60 CORPUS tests/vqc/golden tests/vqc/games
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vqc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    vqccx cx;
    cx.quiet = true;
    std::string_view text(reinterpret_cast<const char *>(data), size);
    std::vector<vqcdecl> decls = vqcparsetext(&cx, "fuzz.vq", text);
    // Every message names a place inside the source, with its line shown.
    for (const std::string &m : cx.msgs)
        if (m.rfind("fuzz.vq:", 0) != 0 && m.rfind("vqc: ", 0) != 0)
            std::abort();
    if (cx.nerrors)
        return 0;
    gwgame g = vqcgen(&cx, decls);
    if (cx.nerrors)
        return 0;
    try {
        gwwrite(g);
    } catch (const gwerror &) {
        // Limits of the file format the generator does not check (a body or
        // an object over 64 KB) are reported by the writer.
    }
    return 0;
}
