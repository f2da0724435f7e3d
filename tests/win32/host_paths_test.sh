#!/usr/bin/env bash
# arq.exe under Wine with the paths a Windows user types (drives C: and Z:,
# drive-relative, relative and UNC names, either separator), -d into missing
# directories, patterns with '\', names beyond ASCII, a tree past 260
# characters; what it writes is the build machine's arq's byte for byte.
# Usage: host_paths_test.sh CASE
set -euo pipefail
CASE_NAME=paths_$1
source "$(dirname "$0")/wine_harness.sh"
# Wine hands the Windows side the command line decoded from the locale's
# character set: UTF-8, as the names below are.
export LC_ALL=C.UTF-8

# arqexe ARGS...: arq.exe run in $WORK (drive Z:), its output with CR LF
# line ends as LF, and its status. The output goes through a file: a Windows
# program writing into a pipe takes Wine seconds to end.
arqexe() {
    local status=0
    (cd "$WORK" && wine "$ARQ_EXE" "$@" </dev/null >"$WORK/arqexe.out" 2>&1) || status=$?
    tr -d '\r' <"$WORK/arqexe.out"
    return "$status"
}

# A small tree whose files look the same to both programs: the same times,
# and the mode Windows reports for a file that may be written (0666).
make_tree() {
    mkdir -p "$WORK/product/docs/old"
    seq 1 2000 >"$WORK/product/readme.txt"
    printf 'manual %d\n' $(seq 1 500) >"$WORK/product/docs/manual.txt"
    printf 'licence\r\n' >"$WORK/product/docs/old/license.txt"
    finish_tree "$WORK/product"
}
finish_tree() {
    find "$1" -type f -exec chmod 0666 {} + -exec touch -d '2024-02-29 12:34:56 UTC' {} +
}

# Host paths of the places the case names: on C:, and a share \\ARQHOST\SHARE
# that Wine maps onto $WORK.
PLACE=C:\\arqtests\\paths
share_work() {
    mkdir -p "$WINEPREFIX/dosdevices/unc/arqhost"
    ln -sfn "$WORK" "$WINEPREFIX/dosdevices/unc/arqhost/share"
}

# Every spelling of an archive's name makes the archive at the place it
# names, byte for byte the one the build machine's arq makes of the same
# files, and arq.exe reads it back under that spelling.
case_archive_names() {
    make_tree
    share_work
    fresh_temp paths >/dev/null
    mkdir -p "$WORK/rel"
    (cd "$WORK" && "$ARQ_HOST_ARQ" create --quiet --dos-names HOST.ARQ product)
    # spelling|host path
    local table="$PLACE\\BACK.ARQ|$(host_path "$PLACE")/BACK.ARQ
C:/arqtests/paths/FORWARD.ARQ|$(host_path "$PLACE")/FORWARD.ARQ
C:\\arqtests\\\\paths//MIXED.ARQ|$(host_path "$PLACE")/MIXED.ARQ
C:arqtests\\paths\\DRIVEREL.ARQ|$(host_path "$PLACE")/DRIVEREL.ARQ
$(windows_path "$WORK")\\ZDRIVE.ARQ|$WORK/ZDRIVE.ARQ
rel\\RELATIVE.ARQ|$WORK/rel/RELATIVE.ARQ
\\\\arqhost\\share\\UNC.ARQ|$WORK/UNC.ARQ
//arqhost/share/rel/UNCFWD.ARQ|$WORK/rel/UNCFWD.ARQ"
    while IFS='|' read -r spelling host; do
        expect_eq "create $spelling" "$spelling: added 3 files" \
            "$(arqexe create --dos-names "$spelling" product)"
        expect_eq "$spelling is the host's archive" "" "$(cmp "$WORK/HOST.ARQ" "$host" 2>&1)"
        expect_eq "test $spelling" "$spelling: 3 entries OK" "$(arqexe test "$spelling")"
    done <<<"$table"
    # Files to add named with '\' are stored as the host's arq stores them
    # named with '/'.
    (cd "$WORK" && "$ARQ_HOST_ARQ" create --quiet --dos-names HOSTDOCS.ARQ product/docs \
        product/readme.txt)
    expect_eq "create from backslash operands" "DOCS.ARQ: added 3 files" \
        "$(arqexe create --dos-names DOCS.ARQ 'product\docs' 'product\\readme.txt')"
    expect_eq "the same archive" "" "$(cmp "$WORK/HOSTDOCS.ARQ" "$WORK/DOCS.ARQ" 2>&1)"
    # A ':' anywhere but after a drive letter would name a stream of a file.
    local status=0
    (cd "$WORK" && wine "$ARQ_EXE" create 'rel\A.ARQ:hidden' product </dev/null >"$WORK/colon.out" 2>&1) ||
        status=$?
    expect_eq "a stream name is refused" 1 "$status"
    expect_true "it says why" grep -q "names a stream" "$WORK/colon.out"
}

