#!/usr/bin/env bash
# Plays the published page (BUILD/web) in headless Chromium: installs the
# pinned puppeteer-core into BUILD/webtest (from package-lock.json, never a
# browser of its own) and runs page.test.js with Node's test runner.
# Screenshots, downloads and the measured figures go to BUILD/webtest/artefacts;
# the small test games of BUILD/tests/games are chosen from the disk.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: tests/web/run.sh BUILD_DIR}" && pwd)
work=$build/webtest
mkdir -p "$work"
if ! cmp -s "$here/package-lock.json" "$work/package-lock.json" || [ ! -d "$work/node_modules/puppeteer-core" ]; then
    cp "$here/package.json" "$here/package-lock.json" "$here/.npmrc" "$work/"
    # puppeteer-core downloads nothing when installed; the variable makes
    # sure no other package's install step fetches a browser either.
    (cd "$work" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
rm -rf "$work/artefacts"
export VQ_WEBDIR=$build/web VQ_ARTEFACTS=$work/artefacts VQ_TESTGAMES=$build/tests/games
NODE_PATH=$work/node_modules exec node --test "$here/page.test.js"
