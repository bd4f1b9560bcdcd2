#!/usr/bin/env bash
# The compiler on a large game, side by side with the Inform 6 compiler on
# the same objects: a generated source of VQ_BENCH_OBJECTS objects (default
# 10,000; bench/vqcsrc.sh writes it, bench/inform6src.sh the same objects
# for inform6 -G) compiled by vqc in a Release build and by inform6 (Debian's
# inform6-compiler; VQ_BENCH_INFORM=0 leaves it out). Shows for each the wall
# time of VQ_BENCH_RUNS runs (default 10, by hyperfine: mean and best), the
# peak memory (maximum resident set, from /usr/bin/time -v) and the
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
runs=${VQ_BENCH_RUNS:-10}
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

inform=${VQ_BENCH_INFORM:-1}
if [ "$inform" != 0 ]; then
    vq_need inform6 inform6-compiler
    isrc=$out/big.inf
    bench/inform6src.sh "$objects" >"$isrc"
    inform6 -G -q "$isrc" "$out/big.ulx" >/dev/null
fi
vq_need hyperfine hyperfine
cmds=("$build/vqc $src -o $out/big.gam")
names=(vqc)
if [ "$inform" != 0 ]; then
    cmds+=("inform6 -G -q $isrc $out/big.ulx")
    names+=(inform6)
fi
hyperfine -N --warmup 1 --runs "$runs" --export-json "$out/times.json" "${cmds[@]}" >/dev/null 2>&1 ||
    hyperfine --warmup 1 --runs "$runs" --export-json "$out/times.json" "${cmds[@]}" >/dev/null

printf '%-44s %s\n' "source" "$objects objects, $(wc -l <"$src") lines, $(wc -c <"$src") bytes"
printf '%-44s %s\n' "game file" "$(wc -c <"$out/big.gam") bytes"
for i in "${!cmds[@]}"; do
    n=${names[$i]}
    awk -v i="$i" -v n="$n" -v runs="$runs" '
        BEGIN { k = 0 }
        /"mean"/ { gsub(/[^0-9.e-]/, "", $2); mean[k] = $2 }
        /"min"/ { gsub(/[^0-9.e-]/, "", $2); min[k++] = $2 }
        END { printf "%-44s %.3f s (best %.3f s)\n", n ": mean wall time of " runs, mean[i], min[i] }' \
        FS=: "$out/times.json"
    peak=$(/usr/bin/time -v ${cmds[$i]} 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p')
    printf '%-44s %s MB\n' "$n: peak memory" "$(( peak / 1024 ))"
    if [ "${VQ_BENCH_CALLGRIND:-1}" != 0 ]; then
        vq_need valgrind valgrind
        ir=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null ${cmds[$i]} 2>&1 >/dev/null |
             sed -n 's/.*Collected : //p')
        printf '%-44s %s\n' "$n: instructions (callgrind)" "$ir"
    fi
done
