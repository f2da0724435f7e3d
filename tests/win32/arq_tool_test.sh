#!/usr/bin/env bash
# arq.exe and arq-sfx.exe under Wine against the build machine's programs:
# an archive one side packs, the other reads back byte for byte, both ways;
# and a launcher whose payload arq-sfx.exe replaces carries the new one.
# Usage: arq_tool_test.sh CASE
set -euo pipefail
CASE_NAME=arq_$1
source "$(dirname "$0")/wine_harness.sh"

# A small tree: text, a binary file, an empty file, a file that does not
# shrink, two levels of directories, a name starting with '.' left out.
make_tree() {
    mkdir -p "$1/product/docs/old" "$1/product/bin"
    seq 1 3000 >"$1/product/readme.txt"
    head -c 70000 /dev/urandom >"$1/product/bin/setup.bin"
    : >"$1/product/bin/empty.dat"
    printf 'Meridox manual line %d\n' $(seq 1 4000) >"$1/product/docs/manual.txt"
    printf 'licence\r\n' >"$1/product/docs/old/license.txt"
    echo hidden >"$1/product/.hidden"
}

# expect_same_tree WHAT SOURCE UNPACKED: every file of SOURCE/product lies in
# UNPACKED under its upper-cased path with the same bytes, and nothing else.
expect_same_tree() {
    local source=$2 unpacked=$3 wanted="" found=""
    while IFS= read -r file; do
        local upper
        upper=$(tr '[:lower:]' '[:upper:]' <<<"$file")
        wanted+="$upper "
        expect_eq "$1: $file byte for byte" "" "$(cmp "$source/$file" "$unpacked/$upper" 2>&1)"
    done < <(cd "$source" && find product -type f ! -name '.*' | sort)
    found=$(cd "$unpacked" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')
    expect_eq "$1: files unpacked" "$(tr ' ' '\n' <<<"$wanted" | sed '/^$/d' | sort | tr '\n' ' ')" \
        "$found"
}

# The entries as a program sees them: names, sizes, CRCs, methods, times.
listing() {
    sed -e 's/\r$//' | grep '"name"'
}

# arq.exe packs; the build machine's arq tests, lists and unpacks it.
case_windows_packs() {
    make_tree "$WORK"
    (cd "$WORK" && wine "$ARQ_EXE" create --dos-names --no-hidden PACK.ARQ product </dev/null >"$WORK/create.out" 2>&1)
    expect_eq "arq.exe create" "PACK.ARQ: added 5 files" "$(tr -d '\r' <"$WORK/create.out")"
    expect_eq "host arq test" "PACK.ARQ: 5 entries OK" "$(cd "$WORK" && "$ARQ_HOST_ARQ" test PACK.ARQ)"
    expect_eq "both list the same entries" \
        "$(cd "$WORK" && "$ARQ_HOST_ARQ" list --json PACK.ARQ | listing)" \
        "$(cd "$WORK" && wine "$ARQ_EXE" list --json PACK.ARQ </dev/null | listing)"
    (cd "$WORK" && "$ARQ_HOST_ARQ" extract --quiet PACK.ARQ -d unpacked)
    expect_same_tree "host arq unpacks" "$WORK" "$WORK/unpacked"
}

# The build machine's arq packs; arq.exe tests and unpacks it.
case_host_packs() {
    make_tree "$WORK"
    (cd "$WORK" && "$ARQ_HOST_ARQ" create --quiet --dos-names --no-hidden PACK.ARQ product)
    expect_eq "arq.exe test" "PACK.ARQ: 5 entries OK" \
        "$(cd "$WORK" && wine "$ARQ_EXE" test PACK.ARQ </dev/null 2>&1 | tr -d '\r')"
    (cd "$WORK" && wine "$ARQ_EXE" extract PACK.ARQ -d unpacked </dev/null >"$WORK/extract.out" 2>&1)
    expect_eq "arq.exe extract" "PACK.ARQ: extracted 5 entries into unpacked" \
        "$(tr -d '\r' <"$WORK/extract.out")"
    expect_same_tree "arq.exe unpacks" "$WORK" "$WORK/unpacked"
    # Standard output in binary mode: line ends and every other byte of the
    # entries reach the file unchanged, in archive order.
    (cd "$WORK" && wine "$ARQ_EXE" extract -c PACK.ARQ setup.bin license.txt </dev/null \
        >"$WORK/stdout.bin" 2>"$WORK/stdout.err")
    expect_eq "arq.exe extract -c bytes" "" \
        "$(cat "$WORK/product/bin/setup.bin" "$WORK/product/docs/old/license.txt" |
            cmp - "$WORK/stdout.bin" 2>&1)"
    expect_eq "arq.exe extract -c says nothing else" "" "$(tr -d '\r' <"$WORK/stdout.err")"
    # list with a pattern shows the entries it selects, and only those.
    expect_eq "arq.exe list with a pattern" '"PRODUCT/DOCS/OLD/LICENSE.TXT"' \
        "$(cd "$WORK" && wine "$ARQ_EXE" list --json PACK.ARQ license.txt </dev/null | listing |
            sed 's/^ *{"name": \("[^"]*"\).*/\1/')"
    # An archive file without an extension is read under its own name.
    cp "$WORK/PACK.ARQ" "$WORK/BARE"
    expect_eq "arq.exe test of BARE" "BARE: 5 entries OK" \
        "$(cd "$WORK" && wine "$ARQ_EXE" test BARE </dev/null 2>&1 | tr -d '\r')"
}

