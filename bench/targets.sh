#!/usr/bin/env bash
# The performance targets in one run and one table: for each measure the
# figure of an earlier revision (VQ_BENCH_BASE, a git revision, built from
# its own sources into build-bench/targets/base; "-" when not given), the
# figure now, the target and whether it is met.
#   - the interpreter against Lua 5.4 and Python 3, instructions with
#     start-up subtracted, on the six programs in both shapes (bench/lang.sh;
#     target: at most Lua's, and below Python's);
#   - start-up: the demo to its first prompt and out, against dfrotz on the
#     same rooms and things (bench/whole/opera.inf; target: at most dfrotz's);
#   - a synthetic game of 60,000 objects (bench/whole/gengame.sh) starts;
#   - "take all" in a room of nine things, in synthetic games of 30,000 and
#     1,000 objects (target: within 3 times).
# Instructions are callgrind's (valgrind --tool=callgrind); wall times of the
# interpreter's programs are in bench/lang.sh's own tables, printed first.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/prereq.sh
vq_need_build
vq_need valgrind valgrind
vq_need /usr/games/dfrotz frotz
vq_need inform6 inform6-compiler
vq_need /usr/share/inform6/library/parser.h inform6-library
root=$PWD
build=build-bench
work=$root/$build/targets
mkdir -p "$work"
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVQ_TESTS=OFF &&
       cmake --build "$build" -j "$(vq_jobs)" --target vq vqc vqasm vqmsg vqbundle; } >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    exit 1
fi
vqnow=$root/$build/vq
vqbase=
if [ -n "${VQ_BENCH_BASE:-}" ]; then
    rm -rf "$work/base-src"
    mkdir -p "$work/base-src"
    git -C "$root" archive "$VQ_BENCH_BASE" | tar -x -C "$work/base-src"
    if ! { cmake -S "$work/base-src" -B "$work/base" -DCMAKE_BUILD_TYPE=Release -DVQ_TESTS=OFF &&
           cmake --build "$work/base" -j "$(vq_jobs)" --target vq vqmsg; } >"$work/base.log" 2>&1; then
        cat "$work/base.log" >&2
        exit 1
    fi
    vqbase=$work/base/vq
fi

# instr COMMAND...: callgrind's instruction count of the command, its input
# from the file in $input.
instr() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" <"$input" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p' | tail -1
}
mega() { if [ -z "$1" ] || [ "$1" = - ]; then echo -; else awk -v n="$1" 'BEGIN { printf "%.2f M", n / 1e6 }'; fi; }
ratio() {
    if [ -z "$1" ] || [ -z "$2" ] || [ "$1" = - ] || [ "$2" = - ]; then echo -; return; fi
    awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "-" }'
}
rows=()
row() { rows+=("$1|$2|$3|$4|$5"); } # measure before after target met
# met VALUE LIMIT: whether VALUE (a ratio "1.23x" or a number) is at most LIMIT.
met() {
    if [ "$1" = - ]; then echo -; return; fi
    awk -v v="${1%x}" -v l="$2" 'BEGIN { print (v + 0 <= l + 0) ? "yes" : "no" }'
}

# The interpreter, both shapes: now with every language, before with vq alone.
: >"$work/lang-now.txt"
: >"$work/lang-base.txt"
echo "== the interpreter now (bench/lang.sh) =="
VQ_BENCH_ROWS=$work/lang-now.txt bench/lang.sh
if [ -n "$vqbase" ]; then
    echo "== the interpreter at $VQ_BENCH_BASE =="
    VQ_BENCH_ROWS=$work/lang-base.txt VQ_BENCH_VQ=$vqbase VQ_BENCH_LANGS="vq vqp" bench/lang.sh
fi
while read -r a shape n lua py tv tl tp; do
    b=$(awk -v a="$a" -v s="$shape" '$1 == a && $2 == s { print $3 }' "$work/lang-base.txt")
    rl=$(ratio "$n" "$lua")
    row "$a ($shape shape), vq/Lua instructions (wall $(ratio "$tv" "$tl"))" "$(ratio "$b" "$lua")" "$rl" \
        "<= 1.00x" "$(met "$rl" 1)"
    rp=$(ratio "$n" "$py")
    row "$a ($shape shape), vq/Python instructions (wall $(ratio "$tv" "$tp"))" "$(ratio "$b" "$py")" "$rp" "< 1.00x" \
        "$(if [ "$rp" = - ]; then echo -; else awk -v v="${rp%x}" 'BEGIN { print (v < 1) ? "yes" : "no" }'; fi)"
done <"$work/lang-now.txt"

# Start-up: the demo against dfrotz on the same rooms and things.
cd "$work"
: >none.txt
input=none.txt
cp "$root/$build/games/demo.gam" demo.gam
inform6 -q -v5 "+include_path=/usr/share/inform6/library" "$root/bench/whole/opera.inf" opera.z5 >inform.log 2>&1 ||
    { cat inform.log >&2; exit 1; }
frotz=$(instr /usr/games/dfrotz -m -p -q opera.z5)
snow=$(instr "$vqnow" demo.gam)
sbase=-
[ -z "$vqbase" ] || sbase=$(instr "$vqbase" demo.gam)
row "start-up instructions, demo (dfrotz $(mega "$frotz"))" "$(mega "$sbase")" "$(mega "$snow")" \
    "<= $(mega "$frotz")" "$(met "$snow" "$frotz")"

# Large games: 60,000 objects start; take all near the player.
for n in 1000 30000 60000; do
    "$root/bench/whole/gengame.sh" "$n" >"synth$n.vq"
    "$root/$build/vqc" "$root/games/lib/adv.vq" "synth$n.vq" -o "synth$n.gam"
done
# starts VQ: whether the 60,000-object game reaches its first room.
starts() {
    local out
    out=$("$1" synth60000.gam </dev/null 2>&1 || true)
    if [[ $out == *"Hall"* && $out != *"[VELK"* ]]; then
        echo yes
    else
        echo "no ($(grep -o 'VELK-[0-9]*' <<<"$out" | head -1))"
    fi
}
lnow=$(starts "$vqnow")
lbase=-
[ -z "$vqbase" ] || lbase=$(starts "$vqbase")
row "60,000-object game starts" "$lbase" "$lnow" "yes" "$([ "$lnow" = yes ] && echo yes || echo no)"
printf 'take all\n' >take.txt
# takeall VQ N: the instructions of "take all" in the N-object game.
takeall() {
    local a b
    input=none.txt
    a=$(instr "$1" "synth$2.gam")
    input=take.txt
    b=$(instr "$1" "synth$2.gam")
    input=none.txt
    echo $((b - a))
}
for v in now base; do
    bin=$vqnow
    [ "$v" = now ] || bin=$vqbase
    if [ -z "$bin" ]; then eval "t1_$v=- t30_$v=-"; continue; fi
    eval "t1_$v=$(takeall "$bin" 1000) t30_$v=$(takeall "$bin" 30000)"
done
r_now=$(ratio "$t30_now" "$t1_now")
r_base=$(ratio "$t30_base" "$t1_base")
row "take all: 30,000 objects $(mega "$t30_now") / 1,000 objects $(mega "$t1_now")" "$r_base" "$r_now" "<= 3.00x" \
    "$(met "$r_now" 3)"

echo
printf '%-62s %12s %12s %12s %5s\n' measure before now target met
for r in "${rows[@]}"; do
    IFS='|' read -r m b a t ok <<<"$r"
    printf '%-62s %12s %12s %12s %5s\n' "$m" "$b" "$a" "$t" "$ok"
done
