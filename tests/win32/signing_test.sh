#!/usr/bin/env bash
# Signed and unsigned Windows launchers, 64-bit and 32-bit: what arq-sfx.exe
# (the system's resource update) and the build machine's arq-sfx write has a
# PE checksum osslsigncode agrees with; both refuse a signed launcher; a
# launcher signed after arq-sfx with a throw-away certificate verifies, still
# unpacks and starts SETUP.EXE under Wine, and arq reads it.
# Usage: signing_test.sh CASE   (CASE ends in _x64 or _x86 where it is per
# architecture; a case without its launcher exits 77, which CTest counts as
# skipped)
set -euo pipefail
CASE_NAME=signing_$1
source "$(dirname "$0")/wine_harness.sh"

ARQ_HOST_SFX=${ARQ_HOST_SFX:-$(dirname "$ARQ_HOST_ARQ")/../sfx/arq-sfx}
# The bare launcher of an architecture.
launcher_for() {
    case $1 in
        x64) echo "$LAUNCHER" ;;
        x86) echo "${ARQ_WIN32_X86_LAUNCHER:?the 32-bit launcher (set by CTest)}" ;;
    esac
}

for tool in osslsigncode openssl; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 77; }
done
if [[ $1 == *_x86 || $1 == *_x64 ]]; then
    ARCH=${1##*_}
    ARCH_LAUNCHER=$(launcher_for "$ARCH")
    if [ ! -f "$ARCH_LAUNCHER" ]; then
        echo "SKIPPED: no $ARCH launcher at $ARCH_LAUNCHER"
        exit 77
    fi
fi

# A throw-away signing certificate of this case's own.
make_certificate() {
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/key.pem" -out "$WORK/cert.pem" \
        -days 2 -subj "/CN=Meridox throw-away test signer" >/dev/null 2>&1
}
# sign IN OUT: IN signed as a packager would, after arq-sfx.
sign() {
    osslsigncode sign -certs "$WORK/cert.pem" -key "$WORK/key.pem" -n "Meridox Setup" \
        -in "$1" -out "$2" >"$WORK/sign.out" 2>&1
}

# An archive with the installer stub as SETUP.EXE and a note beside it.
make_archive() {
    mkdir -p "$WORK/product"
    echo "signed setup notes" >"$WORK/product/NOTES.TXT"
    cp "$STUB_EXE" "$WORK/product/SETUP.EXE"
    pack "$WORK/PACK.ARQ" "$WORK/product" NOTES.TXT SETUP.EXE
}

# expect_checksum_matches WHAT FILE: osslsigncode prints one "PE checksum"
# line when the header's checksum is the one it computes, and a current and
# a calculated one with a warning when not.
expect_checksum_matches() {
    osslsigncode verify "$2" >"$WORK/verify.out" 2>&1 || true
    expect_true "$1: osslsigncode reads the checksum" grep -q "^PE checksum *: [0-9A-F]\{8\}" \
        "$WORK/verify.out"
    expect_eq "$1: no checksum mismatch" "" \
        "$(grep -i -e "invalid PE checksum" -e "Calculated PE checksum" "$WORK/verify.out" || true)"
}

# arq-sfx.exe and the build machine's arq-sfx both attach to the launcher and
# write the checksum of what they wrote.
checksums() {
    make_archive
    local status=0
    wine "$SFX_EXE" "$(windows_path "$WORK/PACK.ARQ")" -o "$(windows_path "$WORK/WINE.EXE")" \
        --launcher "$(windows_path "$ARCH_LAUNCHER")" </dev/null >"$WORK/sfx.out" 2>&1 ||
        status=$?
    expect_eq "arq-sfx.exe status: $(tr -d '\r' <"$WORK/sfx.out")" 0 "$status"
    expect_checksum_matches "arq-sfx.exe's output" "$WORK/WINE.EXE"
    status=0
    "$ARQ_HOST_SFX" --launcher "$ARCH_LAUNCHER" "$WORK/PACK.ARQ" -o "$WORK/HOST.EXE" \
        >"$WORK/host-sfx.out" 2>&1 || status=$?
    expect_eq "host arq-sfx status: $(cat "$WORK/host-sfx.out")" 0 "$status"
    expect_checksum_matches "host arq-sfx's output" "$WORK/HOST.EXE"
    expect_eq "arq test of arq-sfx.exe's output" "WINE.EXE: 2 entries OK" \
        "$(cd "$WORK" && "$ARQ_HOST_ARQ" test WINE.EXE 2>&1)"
}
case_checksums_x64() { checksums; }
case_checksums_x86() { checksums; }

# A signed launcher would lose its signature to any change, and its
# certificate table would point at moved bytes: both arq-sfx refuse it,
# saying why, and leave no output.
case_sfx_refuses_signed() {
    make_archive
    make_certificate
    sign "$LAUNCHER" "$WORK/SIGNED.EXE"
    expect_eq "the launcher is signed" 0 $?
    : >"$WORK/sfx.out"
    : >"$WORK/host-sfx.out"
    local before
    before=$(names_in "$WORK")
    local status=0
    wine "$SFX_EXE" "$(windows_path "$WORK/PACK.ARQ")" -o "$(windows_path "$WORK/WINE.EXE")" \
        --launcher "$(windows_path "$WORK/SIGNED.EXE")" </dev/null >"$WORK/sfx.out" 2>&1 ||
        status=$?
    expect_eq "arq-sfx.exe on a signed launcher" 1 "$status"
    expect_true "arq-sfx.exe says why: $(tr -d '\r' <"$WORK/sfx.out")" \
        grep -q "the executable is signed; attach the payload before signing it" "$WORK/sfx.out"
    expect_true "no output from arq-sfx.exe" test ! -e "$WORK/WINE.EXE"
    status=0
    "$ARQ_HOST_SFX" --launcher "$WORK/SIGNED.EXE" "$WORK/PACK.ARQ" -o "$WORK/HOST.EXE" \
        >"$WORK/host-sfx.out" 2>&1 || status=$?
    expect_eq "host arq-sfx on a signed launcher" 1 "$status"
    expect_true "host arq-sfx says why" \
        grep -q "the executable is signed; attach the payload before signing it" "$WORK/host-sfx.out"
    expect_true "no output from host arq-sfx" test ! -e "$WORK/HOST.EXE"
    expect_eq "no file left beside the output" "$before" "$(names_in "$WORK")"
}

# Packaging as the README shows it: arq-sfx, then osslsigncode. The signed
# launcher verifies against its certificate, unpacks and starts SETUP.EXE,
# and arq lists and tests its payload.
signed_unpacks() {
    make_archive
    make_certificate
    "$ARQ_HOST_SFX" --launcher "$ARCH_LAUNCHER" "$WORK/PACK.ARQ" -o "$WORK/UNSIGNED.EXE" \
        >"$WORK/host-sfx.out" 2>&1
    expect_eq "host arq-sfx status" 0 $?
    sign "$WORK/UNSIGNED.EXE" "$WORK/SETUP-SIGNED.EXE"
    expect_eq "osslsigncode sign status: $(cat "$WORK/sign.out")" 0 $?
    local status=0
    osslsigncode verify -CAfile "$WORK/cert.pem" "$WORK/SETUP-SIGNED.EXE" >"$WORK/verify.out" \
        2>&1 || status=$?
    expect_eq "osslsigncode verify status" 0 "$status"
    expect_true "the signature verifies" grep -q "^Signature verification: ok" "$WORK/verify.out"
    expect_checksum_matches "the signed launcher" "$WORK/SETUP-SIGNED.EXE"

    local temp
    temp=$(fresh_temp "signed-$ARCH")
    start_program "$WORK/SETUP-SIGNED.EXE" "$temp"
    expect_eq "exit status" 0 "$(wait_exit)"
    wait_report "$(host_path "$temp")" || true
    expect_eq "files unpacked and SETUP.EXE started" "NOTES.TXT SETUP.EXE SETUPRAN.TXT" \
        "$(names_in "$(host_path "$temp")")"
    expect_eq "NOTES.TXT byte for byte" "" \
        "$(cmp "$WORK/product/NOTES.TXT" "$(host_path "$temp")/NOTES.TXT" 2>&1)"

    expect_eq "arq test" "SETUP-SIGNED.EXE: 2 entries OK" \
        "$(cd "$WORK" && "$ARQ_HOST_ARQ" test SETUP-SIGNED.EXE 2>&1)"
    expect_eq "arq list names" "NOTES.TXT SETUP.EXE" \
        "$(cd "$WORK" && "$ARQ_HOST_ARQ" list --json SETUP-SIGNED.EXE | listing_names)"
    expect_eq "arq.exe test" "SETUP-SIGNED.EXE: 2 entries OK" \
        "$(cd "$WORK" && wine "$ARQ_EXE" test SETUP-SIGNED.EXE </dev/null 2>&1 | tr -d '\r')"
}
case_signed_unpacks_x64() { signed_unpacks; }
case_signed_unpacks_x86() { signed_unpacks; }

listing_names() {
    tr -d '\r' | sed -n 's/^ *{"name": "\([^"]*\)".*/\1/p' | tr '\n' ' ' | sed 's/ $//'
}

"case_$1"
finish
