#!/usr/bin/env bash
# The Windows launcher run under Wine as a user would start it, one case per
# CTest test: the good path, the progress window and its place on the screen,
# the message boxes the flow can reach, a second copy, a TEMP with a blank,
# a long TEMP of accented letters, and names planted where the archive file
# goes.
# Usage: launcher_test.sh CASE
set -euo pipefail
CASE_NAME=launcher_$1
source "$(dirname "$0")/wine_harness.sh"

# A launcher whose payload takes a moment to unpack (incompressible data), so
# that its progress window stays up while a test looks at it.
slow_launcher() {
    local dir=$WORK/slow
    mkdir -p "$dir"
    head -c 40000000 /dev/urandom >"$dir/DATA.BIN"
    cp "$STUB_EXE" "$dir/SETUP.EXE"
    pack "$WORK/SLOW.ARQ" "$dir" DATA.BIN SETUP.EXE
    make_launcher "$WORK/SLOWSETUP.EXE" "$WORK/SLOW.ARQ"
    echo "$WORK/SLOWSETUP.EXE"
}

# A launcher whose payload takes some seconds to unpack under Wine (1,500
# small files: each costs the host a file creation), so that its progress
# window stays up while a test looks at it and takes its picture.
busy_launcher() {
    local dir=$WORK/busy i name names=()
    mkdir -p "$dir"
    for ((i = 1; i <= 1500; i++)); do
        printf -v name 'F%04d.TXT' "$i"
        printf 'file %d\n' "$i" >"$dir/$name"
        names+=("$name")
    done
    cp "$STUB_EXE" "$dir/SETUP.EXE"
    pack "$WORK/BUSY.ARQ" "$dir" "${names[@]}" SETUP.EXE
    make_launcher "$WORK/BUSYSETUP.EXE" "$WORK/BUSY.ARQ"
    echo "$WORK/BUSYSETUP.EXE"
}

# The sample product unpacks into TEMP, MERIDOX.ARQ is gone and SETUP.EXE
# was started from there: its report lies beside it.
case_good_path() {
    local temp dir
    temp=$(fresh_temp good)
    dir=$(host_path "$temp")
    start_program "$DEMO_LAUNCHER" "$temp"
    expect_eq "exit status" 0 "$(wait_exit)"
    expect_eq "no error box" "" "$(xdotool search --name "^$ERROR_CAPTION\$" || true)"
    expect_eq "files in TEMP" "CHANGES.TXT FILES.LST FONTS.LST KEYS.CFG LICENSE.TXT MERIDOX.HLP \
MERIDOX.INI ORDER.TXT README.TXT SAMPLE1.CRD SAMPLE2.CAL SETUP.EXE SETUPRAN.TXT TUTORIAL.TXT \
UNINST.INF" "$(wait_report "$dir" && names_in "$dir")"
    local report
    report=$(tr -d '\r' <"$dir/SETUPRAN.TXT" 2>/dev/null || true)
    expect_eq "started as" "SETUP.EXE: started as $temp\\SETUP.EXE" "$(sed -n 1p <<<"$report")"
    expect_eq "arguments" "SETUP.EXE: 0 arguments" "$(sed -n 2p <<<"$report")"
    expect_true "14 files beside it: $report" grep -q "14 files beside me in $(sed 's/\\/\\\\/g' <<<"$temp"):" <<<"$report"
    expect_eq "README.TXT byte for byte" "" \
        "$(cmp "$dir/README.TXT" "$ARQ_SOURCE_DIR/launcher/sample/product/README.TXT" 2>&1)"
}

