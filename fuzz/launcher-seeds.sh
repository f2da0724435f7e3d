#!/usr/bin/env bash
# fuzz/launcher-seeds.sh CORPUS: adds the Windows launchers this checkout has
# built (build/win32*/launcher/RIREVIVO.EXE: x64 and, where built, x86) to a
# corpus of fuzz_pe, each as built and signed with a throw-away certificate
# (openssl and osslsigncode, when installed). They are too large to keep
# under seeds/; without a Windows build the committed seeds stand alone.
set -euo pipefail
corpus=$1
mkdir -p "$corpus"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
signing=0
if command -v openssl >/dev/null && command -v osslsigncode >/dev/null &&
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
        -days 2 -subj "/CN=fuzz seed signer" >/dev/null 2>&1; then
    signing=1
fi
for launcher in build/win32*/launcher/RIREVIVO.EXE; do
    [ -f "$launcher" ] || continue
    name=launcher-$(basename "$(dirname "$(dirname "$launcher")")")
    cp "$launcher" "$corpus/$name.exe"
    added="$corpus/$name.exe"
    if [ "$signing" = 1 ] && osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" \
        -in "$launcher" -out "$corpus/$name-signed.exe" >/dev/null 2>&1; then
        added+=" $corpus/$name-signed.exe"
    fi
    echo "fuzz_pe seeds: $added"
done