# arq-sfx.exe puts an archive into a launcher as its payload resource, and
# given a launcher that carries one, replaces it: the new launcher unpacks
# the second archive only.
case_sfx_replaces_payload() {
    mkdir -p "$WORK/one" "$WORK/two"
    echo first >"$WORK/one/FIRST.TXT"
    echo second >"$WORK/two/SECOND.TXT"
    cp "$STUB_EXE" "$WORK/one/SETUP.EXE"
    cp "$STUB_EXE" "$WORK/two/SETUP.EXE"
    pack "$WORK/ONE.ARQ" "$WORK/one" FIRST.TXT SETUP.EXE
    pack "$WORK/TWO.ARQ" "$WORK/two" SECOND.TXT SETUP.EXE
    make_launcher "$WORK/ONE.EXE" "$WORK/ONE.ARQ"
    wine "$SFX_EXE" "$(windows_path "$WORK/TWO.ARQ")" -o "$(windows_path "$WORK/TWO.EXE")" \
        --launcher "$(windows_path "$WORK/ONE.EXE")" </dev/null >"$WORK/sfx.out" 2>&1
    expect_eq "arq-sfx.exe status" 0 $?
    local temp
    temp=$(fresh_temp sfx)
    start_program "$WORK/TWO.EXE" "$temp"
    expect_eq "exit status" 0 "$(wait_exit)"
    wait_report "$(host_path "$temp")" || true
    expect_eq "files of the second archive only" "SECOND.TXT SETUP.EXE SETUPRAN.TXT" \
        "$(names_in "$(host_path "$temp")")"
    expect_eq "the version record names the module" "RIREVIVO RIREVIVO.EXE" \
        "$(strings -e l "$WORK/TWO.EXE" | grep -x -A1 -e InternalName -e OriginalFilename |
            grep -v -x -e InternalName -e OriginalFilename -e -- | tr '\n' ' ' | sed 's/ $//')"
}

# An installation of the Windows programs, moved after installing: the
# installed arq-sfx.exe finds the launcher of its own installation from its
# module's path, makes with it the same launcher as with --launcher naming
# it, and without it there refuses rather than take one of the build.
case_installed_sfx_finds_its_launcher() {
    cmake --install "$ARQ_WIN32_BUILD" --prefix "$WORK/staged" >/dev/null
    mv "$WORK/staged" "$WORK/installed"
    local sfx="$WORK/installed/bin/arq-sfx.exe"
    local launcher="$WORK/installed/libexec/meridox-setup/RIREVIVO.EXE"
    expect_true "the installed launcher" test -f "$launcher"
    mkdir -p "$WORK/product"
    echo notes >"$WORK/product/NOTES.TXT"
    cp "$STUB_EXE" "$WORK/product/SETUP.EXE"
    pack "$WORK/PACK.ARQ" "$WORK/product" NOTES.TXT SETUP.EXE
    (cd "$WORK" && wine "$sfx" PACK.ARQ -o DEFAULT.EXE </dev/null >"$WORK/default.out" 2>&1)
    expect_eq "arq-sfx.exe with its own launcher" 0 $?
    (cd "$WORK" && wine "$sfx" PACK.ARQ -o NAMED.EXE --launcher "$(windows_path "$launcher")" \
        </dev/null >"$WORK/named.out" 2>&1)
    expect_eq "arq-sfx.exe with --launcher" 0 $?
    expect_eq "the default launcher is the installed one" "" \
        "$(cmp "$WORK/DEFAULT.EXE" "$WORK/NAMED.EXE" 2>&1)"
    mv "$launcher" "$WORK/RIREVIVO.EXE"
    local status=0
    (cd "$WORK" && wine "$sfx" PACK.ARQ -o NONE.EXE </dev/null >"$WORK/none.out" 2>&1) ||
        status=$?
    expect_eq "arq-sfx.exe without its launcher" 1 "$status"
    expect_true "it says to give one" grep -q "give one with --launcher" "$WORK/none.out"
    expect_true "no output without a launcher" test ! -e "$WORK/NONE.EXE"
}

