# Sourced by the top-level scripts: makes sure the build tools are present.
# As root on Debian a missing package is installed with apt-get; otherwise the
# script stops and names the package to install.
vq_need() {
    # $1 = a file or command that proves the package is there, $2 = Debian package
    local probe=$1 pkg=$2
    if [ "${probe#/}" != "$probe" ]; then
        [ -e "$probe" ] && return 0
    else
        command -v "$probe" >/dev/null 2>&1 && return 0
    fi
    if [ "$(id -u)" = 0 ] && [ -r /etc/debian_version ] && command -v apt-get >/dev/null 2>&1; then
        echo "Installing $pkg ..." >&2
        if [ -z "${VQ_APT_UPDATED:-}" ]; then
            DEBIAN_FRONTEND=noninteractive apt-get update -qq >&2 || true
            VQ_APT_UPDATED=1
        fi
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$pkg" >&2 && return 0
        echo "Could not install $pkg." >&2
        exit 1
    fi
    echo "Missing prerequisite: please install the Debian package '$pkg' (apt-get install $pkg)." >&2
    exit 1
}

vq_need_build() {
    vq_need cmake cmake
    vq_need g++ g++
    vq_need make make
    vq_need /usr/include/ncursesw/curses.h libncurses-dev
    # The remote console's JSON library (header-only).
    vq_need /usr/include/nlohmann/json.hpp nlohmann-json3-dev
}

vq_need_tests() {
    vq_need_build
    vq_need /usr/include/gtest/gtest.h libgtest-dev
    vq_need /usr/include/gmock/gmock.h libgmock-dev
    # The end-to-end tests of the full-screen console run vq inside tmux.
    vq_need tmux tmux
}

# The browser build and its tests: Emscripten, Chromium, and Node.js with npm
# (the tests' driver, puppeteer-core, is installed from its lock file by
# tests/web/run.sh). As root on Debian the packages are installed; otherwise
# a missing one only turns the browser tests off (status 1), since the rest
# of the tests do not need them.
vq_have_web() {
    command -v emcc >/dev/null 2>&1 && command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 &&
        { command -v chromium >/dev/null 2>&1 || [ -n "${VQ_CHROMIUM:-}" ]; }
}

vq_need_web() {
    vq_have_web && return 0
    if [ "$(id -u)" = 0 ] && [ -r /etc/debian_version ] && command -v apt-get >/dev/null 2>&1; then
        vq_need emcc emscripten
        vq_need chromium chromium
        vq_need node nodejs
        vq_need npm npm
        return 0
    fi
    echo "The browser tests are skipped: they need emscripten, chromium, nodejs and npm (apt-get install emscripten chromium nodejs npm)." >&2
    return 1
}

vq_jobs() {
    nproc 2>/dev/null || echo 2
}
