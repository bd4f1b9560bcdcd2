#!/usr/bin/env bash
# Builds everything and runs every test: once in a normal build, once under
# AddressSanitizer and UndefinedBehaviorSanitizer. Both builds treat compiler
# warnings as errors, so that none come back.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/prereq.sh
vq_need_tests
# Before the first configure, so that the build finds emcc.
web=0
vq_need_web && web=1
jobs=$(vq_jobs)

run_suite() {
    local dir=$1; shift
    cmake -S . -B "$dir" -DVQ_TESTS=ON -DVQ_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

echo "== normal build =="
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== sanitizer build =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DVQ_SANITIZE=ON
# The browser build and the page played in headless Chromium, where the
# packages are there (installed as root on Debian).
if [ "$web" = 1 ]; then
    echo "== browser build and tests =="
    cmake --build build --target web -j "$jobs"
    tests/web/run.sh build
fi
# A smoke pass of every fuzz target, a few seconds each, where clang and
# libFuzzer are installed (fuzz/run.sh installs them when it runs on its own).
if command -v clang++ >/dev/null 2>&1 &&
   compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null; then
    echo "== fuzz smoke pass =="
    fuzz/run.sh 5
fi
echo "All tests passed."