# The build machine's arq-sfx makes a Windows launcher without any Windows
# tool: it writes the payload resource itself. The system's tools read the
# result, it runs under Wine and unpacks the archive, and a second run of
# arq-sfx on that launcher replaces the payload with a larger one.
case_host_sfx_makes_windows_launcher() {
    local host_sfx
    host_sfx=$(dirname "$ARQ_HOST_ARQ")/../sfx/arq-sfx
    mkdir -p "$WORK/one" "$WORK/two"
    echo first >"$WORK/one/FIRST.TXT"
    head -c 200000 /dev/urandom >"$WORK/two/SECOND.BIN"
    cp "$STUB_EXE" "$WORK/one/SETUP.EXE"
    cp "$STUB_EXE" "$WORK/two/SETUP.EXE"
    pack "$WORK/ONE.ARQ" "$WORK/one" FIRST.TXT SETUP.EXE
    pack "$WORK/TWO.ARQ" "$WORK/two" SECOND.BIN SETUP.EXE
    "$host_sfx" "$WORK/ONE.ARQ" -o "$WORK/ONE.EXE" --launcher "$LAUNCHER" >"$WORK/sfx.out" 2>&1
    expect_eq "host arq-sfx status" 0 $?
    expect_true "objdump reads the launcher" \
        x86_64-w64-mingw32-objdump -p "$WORK/ONE.EXE" >/dev/null
    "$host_sfx" "$WORK/TWO.ARQ" -o "$WORK/TWO.EXE" --launcher "$WORK/ONE.EXE" >>"$WORK/sfx.out" 2>&1
    expect_eq "host arq-sfx replaces the payload" 0 $?
    for launcher in ONE TWO; do
        local temp
        temp=$(fresh_temp "host-$launcher")
        start_program "$WORK/$launcher.EXE" "$temp"
        expect_eq "$launcher exit status" 0 "$(wait_exit)"
        wait_report "$(host_path "$temp")" || true
        local wanted="FIRST.TXT SETUP.EXE SETUPRAN.TXT"
        [ "$launcher" = TWO ] && wanted="SECOND.BIN SETUP.EXE SETUPRAN.TXT"
        expect_eq "$launcher unpacks its own archive" "$wanted" "$(names_in "$(host_path "$temp")")"
        if [ "$launcher" = TWO ]; then
            expect_eq "the second archive's bytes" "" \
                "$(cmp "$WORK/two/SECOND.BIN" "$(host_path "$temp")/SECOND.BIN" 2>&1)"
        fi
    done
}

