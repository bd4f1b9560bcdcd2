#!/usr/bin/env bash
# Builds vq and plays the bundled game (or runs vq with the arguments given).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/prereq.sh
vq_need_build
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(vq_jobs)" >/dev/null
if [ $# -gt 0 ]; then
    exec build/vq "$@"
fi
if [ -f build/games/demo.gam ]; then
    exec build/vq build/games/demo.gam
fi
exec build/vq
