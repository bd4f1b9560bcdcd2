#!/usr/bin/env bash
# Saving again and again: the golden game tests/golden/state.vqa changes its
# counter and saves the game over the same file, COUNT times, played by the
# Release vq in the plain console. Each save writes an unnamed file, puts it
# on the disk (fsync), names it and renames it over the old save, after a
# look for temporaries that killed runs left. Reports the time per save (wall
# time, best of three runs, the disk's fsync included) and, from
# valgrind --tool=callgrind, instructions per save (the run that saves less
# the run that only changes the counter, divided by the count), the figure
# that does not move with the machine's load or the disk.
#   bench/save.sh [BUILD-DIR] [COUNT]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/vqtime.sh
build=${1:-build-bench}
count=${2:-200}
cmake --build "$build" -j "$(nproc)" --target vq vqasm vqmsg >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/vqasm" tests/golden/state.vqa -o "$work/state.gam"

: >"$work/save.txt"
: >"$work/bump.txt"
for ((i = 0; i < count; i++)); do
    printf 'bump\nsave "g"\n' >>"$work/save.txt"
    printf 'bump\nshow\n' >>"$work/bump.txt"
done

vq=$(realpath "$build/vq")
best=$(vqbest "$vq" "$work" save.txt state.gam)
[ "$(grep -c 'save nil' "$work/story.txt")" -eq "$count" ] || { echo "the saves did not all succeed" >&2; exit 1; }
echo "save: $count saves in $((best / 1000)) us: $((best / count / 1000)) us per save (the disk's fsync included)"

if command -v valgrind >/dev/null 2>&1; then
    full=$(vqirs "$vq" "$work" save.txt state.gam)
    base=$(vqirs "$vq" "$work" bump.txt state.gam)
    echo "save: $(((full - base) / count)) instructions per save (callgrind; the run without saving $base)"
else
    echo "save: valgrind is not installed: no instruction count" >&2
fi
