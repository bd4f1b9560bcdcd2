#!/usr/bin/env bash
# The compiler on a large game: a generated source of VQ_BENCH_OBJECTS
# objects (default 10,000; bench/vqcsrc.sh writes it) compiled by vqc in a
# Release build. Shows the best wall time of VQ_BENCH_RUNS runs (default 5),
# the peak memory (maximum resident set, from /usr/bin/time -v) and the
# instructions executed (valgrind --tool=callgrind; VQ_BENCH_CALLGRIND=0
# skips it). The compiled game is played once: it must print
# "check <things>". The machine is noisy: compare instruction counts, and
# times only side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/prereq.sh
vq_need_build
vq_need /usr/bin/time time
objects=${VQ_BENCH_OBJECTS:-10000}
runs=${VQ_BENCH_RUNS:-5}
build=build-bench
out=$build/bench-vqc
mkdir -p "$out"
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVQ_TESTS=OFF &&
       cmake --build "$build" -j "$(vq_jobs)" --target vqc vq vqmsg; } >"$out/build.log" 2>&1; then
    cat "$out/build.log" >&2
    exit 1
fi

src=$out/big.vq
bench/vqcsrc.sh "$objects" >"$src"
things=$(( objects - objects / 10 ))
"$build/vqc" "$src" -o "$out/big.gam"
if ! "$build/vq" "$out/big.gam" | grep -qx "check $things"; then
    echo "the compiled game does not print 'check $things'" >&2
    exit 1
fi

best=""
for ((i = 0; i < runs; i++)); do
    t0=$(date +%s%N)
    "$build/vqc" "$src" -o "$out/big.gam"
    t1=$(date +%s%N)
    d=$(( t1 - t0 ))
    if [ -z "$best" ] || (( d < best )); then best=$d; fi
done
peak=$(/usr/bin/time -v "$build/vqc" "$src" -o "$out/big.gam" 2>&1 | sed -n 's/.*Maximum resident set size (kbytes): //p')
printf '%-44s %s\n' "source" "$objects objects, $(wc -l <"$src") lines, $(wc -c <"$src") bytes"
printf '%-44s %s\n' "game file" "$(wc -c <"$out/big.gam") bytes"
awk -v ns="$best" -v runs="$runs" 'BEGIN { printf "%-44s %.3f s\n", "best wall time of " runs, ns / 1e9 }'
printf '%-44s %s MB\n' "peak memory" "$(( peak / 1024 ))"
if [ "${VQ_BENCH_CALLGRIND:-1}" != 0 ]; then
    vq_need valgrind valgrind
    ir=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$build/vqc" "$src" -o "$out/big.gam" 2>&1 |
         sed -n 's/.*Collected : //p')
    printf '%-44s %s\n' "instructions (callgrind)" "$ir"
fi
