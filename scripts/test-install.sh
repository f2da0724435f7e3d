#!/usr/bin/env bash
# Installs a build (default build/plain) for the prefix /opt/meridox into a
# scratch root, moves the root elsewhere and uses the installation as its
# users would, from a directory far from the build: the installed arq packs a product, the installed arq-sfx
# makes a launcher of it with the launcher it finds in its own installation
# (and no other), the launcher unpacks it under TEMP and starts its
# SETUP.EXE, and the C example and a C++ program are built on the installed
# library through find_package and through pkg-config and run.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
build=$(cd "${1:-build/plain}" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/arq-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "install test: $*" >&2
    exit 1
}

DESTDIR=$scratch/staged cmake --install "$build" --prefix /opt/meridox >/dev/null
# Programs and the CMake package find everything relative to the
# installation: it works where it lands. pkg-config names the prefix it was
# installed for, and finds a moved root as it finds a sysroot.
mv "$scratch/staged" "$scratch/root"
prefix=$scratch/root/opt/meridox
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
launchers=$(sed -n 's/^ARQ_LAUNCHER_INSTALL_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
for file in bin/arq bin/arq-sfx "$launchers/setup" include/arq.h include/arq.hpp "$libdir/libarq.a" \
    "$libdir/cmake/Arq/ArqConfig.cmake" "$libdir/pkgconfig/arq.pc" \
    share/doc/meridox-setup/copyright; do
    [ -e "$prefix/$file" ] || fail "the installation lacks $file"
done

# A product with an installer that leaves a note beside itself.
work=$scratch/work
mkdir -p "$work/product"
cd "$work/product"
echo "read me first" >README.TXT
# A program, not a script: the launcher starts it through its directory
# handle, with no interpreter in between.
cat >"$work/installer.c" <<'C'
#include <stdio.h>
#include <string.h>
int main(int argc, char** argv) {
    char note[4096];
    const char* slash = strrchr(argv[0], '/');
    int length = slash ? (int)(slash - argv[0]) : 1;
    snprintf(note, sizeof note, "%.*s/RAN.TXT", length, slash ? argv[0] : ".");
    FILE* out = fopen(note, "w");
    if (!out) return 1;
    fprintf(out, "installer ran with %d arguments\n", argc - 1);
    return fclose(out) != 0;
}
C
cc -O2 -o SETUP.EXE "$work/installer.c"
"$prefix/bin/arq" create ../pack.arq README.TXT SETUP.EXE >/dev/null
cd "$work"
[ "$("$prefix/bin/arq" test pack.arq)" = "pack.arq: 2 entries OK" ] || fail "arq test pack.arq"

# arq-sfx takes the launcher of its installation: without it, it fails
# rather than fall back to one of the build.
mv "$prefix/$launchers/setup" "$work/setup.aside"
if "$prefix/bin/arq-sfx" pack.arq -o my-setup 2>"$work/sfx.err"; then
    fail "arq-sfx made a launcher although its installation has none"
fi
grep -q "give one with --launcher" "$work/sfx.err" || fail "arq-sfx: $(cat "$work/sfx.err")"
"$prefix/bin/arq-sfx" pack.arq -o aside-setup --launcher "$work/setup.aside"
mv "$work/setup.aside" "$prefix/$launchers/setup"
"$prefix/bin/arq-sfx" pack.arq -o my-setup
cmp -s aside-setup my-setup || fail "the default launcher is not the installed one"

mkdir -m 700 "$work/temp"
TEMP=$work/temp ./my-setup 2>"$work/launcher.err" || fail "the launcher failed: $(cat "$work/launcher.err")"
for ((i = 0; i < 500; i++)); do
    [ -s "$work/temp/RAN.TXT" ] && break
    sleep 0.02
done
[ "$(cat "$work/temp/RAN.TXT" 2>/dev/null)" = "installer ran with 0 arguments" ] || fail "SETUP.EXE did not run"
cmp -s "$work/temp/README.TXT" "$work/product/README.TXT" || fail "README.TXT was not unpacked"
[ ! -e "$work/temp/MERIDOX.ARQ" ] || fail "the launcher left MERIDOX.ARQ behind"

# Programs on the installed library, built the two ways packagers offer it:
# the C example (add, list, extract) and a C++ lister.
expected="README.TXT 14
SETUP.EXE $(stat -c %s "$work/product/SETUP.EXE")
result 0"
cmake -S "$source/tests/install/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/consumer" >/dev/null
[ "$("$work/consumer/list_entries" pack.arq)" = "$expected" ] || fail "find_package C++ program"
grep -qx "prefix=/opt/meridox" "$prefix/$libdir/pkgconfig/arq.pc" ||
    fail "arq.pc is not for the prefix installed: $(cat "$prefix/$libdir/pkgconfig/arq.pc")"
PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$scratch/root
export PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR
[ "$(pkg-config --modversion arq)" = "$(sed -n 's/^#define ARQ_VERSION_STRING "\(.*\)"$/\1/p' \
    "$prefix/include/arq.h")" ] ||
    fail "pkg-config names version $(pkg-config --modversion arq)"
cc -std=c99 -Wall -Wextra -Werror -o "$work/arq_example_pc" "$source/examples/arq_example.c" \
    $(pkg-config --cflags --libs arq)
c++ -std=c++17 -o "$work/list_entries_pc" "$source/tests/install/consumer/list_entries.cpp" \
    $(pkg-config --cflags --libs arq)
[ "$("$work/list_entries_pc" pack.arq)" = "$expected" ] || fail "pkg-config C++ program"

for example in "$work/consumer/arq_example" "$work/arq_example_pc"; do
    rm -rf "$work/example" && mkdir -p "$work/example/out"
    cd "$work/example"
    cp "$work/product/README.TXT" notes.txt
    head -c 5000 /dev/zero >zeros.bin
    [ "$("$example" add new.arq notes.txt zeros.bin)" = $'added notes.txt\nadded zeros.bin' ] ||
        fail "$example add"
    [ "$("$prefix/bin/arq" test new.arq)" = "new.arq: 2 entries OK" ] || fail "$example: arq test"
    listing=$("$example" list new.arq)
    grep -qx " *14 *14 stored *NOTES.TXT" <<<"$listing" || fail "$example list: $listing"
    grep -qx " *5000 *[0-9]* compressed ZEROS.BIN" <<<"$listing" || fail "$example list: $listing"
    "$example" extract new.arq out >/dev/null || fail "$example extract"
    cmp -s out/NOTES.TXT notes.txt && cmp -s out/ZEROS.BIN zeros.bin || fail "$example extracted"
    if "$example" list missing.arq 2>"$work/example.err"; then fail "$example listed no archive"; fi
    [ "$(cat "$work/example.err")" = "arq_example: missing.arq: ARQ_FILE_ERROR" ] ||
        fail "$example: $(cat "$work/example.err")"
    cd "$work"
done
echo "install test passed: $prefix"
