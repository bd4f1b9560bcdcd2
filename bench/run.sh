#!/usr/bin/env bash
# Builds the benchmarks in a Release build (build-bench/) and runs them all,
# one program after another, passing any arguments on to each program
# (for example --benchmark_filter=lock or --benchmark_repetitions=5); then
# commands per second of the play loop (bench/play.sh), the time of one save
# (bench/save.sh), the full-screen console against the plain one
# (bench/screen.sh), the cost of a command through the remote console
# against the plain one (bench/json.sh), the demo in the browser
# (bench/web.sh), the interpreter
# against Lua, Python and C++ (bench/lang.sh), the compiler on a game of
# 10,000 objects (bench/vqc.sh), the cache at its limits: 30,000 objects
# with the smallest cache against the default (bench/cache-limits.sh), the
# swap file's peak against the data it keeps over 3,000 turns
# (bench/swap-growth.sh), and whole games: the demo beside dfrotz on a comparable game, and synthetic
# games of 1,000 to 30,000 objects (bench/whole/run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/prereq.sh
vq_need_build
vq_need /usr/include/benchmark/benchmark.h libbenchmark-dev
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVQ_BENCH=ON -DVQ_TESTS=OFF >/dev/null
targets=()
for src in bench/*.cpp; do
    name=$(basename "$src" .cpp)
    targets+=("bench_$name")
done
cmake --build build-bench -j "$(nproc)" --target "${targets[@]}"
for t in "${targets[@]}"; do
    echo "== $t =="
    "build-bench/$t" "$@"
done
echo "== turn after turn (bench/play.sh) =="
bench/play.sh build-bench
echo "== saving again and again (bench/save.sh) =="
bench/save.sh build-bench
echo "== the full-screen console against the plain one (bench/screen.sh) =="
bench/screen.sh build-bench
echo "== the remote console against the plain one (bench/json.sh) =="
bench/json.sh build-bench
echo "== the demo in the browser (bench/web.sh) =="
bench/web.sh build-bench || echo "web: not measured (the web build or the browser is missing)"
echo "== interpreter against other languages =="
bench/lang.sh
echo "== compiler: 10,000 objects =="
bench/vqc.sh
echo "== the cache at its limits: 30,000 objects, smallest cache against the default =="
bench/cache-limits.sh
echo "== the swap file over 3,000 turns, smallest cache =="
bench/swap-growth.sh
echo "== whole games (bench/whole/run.sh) =="
bench/whole/run.sh