# -d names a directory in any of these spellings, made with its missing
# parents, and the entries land below it and nowhere else.
case_extract_destinations() {
    make_tree
    share_work
    fresh_temp paths >/dev/null
    (cd "$WORK" && "$ARQ_HOST_ARQ" create --quiet PACK.ARQ product)
    # spelling|host path
    local table="$PLACE\\out\\sub|$(host_path "$PLACE")/out/sub
C:/arqtests/paths/fwd/sub|$(host_path "$PLACE")/fwd/sub
$(windows_path "$WORK")\\zout\\sub|$WORK/zout/sub
\\\\arqhost\\share\\uncout\\sub|$WORK/uncout/sub"
    while IFS='|' read -r spelling host; do
        expect_eq "extract -d $spelling" "PACK.ARQ: extracted 3 entries into $spelling" \
            "$(arqexe extract PACK.ARQ -d "$spelling")"
        expect_eq "$spelling holds the tree" "" "$(diff -r "$WORK/product" "$host/product" 2>&1)"
    done <<<"$table"
    expect_eq "nothing beside the destinations" "fwd out" \
        "$(ls "$(host_path "$PLACE")" | tr '\n' ' ' | sed 's/ $//')"
}

# In stored-name patterns '\' separates directories as '/' does: list,
# extract and delete select the same entries with either; a wildcard is
# arq's to match.
case_backslash_patterns() {
    make_tree
    (cd "$WORK" && "$ARQ_HOST_ARQ" create --quiet PACK.ARQ product)
    local names
    names() { sed -n 's/^ *{"name": "\([^"]*\)".*/\1/p' | tr '\n' ' ' | sed 's/ $//'; }
    # A pattern reaches arq as typed, never expanded against the files of
    # the current directory.
    touch "$WORK/stray.txt"
    # pattern|entries it selects
    local table='*.txt|product/readme.txt product/docs/manual.txt product/docs/old/license.txt
product\docs\manual.txt|product/docs/manual.txt
product\docs\|product/docs/manual.txt product/docs/old/license.txt
product\\docs\old\license.txt|product/docs/old/license.txt
product\docs\old\*|product/docs/old/license.txt
.\product\readme.txt|product/readme.txt'
    while IFS='|' read -r pattern wanted; do
        expect_eq "list $pattern" "$wanted" "$(arqexe list --json PACK.ARQ "$pattern" | names)"
        expect_eq "list with / for $pattern" "$wanted" \
            "$(arqexe list --json PACK.ARQ "$(tr '\\' '/' <<<"$pattern")" | names)"
    done <<<"$table"
    arqexe extract PACK.ARQ 'product\docs\old\*' -d 'picked' >/dev/null
    expect_eq "extract with a backslash pattern" "product/docs/old/license.txt" \
        "$(cd "$WORK/picked" && find . -type f | sed 's|^\./||')"
    expect_eq "delete with a backslash pattern" "PACK.ARQ: deleted 2 entries" \
        "$(arqexe delete PACK.ARQ 'product\docs\')"
    expect_eq "what delete left" "product/readme.txt" "$(arqexe list --json PACK.ARQ | names)"
}

