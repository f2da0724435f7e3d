#!/usr/bin/env bash
# The layer check passes on the tree as it is, and fails on copies of it with
# one planted include that breaks the layering, naming the file.
set -euo pipefail
source_dir=$1
check=$source_dir/scripts/check-layers.sh
"$check" "$source_dir" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
expect_refused() {  # <file> <include line>
    rm -rf "$work/tree"
    mkdir "$work/tree"
    cp -r "$source_dir"/{platform,base,codec,archive,include,launcher,tools} "$work/tree"
    printf '%s\n' "$2" >>"$work/tree/$1"
    if "$check" "$work/tree" 2>"$work/err"; then
        echo "planted '$2' in $1 was not caught" >&2
        exit 1
    fi
    local header=${2#*#include }
    header=${header//[\"<>]/}
    grep -q "^$1:[0-9]*: .*$header" "$work/err" ||
        { echo "the report does not name $1 for '$2':" >&2; cat "$work/err" >&2; exit 1; }
}
expect_refused codec/common/crc32.cpp '#include "archive/session/session.h"'
expect_refused base/mem.cpp '#include "codec/common/crc32.h"'
expect_refused platform/platform.h '#include "base/file_table.h"'
expect_refused tools/arq/main.cpp '#include "base/mem.h"'
expect_refused launcher/setup_flow.cpp '#include "platform/posix/posix_internal.h"'
expect_refused archive/common/wildcard.cpp '#include <unistd.h>'
# Front ends reach files without std::filesystem.
expect_refused tools/arq/main.cpp '#include <filesystem>'
expect_refused launcher/setup_flow.cpp '#include <fstream>'
# The sub-layers inside the codec and the archive layer.
expect_refused codec/common/crc32.cpp '#include "codec/decode/lz_decoder.h"'
expect_refused codec/decode/lz_decoder.cpp '#include "codec/encode/compressor.h"'
expect_refused codec/encode/compressor.cpp '#include "codec/decode/lz_decoder.h"'
expect_refused archive/common/wildcard.cpp '#include "archive/write/walker.h"'
expect_refused archive/common/wildcard.cpp '#include "archive/read/entry_extract.h"'
expect_refused archive/read/entry_list.cpp '#include "archive/write/writing_side.h"'
expect_refused archive/read/entry_list.cpp '#include "codec/encode/compressor.h"'
expect_refused archive/read/entry_list.cpp '#include "archive/session/execute_pass.h"'
expect_refused archive/write/walker.cpp '#include "archive/read/entry_extract.h"'
expect_refused archive/write/walker.cpp '#include "codec/decode/lz_decoder.h"'
expect_refused archive/write/walker.cpp '#include "archive/session/public_interface.h"'
echo "layer check: planted includes are caught"
