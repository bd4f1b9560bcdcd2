#!/usr/bin/env bash
# The interpreter side by side with other languages: six algorithms, each
# written as a game in the assembler's text form and played by vq, in Lua
# 5.4, in Python 3 and in C++ (the native limit), all in bench/interp/.
# Each game comes in two shapes, one row each: the project's own
# (bench/interp/*.vqa: argument checks at entry, fused compare-and-jump,
# the in-place assignment operators) and the plain shape another writer of
# the format may give it (bench/interp/plain/*.vqa: no argument checks, a
# comparison then a conditional jump, plain assignments such as
# s = s + i, a source-line record before each statement).
#
# Every version prints "check N". Game code computes with wrapping 32-bit
# numbers, so the games (and the C++ version, which does the same) are
# checked against the 32-bit result and Lua and Python against the exact
# one; a version whose check value is wrong is reported and not timed.
# Each version is timed VQ_BENCH_RUNS times (default 5) and the best wall
# time is shown, less the best time of the same language doing nothing but
# start and print a check value (bench/interp/empty.*: for vq, loading a
# game). Beside each time, the instructions the same run executes under
# callgrind, less those of the empty run (set VQ_BENCH_CALLGRIND=0 to leave
# them out). The machine is noisy: read the ratios, and the instructions.
# For bench/targets.sh: VQ_BENCH_VQ names another vq to time (a build of an
# earlier revision), VQ_BENCH_LANGS the players to run (default all: cpp vq
# vqp lua py, vqp being vq on the plain shape), and VQ_BENCH_ROWS a file to
# which a line "algorithm shape vq-instructions lua-instructions
# python-instructions vq-ns lua-ns python-ns" is added for each row.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/prereq.sh
vq_need_build
vq_need lua5.4 lua5.4
vq_need python3 python3
callgrind=${VQ_BENCH_CALLGRIND:-1}
if [ "$callgrind" != 0 ]; then vq_need valgrind valgrind; fi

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

for a in "${algos[@]}" empty; do
    "$build/vqasm" "bench/interp/$a.vqa" -o "$out/$a.gam"
    "$build/vqasm" "bench/interp/plain/$a.vqa" -o "$out/plain-$a.gam"
done

# run NAME WANT COMMAND...: prints the best wall time in nanoseconds, or
# "wrong" (with the value on standard error) when the check value is not WANT.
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
    echo "$best"
}

# instr COMMAND...: the instructions the command executes under callgrind
# (all its processes), or "-" when they are not counted.
instr() {
    if [ "$callgrind" = 0 ]; then echo -; return; fi
    valgrind --tool=callgrind --trace-children=yes --callgrind-out-file=/dev/null "$@" \
        </dev/null 2>&1 >/dev/null | sed -n 's/.*Collected : \([0-9]*\).*/\1/p' |
        awk '{ s += $1 } END { printf "%.0f\n", s }'
}

# less A B: A - B (start-up subtracted), or "-" when either is missing.
less() {
    if [ "$1" = wrong ] || [ "$1" = - ] || [ "$2" = wrong ] || [ "$2" = - ]; then echo -; return; fi
    echo $(( $1 > $2 ? $1 - $2 : 0 ))
}
secs() {
    if [ "$1" = - ]; then echo -; else awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; fi
}
mega() {
    if [ "$1" = - ]; then echo -; else awk -v n="$1" 'BEGIN { printf "%.1f", n / 1e6 }'; fi
}
ratio() {
    if [ "$1" = - ] || [ "$2" = - ]; then echo "-"; return; fi
    awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'
}

read -r -a langs <<<"${VQ_BENCH_LANGS:-cpp vq vqp lua py}"
has() { [[ " ${langs[*]} " == *" $1 "* ]]; }
vq=${VQ_BENCH_VQ:-$build/vq}
# cmdof LANG ALGO: the command line that runs ALGO in LANG (vqp: vq on the
# plain shape).
cmdof() {
    case $1 in
    cpp) echo "$out/native $2" ;;
    vq) echo "$vq $out/$2.gam" ;;
    vqp) echo "$vq $out/plain-$2.gam" ;;
    lua) echo "lua5.4 bench/interp/$2.lua" ;;
    py) echo "$python bench/interp/$2.py" ;;
    esac
}
declare -A t0 i0
for l in cpp vq vqp lua py; do
    t0[$l]=-
    i0[$l]=-
done
for l in "${langs[@]}"; do
    t0[$l]=$(run "$l start-up" 0 $(cmdof "$l" empty))
    i0[$l]=$(instr $(cmdof "$l" empty))
done

echo "Start-up, subtracted below: C++ $(secs "${t0[cpp]}") s $(mega "${i0[cpp]}") M, vq $(secs "${t0[vq]}") s" \
     "$(mega "${i0[vq]}") M (plain shape $(secs "${t0[vqp]}") s $(mega "${i0[vqp]}") M), Lua $(secs "${t0[lua]}") s $(mega "${i0[lua]}") M, Python $(secs "${t0[py]}") s" \
     "$(mega "${i0[py]}") M (wall time, instructions in millions)"
printf '%-44s %7s %7s %7s %7s %8s %8s %8s %8s %7s %7s %7s %7s\n' algorithm \
    "C++ s" "vq s" "Lua s" "Py s" "C++ Mi" "vq Mi" "Lua Mi" "Py Mi" vq/Lua vq/Py "Mi/Lua" "Mi/Py"
for a in "${algos[@]}"; do
    w=$(wrap32 "${exact[$a]}")
    declare -A t=([cpp]=- [vq]=- [vqp]=- [lua]=- [py]=-) n=([cpp]=- [vq]=- [vqp]=- [lua]=- [py]=-)
    for l in "${langs[@]}"; do
        want=${exact[$a]}
        if [ "$l" = cpp ] || [ "$l" = vq ] || [ "$l" = vqp ]; then want=$w; fi
        t[$l]=$(less "$(run "$l $a" "$want" $(cmdof "$l" "$a"))" "${t0[$l]}")
        if [ "${t[$l]}" = - ]; then n[$l]=-; else n[$l]=$(less "$(instr $(cmdof "$l" "$a"))" "${i0[$l]}"); fi
    done
    for v in vq vqp; do
        has "$v" || continue
        if [ -n "${VQ_BENCH_ROWS:-}" ]; then
            echo "$a $([ "$v" = vq ] && echo own || echo plain) ${n[$v]} ${n[lua]} ${n[py]} ${t[$v]} ${t[lua]} ${t[py]}" \
                >>"$VQ_BENCH_ROWS"
        fi
        label="${title[$a]}"
        if [ "$v" = vq ]; then label="$label, own"; else label="$label, plain"; fi
        printf '%-44s %7s %7s %7s %7s %8s %8s %8s %8s %7s %7s %7s %7s\n' "$label" \
            "$(secs "${t[cpp]}")" "$(secs "${t[$v]}")" "$(secs "${t[lua]}")" "$(secs "${t[py]}")" \
            "$(mega "${n[cpp]}")" "$(mega "${n[$v]}")" "$(mega "${n[lua]}")" "$(mega "${n[py]}")" \
            "$(ratio "${t[$v]}" "${t[lua]}")" "$(ratio "${t[$v]}" "${t[py]}")" \
            "$(ratio "${n[$v]}" "${n[lua]}")" "$(ratio "${n[$v]}" "${n[py]}")"
    done
done
