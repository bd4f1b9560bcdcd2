#!/usr/bin/env bash
# Checks that a change to the compiler changes no byte of what it makes:
#
#   scripts/vqcsame.sh [REF [NEW]]
#
# REF is a vqc program or a git revision (default main), whose vqc is then
# built from that revision in a scratch folder; NEW is a vqc program (default
# this tree's, built in Release in build-bench). Every game source in the tree
# (the demo, the compiler's test games, golden games and snippets) and the
# benchmark's generated game (VQ_SAME_OBJECTS objects, default 10,000) are
# compiled by both, as they stand, without source positions (-s) and without
# the optimiser (--no-opt); the game files, the messages and the exit statuses
# must be the same (the library is found with -I games, so that the two
# programs' own library folders play no part). Sources that fail to compile count too: their messages
# are compared.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/prereq.sh
ref=${1:-main}
new=${2:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

build() {   # build vqc in Release from the tree in $1 into $2
    cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DVQ_TESTS=OFF >"$tmp/build.log" 2>&1 &&
        cmake --build "$2" -j "$(vq_jobs)" --target vqc >>"$tmp/build.log" 2>&1 ||
        { cat "$tmp/build.log" >&2; exit 1; }
}

if [ -x "$ref" ] && [ ! -d "$ref" ]; then
    refvqc=$(realpath "$ref")
else
    mkdir "$tmp/ref"
    git archive "$ref" | tar -x -C "$tmp/ref"
    build "$tmp/ref" "$tmp/ref/build"
    refvqc=$tmp/ref/build/vqc
fi
if [ -z "$new" ]; then
    build . build-bench
    new=build-bench/vqc
fi
newvqc=$(realpath "$new")

bench/vqcsrc.sh "${VQ_SAME_OBJECTS:-10000}" >"$tmp/big.vq"
srcs=("$tmp/big.vq")
while IFS= read -r f; do srcs+=("$f"); done < <(find games tests/vqc -name '*.vq' | sort)
show=tests/vqc/snippets/support/show.vq

n=0 bad=0
for src in "${srcs[@]}"; do
    extra=()
    case $src in tests/vqc/snippets/*.vq) [ "$src" = "$show" ] || extra=("$show") ;; esac
    for flags in "" "-s" "--no-opt"; do
        for side in ref new; do
            vqc=$refvqc
            [ "$side" = new ] && vqc=$newvqc
            set +e
            # shellcheck disable=SC2086
            "$vqc" "$src" "${extra[@]}" -I games $flags -o "$tmp/$side.gam" >"$tmp/$side.msg" 2>&1
            echo "status $?" >>"$tmp/$side.msg"
            set -e
            [ -f "$tmp/$side.gam" ] || : >"$tmp/$side.gam"
        done
        n=$((n + 1))
        if ! cmp -s "$tmp/ref.gam" "$tmp/new.gam" || ! cmp -s "$tmp/ref.msg" "$tmp/new.msg"; then
            echo "differs: $src $flags" >&2
            diff "$tmp/ref.msg" "$tmp/new.msg" | head -20 >&2 || true
            bad=$((bad + 1))
        fi
        rm -f "$tmp/ref.gam" "$tmp/new.gam"
    done
done
echo "$n compiles, $bad differ"
[ "$bad" = 0 ]