# Names beyond ASCII, typed on arq.exe's command line and stored: an archive
# of the build machine's arq lists with the very UTF-8 bytes of its names and
# extracts to files of those names into a directory named so; arq.exe packs
# the files named one by one into an archive named so, byte for byte the host
# arq's; a typed name selects its entry; a password file and an exclude file
# under such names are read.
case_non_ascii_names() {
    mkdir -p "$WORK/product"
    local names=("café.txt" "Müller Bericht.txt" "日本語.txt")
    for name in "${names[@]}"; do echo "$name" >"$WORK/product/$name"; done
    finish_tree "$WORK/product"
    (cd "$WORK" && "$ARQ_HOST_ARQ" create --quiet NAMES.ARQ product)
    expect_eq "arq.exe lists the names" \
        '"product/Müller Bericht.txt" "product/café.txt" "product/日本語.txt"' \
        "$(arqexe list --json NAMES.ARQ | sed -n 's/^ *{"name": \("[^"]*"\).*/\1/p' |
            tr '\n' ' ' | sed 's/ $//')"
    fresh_temp names >/dev/null
    local into='C:\arqtests\names\Ausgabe für alle'
    expect_eq "arq.exe extract" "NAMES.ARQ: extracted 3 entries into $into" \
        "$(arqexe extract NAMES.ARQ -d "$into")"
    for name in "${names[@]}"; do
        expect_eq "$name extracted under its name" "" \
            "$(cmp "$WORK/product/$name" "$(host_path "$into")/product/$name" 2>&1)"
    done
    local archive='C:\arqtests\names\Namen – 名前.arq'
    (cd "$WORK" && "$ARQ_HOST_ARQ" create --quiet ONE-BY-ONE.ARQ "${names[@]/#/product/}")
    expect_eq "arq.exe create of typed names" "$archive: added 3 files" \
        "$(arqexe create "$archive" 'product\café.txt' 'product/Müller Bericht.txt' \
            'product\日本語.txt')"
    expect_eq "it is the host's archive" "" \
        "$(cmp "$WORK/ONE-BY-ONE.ARQ" "$(host_path "$archive")" 2>&1)"
    expect_eq "a typed name selects its entry" "NAMES.ARQ: extracted 1 entry into one" \
        "$(arqexe extract NAMES.ARQ 'product\日本語.txt' -d one)"
    expect_eq "only that entry" "日本語.txt" "$(ls "$WORK/one/product")"

    # A scrambled archive read with --password-file naming clé.txt on C:.
    printf 'geheim\n' >"$CASE_ROOT/names/clé.txt"
    (cd "$WORK" && "$ARQ_HOST_ARQ" create --quiet --password-file "$CASE_ROOT/names/clé.txt" \
        SECRET.ARQ product)
    expect_eq "arq.exe with the password file" "SECRET.ARQ: 3 entries OK" \
        "$(arqexe test --password-file 'C:\arqtests\names\clé.txt' SECRET.ARQ)"
    # An exclude file named Ausschlüsse.txt, on Z:.
    printf 'Müller*\n*.tmp\n' >"$WORK/Ausschlüsse.txt"
    mkdir -p "$WORK/plain"
    echo keep >"$WORK/plain/keep.txt"
    echo drop >"$WORK/plain/drop.tmp"
    expect_eq "arq.exe with the exclude file" "PLAIN.ARQ: added 1 file" \
        "$(arqexe create --exclude-from "$(windows_path "$WORK")\\Ausschlüsse.txt" PLAIN.ARQ plain)"
}

# A tree whose full paths pass 260 characters once extracted: arq.exe
# unpacks all of it, every file byte for byte, through directories made
# below the destination, tests it, and packs it again from there.
case_deep_tree() {
    local deep=tree
    for part in a b c d; do deep+=/$(printf "$part%.0s" $(seq 1 53)); done
    mkdir -p "$WORK/$deep"
    echo top >"$WORK/tree/top.txt"
    echo middle >"$WORK/${deep%/*}/middle.txt"
    head -c 5000 /dev/urandom >"$WORK/$deep/$(printf 'f%.0s' $(seq 1 20)).bin"
    finish_tree "$WORK/tree"
    (cd "$WORK" && "$ARQ_HOST_ARQ" create --quiet DEEP.ARQ tree)
    # Stored names hold 254 characters at most: a destination deep in its
    # own right takes the longest path well past the classic 260.
    fresh_temp deep >/dev/null
    local destination="C:\\arqtests\\deep\\$(printf 'x%.0s' $(seq 1 170))"
    expect_eq "arq.exe test" "DEEP.ARQ: 3 entries OK" "$(arqexe test DEEP.ARQ)"
    expect_eq "arq.exe extract" "DEEP.ARQ: extracted 3 entries into $destination" \
        "$(arqexe extract DEEP.ARQ -d "$destination")"
    local longest
    longest=$(cd "$WORK" && find tree -type f | awk '{ print length }' | sort -n | tail -1)
    expect_true "a path passes 400 characters" test $((${#destination} + 1 + longest)) -gt 400
    expect_eq "the whole tree" "" \
        "$(diff -r "$WORK/tree" "$(host_path "$destination")/tree" 2>&1)"
    # And packed again from there, where its paths pass 260 characters, by
    # arq.exe: the same archive. (This walk is the tool's own; the host
    # under Wine sets no limit on it.)
    (cd "$(host_path "$destination")" &&
        wine "$ARQ_EXE" create --quiet AGAIN.ARQ tree </dev/null >"$WORK/again.out" 2>&1)
    expect_eq "arq.exe packs the deep tree" "" "$(tr -d '\r' <"$WORK/again.out")"
    expect_eq "the host's archive" "" \
        "$(cmp "$WORK/DEEP.ARQ" "$(host_path "$destination")/AGAIN.ARQ" 2>&1)"
}

"case_$1"
finish
