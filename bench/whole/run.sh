#!/usr/bin/env bash
# Whole games, printed as one table. Every run plays a walkthrough through
# the plain console with the story written to a file; its output is checked
# before anything is timed.
#   - the demo (games/demo.vq, built by the normal build) through
#     bench/whole/walk-cycle.txt repeated VQ_BENCH_CYCLES times (default 15,
#     300 commands), beside dfrotz playing bench/whole/opera.inf (the same
#     rooms and things for the Inform 6 library, built with inform6) through
#     the same walkthrough;
#   - synthetic games of 1,000, 10,000 and 30,000 objects
#     (bench/whole/gengame.sh) through bench/whole/synth-cycle.txt repeated
#     VQ_BENCH_SYNTH_CYCLES times (default 20, 280 commands), and the largest
#     again with the smallest cache (-m 32768), whose story must be the same.
# Columns: start-up is the run with no commands (to the first prompt and
# out); per command is the full run less that one, divided by the commands
# (wall time best of VQ_BENCH_RUNS, default 5; instructions from
# valgrind --tool=callgrind, one run each); peak memory is the full run's
# maximum resident set (/usr/bin/time -v). The callgrind files stay in
# build-bench/bench-whole/ for callgrind_annotate.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/prereq.sh
vq_need_build
vq_need /usr/bin/time time
vq_need valgrind valgrind
vq_need /usr/games/dfrotz frotz
vq_need inform6 inform6-compiler
vq_need /usr/share/inform6/library/parser.h inform6-library
root=$PWD
build=${VQ_BENCH_BUILD:-build-bench}
cycles=${VQ_BENCH_CYCLES:-15}
scycles=${VQ_BENCH_SYNTH_CYCLES:-20}
runs=${VQ_BENCH_RUNS:-5}
sizes=${VQ_BENCH_SIZES:-1000 10000 30000}
work=$root/$build/bench-whole
mkdir -p "$work"
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVQ_TESTS=OFF &&
       cmake --build "$build" -j "$(vq_jobs)" --target vq vqc vqmsg vqbundle; } >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    exit 1
fi
vq=$root/$build/vq
cd "$work"

repeat() { # file times -> stdout
    local i
    for ((i = 0; i < $2; i++)); do cat "$1"; done
}
repeat "$root/bench/whole/walk-cycle.txt" "$cycles" >walk.txt
repeat "$root/bench/whole/synth-cycle.txt" "$scycles" >synth.txt
: >none.txt
walkn=$(wc -l <walk.txt)
synthn=$(wc -l <synth.txt)

cp "$root/$build/games/demo.gam" demo.gam
inform6 -q -v5 "+include_path=/usr/share/inform6/library" "$root/bench/whole/opera.inf" opera.z5 >inform.log 2>&1 ||
    { cat inform.log >&2; exit 1; }
for n in $sizes; do
    "$root/bench/whole/gengame.sh" "$n" >"synth$n.vq"
    "$root/$build/vqc" "$root/games/lib/adv.vq" "synth$n.vq" -o "synth$n.gam"
done

fail() { echo "bench/whole: $*" >&2; exit 1; }
count() { grep -c -- "$1" "$2" || true; }
# Anything a parser says when it did not understand or could not find.
badwords='know the word|understand|recognise|can.t see any|refers to too many|VELK-|error'
check_walk() { # story-file
    local c=$cycles
    [ "$(count 'Taken\.' "$1")" = $((3 * c)) ] || fail "$1: not $((3 * c)) Taken."
    [ "$(count 'Dropped\.' "$1")" = $((2 * c)) ] || fail "$1: not $((2 * c)) Dropped."
    [ "$(count 'You put the iron key on the marble table\.' "$1")" = "$c" ] || fail "$1: the key was not put back"
    [ "$(count 'says Hugo' "$1")" = "$c" ] || fail "$1: Hugo did not answer"
    [ "$(count 'Time passes\.' "$1")" = "$c" ] || fail "$1: not $c waits"
    ! grep -qiE "$badwords" "$1" || fail "$1: $(grep -iE "$badwords" "$1" | head -1)"
}
check_synth() {
    local c=$scycles
    [ "$(count 'Taken\.' "$1")" = $((3 * c)) ] || fail "$1: not $((3 * c)) Taken."
    [ "$(count 'Dropped\.' "$1")" = $((3 * c)) ] || fail "$1: not $((3 * c)) Dropped."
    [ "$(count '^Hall 1$' "$1")" = "$c" ] || fail "$1: Hall 1 not reached $c times"
    [ "$(count 'It is 100 years old' "$1")" = "$c" ] || fail "$1: the relic was not examined"
    [ "$(count 'Time passes\.' "$1")" = "$c" ] || fail "$1: not $c waits"
    ! grep -qiE "$badwords" "$1" || fail "$1: $(grep -iE "$badwords" "$1" | head -1)"
}

