#!/usr/bin/env bash
# The launcher's progress window while a long unpack runs under Wine, one case
# per CTest test: it answers the system within a second all the way through a
# 5,000-file payload, and a close or the end of the session in the middle of
# an entry stops the run through the flow's failure path with nothing
# half-written under an entry's name and no second question to the user.
# Usage: progress_test.sh CASE
set -euo pipefail
CASE_NAME=progress_$1
source "$(dirname "$0")/wine_harness.sh"

MANY=5000

# A launcher carrying $MANY small files, each of its own content, and the
# installer last.
many_files_launcher() {
    local dir=$WORK/many
    mkdir -p "$dir"
    local i names=()
    for ((i = 1; i <= MANY; i++)); do
        printf -v name 'F%04d.TXT' "$i"
        printf 'file %d of the payload\n%0*d\n' "$i" $((i % 700 + 10)) "$i" >"$dir/$name"
        names+=("$name")
    done
    cp "$STUB_EXE" "$dir/SETUP.EXE"
    pack "$WORK/MANY.ARQ" "$dir" "${names[@]}" SETUP.EXE
    make_launcher "$WORK/MANYSETUP.EXE" "$WORK/MANY.ARQ"
    echo "$WORK/MANYSETUP.EXE"
}

# A launcher whose payload holds small files, then big entries that take a
# while to decode (text of random letters: compressed, but with few matches),
# then the installer: a stop requested while a big entry's temporary file
# grows lands in the middle of an entry.
BIG_ENTRIES=8
big_entry_launcher() {
    local dir=$WORK/big
    mkdir -p "$dir"
    local i names=()
    for ((i = 1; i <= 200; i++)); do
        printf -v name 'S%03d.TXT' "$i"
        printf 'small file %d\n' "$i" >"$dir/$name"
        names+=("$name")
    done
    for ((i = 1; i <= BIG_ENTRIES; i++)); do
        head -c 6000000 /dev/urandom | base64 -w 100 >"$dir/B$i.BIN"
        names+=("B$i.BIN")
    done
    cp "$STUB_EXE" "$dir/SETUP.EXE"
    pack "$WORK/BIG.ARQ" "$dir" "${names[@]}" SETUP.EXE
    make_launcher "$WORK/BIGSETUP.EXE" "$WORK/BIG.ARQ"
    echo "$WORK/BIGSETUP.EXE"
}

# The progress window answers WM_NULL within a second at every poll while the
# files arrive: many polls land while part of the payload is out, and the
# count of files grows between them, so the unpack ran meanwhile.
case_responsive() {
    local launcher temp dir
    launcher=$(many_files_launcher)
    temp=$(fresh_temp responsive)
    dir=$(host_path "$temp")
    start_program "$launcher" "$temp"
    local report
    report=$(wine "$PROBE_EXE" poll "$PROGRESS_CAPTION" "$temp" </dev/null | tr -d '\r')
    expect_eq "exit status" 0 "$(wait_exit 120)"
    local summary polls late hung slowest
    summary=$(head -n 1 <<<"$report")
    echo "probe: $summary"
    grep '^late poll' <<<"$report" || true
    read -r _ polls _ late _ hung _ <<<"$summary"
    expect_true "the window was polled ($summary)" test "${polls:-0}" -ge 50
    expect_eq "polls answered late" 0 "${late:-none}"
    expect_eq "polls the system took for hung" 0 "${hung:-none}"
    # The counts seen while the payload was partly out: the unpack really ran
    # under the polls, from its first files to nearly its last.
    local during distinct lowest highest
    during=$(sed -n 's/^files //p' <<<"$report" | awk -v all=$MANY '$1 > 0 && $1 < all')
    distinct=$(sort -un <<<"$during" | grep -c . || true)
    lowest=$(sort -n <<<"$during" | head -n 1)
    highest=$(sort -n <<<"$during" | tail -n 1)
    echo "polls while unpacking: $(grep -c . <<<"$during" || true), $distinct file counts, \
from ${lowest:-none} to ${highest:-none}"
    expect_true "many polls while the files arrived ($distinct counts)" test "$distinct" -ge 20
    expect_true "polls from the first files (${lowest:-none})" test "${lowest:-$MANY}" -le $((MANY / 10))
    expect_true "polls up to the last files (${highest:-0})" test "${highest:-0}" -ge $((MANY * 9 / 10))
    wait_report "$dir" || true
    expect_eq "every file unpacked, the installer ran" $((MANY + 2)) \
        "$(find "$dir" -maxdepth 1 -type f | grep -c .)"
}