# A setup made in one step on Linux (arq-sfx DIR, the build machine's own)
# from a product folder: it unpacks under Windows and starts its SETUP.EXE.
# The launcher unpacks every entry into TEMP itself, a folder's too.
case_linux_made_setup() {
    local product=$WORK/product temp dir status=0
    mkdir -p "$product/DOCS"
    cp "$STUB_EXE" "$product/SETUP.EXE"
    echo "read me" >"$product/README.TXT"
    echo "a guide" >"$product/DOCS/GUIDE.TXT"
    "$(dirname "$ARQ_HOST_ARQ")/../sfx/arq-sfx" "$product" -o "$WORK/LINUXSETUP.EXE" \
        --launcher "$LAUNCHER" >"$WORK/sfx.out" 2>&1 || status=$?
    expect_eq "arq-sfx DIR on Linux: $(cat "$WORK/sfx.out")" 0 "$status"
    temp=$(fresh_temp linux-made)
    dir=$(host_path "$temp")
    start_program "$WORK/LINUXSETUP.EXE" "$temp"
    expect_eq "exit status" 0 "$(wait_exit)"
    expect_true "SETUP.EXE was started" wait_report "$dir"
    expect_eq "README.TXT byte for byte" "" "$(cmp "$dir/README.TXT" "$product/README.TXT" 2>&1)"
    expect_eq "DOCS/GUIDE.TXT byte for byte, in TEMP" "" \
        "$(cmp "$dir/GUIDE.TXT" "$product/DOCS/GUIDE.TXT" 2>&1)"
}

# The progress window: its caption and text, centred on the screen as the
# launcher placed it (the system's rectangle) and as X shows it (the client
# area, below the caption bar that a window manager would draw). Screenshots:
# the bare screen, and the window inside Wine's virtual desktop, which draws
# the caption bar.
case_progress_window() {
    local launcher temp window
    launcher=$(busy_launcher)
    temp=$(fresh_temp progress)
    start_program "$launcher" "$temp"
    window=$(wait_window "$PROGRESS_CAPTION")
    expect_true "the progress window appears" test -n "$window"
    if [ -n "$window" ]; then
        local texts rect geometry
        texts=$(static_texts "$PROGRESS_CAPTION")
        rect=$(wine "$PROBE_EXE" rect "$PROGRESS_CAPTION" </dev/null | tr -d '\r')
        geometry=$(xdotool getwindowgeometry --shell "$window")
        expect_true "screenshot of the screen" screenshot progress-window-bare
        expect_eq "window text" "$PROGRESS_MESSAGE" "$texts"
        read -r left top right bottom screen_width screen_height <<<"$rect"
        read -r display_width display_height <<<"$(xdotool getdisplaygeometry)"
        expect_eq "the system's screen is the display" "$display_width $display_height" \
            "$screen_width $screen_height"
        local width=$((right - left)) height=$((bottom - top))
        expect_eq "left edge" $(((screen_width - width) / 2)) "$left"
        expect_eq "top edge" $(((screen_height - height) / 2)) "$top"
        eval "$geometry"  # X Y WIDTH HEIGHT of the X window
        local centre_x=$((2 * X + WIDTH)) centre_y=$((2 * Y + HEIGHT))
        expect_true "X window centred across ($X+$WIDTH/2 on $display_width)" \
            test $((centre_x - display_width)) -ge -2 -a $((centre_x - display_width)) -le 2
        # The client area sits below the caption bar: its centre a little lower.
        expect_true "X window centred down ($Y+$HEIGHT/2 on $display_height)" \
            test $((centre_y - display_height)) -ge -2 -a $((centre_y - display_height)) -le 60
        expect_true "X window inside the window's rectangle" \
            test "$X" -ge "$left" -a $((X + WIDTH)) -le "$right" -a "$Y" -ge "$top" \
            -a $((Y + HEIGHT)) -le "$bottom"
    fi
    expect_eq "exit status" 0 "$(wait_exit)"
    expect_true "the window is gone at the end" wait_gone "$PROGRESS_CAPTION" 5

    # The same inside a virtual desktop of 800 x 600, which draws captions.
    temp=$(fresh_temp progress-desktop)
    start_desktop_window "$launcher" "$temp" "$PROGRESS_CAPTION"
    expect_true "the progress window appears on the virtual desktop" test -n "$DESKTOP_WINDOW"
    expect_true "screenshot of the virtual desktop" screenshot progress-window 800x600+0+0
    expect_true "the virtual desktop closes with the launcher" test "$(wait_exit)" != none
}

# start_desktop EXE TEMP: as start_program, inside Wine's virtual desktop of
# 800 x 600, which draws captions; the exit status is the desktop's.
start_desktop() {
    local exe
    exe=$(windows_path "$1")
    local setting="set TEMP=$2"
    [ "$2" = --unset-temp ] && setting="set TEMP="
    rm -f "$RC_FILE"
    (
        set +e
        wine explorer /desktop=meridox,800x600 cmd /c "$setting&& $exe" </dev/null \
            >"$WORK/program.out" 2>&1
        echo $? >"$RC_FILE.part"
        mv "$RC_FILE.part" "$RC_FILE"
    ) &
    PROGRAM_JOB=$!
}

