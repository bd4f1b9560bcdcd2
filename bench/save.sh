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

best=""
for run in 1 2 3; do
    start=$(date +%s%N)
    (cd "$work" && "$OLDPWD/$build/vq" state.gam <save.txt >story.txt)
    end=$(date +%s%N)
    ns=$((end - start))
    if [ -z "$best" ] || [ "$ns" -lt "$best" ]; then best=$ns; fi
done
[ "$(grep -c 'save nil' "$work/story.txt")" -eq "$count" ] || { echo "the saves did not all succeed" >&2; exit 1; }
echo "save: $count saves in $((best / 1000)) us: $((best / count / 1000)) us per save (the disk's fsync included)"

if command -v valgrind >/dev/null 2>&1; then
    irs() {
        (cd "$work" && valgrind --tool=callgrind --callgrind-out-file=cg.out "$OLDPWD/$build/vq" state.gam \
            <"$1" >/dev/null 2>cg.err)
        sed -n 's/^summary: *//p' "$work/cg.out"
    }
    full=$(irs "$work/save.txt")
    base=$(irs "$work/bump.txt")
    echo "save: $(((full - base) / count)) instructions per save (callgrind; the run without saving $base)"
else
    echo "save: valgrind is not installed: no instruction count" >&2
fi
