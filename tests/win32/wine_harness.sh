# What the Windows programs' tests share (sourced, not run): the programs of
# the Windows build, the launcher's texts as resource_texts.h writes them,
# private TEMP directories on Wine's drive C:, starting the launcher with a
# TEMP of the test's choosing, waiting for windows and reading them back, and
# the checks. scripts/test-windows.sh provides the display and the Wine prefix.

: "${ARQ_WIN32_BUILD:?the Windows build folder (set by CTest)}"
: "${ARQ_SOURCE_DIR:?the source folder (set by CTest)}"
: "${ARQ_HOST_ARQ:?the arq of the build machine (set by CTest)}"
if [ -z "${DISPLAY:-}" ] || [ -z "${WINEPREFIX:-}" ]; then
    echo "no display or Wine prefix: run the Windows tests through scripts/test-windows.sh" >&2
    exit 1
fi
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

LAUNCHER=$ARQ_WIN32_BUILD/launcher/RIREVIVO.EXE
DEMO_LAUNCHER=$ARQ_WIN32_BUILD/launcher/sample/RIREVIVO.EXE
ARQ_EXE=$ARQ_WIN32_BUILD/tools/arq/arq.exe
SFX_EXE=$ARQ_WIN32_BUILD/tools/sfx/arq-sfx.exe
PROBE_EXE=$ARQ_WIN32_BUILD/platform/win32/window_probe.exe
RESOURCE_PROBE_EXE=$ARQ_WIN32_BUILD/tests/win32/resource_probe.exe
STUB_EXE=$ARQ_WIN32_BUILD/launcher/sample/setup_stub.exe
DRIVE_C=$WINEPREFIX/drive_c
ARTIFACTS=$ARQ_WIN32_BUILD/test-artifacts
# Each test case works below a folder of its own, on C: and on the host side.
CASE_ROOT=$DRIVE_C/arqtests
WORK=$ARQ_WIN32_BUILD/tests/win32/work/${CASE_NAME:-case}
mkdir -p "$ARTIFACTS" "$CASE_ROOT"
rm -rf "$WORK"
mkdir -p "$WORK"

# The text of one #define of launcher/resource_texts.h, the launcher's texts.
resource_text() {
    sed -n "s/^#define $1 \"\\(.*\\)\"\$/\\1/p" "$ARQ_SOURCE_DIR/launcher/resource_texts.h"
}
PROGRESS_CAPTION=$(resource_text TEXT_PROGRESS_CAPTION)
PROGRESS_MESSAGE=$(resource_text TEXT_PROGRESS_MESSAGE)
ERROR_CAPTION=$(resource_text TEXT_ERROR_CAPTION)

failures=0
checks=0
pass() { checks=$((checks + 1)); }
fail() {
    checks=$((checks + 1))
    failures=$((failures + 1))
    echo "FAILED: $*" >&2
}
# expect_eq WHAT EXPECTED ACTUAL
expect_eq() {
    if [ "$2" = "$3" ]; then pass; else fail "$1: expected [$2], got [$3]"; fi
}
# expect_true WHAT COMMAND...
expect_true() {
    local what=$1
    shift
    if "$@"; then pass; else fail "$what"; fi
}
# Ends the case with its count, as a test runner's closing line.
finish() {
    echo "$((checks - failures)) passed, $failures failed"
    [ "$failures" -eq 0 ]
}

# The Windows name of a host path on Wine's drive Z: (the host's root).
windows_path() {
    printf 'Z:%s' "$(tr '/' '\\' <<<"$1")"
}

# fresh_temp NAME [MODE]: an empty directory C:\arqtests\NAME, private to the
# user unless MODE says otherwise; prints its Windows name.
fresh_temp() {
    local dir=$CASE_ROOT/$1
    chmod -R u+w "$dir" 2>/dev/null || true
    rm -rf "$dir"
    mkdir -p "$dir"
    chmod "${2:-700}" "$dir"
    printf 'C:\\arqtests\\%s' "$(tr '/' '\\' <<<"$1")"
}
# The host path of a Windows name on C:.
host_path() {
    local rest=${1:2}
    printf '%s%s' "$DRIVE_C" "$(tr '\\' '/' <<<"$rest")"
}

# start_program EXE TEMP-VALUE|--unset-temp: starts a Windows program with TEMP
# as given (cmd's "set" puts it into the Windows environment; Wine takes no
# TEMP from the host's), in the background. Its exit status goes to $RC_FILE.
RC_FILE=$WORK/exit-status
start_program() {
    local exe
    exe=$(windows_path "$1")
    local setting="set TEMP=$2"
    [ "$2" = --unset-temp ] && setting="set TEMP="
    rm -f "$RC_FILE"
    (
        set +e
        wine cmd /c "$setting&& $exe" </dev/null >"$WORK/program.out" 2>&1
        echo $? >"$RC_FILE.part"
        mv "$RC_FILE.part" "$RC_FILE"
    ) &
    PROGRAM_JOB=$!
}

# wait_exit [SECONDS]: the started program's exit status, or "none" when it is
# still running after SECONDS (default 60).
wait_exit() {
    local limit=$((${1:-60} * 10))
    for ((i = 0; i < limit; i++)); do
        if [ -f "$RC_FILE" ]; then
            wait "$PROGRAM_JOB" 2>/dev/null || true
            cat "$RC_FILE"
            return
        fi
        sleep 0.1
    done
    echo none
}

