#!/usr/bin/env bash
# The remote console against the plain one: the same walkthrough of the demo
# (tests of the formatter, the parser and the library on every command),
# played by the Release vq once from a pipe in the plain console and once as
# line events through vq --json (with fixed metrics, so that no init event is
# needed). Reports, for each, commands per second (wall time, best of three
# runs) and, from valgrind --tool=callgrind, instructions per command (the
# run with the walkthrough less the run with no commands, divided by their
# number), then the ratio of the two instruction figures: the cost of the
# protocol per command.
#   bench/json.sh [BUILD-DIR] [COMMANDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
count=${2:-300}
cmake --build "$build" -j "$(nproc)" --target vq vqmsg vqgames >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/games/demo.gam" "$work/"

# The walkthrough: these lines over and over, cut to the count. Each
# command asks for one line afterwards, so the k-th line event answers the
# update of generation k.
cmds=("w" "take umbrella" "x hugo" "ask hugo about box" "drop umbrella" "look" "e" "inventory"
      "take key" "put key on table" "x table" "z")
: >"$work/walk.txt"
: >"$work/walk.json"
for ((i = 0; i < count; i++)); do
    c=${cmds[i % ${#cmds[@]}]}
    echo "$c" >>"$work/walk.txt"
    printf '{"type":"line","gen":%d,"window":2,"value":"%s"}\n' $((i + 1)) "$c" >>"$work/walk.json"
done
: >"$work/none.txt"
: >"$work/none.json"

plain() { "$OLDPWD/$build/vq" demo.gam; }
remote() { "$OLDPWD/$build/vq" --json=80x24 demo.gam; }

for console in plain remote; do
    in=walk.txt
    [ $console = remote ] && in=walk.json
    best=""
    for run in 1 2 3; do
        start=$(date +%s%N)
        (cd "$work" && $console <"$in" >story.$console 2>err.$console)
        end=$(date +%s%N)
        ns=$((end - start))
        if [ -z "$best" ] || [ "$ns" -lt "$best" ]; then best=$ns; fi
    done
    echo "json: $console: $count commands in $((best / 1000)) us: $((count * 1000000000 / best)) commands per second"
done
# Every command was played: Hugo answered each time, no event was stale.
n=$(grep -c '"input":\[{' "$work/story.remote" || true)
[ "$n" = $((count + 1)) ] || { echo "the remote walkthrough did not play ($n line requests)" >&2; exit 1; }
[ ! -s "$work/err.remote" ] || { cat "$work/err.remote" >&2; exit 1; }

if command -v valgrind >/dev/null 2>&1; then
    irs() {
        (cd "$work" && valgrind --tool=callgrind --callgrind-out-file=cg.out "$OLDPWD/$build/vq" $1 demo.gam \
            <"$2" >/dev/null 2>cg.err)
        sed -n 's/^summary: *//p' "$work/cg.out"
    }
    pf=$(irs "" "$work/walk.txt")
    pb=$(irs "" "$work/none.txt")
    rf=$(irs --json=80x24 "$work/walk.json")
    rb=$(irs --json=80x24 "$work/none.json")
    p=$(((pf - pb) / count))
    r=$(((rf - rb) / count))
    echo "json: plain: $p instructions per command (callgrind; start-up alone $pb)"
    echo "json: remote: $r instructions per command (callgrind; start-up alone $rb)"
    awk -v r="$r" -v p="$p" 'BEGIN { printf "json: remote / plain per command: %.2f (target at most 1.50)\n", r / p }'
else
    echo "json: valgrind is not installed: no instruction count" >&2
fi
