// Cache benchmarks: the cost of locking an object that is in memory, and of
// cycling through a working set twice the size of the smallest cache, where
// every lock reloads the object (from the game file through the load
// callback, or from the swap file). A working set that fits is the baseline.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "cache/mcm.h"
#include "cache/mcmpriv.h"
#include "err/err.h"

namespace
{

// A "game file" in memory: the load callback copies from it.
struct benchgame {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(1 << 20, 0x5A);
    static void load(void *ctx, uint32_t pos, uint8_t *dst, uint16_t size)
    {
        auto *g = static_cast<benchgame *>(ctx);
        std::memcpy(dst, &g->bytes[pos], size);
    }
};

struct benchcache {
    errcx ec;
    benchgame game;
    std::FILE *swap;
    mcmgcxptr g;
    mcmcxptr cx;
    benchcache() : swap(std::tmpfile())
    {
        g = mcmini(32768, 128, 0xFFFFFFFFu, swap, &ec);
        cx = mcmclient(g.get(), 128, benchgame::load, &game, nullptr, nullptr);
    }
    ~benchcache()
    {
        cx.reset();
        g.reset();
        if (swap)
            std::fclose(swap);
    }
};

// The smallest cache holds about 27 KB of object data in its one chunk.
constexpr uint32_t BUDGET = 27000;

void BM_lockpresent(benchmark::State &st)
{
    benchcache c;
    mcmreg(c.cx.get(), 100, 1, 0);
    mcmlock(c.cx.get(), 1);
    mcmunlock(c.cx.get(), 1);
    for (auto _ : st) {
        uint8_t *p = mcmlock(c.cx.get(), 1);
        benchmark::DoNotOptimize(p);
        mcmunlock(c.cx.get(), 1);
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_lockpresent);

void BM_lockguard(benchmark::State &st)
{
    benchcache c;
    mcmreg(c.cx.get(), 100, 1, 0);
    {
        mcmlockg lk(c.cx.get(), 1);
    }
    for (auto _ : st) {
        mcmlockg lk(c.cx.get(), 1);
        benchmark::DoNotOptimize(lk.ptr());
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_lockguard);

// Lock and unlock k objects in turn: every unlock finds another object at the
// newest end of the LRU list, so each one moves its object there.
void BM_lockturn(benchmark::State &st)
{
    benchcache c;
    mcmon k = static_cast<mcmon>(st.range(0));
    for (mcmon i = 0; i < k; ++i) {
        mcmreg(c.cx.get(), 100, i, 0);
        mcmlock(c.cx.get(), i);
        mcmunlock(c.cx.get(), i);
    }
    mcmon i = 0;
    for (auto _ : st) {
        uint8_t *p = mcmlock(c.cx.get(), i);
        benchmark::DoNotOptimize(p);
        mcmunlock(c.cx.get(), i);
        if (++i == k)
            i = 0;
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_lockturn)->Arg(2)->Arg(8)->Arg(64);

// The locks of a method call with inheritance: the caller's code object is
// held while the target, its class and the class's superclass are locked in
// turn for the property lookup; the found method's code object is locked,
// then everything is let go. One call is one iteration, with the caller and
// the objects taking turns among a few of each kind.
void BM_lockcall(benchmark::State &st)
{
    benchcache c;
    constexpr mcmon NCODE = 4, NOBJ = 12;
    for (mcmon i = 0; i < NCODE + NOBJ; ++i) {
        mcmreg(c.cx.get(), i < NCODE ? 400 : 120, i, 0);
        mcmlock(c.cx.get(), i);
        mcmunlock(c.cx.get(), i);
    }
    mcmon k = 0;
    for (auto _ : st) {
        mcmcx *cx = c.cx.get();
        mcmon caller = k % NCODE, callee = (k + 1) % NCODE;
        mcmon obj = NCODE + k % NOBJ, cls = NCODE + (k + 5) % NOBJ, sup = NCODE + (k + 9) % NOBJ;
        benchmark::DoNotOptimize(mcmlock(cx, caller));
        for (mcmon o : {obj, cls, sup}) {
            benchmark::DoNotOptimize(mcmlock(cx, o));
            mcmunlock(cx, o);
        }
        benchmark::DoNotOptimize(mcmlock(cx, callee));
        mcmunlock(cx, caller);
        mcmunlock(cx, callee);
        ++k;
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_lockcall);

// Lock and unlock n objects of size bytes in turn, over and over.
// Argument 0: object size; argument 1: working set as a percentage of the
// cache; argument 2: 0 unchanged objects (game file), 1 changed once (swap
// file, clean copies after the first pass), 2 changed on every lock (each
// discard writes the swap file).
void BM_cycle(benchmark::State &st)
{
    uint16_t size = static_cast<uint16_t>(st.range(0));
    uint32_t set = static_cast<uint32_t>(BUDGET * st.range(1) / 100);
    int mode = static_cast<int>(st.range(2));
    uint16_t n = static_cast<uint16_t>(set / (size + 2));
    benchcache c;
    for (uint16_t i = 0; i < n; ++i)
        mcmreg(c.cx.get(), size, i, static_cast<uint32_t>(i) * size);
    if (mode >= 1)
        for (uint16_t i = 0; i < n; ++i) {
            mcmlockg lk(c.cx.get(), i);
            lk.ptr()[0] ^= 1;
            lk.touch();
        }
    mcmon i = 0;
    for (auto _ : st) {
        uint8_t *p = mcmlock(c.cx.get(), i);
        benchmark::DoNotOptimize(p);
        if (mode == 2) {
            p[1] ^= 1;
            mcmtouch(c.cx.get(), i);
        }
        mcmunlock(c.cx.get(), i);
        if (++i == n)
            i = 0;
    }
    st.SetItemsProcessed(st.iterations());
    st.SetBytesProcessed(st.iterations() * size);
    st.counters["objects"] = n;
    mcmstats ms = mcmstat(c.g.get());
    double locks = static_cast<double>(st.iterations());
    st.counters["reloads"] = (ms.mcmstloads + ms.mcmstswapins) / locks;
    st.counters["writes"] = c.g->mcmgcxswap.mcscxwrites / locks;
}
BENCHMARK(BM_cycle)
    ->ArgNames({"size", "pct", "src"})
    ->Args({256, 50, 0})
    ->Args({256, 200, 0})
    ->Args({256, 200, 1})
    ->Args({256, 200, 2})
    ->Args({2048, 50, 0})
    ->Args({2048, 200, 0})
    ->Args({2048, 200, 1})
    ->Args({2048, 200, 2});

} // namespace

BENCHMARK_MAIN();