# start_desktop_window EXE TEMP CAPTION: as start_desktop, then waits for the
# window so captioned and leaves it in DESKTOP_WINDOW (empty when none came).
# Wine's explorer now and then fails to start the program in a new desktop
# ("ShellExecuteEx failed: Internal error"), before the program ran at all:
# such a start is made again, three times at most.
start_desktop_window() {
    DESKTOP_WINDOW=""
    local attempt
    for attempt in 1 2 3; do
        start_desktop "$1" "$2"
        DESKTOP_WINDOW=$(wait_window "$3")
        [ -n "$DESKTOP_WINDOW" ] && return
        wait_exit 30 >/dev/null
        grep -q "ShellExecuteEx failed" "$WORK/program.out" || return
        echo "note: the virtual desktop did not start the program (attempt $attempt)"
    done
}

# expect_box WHAT TEXT: the "Setup Error" box shows exactly TEXT; it is then
# dismissed with Return, as a user would.
expect_box() {
    local box
    box=$(wait_window "$ERROR_CAPTION")
    expect_true "$1: a \"$ERROR_CAPTION\" box" test -n "$box"
    [ -n "$box" ] || return 0
    expect_eq "$1: box text" "$2" "$(static_texts "$ERROR_CAPTION")"
    expect_eq "$1: the progress window behind it" "$PROGRESS_MESSAGE" \
        "$(static_texts "$PROGRESS_CAPTION")"
    press_return "$box"
    expect_true "$1: the box closes on Return" wait_gone "$ERROR_CAPTION" 20
}

# Every message box the flow can reach, with the files each leaves in TEMP.
case_error_boxes() {
    local damaged=$WORK/damaged no_installer=$WORK/no-installer
    mkdir -p "$damaged" "$no_installer"
    cp "$ARQ_SOURCE_DIR/launcher/sample/product/README.TXT" "$damaged/"
    seq 1 20000 >"$damaged/NUMBERS.TXT"
    pack "$WORK/DAMAGED.ARQ" "$damaged" README.TXT NUMBERS.TXT
    # One byte in the middle of the compressed data: the CRC no longer matches.
    local size
    size=$(stat -c %s "$WORK/DAMAGED.ARQ")
    printf '\xff' | dd of="$WORK/DAMAGED.ARQ" bs=1 seek=$((size / 2)) conv=notrunc status=none
    make_launcher "$WORK/DAMAGED.EXE" "$WORK/DAMAGED.ARQ" --no-check
    cp "$ARQ_SOURCE_DIR/launcher/sample/product/README.TXT" "$no_installer/"
    pack "$WORK/NOSETUP.ARQ" "$no_installer" README.TXT
    make_launcher "$WORK/NOSETUP.EXE" "$WORK/NOSETUP.ARQ" --allow-no-setup

    # name | launcher | TEMP directory mode or "unset" | text | files left in TEMP
    local cases=(
        "TEMP unset|$DEMO_LAUNCHER|unset|TEXT_TEMP_NOT_SET|"
        "TEMP shared with others|$DEMO_LAUNCHER|777|TEXT_TEMP_NOT_SET|"
        "TEMP marked read-only|$DEMO_LAUNCHER|500|TEXT_CREATE_FAILED|"
        "a damaged payload|$WORK/DAMAGED.EXE|700|TEXT_INSTALL_FAILED|MERIDOX.ARQ README.TXT"
        "no SETUP.EXE|$WORK/NOSETUP.EXE|700|TEXT_LAUNCH_FAILED|README.TXT"
    )
    for entry in "${cases[@]}"; do
        IFS='|' read -r name launcher mode text left <<<"$entry"
        local temp dir
        temp=$(fresh_temp "box-${name// /-}" "${mode/unset/700}")
        dir=$(host_path "$temp")
        [ "$mode" = unset ] && temp=--unset-temp
        start_program "$launcher" "$temp"
        expect_box "$name" "$(resource_text "$text")"
        expect_eq "$name: exit status" 1 "$(wait_exit)"
        chmod u+w "$dir"
        expect_eq "$name: files in TEMP" "$left" "$(names_in "$dir")"
    done

    # One box on the virtual desktop, for the screenshot.
    start_desktop_window "$DEMO_LAUNCHER" --unset-temp "$ERROR_CAPTION"
    local box=$DESKTOP_WINDOW
    expect_true "a box on the virtual desktop" test -n "$box"
    expect_true "screenshot of the box" screenshot error-box 800x600+0+0
    [ -n "$box" ] && press_return "$box"
    expect_true "the virtual desktop closes with the launcher" test "$(wait_exit)" != none
}

