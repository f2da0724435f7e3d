#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own, a
# backend's private header from outside that backend, a host header outside the
# host layer, a library internal from a front end or a test that bypasses
# the test-access header, <filesystem> or <fstream> in a front end, or an
# include across the sub-layers of the codec and the archive layer (below).
# Layers, bottom to top: platform, base, codec, archive, then the public
# header and the front ends (launcher, tools).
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

# Why an include crosses the sub-layers inside the codec and the archive
# layer; empty when it does not. In each, common/ is the bottom and may use
# only itself; decoding and encoding, like reading and writing, stand side by
# side and never reach each other; the reading side uses the decoder, the
# writing side the encoder; the session folder sits on top. Its header
# session.h, the session's state and settings, is read by every folder of the
# archive layer and stands apart.
sub_layer_refusal() {  # <file> <header>
    local file=$1 header=$2
    case $file in
        codec/common/*)
            [[ $header != codec/* || $header == codec/common/* ]] ||
                echo "codec/common is below the decoder and the encoder" ;;
        codec/decode/*)
            [[ $header != codec/encode/* ]] || echo "the decoder does not use the encoder" ;;
        codec/encode/*)
            [[ $header != codec/decode/* ]] || echo "the encoder does not use the decoder" ;;
        archive/common/*)
            [[ $header != archive/* || $header == archive/common/* ||
                $header == archive/session/session.h ]] ||
                echo "archive/common is below reading, writing and the session" ;;
        archive/read/*)
            if [[ $header == archive/write/* || $header == codec/encode/* ]]; then
                echo "the reading side does not use the writing side or the encoder"
            elif [[ $header == archive/session/* && $header != archive/session/session.h ]]; then
                echo "the session is above the reading side"
            fi ;;
        archive/objects/*)
            case $header in
                archive/session/* | archive/read/* | archive/write/* | codec/encode/* | \
                    base/file_table.h | base/mem.h | base/switches.h | base/file_helpers.h)
                    echo "a reader object stands beside the session: no session, file table, allocation hook or name switches" ;;
            esac ;;
        archive/write/*)
            if [[ $header == archive/read/* || $header == codec/decode/* ]]; then
                echo "the writing side does not use the reading side or the decoder"
            elif [[ $header == archive/session/* && $header != archive/session/session.h ]]; then
                echo "the session is above the writing side"
            fi ;;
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
        why=$(sub_layer_refusal "$file" "$header")
        [ -z "$why" ] || fail "$file" $line "includes $header: $why"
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
