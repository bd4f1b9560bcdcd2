#!/usr/bin/env bash
# The cache and the swap file at their limits: games of VQ_BENCH_OBJECTS
# objects (default 30,000; bench/cachegame.sh writes them) whose start
# function reads every object ten times ("read"), or also changes each one
# every time ("change"), played with the default cache and with the smallest
# (-m 32768) in a Release build. Each run's output must be the same with
# both caches. Prints, per game and cache, the best wall time of
# VQ_BENCH_RUNS runs (default 5), the peak memory, the instructions executed
# (valgrind --tool=callgrind; VQ_BENCH_CALLGRIND=0 skips it) and the ratio of
# the smallest cache to the default; then the lseek calls made by loading
# the game (strace, when installed; a game that reads no object). The machine
# is noisy: compare instruction counts, and times only side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/prereq.sh
vq_need_build
vq_need /usr/bin/time time
objects=${VQ_BENCH_OBJECTS:-30000}
runs=${VQ_BENCH_RUNS:-5}
build=${VQ_BENCH_BUILD:-build-bench}
out=$build/bench-cache
mkdir -p "$out"
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVQ_TESTS=OFF &&
       cmake --build "$build" -j "$(vq_jobs)" --target vq vqasm vqmsg; } >"$out/build.log" 2>&1; then
    cat "$out/build.log" >&2
    exit 1
fi
vq=$(realpath "$build/vq")
cd "$out"
for mode in read change; do
    "$OLDPWD/bench/cachegame.sh" "$objects" 10 "$mode" >"$mode.vqa"
    "$OLDPWD/$build/vqasm" "$mode.vqa" -o "$mode.gam"
done
"$OLDPWD/bench/cachegame.sh" "$objects" 0 read >load.vqa
"$OLDPWD/$build/vqasm" load.vqa -o load.gam

best_ns() {
    local best="" t0 t1 d
    for ((i = 0; i < runs; i++)); do
        t0=$(date +%s%N)
        "$@" </dev/null >/dev/null
        t1=$(date +%s%N)
        d=$(( t1 - t0 ))
        if [ -z "$best" ] || (( d < best )); then best=$d; fi
    done
    echo "$best"
}

printf '%-8s %-12s %10s %9s %16s\n' game cache "wall (s)" "peak MB" instructions
for mode in read change; do
    declare -A ns=() ir=()
    for cache in default small; do
        args=()
        [ "$cache" = small ] && args=(-m 32768)
        "$vq" "${args[@]}" "$mode.gam" </dev/null >"$mode.$cache.out"
        ns[$cache]=$(best_ns "$vq" "${args[@]}" "$mode.gam")
        peak=$(/usr/bin/time -v "$vq" "${args[@]}" "$mode.gam" </dev/null 2>&1 >/dev/null |
               sed -n 's/.*Maximum resident set size (kbytes): //p')
        ir[$cache]=-
        if [ "${VQ_BENCH_CALLGRIND:-1}" != 0 ]; then
            vq_need valgrind valgrind
            ir[$cache]=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$vq" "${args[@]}" "$mode.gam" \
                         </dev/null 2>&1 >/dev/null | sed -n 's/.*Collected : //p')
        fi
        awk -v m="$mode" -v c="$cache" -v ns="${ns[$cache]}" -v pk="$peak" -v ir="${ir[$cache]}" \
            'BEGIN { printf "%-8s %-12s %10.3f %9.1f %16s\n", m, c, ns / 1e9, pk / 1024, ir }'
    done
    if ! cmp -s "$mode.default.out" "$mode.small.out"; then
        echo "$mode: the output differs between the two caches" >&2
        exit 1
    fi
    awk -v m="$mode" -v a="${ns[default]}" -v b="${ns[small]}" -v ia="${ir[default]}" -v ib="${ir[small]}" \
        'BEGIN { printf "%-8s %-12s %9.2fx %9s %15s\n", m, "small/default", b / a, "",
                        (ia + 0 > 0 ? sprintf("%.2fx", ib / ia) : "-") }'
    unset ns ir
done
if command -v strace >/dev/null 2>&1; then
    n=$(strace -f -c -e trace=lseek "$vq" load.gam </dev/null 2>&1 >/dev/null | awk '$NF == "lseek" { print $4 }')
    printf 'lseek calls loading %s objects: %s\n' "$objects" "${n:-0}"
else
    echo "lseek calls: strace is not installed (Debian's strace package)"
fi