# A second copy started while the first runs ends at once, shows nothing and
# writes nothing; the first goes on to the end.
case_second_instance() {
    local launcher first second
    launcher=$(slow_launcher)
    first=$(fresh_temp first)
    second=$(fresh_temp second)
    start_program "$launcher" "$first"
    local first_job=$PROGRAM_JOB first_rc=$RC_FILE held
    # The first copy is held still once its window shows, so the window is
    # surely there while the second runs, however fast the first unpacks; the
    # second finds the first by a named object, which needs nothing of it.
    held=$(hold_with_window SLOWSETUP.EXE "$PROGRESS_CAPTION")
    expect_true "the first copy's window" test -n "$held"
    RC_FILE=$WORK/second-exit-status
    start_program "$launcher" "$second"
    expect_eq "the second copy's exit status" 0 "$(wait_exit 20)"
    expect_eq "one progress window while both ran" 1 \
        "$(wine "$PROBE_EXE" count "$PROGRESS_CAPTION" </dev/null | tr -d '\r')"
    [ -n "$held" ] && kill -CONT "$held"
    expect_eq "the second copy's TEMP" "" "$(names_in "$(host_path "$second")")"
    PROGRAM_JOB=$first_job RC_FILE=$first_rc
    expect_eq "the first copy's exit status" 0 "$(wait_exit)"
    wait_report "$(host_path "$first")" || true
    expect_eq "the first copy's TEMP" "DATA.BIN SETUP.EXE SETUPRAN.TXT" \
        "$(names_in "$(host_path "$first")")"
}

# TEMP holds a blank: the launcher starts exactly "<TEMP>\SETUP.EXE", never
# C:\My.exe with the rest of the path as arguments, even when one is planted.
case_blank_temp() {
    local temp='C:\My Temp' dir=$DRIVE_C/My\ Temp planted=$DRIVE_C/My.exe
    rm -rf "$dir" "$DRIVE_C/SETUPRAN.TXT"
    mkdir -m 700 "$dir"
    # The planted program is the report-writing stub: it would report in C:\.
    cp "$STUB_EXE" "$planted"
    start_program "$DEMO_LAUNCHER" "$temp"
    expect_eq "exit status" 0 "$(wait_exit)"
    expect_true "SETUP.EXE reported" wait_report "$dir"
    local report
    report=$(tr -d '\r' <"$dir/SETUPRAN.TXT" 2>/dev/null || true)
    expect_eq "started as" "SETUP.EXE: started as $temp\\SETUP.EXE" "$(sed -n 1p <<<"$report")"
    expect_eq "arguments" "SETUP.EXE: 0 arguments" "$(sed -n 2p <<<"$report")"
    sleep 1
    expect_eq "the planted C:\\My.exe did not run" "" "$(ls "$DRIVE_C/SETUPRAN.TXT" 2>/dev/null)"
    rm -rf "$planted" "$dir"
}

