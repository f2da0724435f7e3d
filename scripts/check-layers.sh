#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own, a
# backend's private header from outside that backend, a host header outside the
# host layer, a library internal from a front end or a test that bypasses
# the test-access header, or (with the switch below on) <filesystem> or
# <fstream> in a front end. Layers, bottom to top: platform, base, codec,
# archive, then the public header and the front ends (launcher, tools).
# Usage: check-layers.sh [ROOT]   (default: the repository this script is in)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

rank() {  # the layer a path belongs to, as a number; empty for no layer
    case $1 in
        platform/*) echo 0 ;;
        base/*) echo 1 ;;
        codec/*) echo 2 ;;
        archive/*) echo 3 ;;
        launcher/* | tools/*) echo 5 ;;
    esac
}

failures=0
fail() {
    echo "$1:$2: $3" >&2
    failures=$((failures + 1))
}

while IFS= read -r file; do
    own=$(rank "$file")
    [ -n "$own" ] || own=9  # tests, fuzz and benchmarks sit above everything
    line=0
    while IFS= read -r text; do
        line=$((line + 1))
        [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([<\"])([^>\"]+) ]] || continue
        header=${BASH_REMATCH[2]}
        if [ "${BASH_REMATCH[1]}" = "<" ]; then
            case $header in
                windows.h | unistd.h | dirent.h | fcntl.h | sys/*)
                    [[ $file == platform/* || $own == 9 || $file == *.rc ]] ||
                        fail "$file" $line "host header <$header> outside the host layer" ;;
                # Front ends reach files only through the library and the
                # platform interface, which work by handle (the sample
                # installer stands for someone else's program and may).
                filesystem | fstream)
                    [[ $own != 5 || $file == launcher/sample/* ]] ||
                        fail "$file" $line "<$header> in a front end: front ends reach files only through the library and the platform interface" ;;
            esac
            continue
        fi
        target=$(rank "$header")
        [ -n "$target" ] || continue  # a header beside the file, or of the checks
        if [ "$target" -gt "$own" ]; then
            fail "$file" $line "includes $header, a layer above its own"
        fi
        # A backend's own headers (platform/NAME/...) belong to that backend.
        if [[ $header == platform/*/* && $file != "${header%/*}"/* && $own != 9 ]]; then
            fail "$file" $line "includes $header, private to another backend"
        fi
        # Front ends see the library through its public header only.
        if [ "$own" -eq 5 ] && [ "$target" -ge 1 ] && [ "$target" -le 3 ]; then
            fail "$file" $line "a front end includes the library internal $header"
        fi
        # Checks reach internals through their one access header.
        if [ "$own" -eq 9 ] && [ "$target" -ge 1 ] && [ "$target" -le 3 ] &&
            [ "$file" != tests/support/internal_access.h ]; then
            fail "$file" $line "includes $header; use tests/support/internal_access.h"
        fi
    done <"$file"
done < <(find platform base codec archive include launcher tools tests fuzz bench \
    \( -name '*.h' -o -name '*.cpp' -o -name '*.rc' \) 2>/dev/null | sort)

if [ "$failures" -gt 0 ]; then
    echo "layer check: $failures include(s) break the layering" >&2
    exit 1
fi
echo "layer check: every include respects the layers"
