#!/usr/bin/env bash
# Builds the Windows programs and runs their tests (CTest label win32) under
# Wine, on a virtual X display of its own (Xvfb on a free display number),
# with a Wine prefix in build/win32/wine-prefix made on the first run. The
# display and the prefix's programs are ended on the way out.
set -euo pipefail
cd "$(dirname "$0")/.."

# Wine with its recommended fonts, so windows show their texts.
ARQ_WITH_RECOMMENDS=1 scripts/install-deps.sh wine wine64 fonts-wine xvfb xdotool imagemagick
scripts/build-windows.sh

display=""
for number in $(seq 90 199); do
    if [ ! -e "/tmp/.X11-unix/X$number" ] && [ ! -e "/tmp/.X$number-lock" ]; then
        display=$number
        break
    fi
done
[ -n "$display" ] || { echo "no free X display number" >&2; exit 1; }
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp </dev/null >build/win32/xvfb.log 2>&1 &
xvfb=$!
export DISPLAY=":$display"
export WINEPREFIX=$PWD/build/win32/wine-prefix WINEARCH=win64
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
finish() {
    wineserver -k 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
}
trap finish EXIT
for ((i = 0; i < 100; i++)); do
    [ -e "/tmp/.X11-unix/X$display" ] && break
    kill -0 "$xvfb" 2>/dev/null || { cat build/win32/xvfb.log >&2; exit 1; }
    sleep 0.1
done

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "== making the Wine prefix $WINEPREFIX"
    wineboot -i </dev/null >build/win32/wineboot.log 2>&1
    wineserver -w
fi
ctest --test-dir build/win32 -L win32 --output-on-failure
# The Linux arq-sfx's checks against the Windows launcher need the launcher
# this script has just built; the plain suite ran before it existed.
ctest --test-dir build/plain -R '^SfxChecks\.WindowsLauncher' --no-tests=error --output-on-failure
echo "screenshots in build/win32/test-artifacts:" build/win32/test-artifacts/*.png