# A Windows launcher is read like an archive: the build machine's arq and
# arq.exe list, test and extract the payload resource of a RIREVIVO.EXE
# arq-sfx made; arq.exe refuses to change it; arq-sfx.exe refuses to make a
# setup from a Windows program that is not one of our launchers.
case_reads_windows_launcher() {
    local host_sfx
    host_sfx=$(dirname "$ARQ_HOST_ARQ")/../sfx/arq-sfx
    mkdir -p "$WORK/product"
    echo first >"$WORK/product/FIRST.TXT"
    cp "$STUB_EXE" "$WORK/product/SETUP.EXE"
    pack "$WORK/PACK.ARQ" "$WORK/product" FIRST.TXT SETUP.EXE
    "$host_sfx" "$WORK/PACK.ARQ" -o "$WORK/MY-SETUP.EXE" --launcher "$LAUNCHER" >"$WORK/sfx.out" 2>&1
    expect_eq "host arq-sfx status" 0 $?
    local names="FIRST.TXT SETUP.EXE "
    expect_eq "host arq-sfx --list" "$names" \
        "$("$host_sfx" --list "$WORK/MY-SETUP.EXE" | tail -n +3 | awk '{printf "%s ", $3}')"
    expect_eq "host arq list" "$names" \
        "$(cd "$WORK" && "$ARQ_HOST_ARQ" list --json MY-SETUP.EXE | listing |
            sed 's/^ *{"name": "\([^"]*\)".*/\1/' | tr '\n' ' ')"
    expect_eq "arq.exe list" "$names" \
        "$(cd "$WORK" && wine "$ARQ_EXE" list --json MY-SETUP.EXE </dev/null | listing |
            sed 's/^ *{"name": "\([^"]*\)".*/\1/' | tr '\n' ' ')"
    expect_eq "arq.exe test" "MY-SETUP.EXE: 2 entries OK" \
        "$(cd "$WORK" && wine "$ARQ_EXE" test MY-SETUP.EXE </dev/null 2>&1 | tr -d '\r')"
    (cd "$WORK" && wine "$ARQ_EXE" extract MY-SETUP.EXE -d unpacked </dev/null >"$WORK/x.out" 2>&1)
    expect_eq "arq.exe extract" "" "$(cmp "$WORK/product/FIRST.TXT" "$WORK/unpacked/FIRST.TXT" 2>&1)"
    cp "$WORK/MY-SETUP.EXE" "$WORK/before.exe"
    local status=0
    (cd "$WORK" && wine "$ARQ_EXE" add MY-SETUP.EXE product </dev/null >"$WORK/add.out" 2>&1) ||
        status=$?
    expect_eq "arq.exe add on a launcher" 2 "$status"
    expect_true "it says why" grep -q "it is a setup launcher" "$WORK/add.out"
    expect_eq "the launcher is unchanged" "" "$(cmp "$WORK/before.exe" "$WORK/MY-SETUP.EXE" 2>&1)"
    status=0
    wine "$SFX_EXE" "$(windows_path "$WORK/PACK.ARQ")" -o "$(windows_path "$WORK/STUB-SETUP.EXE")" \
        --launcher "$(windows_path "$STUB_EXE")" </dev/null >"$WORK/stub.out" 2>&1 || status=$?
    expect_eq "arq-sfx.exe on a program that is no launcher" 1 "$status"
    expect_true "it says so" grep -q "is not a setup launcher" "$WORK/stub.out"
    expect_true "no output" test ! -e "$WORK/STUB-SETUP.EXE"
}

# Names that keep their case and differ only in it are two files on Linux
# but one on Windows: arq.exe refuses to extract such a pair into one file
# (the later would replace the earlier) and writes nothing.
case_letter_case_pair_is_refused() {
    mkdir -p "$WORK/src"
    echo lower >"$WORK/src/a.h"
    echo upper >"$WORK/src/A.h"
    (cd "$WORK" && "$ARQ_HOST_ARQ" create --quiet PAIR.ARQ src)
    local status=0
    (cd "$WORK" && wine "$ARQ_EXE" extract PAIR.ARQ -d unpacked </dev/null >"$WORK/pair.out" 2>&1) ||
        status=$?
    expect_eq "arq.exe extract of a case pair" 1 "$status"
    expect_true "it names the pair" grep -q "would both be written to" "$WORK/pair.out"
    expect_eq "nothing unpacked" "" "$(find "$WORK/unpacked" -type f 2>/dev/null)"
}