# The installer writes its report after the launcher has ended.
wait_report() {
    for ((i = 0; i < 300; i++)); do
        [ -f "$1/SETUPRAN.TXT" ] && return 0
        sleep 0.1
    done
    return 1
}

# wait_window CAPTION [SECONDS]: the X window of a top-level window so
# captioned, once it is shown; nothing after SECONDS (default 30).
wait_window() {
    local limit=$((${2:-30} * 20))
    for ((i = 0; i < limit; i++)); do
        local id
        id=$(xdotool search --name "^$1\$" 2>/dev/null | head -n 1)
        if [ -n "$id" ]; then
            echo "$id"
            return
        fi
        sleep 0.05
    done
}

# hold_with_window PROGRAM CAPTION [SECONDS]: stops the running Windows
# program PROGRAM (its file name) once it shows a window so captioned and
# prints its process id (kill -CONT lets it go on); nothing after SECONDS
# (default 30). The program is stopped for every look and let go while there
# is no such window shown yet, so a window it shows only for an instant is
# caught.
hold_with_window() {
    local limit=$((${3:-30} * 100)) pattern="^[^ ]*${1//./\\.}( |\$)"
    for ((i = 0; i < limit; i++)); do
        local pid
        pid=$(pgrep -f "$pattern" | head -n 1)
        if [ -n "$pid" ] && kill -STOP "$pid" 2>/dev/null; then
            if [ -n "$(xdotool search --onlyvisible --name "^$2\$" 2>/dev/null)" ]; then
                echo "$pid"
                return
            fi
            kill -CONT "$pid"
        fi
        sleep 0.01
    done
}

# wait_gone CAPTION [SECONDS]: true once no window is so captioned.
wait_gone() {
    local limit=$((${2:-30} * 10))
    for ((i = 0; i < limit; i++)); do
        [ -z "$(xdotool search --name "^$1\$" 2>/dev/null)" ] && return 0
        sleep 0.1
    done
    return 1
}

# The texts of the window's static controls, one a line (a message box's
# text is one of them), read back through USER by the probe.
static_texts() {
    wine "$PROBE_EXE" texts "$1" </dev/null 2>/dev/null | tr -d '\r' | sed -n 's/^Static\t//p' |
        sed '/^$/d'
}

# press_return WINDOW: gives the X window the keyboard focus and presses
# Return there, as a user would to press a message box's OK. (Without a
# window manager the focus would otherwise follow the pointer.)
press_return() {
    xdotool windowfocus "$1" 2>/dev/null || true
    xdotool key --clearmodifiers Return
}

# screenshot NAME [GEOMETRY]: the whole screen (or a part of it, as
# WIDTHxHEIGHT+X+Y) as $ARTIFACTS/NAME.png, taken once a window is drawn in
# it: an empty screen or desktop has one colour. False when none is drawn
# within five seconds.
screenshot() {
    local file=$ARTIFACTS/$1.png
    for ((i = 0; i < 25; i++)); do
        if [ -n "${2:-}" ]; then
            import -window root -crop "$2" +repage "$file"
        else
            import -window root "$file"
        fi
        [ "$(identify -format %k "$file")" -gt 1 ] && return 0
        sleep 0.2
    done
    return 1
}

# make_launcher OUTPUT ARCHIVE [arq-sfx options]: a launcher carrying the
# archive, made by arq-sfx.exe from the launcher without payload.
make_launcher() {
    local output=$1 archive=$2
    shift 2
    wine "$SFX_EXE" "$(windows_path "$archive")" -o "$(windows_path "$output")" \
        --launcher "$(windows_path "$LAUNCHER")" "$@" </dev/null >"$WORK/sfx.out" 2>&1
}

# pack ARCHIVE DIR NAMES...: an archive made by the build machine's arq from
# the named files of DIR.
pack() {
    local archive=$1 dir=$2
    shift 2
    (cd "$dir" && "$ARQ_HOST_ARQ" create --force --quiet "$archive" "$@")
}

# The files of a directory, names only, sorted, on one line.
names_in() {
    (cd "$1" && find . -maxdepth 1 -type f -printf '%f\n' | sort | tr '\n' ' ' | sed 's/ $//')
}

# Every case starts and ends with no program of the prefix running: a box
# that a failed check left open would otherwise hold the launcher's one-copy
# guard for the next case.
end_wine_processes() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
}
end_wine_processes
trap end_wine_processes EXIT

# The architecture of the programs under test (x86 or x64), and the 32-bit
# build beside a 64-bit one, when there is one.
WINDOWS_ARCH=${ARQ_WIN32_ARCH:-x64}
X86_BUILD=${ARQ_WIN32_X86_BUILD:-}

# need_wine32 PROBE: ends the case as skipped (status 77, which CTest counts
# as a skip, never as a pass) when this Wine cannot run a 32-bit program, told
# by asking the 32-bit resource probe PROBE what it is.
need_wine32() {
    local said
    said=$(wine "$1" machine "$(windows_path "$1")" </dev/null 2>/dev/null | tr -d '\r' || true)
    if [ "$said" != x86 ]; then
        echo "SKIPPED: this Wine runs no 32-bit Windows program (Debian: dpkg --add-architecture" \
            "i386, then apt-get install wine32:i386, and make the Wine prefix anew)"
        exit 77
    fi
}
[ "$WINDOWS_ARCH" = x64 ] || need_wine32 "$RESOURCE_PROBE_EXE"
