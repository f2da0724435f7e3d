#!/usr/bin/env bash
# Builds the Windows programs of both architectures and runs their tests
# (CTest label win32) under Wine, on a virtual X display of its own (Xvfb on a
# free display number), with a Wine prefix in build/win32/wine-prefix made on
# the first run. The 32-bit programs need Debian's wine32 (of the i386
# architecture, added here); where it cannot be had, their tests say so and
# are skipped. The display and the prefix's programs are ended on the way out.
set -euo pipefail
cd "$(dirname "$0")/.."

# Wine with its recommended fonts, so windows show their texts.
ARQ_WITH_RECOMMENDS=1 scripts/install-deps.sh wine wine64 fonts-wine xvfb xdotool imagemagick
if ! scripts/install-deps.sh wine32:i386; then
    echo "== wine32 could not be installed: the 32-bit programs' tests will be skipped" >&2
fi
scripts/build-windows.sh

export WINEPREFIX=$PWD/build/win32/wine-prefix WINEARCH=win64
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
xvfb=""
finish() {
    wineserver -k 2>/dev/null || true
    if [ -n "$xvfb" ]; then
        kill "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
    fi
}
trap finish EXIT
# The first display number whose server comes up: a number whose files are
# free here may still be taken by a server that sees another /tmp (its
# abstract socket), and then Xvfb ends at once and the next one is tried.
display=""
for number in $(seq 90 199); do
    [ ! -e "/tmp/.X11-unix/X$number" ] && [ ! -e "/tmp/.X$number-lock" ] || continue
    Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp </dev/null >build/win32/xvfb.log 2>&1 &
    xvfb=$!
    for ((i = 0; i < 100; i++)); do
        [ -e "/tmp/.X11-unix/X$number" ] && break
        kill -0 "$xvfb" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$xvfb" 2>/dev/null && [ -e "/tmp/.X11-unix/X$number" ]; then
        display=$number
        break
    fi
    wait "$xvfb" 2>/dev/null || true
    xvfb=""
done
[ -n "$display" ] || { cat build/win32/xvfb.log >&2; echo "no free X display number" >&2; exit 1; }
export DISPLAY=":$display"

# A prefix made while Wine had no 32-bit side lacks the 32-bit system: it is
# made anew once wine32 is there (the mark says it was made with it).
wine32_mark=$WINEPREFIX/.made-with-wine32
if dpkg -s wine32:i386 >/dev/null 2>&1 && [ -f "$WINEPREFIX/system.reg" ] &&
    [ ! -f "$wine32_mark" ]; then
    echo "== the Wine prefix was made without wine32: making it anew"
    rm -rf "$WINEPREFIX"
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "== making the Wine prefix $WINEPREFIX"
    wineboot -i </dev/null >build/win32/wineboot.log 2>&1
    wineserver -w
    if dpkg -s wine32:i386 >/dev/null 2>&1; then touch "$wine32_mark"; fi
fi
# ARQ_WIN32_TESTS, a regular expression, runs only the tests it matches.
ctest --test-dir build/win32 -L win32 -R "${ARQ_WIN32_TESTS:-.}" --output-on-failure
# The Linux arq-sfx's checks against the Windows launcher: a build/plain
# without its own cross-built launchers (ARQ_WINDOWS_LAUNCHERS off) takes the
# ones this script has just built, which the plain suite ran before (run
# alone, this script builds the checks' program itself).
cmake --build build/plain --target test_sfx_checks -j "${ARQ_BUILD_JOBS:-$(nproc)}" >/dev/null
ctest --test-dir build/plain -R '^SfxChecks\.WindowsLauncher' --no-tests=error --output-on-failure
echo "screenshots in build/win32/test-artifacts:" build/win32/test-artifacts/*.png
