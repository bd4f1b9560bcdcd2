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

# Each run's own time is taken around vq itself (the pseudo-terminal's
# program takes a quarter of a second to wind up), in nanoseconds.
plain() { (cd "$work" && printf '@walk.txt\n' | "$@" "$vq" demo.gam >story.txt); }
screen() {
    (cd "$work" && printf '@walk.txt\n' |
        TERM=screen script -qec "stty rows 25 cols 80; $* $vq demo.gam 2>>cg.err" /dev/null >screen.txt)
}
now() { date +%s%N; }
timed() { local s; s=$(now); plain; echo $(($(now) - s)) >>"$work/plain.ns"; }
timedscreen() {
    (cd "$work" && printf '@walk.txt\n' |
        TERM=screen script -qec "stty rows 25 cols 80; s=\$(date +%s%N); $vq demo.gam; \
            echo \$((\$(date +%s%N) - s)) >>screen.ns" /dev/null >screen.txt)
}

plain
grep -q "Goodbye." "$work/story.txt" || { echo "the walkthrough did not play to its end" >&2; exit 1; }
screen
grep -q "Goodbye." "$work/screen.txt" || { echo "the walkthrough did not play to its end on the screen" >&2; exit 1; }

for _ in 1 2 3 4 5; do
    timed
    timedscreen
done
bestus() { echo $(($(sort -n "$1" | head -1) / 1000)); }
tp=$(bestus "$work/plain.ns")
ts=$(bestus "$work/screen.ns")

if command -v valgrind >/dev/null 2>&1; then
    cg="valgrind --tool=callgrind --callgrind-out-file"
    plain $cg="$work/plain.cg" 2>/dev/null
    screen $cg="$work/screen.cg"
    ip=$(sed -n 's/^summary: *//p' "$work/plain.cg")
    is=$(sed -n 's/^summary: *//p' "$work/screen.cg")
    echo "plain console: $tp us, $ip instructions (callgrind)"
    echo "full screen:   $ts us, $is instructions (callgrind, the pseudo-terminal's own program not counted)"
    awk -v s="$is" -v p="$ip" 'BEGIN { printf "full screen / plain: %.2f times the instructions\n", s / p }'
else
    echo "plain console: $tp us; full screen: $ts us (valgrind is not installed: no instruction count)" >&2
fi