# TEMP is measured as Windows counts it, in UTF-16 units, not in UTF-8
# bytes: 128 accented characters (244 bytes) work, and so do 241 characters
# of two- or three-byte letters; one character more is refused with text 1
# before anything is written.
case_long_accented_temp() {
    # Wine hands cmd the command line decoded from the locale: UTF-8.
    export LC_ALL=C.UTF-8
    # name | letter | characters of TEMP | exit status | box text
    local cases=(
        "128 accented characters|é|128|0|"
        "241 accented characters|é|241|0|"
        "241 CJK characters|日|241|0|"
        "242 accented characters|é|242|1|TEXT_TEMP_NOT_SET"
    )
    for entry in "${cases[@]}"; do
        IFS='|' read -r name letter characters status text <<<"$entry"
        # C:\arqtests\ and components of at most 80 letters (the host's
        # names hold 255 bytes) up to the number of characters.
        local relative="" length=12 part
        while ((length < characters)); do
            part=$((characters - length - 1))
            ((part > 80)) && part=80
            [ -n "$relative" ] && relative+=/ && length=$((length + 1))
            relative+=$(printf "$letter%.0s" $(seq 1 "$part"))
            length=$((length + part))
        done
        local temp dir
        temp=$(fresh_temp "$relative")
        dir=$(host_path "$temp")
        expect_eq "$name: TEMP's length" "$characters" "${#temp}"
        start_program "$DEMO_LAUNCHER" "$temp"
        if [ -n "$text" ]; then
            expect_box "$name" "$(resource_text "$text")"
            expect_eq "$name: exit status" "$status" "$(wait_exit)"
            expect_eq "$name: nothing in TEMP" "" "$(names_in "$dir")"
        else
            expect_eq "$name: exit status" "$status" "$(wait_exit)"
            expect_eq "$name: no error box" "" "$(xdotool search --name "^$ERROR_CAPTION\$" || true)"
            expect_eq "$name: the archive is gone" "" "$(ls "$dir/MERIDOX.ARQ" 2>/dev/null)"
            expect_true "$name: the payload is unpacked" test -f "$dir/README.TXT" -a -f "$dir/SETUP.EXE"
            # The sample SETUP.EXE finds itself by its ANSI name, which holds
            # accented letters but no CJK ones: only those report.
            if [ "$letter" = é ]; then
                expect_true "$name: SETUP.EXE was started and reported" wait_report "$dir"
            fi
        fi
    done
}

# What may stand under the archive's name in TEMP before the run: the
# leftover of an earlier run is replaced, a host link is replaced as a name
# (what it leads to is never written), a directory or a read-only file
# refuses the archive with text 4.
case_planted_archive_names() {
    local victim=$WORK/victim.txt
    # name | what to plant | exit status | box text (empty: none) | files left
    local cases=(
        "a leftover archive|leftover|0||"
        "a link to another file|link|0||"
        "a link that leads nowhere|dangling|0||"
        "a read-only file|readonly|1|TEXT_CREATE_FAILED|MERIDOX.ARQ"
        "a directory|directory|1|TEXT_CREATE_FAILED|"
    )
    for entry in "${cases[@]}"; do
        IFS='|' read -r name plant status text left <<<"$entry"
        local temp dir
        temp=$(fresh_temp "planted-$plant")
        dir=$(host_path "$temp")
        echo "not to be touched" >"$victim"
        rm -f "$WORK/nowhere"
        case $plant in
            leftover) echo "an old archive" >"$dir/MERIDOX.ARQ" ;;
            link) ln -s "$victim" "$dir/MERIDOX.ARQ" ;;
            dangling) ln -s "$WORK/nowhere" "$dir/MERIDOX.ARQ" ;;
            readonly) echo "read-only" >"$dir/MERIDOX.ARQ" && chmod 444 "$dir/MERIDOX.ARQ" ;;
            directory) mkdir "$dir/MERIDOX.ARQ" ;;
        esac
        start_program "$DEMO_LAUNCHER" "$temp"
        [ -n "$text" ] && expect_box "$name" "$(resource_text "$text")"
        expect_eq "$name: exit status" "$status" "$(wait_exit)"
        expect_eq "$name: the other file" "not to be touched" "$(cat "$victim")"
        expect_eq "$name: nothing made where the link led" "" "$(ls "$WORK/nowhere" 2>/dev/null)"
        if [ "$status" = 0 ]; then
            wait_report "$dir" || true
            expect_eq "$name: unpacked and started" "SETUPRAN.TXT" "$(cd "$dir" && ls SETUPRAN.TXT)"
            expect_eq "$name: archive gone" "" "$(ls -d "$dir/MERIDOX.ARQ" 2>/dev/null)"
        else
            expect_eq "$name: files in TEMP" "$left" "$(names_in "$dir")"
        fi
    done
}

"case_$1"
finish
