#!/usr/bin/env bash
# Every include between the folders of src/ points down the layer order, and
# the tools include nothing of the driver. A lower layer that needs a higher
# one takes a call-out defined below it instead.
#
#   layers.sh [ROOT]      checks the tree at ROOT (default: this checkout)
#   layers.sh --selftest  checks that the check catches what it should
#
# Prints every offending include as file:line and exits 1 when there is one.
set -u

# Ranks, lowest first; console sits beside format at the ground, so neither
# of the two may include the other.
declare -A rank=(
    [format]=0 [console]=0 [err]=1 [cache]=2 [object]=3 [output]=4 [interp]=5
    [parser]=6 [exec]=7 [files]=8 [builtin]=9 [driver]=10
)

# Prints "file:line:target" for each quoted include with a folder in it.
includes() {
    grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' \
        '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/[^"]*"' "$@" 2>/dev/null |
        sed -E 's/^([^:]*):([0-9]+):[^"]*"([^"]*)".*/\1:\2:\3/'
}

check() {
    local root=$1 bad=0 file line target from to
    if [ ! -d "$root/src" ]; then
        echo "layers: no src/ under $root" >&2
        return 1
    fi
    for dir in "$root"/src/*/; do
        from=$(basename "$dir")
        if [ -z "${rank[$from]+x}" ]; then
            echo "src/$from: a folder that is not in the layer order (tests/layers/layers.sh)"
            bad=1
        fi
    done
    while IFS=: read -r file line target; do
        from=${file#"$root"/src/}
        from=${from%%/*}
        to=${target%%/*}
        [ "$from" = "$to" ] && continue
        [ -n "${rank[$to]+x}" ] || continue   # not a folder of src/
        [ -n "${rank[$from]+x}" ] || continue # reported above
        if [ "${rank[$to]}" -ge "${rank[$from]}" ]; then
            echo "${file#"$root"/}:$line: $from includes $target, which is not below it"
            bad=1
        fi
    done < <(includes "$root/src")
    if [ -d "$root/tools" ]; then
        while IFS=: read -r file line target; do
            if [ "${target%%/*}" = driver ]; then
                echo "${file#"$root"/}:$line: a tool includes $target"
                bad=1
            fi
        done < <(includes "$root/tools")
    fi
    return $bad
}

selftest() {
    local t out
    t=$(mktemp -d) || return 1
    trap 'rm -rf "$t"' RETURN
    mkdir -p "$t/src/format" "$t/src/output" "$t/src/interp" "$t/tools/vqx"
    printf '#pragma once\n' > "$t/src/format/a.h"
    printf '#include "format/a.h"\n#include "output/o.h"\n' > "$t/src/interp/i.cpp"
    printf '#pragma once\n#include "format/a.h"\n' > "$t/src/output/o.h"
    printf '#include "format/a.h"\n#include "gw.h"\n' > "$t/tools/vqx/x.cpp"
    if ! out=$(check "$t"); then
        echo "selftest: a tree whose includes all point down fails: $out"
        return 1
    fi
    printf '#include "interp/i.h"\n' >> "$t/src/output/o.h"
    printf '  #  include "driver/vqd.h"\n' >> "$t/tools/vqx/x.cpp"
    mkdir "$t/src/extra"
    if out=$(check "$t"); then
        echo "selftest: upward includes pass unnoticed"
        return 1
    fi
    for want in "src/output/o.h:3: output includes interp/i.h" "tools/vqx/x.cpp:3: a tool includes driver/vqd.h" \
        "src/extra: a folder"; do
        if [[ $out != *"$want"* ]]; then
            echo "selftest: not reported: $want"
            echo "$out"
            return 1
        fi
    done
    return 0
}

if [ "${1:-}" = --selftest ]; then
    selftest
else
    check "${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
fi
