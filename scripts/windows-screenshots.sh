#!/usr/bin/env bash
# Takes a screenshot of every window the Windows launcher shows, under Wine in
# a virtual desktop (which draws captions and the icon) on an Xvfb display of
# its own: the progress window during an unpack, and each "Setup Error" box a
# run can reach. The PNGs go to docs/screenshots/ (or the folder given), so a
# rerun after a change to the launcher's look takes them again.
# Usage: scripts/windows-screenshots.sh [OUTPUT-FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
output=$(realpath -m "${1:-docs/screenshots}")
mkdir -p "$output"

ARQ_WITH_RECOMMENDS=1 scripts/install-deps.sh wine wine64 fonts-wine xvfb xdotool imagemagick
scripts/build-windows.sh >/dev/null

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
for ((i = 0; i < 100; i++)); do
    [ -e "/tmp/.X11-unix/X$display" ] && break
    kill -0 "$xvfb" 2>/dev/null || { cat build/win32/xvfb.log >&2; exit 1; }
    sleep 0.1
done
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i </dev/null >build/win32/wineboot.log 2>&1
    wineserver -w
fi

# The Wine tests' helpers: temporary directories on C:, packing, launchers,
# waiting for windows, pressing OK and taking the screen.
export ARQ_WIN32_BUILD=$PWD/build/win32 ARQ_SOURCE_DIR=$PWD
export ARQ_HOST_ARQ=$PWD/build/plain/tools/arq/arq
CASE_NAME=screenshots
source tests/win32/wine_harness.sh
ARTIFACTS=$WORK/shots
mkdir -p "$ARTIFACTS"
finish_all() {
    end_wine_processes
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
}
trap finish_all EXIT

DESKTOP=800x600
# run_on_desktop EXE TEMP|--unset-temp: starts the program inside a virtual
# desktop of $DESKTOP in the background; its status goes to $RC_FILE.
run_on_desktop() {
    local exe setting
    exe=$(windows_path "$1")
    setting="set TEMP=$2"
    [ "$2" = --unset-temp ] && setting="set TEMP="
    rm -f "$RC_FILE"
    (
        set +e
        wine explorer "/desktop=meridox,$DESKTOP" cmd /c "$setting&& $exe" </dev/null \
            >"$WORK/program.out" 2>&1
        echo $? >"$RC_FILE.part"
        mv "$RC_FILE.part" "$RC_FILE"
    ) &
    PROGRAM_JOB=$!
}

# shoot NAME EXE TEMP CAPTION: runs the program on the desktop, takes the
# desktop once the window so captioned is shown, then presses Return on a
# "Setup Error" box and waits for the end. Wine's explorer now and then fails
# to start a program in a new desktop before it ran at all: such a start is
# made again, three times at most.
shoot() {
    local name=$1 exe=$2 temp=$3 caption=$4 window=""
    for _ in 1 2 3; do
        run_on_desktop "$exe" "$temp"
        window=$(wait_window "$caption")
        [ -n "$window" ] && break
        wait_exit 30 >/dev/null
        grep -q "ShellExecuteEx failed" "$WORK/program.out" || break
    done
    [ -n "$window" ] || { echo "$name: no window \"$caption\"" >&2; exit 1; }
    # A moment for the desktop to draw what was just mapped.
    sleep 0.5
    screenshot "$name" "$DESKTOP+0+0" || { echo "$name: nothing drawn" >&2; exit 1; }
    cp "$ARTIFACTS/$name.png" "$output/$name.png"
    echo "  $output/$name.png"
    [ "$caption" = "$ERROR_CAPTION" ] && press_return "$window"
    [ "$(wait_exit 120)" != none ] || { echo "$name: the launcher did not end" >&2; exit 1; }
}

# The payloads: one that takes a few seconds to unpack (2,000 small files),
# one damaged in the middle of its compressed data, one without SETUP.EXE.
slow=$WORK/slow damaged=$WORK/damaged bare=$WORK/bare
mkdir -p "$slow" "$damaged" "$bare"
names=()
for ((i = 1; i <= 2000; i++)); do
    printf -v name 'F%04d.TXT' "$i"
    printf 'file %d\n' "$i" >"$slow/$name"
    names+=("$name")
done
cp "$STUB_EXE" "$slow/SETUP.EXE"
pack "$WORK/SLOW.ARQ" "$slow" "${names[@]}" SETUP.EXE
make_launcher "$WORK/SLOW.EXE" "$WORK/SLOW.ARQ"
cp "$ARQ_SOURCE_DIR/launcher/sample/product/README.TXT" "$damaged/"
seq 1 20000 >"$damaged/NUMBERS.TXT"
pack "$WORK/DAMAGED.ARQ" "$damaged" README.TXT NUMBERS.TXT
size=$(stat -c %s "$WORK/DAMAGED.ARQ")
printf '\xff' | dd of="$WORK/DAMAGED.ARQ" bs=1 seek=$((size / 2)) conv=notrunc status=none
make_launcher "$WORK/DAMAGED.EXE" "$WORK/DAMAGED.ARQ" --no-check
cp "$ARQ_SOURCE_DIR/launcher/sample/product/README.TXT" "$bare/"
pack "$WORK/BARE.ARQ" "$bare" README.TXT
make_launcher "$WORK/BARE.EXE" "$WORK/BARE.ARQ" --allow-no-setup

echo "== screenshots of the Windows launcher ($DESKTOP virtual desktop):"
shoot progress-window "$WORK/SLOW.EXE" "$(fresh_temp shot-progress)" "$PROGRESS_CAPTION"
# Text 1: no TEMP. Text 4: a TEMP marked read-only. Text 7: a damaged payload.
# Text 8: no SETUP.EXE in the payload. (Texts 3, 5 and 6 need a failing
# resource read, heap or disk, which a run cannot be made to meet.)
shoot box-temp-not-set "$DEMO_LAUNCHER" --unset-temp "$ERROR_CAPTION"
shoot box-create-failed "$DEMO_LAUNCHER" "$(fresh_temp shot-read-only 500)" "$ERROR_CAPTION"
shoot box-install-failed "$WORK/DAMAGED.EXE" "$(fresh_temp shot-damaged)" "$ERROR_CAPTION"
shoot box-launch-failed "$WORK/BARE.EXE" "$(fresh_temp shot-bare)" "$ERROR_CAPTION"
chmod -R u+w "$CASE_ROOT"
# The progress window's style has no system menu, so its caption shows no
# icon; the program's icon (what the system shows for the file and on the
# taskbar) is pictured at each of its sizes from the icon the launcher carries.
convert "$ARQ_SOURCE_DIR/launcher/setup.ico" -background none +append "$output/launcher-icon.png"
echo "  $output/launcher-icon.png"