# play NAME INPUT OUTPUT: runs the player of NAME (set up in cmd_NAME).
play() { "${player[@]}" <"$2" >"$3"; }
best() { # name input -> best wall ns of $runs
    local b="" i t0 t1
    for ((i = 0; i < runs; i++)); do
        t0=$(date +%s%N); play "$1" "$2" /dev/null 2>/dev/null; t1=$(date +%s%N)
        if [ -z "$b" ] || (( t1 - t0 < b )); then b=$((t1 - t0)); fi
    done
    echo "$b"
}
irs() { # name input tag -> instructions
    valgrind --tool=callgrind --callgrind-out-file="cg-$3.out" "${player[@]}" <"$2" >/dev/null 2>"cg-$3.err"
    sed -n 's/^summary: *//p' "cg-$3.out"
}
peak() { # name input -> KB
    /usr/bin/time -v "${player[@]}" <"$2" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p'
}

rows=()
measure() { # label tag input commands check
    local label=$1 tag=$2 in=$3 n=$4 chk=$5
    play "$tag" "$in" "story-$tag.txt" 2>"story-$tag.err"
    $chk "story-$tag.txt"
    local w0 w1 i0 i1 kb
    w0=$(best "$tag" none.txt); w1=$(best "$tag" "$in")
    i0=$(irs "$tag" none.txt "$tag-none"); i1=$(irs "$tag" "$in" "$tag")
    kb=$(peak "$tag" "$in")
    rows+=("$label|$n|$w0|$w1|$i0|$i1|$kb")
    eval "ns_$tag=$(( (w1 - w0) / n )) ir_$tag=$(( (i1 - i0) / n )) st_$tag=$w0 sti_$tag=$i0"
}

player=("$vq" demo.gam)
measure "demo, vq" demo walk.txt "$walkn" check_walk
player=(/usr/games/dfrotz -m -p -q opera.z5)
measure "opera.z5, dfrotz" opera walk.txt "$walkn" check_walk
for n in $sizes; do
    player=("$vq" "synth$n.gam")
    measure "synthetic $n, vq" "s$n" synth.txt "$synthn" check_synth
done
largest=${sizes##* }
player=("$vq" -m 32768 "synth$largest.gam")
measure "synthetic $largest, vq -m 32768" small synth.txt "$synthn" check_synth
cmp -s "story-s$largest.txt" "story-small.txt" || fail "the smallest cache changed the story"

echo
printf '%-32s %5s %10s %12s %10s %14s %12s %8s\n' "game, player" "cmds" "start ms" "us/command" "cmds/s" "start Ir" "Ir/command" "peak MB"
for r in "${rows[@]}"; do
    IFS='|' read -r label n w0 w1 i0 i1 kb <<<"$r"
    awk -v l="$label" -v n="$n" -v w0="$w0" -v w1="$w1" -v i0="$i0" -v i1="$i1" -v kb="$kb" 'BEGIN {
        per = (w1 - w0) / n; if (per < 1) per = 1
        printf "%-32s %5d %10.2f %12.1f %10.0f %14d %12d %8.1f\n", l, n, w0 / 1e6, per / 1e3, 1e9 / per, i0, (i1 - i0) / n, kb / 1024 }'
done
echo
awk -v a="$ns_demo" -v b="$ns_opera" -v c="$ir_demo" -v d="$ir_opera" 'BEGIN {
    printf "vq against dfrotz, per command: %.2fx the wall time, %.2fx the instructions (target: at most 1.00x both)\n", a / b, c / d }'
first=${sizes%% *}
for n in $sizes; do
    [ "$n" = "$first" ] && continue
    eval "s1=\$sti_s$first s2=\$sti_s$n p1=\$ir_s$first p2=\$ir_s$n"
    awk -v n1="$first" -v n2="$n" -v s1="$s1" -v s2="$s2" -v p1="$p1" -v p2="$p2" 'BEGIN {
        printf "synthetic %d against %d objects (x%.0f): start-up x%.2f (linear: x%.0f), per command x%.2f (square root: x%.2f), in instructions\n",
            n2, n1, n2 / n1, s2 / s1, n2 / n1, p2 / p1, sqrt(n2 / n1) }'
done
eval "nl=\$ns_s$largest il=\$ir_s$largest"
awk -v a="$ns_small" -v b="$nl" -v c="$ir_small" -v d="$il" 'BEGIN {
    printf "synthetic '"$largest"' with -m 32768 against the default cache, per command: %.2fx the wall time, %.2fx the instructions; the same story\n", a / b, c / d }'
echo "callgrind files: $work/cg-*.out"
