// Undo log benchmarks: a turn of k property changes after its savepoint,
// each logged as the object layer logs it (ask whether the log holds a
// savepoint, then reserve and write the record). The time per change should
// not grow with k: the savepoint question must not walk the turn's records.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "cache/mcm.h"
#include "err/err.h"
#include "format/le.h"
#include "object/undo.h"

namespace
{

void BM_turnsets(benchmark::State &st)
{
    errcx ec;
    mcmgcxptr g = mcmini(32768, 16, 0xFFFFFFFFu, nullptr, &ec);
    mcmcxptr cx = mcmclient(g.get(), 16, nullptr, nullptr, nullptr, nullptr);
    // Room for the largest turn: 7 bytes a change, 3 for the savepoint.
    objucxptr u = objuini(cx.get(), &ec, 65000, nullptr, nullptr, nullptr);
    const int k = static_cast<int>(st.range(0));
    for (auto _ : st) {
        undoclear(u.get());
        undosavept(u.get());
        for (int i = 0; i < k; ++i) {
            if (!undohassave(u.get()))
                continue;
            uint8_t *p = undorecord(u.get(), UNDO_NEWPROP, 4);
            lewr16(p, 1);
            lewr16(p + 2, static_cast<uint16_t>(i));
        }
        benchmark::DoNotOptimize(u->objucxhead);
    }
    st.SetItemsProcessed(st.iterations() * k);
}
BENCHMARK(BM_turnsets)->Arg(16)->Arg(256)->Arg(4096);

} // namespace

BENCHMARK_MAIN();
