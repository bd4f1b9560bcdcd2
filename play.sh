#!/usr/bin/env bash
# Builds vq, its message file and the tools, then plays the bundled game once
# there is one; with arguments, runs vq with them. The build shows one
# progress line, and its output only when it fails.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/prereq.sh
vq_need_build
echo "Building vq ..." >&2
log=build/play-build.log
mkdir -p build
# A first configuration leaves the tests out (they need GoogleTest); one that
# test.sh made is kept as it is.
first=()
[ -f build/CMakeCache.txt ] || first=(-DVQ_TESTS=OFF)
if ! { cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${first[@]}" &&
       cmake --build build -j "$(vq_jobs)" --target vqplay; } >"$log" 2>&1; then
    # Everything but make's progress lines: the compiler's messages and make's errors.
    grep -vE '^\[ *[0-9]+%\]|^(Consolidate compiler generated|Scanning dependencies)|^-- ' "$log" >&2 || true
    echo "The build failed; its whole output is in $log." >&2
    exit 1
fi
if [ $# -gt 0 ]; then
    exec build/vq "$@"
fi
if [ -f build/games/demo.gam ]; then
    exec build/vq build/games/demo.gam
fi
exec build/vq
