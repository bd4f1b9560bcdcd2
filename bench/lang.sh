#!/usr/bin/env bash
# The interpreter side by side with other languages: six algorithms, each
# written as a game in the assembler's text form and played by vq, in Lua
# 5.4, in Python 3 and in C++ (the native limit), all in bench/interp/.
#
# Every version prints "check N". Game code computes with wrapping 32-bit
# numbers, so the games (and the C++ version, which does the same) are
# checked against the 32-bit result and Lua and Python against the exact
# one; a version whose check value is wrong is reported and not timed.
# Each version is timed VQ_BENCH_RUNS times (default 5) and the best wall
# time is shown; vq's time includes loading the game. The machine is noisy:
# read the ratios, not the times.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/prereq.sh
vq_need_build
vq_need lua5.4 lua5.4
vq_need python3 python3

runs=${VQ_BENCH_RUNS:-5}
build=build-bench
out=$build/bench-lang
mkdir -p "$out"
# Build quietly; show the log only when the build fails.
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVQ_TESTS=OFF &&
       cmake --build "$build" -j "$(vq_jobs)" --target vq vqasm vqmsg &&
       "${CXX:-g++}" -O2 -std=c++20 -o "$out/native" bench/interp/native.cpp; } >"$out/build.log" 2>&1; then
    cat "$out/build.log" >&2
    exit 1
fi
# The interpreter itself, not a launcher in front of it.
python=$(python3 -c 'import sys; print(sys.executable)')

algos=(fib loop concat list call prop)
declare -A title=(
    [fib]="recursive fib(25)"
    [loop]="sum 1..5,000,000 in a local"
    [concat]="20,000 one-char concatenations"
    [list]="100 appends + sum by index, x5,000"
    [call]="2,000,000 inherited method calls"
    [prop]="2,000,000 property sets + reads"
)
# Exact results, and what wrapping 32-bit arithmetic makes of them.
declare -A exact=([fib]=75025 [loop]=12500002500000 [concat]=100000 [list]=25250000 [call]=84000000
                  [prop]=2000001000000)
wrap32() {
    local v=$(( $1 & 0xFFFFFFFF ))
    (( v >= 0x80000000 )) && v=$(( v - 0x100000000 ))
    echo "$v"
}

for a in "${algos[@]}"; do
    "$build/vqasm" "bench/interp/$a.vqa" -o "$out/$a.gam"
done

# run NAME WANT COMMAND...: prints the best time in seconds, or "wrong"
# (with the value on standard error) when the check value is not WANT.
run() {
    local name=$1 want=$2
    shift 2
    local got
    got=$("$@" </dev/null 2>&1 | sed -n 's/^check \(-\{0,1\}[0-9]*\).*/\1/p' | tail -1)
    if [ "$got" != "$want" ]; then
        echo "$name: check value '${got}', expected $want" >&2
        echo wrong
        return
    fi
    local best=""
    for ((i = 0; i < runs; i++)); do
        local t0 t1
        t0=$(date +%s%N)
        "$@" </dev/null >/dev/null 2>&1
        t1=$(date +%s%N)
        local d=$(( t1 - t0 ))
        if [ -z "$best" ] || (( d < best )); then best=$d; fi
    done
    awk -v ns="$best" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

ratio() {
    if [ "$1" = wrong ] || [ "$2" = wrong ]; then echo "-"; return; fi
    awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'
}

printf '%-36s %9s %9s %9s %9s %8s %8s %8s\n' algorithm "C++" vq "Lua 5.4" "Python 3" vq/C++ vq/Lua vq/Python
for a in "${algos[@]}"; do
    w=$(wrap32 "${exact[$a]}")
    tc=$(run "C++ $a" "$w" "$out/native" "$a")
    tv=$(run "vq $a" "$w" "$build/vq" "$out/$a.gam")
    tl=$(run "Lua $a" "${exact[$a]}" lua5.4 "bench/interp/$a.lua")
    tp=$(run "Python $a" "${exact[$a]}" "$python" "bench/interp/$a.py")
    printf '%-36s %9s %9s %9s %9s %8s %8s %8s\n' "${title[$a]}" "$tc" "$tv" "$tl" "$tp" \
        "$(ratio "$tv" "$tc")" "$(ratio "$tv" "$tl")" "$(ratio "$tv" "$tp")"
done