# Names that are three files on Linux but one on Windows, which takes
# trailing dots and blanks off: arq.exe refuses to unpack them into one file,
# as a case pair, before anything is written; named one by one, the second
# is reported as having replaced the first. The same for a pair of names
# that differ in the case of an accented letter.
case_trailing_dots_pair_is_refused() {
    mkdir -p "$WORK/src"
    echo one >"$WORK/src/trail."
    echo two >"$WORK/src/trail "
    echo three >"$WORK/src/trail..."
    (cd "$WORK" && "$ARQ_HOST_ARQ" create --quiet TRAIL.ARQ src)
    local status=0
    (cd "$WORK" && wine "$ARQ_EXE" extract TRAIL.ARQ -d unpacked </dev/null >"$WORK/trail.out" 2>&1) ||
        status=$?
    expect_eq "arq.exe extract of a trailing-dot trio" 1 "$status"
    expect_true "it names a pair: $(cat "$WORK/trail.out")" \
        grep -q "entries src/trail.* and src/trail.* would both be written to" "$WORK/trail.out"
    expect_eq "nothing unpacked" "" "$(find "$WORK/unpacked" -type f 2>/dev/null)"
    status=0
    (cd "$WORK" && wine "$ARQ_EXE" extract TRAIL.ARQ 'src/trail.' 'src/trail ' -d named </dev/null \
        >"$WORK/named.out" 2>&1) || status=$?
    expect_eq "arq.exe extract of the pair by name" 1 "$status"
    expect_true "it says the later replaced the earlier: $(cat "$WORK/named.out")" \
        grep -q "would both be written to .*the later replaced the earlier" "$WORK/named.out"
    expect_eq "one file on disk" "src/trail" "$(cd "$WORK/named" && find . -type f | sed 's|^\./||')"

    # Letter case beyond ASCII is Windows's too: é and É name one file.
    mkdir -p "$WORK/accents"
    echo lower >"$WORK/accents/é.txt"
    echo upper >"$WORK/accents/É.txt"
    (cd "$WORK" && "$ARQ_HOST_ARQ" create --quiet ACCENTS.ARQ accents)
    status=0
    (cd "$WORK" && LC_ALL=C.UTF-8 wine "$ARQ_EXE" extract ACCENTS.ARQ -d accented </dev/null \
        >"$WORK/accents.out" 2>&1) || status=$?
    expect_eq "arq.exe extract of an accented case pair" 1 "$status"
    expect_true "it names the pair: $(cat "$WORK/accents.out")" \
        grep -q "would both be written to" "$WORK/accents.out"
    expect_eq "nothing of the pair unpacked" "" "$(find "$WORK/accented" -type f 2>/dev/null)"
}

# Device names are refused wherever CON and COM1 are, also COM and LPT with
# a superscript digit, with an extension or trailing dots and blanks: those
# entries are refused as device names and nothing is made under their names;
# the rest unpacks.
case_device_names_are_refused() {
    mkdir -p "$WORK/src"
    local devices=("COM¹" "com²" "COM³.txt" "LPT¹" "lpt² " "LPT³..." "CON .txt" "com1.log")
    for name in "${devices[@]}"; do echo "$name" >"$WORK/src/$name"; done
    echo plain >"$WORK/src/plain.txt"
    (cd "$WORK" && "$ARQ_HOST_ARQ" create --quiet DEVICES.ARQ src)
    local status=0
    (cd "$WORK" && LC_ALL=C.UTF-8 wine "$ARQ_EXE" extract DEVICES.ARQ -d unpacked </dev/null \
        >"$WORK/devices.out" 2>&1) || status=$?
    expect_eq "arq.exe extract of device names" 1 "$status"
    expect_true "it counts the refusals: $(cat "$WORK/devices.out")" \
        grep -q "extracted 1 entry into unpacked, refused ${#devices[@]}" "$WORK/devices.out"
    for name in "${devices[@]}"; do
        expect_true "$name is named as a device" \
            grep -qF "refused src/$name: a name this system opens as a device" "$WORK/devices.out"
    done
    expect_eq "only the plain file unpacked" "src/plain.txt" \
        "$(cd "$WORK/unpacked" && find . -type f | sed 's|^\./||')"
}

# A read-only file where an entry goes is passed over with a warning and exit
# status 1; --overwrite replaces it.
case_read_only_target_needs_overwrite() {
    mkdir -p "$WORK/src" "$WORK/unpacked"
    echo new >"$WORK/src/notes.txt"
    (cd "$WORK/src" && "$ARQ_HOST_ARQ" create --quiet ../NOTES.ARQ notes.txt)
    echo old >"$WORK/unpacked/notes.txt"
    (cd "$WORK" && wine attrib +r 'unpacked\notes.txt' </dev/null >/dev/null 2>&1) || true
    local status=0
    (cd "$WORK" && wine "$ARQ_EXE" extract NOTES.ARQ -d unpacked </dev/null \
        >"$WORK/kept.out" 2>&1) || status=$?
    expect_eq "a read-only target fails the run" 1 "$status"
    expect_true "it is named: $(cat "$WORK/kept.out")" \
        grep -qF "passed over notes.txt: the file there is read-only" "$WORK/kept.out"
    expect_eq "the read-only file is kept" "old" "$(cat "$WORK/unpacked/notes.txt")"
    status=0
    (cd "$WORK" && wine "$ARQ_EXE" extract --overwrite NOTES.ARQ -d unpacked </dev/null \
        >"$WORK/forced.out" 2>&1) || status=$?
    expect_eq "--overwrite succeeds: $(cat "$WORK/forced.out")" 0 "$status"
    expect_eq "--overwrite replaced it" "new" "$(tr -d '\r' <"$WORK/unpacked/notes.txt")"
}

"case_$1"
finish
