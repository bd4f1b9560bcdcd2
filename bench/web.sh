#!/usr/bin/env bash
# The demo in the browser: builds the web target, plays the published page
# in headless Chromium (tests/web/run.sh) and reports what the browser tests
# measured: the page's size (uncompressed and gzipped at level 9, the folder
# and the single file), the time from navigation to the first story text on
# each page load, and the 50th and 95th percentiles of the time from the
# player's command to the answer drawn. The instructions one command costs
# the engine are bench/json.sh's (the same remote console, run natively
# under callgrind).
#   bench/web.sh [BUILD-DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/prereq.sh
vq_need_web
build=${1:-build}
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target web >/dev/null
tests/web/run.sh "$build" >"$build/webtest-bench.log" 2>&1 || { cat "$build/webtest-bench.log" >&2; exit 1; }
node -e '
const m = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
const f = (x) => x.toFixed(1);
const t = m.firstTextMs.slice().sort((a, b) => a - b);
console.log("web: page " + m.pageBytes + " bytes, " + m.pageBytesGzip + " gzipped; single file " +
            m.singleFileBytes + " bytes, " + m.singleFileBytesGzip + " gzipped");
console.log("web: first story text " + f(t[0]) + " to " + f(t[t.length - 1]) + " ms after navigation (" + t.length + " loads)");
console.log("web: " + m.commands + " commands: p50 " + f(m.commandP50Ms) + " ms, p95 " + f(m.commandP95Ms) + " ms");
' "$build/webtest/artefacts/measures.json"
