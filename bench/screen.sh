#!/usr/bin/env bash
# The full-screen console against the plain one: the bundled demo plays the
# same 49-line walkthrough (typed as "@walk.txt", so that it plays as a
# command script) once through a pipe (the plain console) and once in a
# pseudo-terminal of 80 by 25 (script(1) from util-linux; the full-screen
# console through ncurses). Reports, for each, the best wall time of five
# runs and the instruction count of one run under valgrind --tool=callgrind,
# and the ratio of the two counts.
#   bench/screen.sh [BUILD-DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVQ_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j 4 --target vq vqmsg vqbundle >/dev/null
command -v script >/dev/null 2>&1 || { echo "script (util-linux) is not installed" >&2; exit 1; }
vq=$(realpath "$build/vq")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/games/demo.gam" "$work/"

# The whole story (keys, the porter, the box), orders to the porter, and a
# few looks around; then quitting, which asks and is answered from the script.
cmds=("take key" "w" "x hugo" "ask him about box" "ask hugo about keys" "take brass key"
      "hugo, give key to me" "take lamp. turn it on" "e" "e" "open box" "unlock box" "key" "iron"
      "unlock box with brass key" "open it" "take programme" "read it" "put iron key in box"
      "look in box" "close box" "lock box" "score" "w" "take umbrella" "give umbrella"
      "hugo, drop umbrella" "hugo, take the umbrella" "hugo, drop it" "hugo, x lamp" "hugo, n"
      "hugo, e" "look" "e" "hugo, give the key to me" "hugo and me, wait" "give key to hugo" "give"
      "w" "lamp, go north" "give umbrella" "look" "inventory" "x hugo" "score" "look" "verbose"
      "quit" "y")
: >"$work/walk.txt"
for c in "${cmds[@]}"; do
    echo ">$c" >>"$work/walk.txt"
done

# play MODE [WRAPPER...]: one run of the walkthrough, in the plain console
# (MODE plain) or the full screen (MODE screen), under the wrapper if any;
# the story goes to MODE.out and the time around vq itself, in nanoseconds,
# to MODE.ns (the pseudo-terminal's program takes a quarter of a second to
# wind up, which is not vq's).
play() {
    local mode=$1
    shift
    local run="s=\$(date +%s%N); $* $vq demo.gam 2>>err.txt"
    local took="echo \$((\$(date +%s%N) - s)) >>$mode.ns"
    if [ "$mode" = plain ]; then
        (cd "$work" && printf '@walk.txt\n' | sh -c "$run >plain.out; $took")
    else
        (cd "$work" && printf '@walk.txt\n' |
            TERM=screen script -qec "stty rows 25 cols 80; $run; $took" /dev/null >screen.out)
    fi
}

for mode in plain screen; do
    play $mode
    grep -q "Goodbye." "$work/$mode.out" || { echo "$mode: the walkthrough did not play to its end" >&2; exit 1; }
    rm "$work/$mode.ns"
done
for _ in 1 2 3 4 5; do
    play plain
    play screen
done
bestus() { echo $(($(sort -n "$work/$1.ns" | head -1) / 1000)); }
tp=$(bestus plain)
ts=$(bestus screen)

if command -v valgrind >/dev/null 2>&1; then
    play plain valgrind --tool=callgrind --callgrind-out-file=plain.cg
    play screen valgrind --tool=callgrind --callgrind-out-file=screen.cg
    ip=$(sed -n 's/^summary: *//p' "$work/plain.cg")
    is=$(sed -n 's/^summary: *//p' "$work/screen.cg")
    echo "plain console: $tp us, $ip instructions (callgrind)"
    echo "full screen:   $ts us, $is instructions (callgrind, the pseudo-terminal's own program not counted)"
    awk -v s="$is" -v p="$ip" 'BEGIN { printf "full screen / plain: %.2f times the instructions\n", s / p }'
else
    echo "plain console: $tp us; full screen: $ts us (valgrind is not installed: no instruction count)" >&2
fi
