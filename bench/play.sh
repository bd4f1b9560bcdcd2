#!/usr/bin/env bash
# Turn after turn: a scripted walkthrough of the golden game tests/golden/
# play.vqa (every sentence form, actors, two-object commands), played by the
# Release vq in the plain console with the story written to a file. Reports
# commands per second (wall time, best of three runs) and, from
# valgrind --tool=callgrind, instructions per command (the run with the
# walkthrough less the run with no commands, divided by their number), the
# figure that does not move with the machine's load.
#   bench/play.sh [BUILD-DIR] [COMMANDS]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/vqtime.sh
build=${1:-build-bench}
count=${2:-400}
cmake --build "$build" -j "$(nproc)" --target vq vqasm vqmsg >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/vqasm" tests/golden/play.vqa -o "$work/play.gam"

# The walkthrough: these lines over and over, cut to the count.
cmds=("look" "pick up lamp" "drop the lamp" "pick lamp up" "give bob the lamp" "put lamp in box"
      "n. e. take lamp then drop it" "take lamp, drop it" "bob, go north, get lamp" "pick the lamp up"
      "put the lamp in the box" "take box" "drop box" "bob and alice, go north")
: >"$work/walk.txt"
for ((i = 0; i < count; i++)); do
    echo "${cmds[i % ${#cmds[@]}]}" >>"$work/walk.txt"
done
: >"$work/none.txt"

vq=$(realpath "$build/vq")
best=$(vqbest "$vq" "$work" walk.txt play.gam)
grep -q "Bob accepts the lamp." "$work/story.txt" || { echo "the walkthrough did not play" >&2; exit 1; }
echo "play: $count commands in $((best / 1000)) us: $((count * 1000000000 / best)) commands per second"

if command -v valgrind >/dev/null 2>&1; then
    full=$(vqirs "$vq" "$work" walk.txt play.gam)
    base=$(vqirs "$vq" "$work" none.txt play.gam)
    echo "play: $(((full - base) / count)) instructions per command (callgrind; start-up alone $base)"
else
    echo "play: valgrind is not installed: no instruction count" >&2
fi
