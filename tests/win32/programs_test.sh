#!/usr/bin/env bash
# The Windows programs as the system sees them, one case per CTest test: each
# program is one of the build's architecture and carries a manifest naming
# that architecture, a version record, and (the launcher) its icon; and
# arq-sfx.exe's two installed launchers, the 32-bit one unless --x64, both
# of which unpack and start SETUP.EXE.
# Usage: programs_test.sh CASE
set -euo pipefail
CASE_NAME=programs_$1
source "$(dirname "$0")/wine_harness.sh"

# probe WHAT EXE: what the resource probe reads of EXE, without carriage returns.
probe() {
    wine "$RESOURCE_PROBE_EXE" "$1" "$(windows_path "$2")" </dev/null 2>/dev/null | tr -d '\r'
}
# The value of KEY in a program's version record.
version_value() {
    probe version "$2" | sed -n "s/^$1\t//p"
}
# The attribute NAME of a manifest's first element TAG (the program's own
# assemblyIdentity comes before those of the assemblies it depends on).
manifest_attribute() {
    sed -n "s/.*<$2 [^>]*$3=\"\\([^\"]*\\)\".*/\\1/p" <<<"$1" | head -n 1
}
# The text of a manifest's element TAG.
manifest_text() {
    sed -n "s/.*<$2[ >][^>]*>\\([^<]*\\)<\\/$2>.*/\\1/p" <<<"$1" | head -n 1
}

# The version the library says it is, as a version record spells it.
library_version() {
    local parts=()
    for part in MAJOR MINOR PATCH; do
        parts+=("$(sed -n "s/^#define ARQ_VERSION_$part \\([0-9]*\\)\$/\\1/p" \
            "$ARQ_SOURCE_DIR/include/arq.h")")
    done
    printf '%s.%s.%s.0' "${parts[@]}"
}

# Every program of the build is one of its architecture, its manifest names
# that architecture and asks for no elevation, its version record names it;
# the command-line programs' manifests ask for UTF-8 and long paths; both
# launchers show the icon in every size it is drawn in.
case_architectures() {
    local manifest_arch=amd64
    [ "$WINDOWS_ARCH" = x86 ] && manifest_arch=x86
    local version
    version=$(library_version)
    local program
    for program in "$LAUNCHER" "$DEMO_LAUNCHER" "$ARQ_EXE" "$SFX_EXE"; do
        local name=${program#"$ARQ_WIN32_BUILD"/} manifest file
        file=$(basename "$program")
        expect_eq "$name: the loader's kind" "$WINDOWS_ARCH" "$(probe machine "$program")"
        manifest=$(probe manifest "$program")
        expect_eq "$name: manifest architecture" "$manifest_arch" \
            "$(manifest_attribute "$manifest" assemblyIdentity processorArchitecture)"
        expect_eq "$name: execution level" asInvoker \
            "$(manifest_attribute "$manifest" requestedExecutionLevel level)"
        expect_eq "$name: original file name" "$file" "$(version_value OriginalFilename "$program")"
        if [ "$file" = RIREVIVO.EXE ]; then
            expect_eq "$name: the icon's images" "16x16 32 ok
24x24 32 ok
32x32 32 ok
48x48 32 ok" "$(probe icons "$program")"
        else
            expect_eq "$name: code page" UTF-8 "$(manifest_text "$manifest" activeCodePage)"
            expect_eq "$name: long paths" true "$(manifest_text "$manifest" longPathAware)"
            expect_eq "$name: fixed version" "FIXED $version" \
                "$(probe version "$program" | grep '^FIXED ')"
            expect_eq "$name: file version" "$version" "$(version_value FileVersion "$program")"
        fi
    done
}

# run_launcher LAUNCHER NAME: runs LAUNCHER with a fresh TEMP and checks that
# it unpacked NOTES.TXT and started SETUP.EXE from there.
run_launcher() {
    local temp dir
    temp=$(fresh_temp "$2")
    dir=$(host_path "$temp")
    start_program "$1" "$temp"
    expect_eq "$2: exit status" 0 "$(wait_exit)"
    wait_report "$dir" || true
    expect_eq "$2: unpacked" "notes" "$(tr -d '\r' <"$dir/NOTES.TXT" 2>/dev/null)"
    expect_eq "$2: SETUP.EXE started from TEMP" "SETUP.EXE: started as $temp\\SETUP.EXE" \
        "$(tr -d '\r' <"$dir/SETUPRAN.TXT" 2>/dev/null | head -n 1)"
}

# An installed arq-sfx.exe attaches to the 32-bit launcher unless told --x64,
# never to the other one when the one asked for is missing; both launchers so
# made unpack and start SETUP.EXE.
case_default_launchers() {
    : "${X86_BUILD:?a 64-bit build with its 32-bit partner}"
    need_wine32 "$X86_BUILD/tests/win32/resource_probe.exe"
    cmake --install "$ARQ_WIN32_BUILD" --prefix "$WORK/installed" >/dev/null
    local sfx=$WORK/installed/bin/arq-sfx.exe
    local launchers=$WORK/installed/libexec/meridox-setup
    expect_eq "the installed default launcher" x86 "$(probe machine "$launchers/RIREVIVO.EXE")"
    expect_eq "the installed --x64 launcher" x64 "$(probe machine "$launchers/x64/RIREVIVO.EXE")"
    mkdir -p "$WORK/product"
    echo notes >"$WORK/product/NOTES.TXT"
    # A 32-bit installer: what starts on every Windows.
    cp "$X86_BUILD/launcher/sample/setup_stub.exe" "$WORK/product/SETUP.EXE"
    pack "$WORK/PACK.ARQ" "$WORK/product" NOTES.TXT SETUP.EXE
    sfx() {
        local status=0
        (cd "$WORK" && wine "$sfx" "$@" </dev/null >"$WORK/sfx.out" 2>&1) || status=$?
        echo "$status"
    }
    expect_eq "arq-sfx.exe without --x64" 0 "$(sfx PACK.ARQ -o X86.EXE)"
    expect_eq "arq-sfx.exe --x64" 0 "$(sfx PACK.ARQ -o X64.EXE --x64)"
    expect_eq "the launcher made without --x64" x86 "$(probe machine "$WORK/X86.EXE")"
    expect_eq "the launcher made with --x64" x64 "$(probe machine "$WORK/X64.EXE")"
    run_launcher "$WORK/X86.EXE" x86
    run_launcher "$WORK/X64.EXE" x64
    expect_eq "--x64 beside --launcher" 2 \
        "$(sfx PACK.ARQ -o BOTH.EXE --x64 --launcher "$(windows_path "$launchers/RIREVIVO.EXE")")"
    # One launcher missing: the other is not taken in its place.
    local kind
    for kind in x64 x86; do
        local file=$launchers/RIREVIVO.EXE option=()
        [ "$kind" = x64 ] && file=$launchers/x64/RIREVIVO.EXE option=(--x64)
        mv "$file" "$WORK/away.exe"
        expect_eq "$kind launcher missing: exit status" 1 "$(sfx PACK.ARQ -o NONE.EXE "${option[@]}")"
        expect_true "$kind launcher missing: it says so" grep -q "give one with --launcher" \
            "$WORK/sfx.out"
        expect_true "$kind launcher missing: no output" test ! -e "$WORK/NONE.EXE"
        mv "$WORK/away.exe" "$file"
    done
}

"case_$1"
finish
