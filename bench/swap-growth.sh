#!/usr/bin/env bash
# The swap file over a long run, with the smallest cache (-m 32768) in a
# Release build: games of VQ_BENCH_OBJECTS objects (default 400) that change
# 25 of them a turn for VQ_BENCH_TURNS turns (default 3,000). Two are start
# functions of objects of about 1,000 and of about 200 bytes
# (bench/swapgame.sh writes them); the third is a game on the adventure
# library played turn by turn, whose daemon moves 25 things a turn from room
# to room, restoring a game saved at the start every tenth turn. Prints per
# game: the peak size of the swap file (the furthest byte written, from
# strace; 17 bytes is the signature alone, when the buffer held everything),
# the live data it had to keep (the smallest -ts limit under which the run
# still gives the same output: packing drops everything else), their ratio,
# the best wall time of VQ_BENCH_RUNS runs (default 5) and the instructions
# executed (valgrind --tool=callgrind; VQ_BENCH_CALLGRIND=0 skips it). The
# machine is noisy: compare instruction counts, and times only side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/prereq.sh
vq_need_build
vq_need strace strace
objects=${VQ_BENCH_OBJECTS:-400}
turns=${VQ_BENCH_TURNS:-3000}
runs=${VQ_BENCH_RUNS:-5}
build=${VQ_BENCH_BUILD:-build-bench}
out=$build/bench-swap
mkdir -p "$out"
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVQ_TESTS=OFF &&
       cmake --build "$build" -j "$(vq_jobs)" --target vq vqasm vqmsg vqc; } >"$out/build.log" 2>&1; then
    cat "$out/build.log" >&2
    exit 1
fi
vq=$(realpath "$build/vq")
cd "$out"
for size in 1000 200; do
    "$OLDPWD/bench/swapgame.sh" "$objects" "$turns" 25 "$size" >"turns$size.vqa"
    "$OLDPWD/$build/vqasm" "turns$size.vqa" -o "turns$size.gam"
done
rm -rf lib
cp -r "$OLDPWD/games/lib" lib
rooms=(hall annex attic cellar)
{
    cat <<'GAME'
include 'lib/adv.vq';
// Each turn the daemon takes the next 25 things along the ring (17 apart)
// and moves each into the room after the one it is in.
function churnDaemon(arg) {
    local i, o;
    for (i = 0; i < 25; i++) {
        churn.next = churn.next + 17;
        if (churn.next >= churn.count)
            churn.next = churn.next - churn.count;
        o = churn.ring[churn.next + 1];
        o.moves = o.moves + 1;
        moveInto(o, o.location.after);
    }
}
function begin() {
    libInit();
    setdaemon(churnDaemon, nil);
    describeRoom(me, true);
}
game { player = me; start = begin; delaystart; }
object me : player { location = hall; noun 'me'; }
object hall : room { sdesc = "Hall"; ldesc = "A hall."; after = annex; }
object annex : room { sdesc = "Annex"; ldesc = "An annex."; after = attic; }
object attic : room { sdesc = "Attic"; ldesc = "An attic."; after = cellar; }
object cellar : room { sdesc = "Cellar"; ldesc = "A cellar."; after = hall; }
GAME
    for ((i = 1; i <= objects; i++)); do
        printf 'object t%d : thing { location = %s; sdesc = "thing %d"; moves = 0; noun '\''thing%d'\'';\n' \
            "$i" "${rooms[i % 4]}" "$i" "$i"
        printf '    ldesc = "Thing number %d, an ordinary thing."; }\n' "$i"
    done
    printf 'object churn { next = 0; count = %d; ring = [' "$objects"
    for ((i = 1; i <= objects; i++)); do
        printf '%st%d' "$([ "$i" = 1 ] || echo ', ')" "$i"
    done
    printf ']; }\n'
} >library.vq
"$OLDPWD/$build/vqc" library.vq -o library.gam
{
    printf 'save\nstart\n'
    for ((t = 0; t < turns; t++)); do
        if ((t % 10 == 9)); then printf 'restore\nstart\n'; else echo wait; fi
    done
    printf 'quit\nyes\n'
} >library.in

# Every run plays game $1 with the smallest cache, its commands from $1.in.
play() {
    local game=$1
    shift
    "$vq" -m 32768 "$@" "$game.gam" <"$game.in"
}

# The furthest byte the run writes to its swap file (the only file it writes
# with positioned writes), or the signature's size when it writes none.
peak() {
    strace -f -e trace=pwrite64 -o trace.txt "$vq" -m 32768 "$1.gam" <"$1.in" >/dev/null
    awk -F', ' '/pwrite64\(/ { n = $(NF - 1); split($NF, a, ")"); if (a[1] + n > m) m = a[1] + n }
                END { print (m > 17 ? m : 17) }' trace.txt
}

# The smallest swap limit (up to $2) with which the run gives the output it
# gives without one; 0 when even $2 does not do.
needed() {
    local game=$1 lo=1 hi=$2 mid
    while ((lo < hi)); do
        mid=$(( (lo + hi) / 2 ))
        if play "$game" -ts "$mid" 2>/dev/null | cmp -s - "$game.out"; then
            hi=$mid
        else
            lo=$((mid + 1))
        fi
    done
    if play "$game" -ts "$lo" 2>/dev/null | cmp -s - "$game.out"; then
        echo "$lo"
    else
        echo 0
    fi
}

best_ns() {
    local best="" t0 t1 d
    for ((i = 0; i < runs; i++)); do
        t0=$(date +%s%N)
        play "$1" >/dev/null
        t1=$(date +%s%N)
        d=$(( t1 - t0 ))
        if [ -z "$best" ] || (( d < best )); then best=$d; fi
    done
    echo "$best"
}

: >turns1000.in
: >turns200.in
printf '%-10s %12s %12s %8s %10s %16s\n' game "swap peak" "live data" ratio "wall (s)" instructions
for game in turns1000 turns200 library; do
    play "$game" >"$game.out"
    grep -q '^check \|^Restored' "$game.out" || { echo "$game did not play" >&2; exit 1; }
    top=$(peak "$game")
    live=$(needed "$game" "$((top + 65536))")
    ns=$(best_ns "$game")
    ir=-
    if [ "${VQ_BENCH_CALLGRIND:-1}" != 0 ]; then
        vq_need valgrind valgrind
        ir=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$vq" -m 32768 "$game.gam" \
             <"$game.in" 2>&1 >/dev/null | sed -n 's/.*Collected : //p')
    fi
    awk -v g="$game" -v p="$top" -v l="$live" -v ns="$ns" -v ir="$ir" \
        'BEGIN { printf "%-10s %12d %12s %8s %10.3f %16s\n", g, p, l ? l : "-",
                 p == 17 ? "buffer" : l ? sprintf("%.2fx", p / l) : "-", ns / 1e9, ir }'
done