# start_probe close|endsession TEMP: the probe, in the background, waiting for
# the progress window and then for a big entry's temporary file in TEMP. It
# is up before the launcher starts: a Windows program takes a moment to start,
# and each big entry is written out in well under a second.
start_probe() {
    rm -f "$WORK/probe.out"
    wine "$PROBE_EXE" "$1" "$PROGRESS_CAPTION" "$2" </dev/null >"$WORK/probe.out" 2>&1 &
    PROBE_JOB=$!
    for ((i = 0; i < 100; i++)); do
        pgrep -f 'window_probe\.exe' >/dev/null && break
        sleep 0.1
    done
    sleep 1
}
# What the probe printed, once it has ended, in PROBE_ANSWER.
wait_probe() {
    wait "$PROBE_JOB" || true
    PROBE_ANSWER=$(tr -d '\r' <"$WORK/probe.out")
}

# What a stopped run leaves in DIR: MERIDOX.ARQ (the failure path keeps it),
# no temporary file, not every big entry and no installer unpacked, no
# installer started, and every file that is there whole.
expect_stopped_cleanly() {
    local what=$1 dir=$2
    expect_eq "$what: the archive file stays" MERIDOX.ARQ "$(cd "$dir" && ls MERIDOX.ARQ 2>&1)"
    expect_eq "$what: no temporary file left" "" "$(cd "$dir" && ls -- *.\$\$\$ 2>/dev/null)"
    expect_eq "$what: no installer unpacked" "" "$(ls "$dir/SETUP.EXE" 2>/dev/null)"
    sleep 1
    expect_eq "$what: no installer started" "" "$(ls "$dir/SETUPRAN.TXT" 2>/dev/null)"
    local broken="" small=0 big=0 name
    for name in "$dir"/S*.TXT "$dir"/B*.BIN; do
        [ -e "$name" ] || continue
        case $(basename "$name") in S*) small=$((small + 1)) ;; B*) big=$((big + 1)) ;; esac
        cmp -s "$name" "$WORK/big/$(basename "$name")" || broken+=" $(basename "$name")"
    done
    expect_eq "$what: every file there whole" "" "$broken"
    expect_eq "$what: the small files came before the stop" 200 "$small"
    expect_true "$what: the stop came before the last big entry ($big of $BIG_ENTRIES out)" \
        test "$big" -lt "$BIG_ENTRIES"
}

# The user closes the window (twice) while a big entry is written: the pass
# stops, one box with text 7 comes, and the run ends with the failure status.
case_closed_mid_unpack() {
    local launcher temp dir
    launcher=$(big_entry_launcher)
    temp=$(fresh_temp closed)
    dir=$(host_path "$temp")
    # The probe sends the closes the moment a big entry's temporary file
    # has grown past a megabyte.
    start_probe close "$temp"
    start_program "$launcher" "$temp"
    local answer big_temp
    wait_probe
    answer=$PROBE_ANSWER
    echo "probe: $answer"
    big_temp=$(sed -n 's/^temp //p' <<<"$answer")
    expect_true "the window took both closes while a big entry was written" \
        test -n "$big_temp"
    local box
    box=$(wait_window "$ERROR_CAPTION")
    expect_true "a \"$ERROR_CAPTION\" box" test -n "$box"
    expect_eq "its text" "$(resource_text TEXT_INSTALL_FAILED)" "$(static_texts "$ERROR_CAPTION")"
    expect_eq "the temporary file was taken away before the box" "" \
        "$(ls "$dir/${big_temp:-none}" 2>/dev/null)"
    sleep 1
    expect_eq "one box, however often the window was closed" 1 \
        "$(wine "$PROBE_EXE" count "$ERROR_CAPTION" </dev/null | tr -d '\r')"
    [ -n "$box" ] && press_return "$box"
    expect_eq "exit status" 1 "$(wait_exit 60)"
    expect_stopped_cleanly "closed" "$dir"
}

# The session ends while a big entry is written: the window allows it
# without asking, and once WM_ENDSESSION returns (the system may end the
# program from then on) the entry is already taken away; no box asks the
# user, and the run ends with the failure status.
case_session_end_mid_unpack() {
    local launcher temp dir
    launcher=$(big_entry_launcher)
    temp=$(fresh_temp session-end)
    dir=$(host_path "$temp")
    start_probe endsession "$temp"
    start_program "$launcher" "$temp"
    local answer
    wait_probe
    answer=$PROBE_ANSWER
    echo "probe: $answer"
    local big_temp query took left
    read -r _ big_temp _ query _ took _ left <<<"$answer"
    expect_true "the session ended while a big entry was written" test -n "$big_temp"
    expect_eq "WM_QUERYENDSESSION allows the end" 1 "${query:-none}"
    expect_true "WM_ENDSESSION returned within the system's 5 s (${took:-none} ms)" \
        test "${took:-99999}" -lt 5000
    expect_eq "the temporary file was gone when WM_ENDSESSION returned" 0 "${left:-none}"
    # A box would wait for a key that nobody presses here: ending at all says
    # that none asked the user.
    expect_eq "exit status, no key pressed" 1 "$(wait_exit 60)"
    expect_stopped_cleanly "session end" "$dir"
}

"case_$1"
finish
