#!/usr/bin/env bash
# The Debian packages as a maintainer ships them and a user installs them.
# Builds the Release configuration for /usr into BUILD (default
# build/release; warnings are errors) with the Windows launchers
# cross-built, makes both packages with `cpack -G DEB` run from elsewhere
# (they land in BUILD/packages, nothing in the folder cpack runs from), runs
# lintian on them (no error, no warning), unpacks them into a scratch root
# and, from a fresh shell there, reads both manual pages, completes with the
# installed completion, makes a Windows setup of each architecture and a
# Linux setup that runs, and builds the example on the installed package
# through find_package and through pkg-config. A second build of the same
# tree in another folder, with the same SOURCE_DATE_EPOCH, must give the same
# packages byte for byte.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
scripts/install-deps.sh lintian man-db g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
    g++-mingw-w64-i686-posix binutils-mingw-w64-i686
build=${1:-build/release}
jobs=${ARQ_BUILD_JOBS:-$(nproc)}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/arq-packages.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "package test: $*" >&2
    exit 1
}
# One date for everything dated in the packages: the commit's, unless given.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || echo 1767225600)
fi
export SOURCE_DATE_EPOCH

# release_build FOLDER: the packager's build of this tree, and its packages.
release_build() {
    # A fresh cache: a folder configured before for another compiler or
    # prefix would otherwise keep some of its old answers.
    cmake --fresh -S "$source" -B "$1" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ \
        -DCMAKE_INSTALL_PREFIX=/usr -DARQ_TESTS=OFF -DARQ_WERROR=ON -DARQ_WINDOWS_LAUNCHERS=ON \
        >/dev/null
    cmake --build "$1" -j "$jobs" >/dev/null
    rm -rf "$1/packages"
    mkdir -p "$scratch/elsewhere"
    (cd "$scratch/elsewhere" && cpack --config "$1/CPackConfig.cmake" -G DEB >"$scratch/cpack.log" 2>&1) ||
        fail "cpack: $(cat "$scratch/cpack.log")"
    [ -z "$(ls -A "$scratch/elsewhere")" ] || fail "cpack wrote into the folder it ran from"
}
build=$(mkdir -p "$build" && cd "$build" && pwd)
release_build "$build"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
runtime=$build/packages/meridox-setup_${version}_$(dpkg --print-architecture).deb
development=$build/packages/libarq-dev_${version}_$(dpkg --print-architecture).deb
[ -f "$runtime" ] && [ -f "$development" ] || fail "cpack made $(ls "$build/packages")"

# What goes where: programs, launchers and documents in one package, what
# a program on the library needs in the other, and nothing in both.
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | LC_ALL=C sort; }
files "$runtime" >"$scratch/runtime.files"
files "$development" >"$scratch/development.files"
for file in usr/bin/arq usr/bin/arq-sfx usr/libexec/meridox-setup/setup \
    usr/share/meridox-setup/windows/RIREVIVO.EXE usr/share/meridox-setup/windows/x64/RIREVIVO.EXE \
    usr/share/man/man1/arq.1.gz usr/share/man/man1/arq-sfx.1.gz \
    usr/share/bash-completion/completions/arq usr/share/doc/meridox-setup/copyright \
    usr/share/doc/meridox-setup/changelog.gz; do
    grep -qx "$file" "$scratch/runtime.files" || fail "meridox-setup lacks $file"
done
for file in usr/include/arq.h usr/include/arq.hpp "usr/$libdir/libarq.a" \
    "usr/$libdir/cmake/Arq/ArqConfig.cmake" "usr/$libdir/cmake/Arq/ArqTargets.cmake" \
    "usr/$libdir/pkgconfig/arq.pc" usr/share/doc/libarq-dev/copyright \
    usr/share/doc/libarq-dev/changelog.gz; do
    grep -qx "$file" "$scratch/development.files" || fail "libarq-dev lacks $file"
done
if grep -E '^usr/(include|lib)/' "$scratch/runtime.files"; then
    fail "meridox-setup carries development files"
fi
if comm -12 "$scratch/runtime.files" "$scratch/development.files" | grep .; then
    fail "the packages share files"
fi
for package in "$runtime" "$development"; do
    maintainer=$(dpkg-deb -f "$package" Maintainer)
    [[ $maintainer =~ ^[^\<\>]+\ \<[^@\ ]+@[^@\ ]+\>$ ]] || fail "$package: maintainer '$maintainer'"
    [[ $maintainer != *nobody@invalid* ]] || fail "$package: maintainer '$maintainer'"
done

# The tarball of everything names the prefix it was configured for too,
# not the folder CPack staged it in.
(cd "$scratch/elsewhere" &&
    cpack --config "$build/CPackConfig.cmake" -G TGZ >"$scratch/cpack.log" 2>&1) ||
    fail "cpack -G TGZ: $(cat "$scratch/cpack.log")"
tarball_pc=$(tar -xzOf "$build"/packages/*.tar.gz --wildcards "*/$libdir/pkgconfig/arq.pc")
grep -qx 'prefix=/usr' <<<"$tarball_pc" || fail "the tarball's arq.pc: $tarball_pc"

# lintian as a maintainer runs it: errors and warnings fail, and the
# overrides a package ships are taken.
lintian --fail-on error,warning "$runtime" "$development" >"$scratch/lintian.out" 2>&1 ||
    fail "lintian: $(cat "$scratch/lintian.out")"

# Installed into a scratch root and used from a shell with nothing of the
# build in its environment.
root=$scratch/root
for package in "$runtime" "$development"; do dpkg -x "$package" "$root"; done
for program in usr/bin/arq usr/bin/arq-sfx usr/libexec/meridox-setup/setup; do
    if readelf -S "$root/$program" | grep -q '\.symtab'; then fail "$program is not stripped"; fi
done
mkdir -p "$scratch/home"
cat >"$scratch/user.sh" <<'USER'
set -euo pipefail
root=$1 source=$2 version=$3 libdir=$4
fail() {
    echo "package test (installed): $*" >&2
    exit 1
}
cd "$HOME"
[ "$(arq --version)" = "arq $version (archive format 3.1)" ] || fail "arq --version: $(arq --version)"
[ "$(arq-sfx --version)" = "arq-sfx $version" ] || fail "arq-sfx --version: $(arq-sfx --version)"

for page in arq arq-sfx; do
    text=$(MANWIDTH=80 man -l "$root/usr/share/man/man1/$page.1.gz" 2>"$HOME/man.err")
    grep -q "^ *$page - " <<<"$text" || fail "man -l $page.1.gz: $text"
    [ ! -s "$HOME/man.err" ] || fail "man -l $page.1.gz: $(cat "$HOME/man.err")"
done
grep -q -- '--windows' <<<"$(MANWIDTH=80 man -l "$root/usr/share/man/man1/arq-sfx.1.gz")" ||
    fail "arq-sfx(1) does not name --windows"

# The completion as bash-completion loads it: by the command's name.
completion=$root/usr/share/bash-completion/completions/arq
[ -f "$completion" ] || fail "no completion for arq"
source "$completion"
COMP_WORDS=(arq ext) COMP_CWORD=1 COMP_LINE="arq ext" COMP_POINT=7
_arq
[ "${COMPREPLY[*]}" = extract ] || fail "arq ext<TAB> offers '${COMPREPLY[*]}'"

# A Linux setup: its installer runs and its status is the launcher's.
mkdir product
printf '#!/bin/sh\necho "installed in $PWD with $(cat README.TXT)" >"$HOME/installed.txt"\nexit 7\n' \
    >product/SETUP.EXE
chmod 755 product/SETUP.EXE
echo "read me" >product/README.TXT
(cd product && arq create ../pack.arq SETUP.EXE README.TXT >/dev/null)
arq-sfx product -o setup >sfx.out || fail "arq-sfx product -o setup: $(cat sfx.out)"
grep -q "the launcher $root/usr/libexec/meridox-setup/setup carrying" sfx.out ||
    fail "arq-sfx took another launcher: $(cat sfx.out)"
mkdir -m 700 temp
status=0
TEMP=$HOME/temp ./setup >setup.out 2>&1 || status=$?
[ "$status" = 7 ] || fail "the Linux setup ended with $status: $(cat setup.out)"
grep -qx "installed in $HOME/temp with read me" installed.txt || fail "the installer did not run: $(cat installed.txt setup.out)"

# Windows setups in one step from the product folder, 32-bit by default and
# 64-bit with --x64: Windows programs
# (their PE machine field) carrying the archive, as arq and arq-sfx list it.
pe_machine() {
    local at
    at=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
    od -An -tx2 -j$((at + 4)) -N2 "$1" | tr -d ' '
}
mkdir windows
cp "$root/usr/share/meridox-setup/windows/RIREVIVO.EXE" windows/SETUP.EXE
echo "read me" >windows/README.TXT
(cd windows && arq create ../win.arq SETUP.EXE README.TXT >/dev/null)
for case in "setup.exe 014c" "setup64.exe 8664 --x64"; do
    set -- $case
    output=$1 machine=$2
    shift 2
    arq-sfx --windows "$@" windows -o "$output" >sfx.out || fail "arq-sfx --windows $* windows: $(cat sfx.out)"
    [ "$(pe_machine "$output")" = "$machine" ] || fail "$output: machine $(pe_machine "$output")"
    listing=$(arq list "$output") || fail "arq list $output: $listing"
    grep -q " SETUP.EXE$" <<<"$listing" && grep -q " README.TXT$" <<<"$listing" ||
        fail "arq list $output: $listing"
    arq-sfx --list "$output" | grep -q "a payload of $(stat -c %s win.arq) bytes, 2 entries" ||
        fail "arq-sfx --list $output"
done

# Programs on the installed library: the example on its own through
# find_package, and through pkg-config, whose paths are the installed ones.
cmake -S "$source/examples" -B example -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null ||
    fail "the example does not configure"
cmake --build example >/dev/null || fail "the example does not build"
example/arq_example list pack.arq | grep -q "2 entries" || fail "the example lists nothing"
pc=$root/usr/$libdir/pkgconfig/arq.pc
grep -qx 'prefix=/usr' "$pc" && ! grep -q '\.\.' "$pc" || fail "arq.pc: $(cat "$pc")"
export PKG_CONFIG_PATH=$root/usr/$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$root
[ "$(pkg-config --modversion arq)" = "$version" ] || fail "pkg-config names another version"
cc -o example_pc "$source/examples/arq_example.c" $(pkg-config --cflags --libs arq) || fail "the example does not build with pkg-config"
./example_pc list pack.arq | grep -q "2 entries" || fail "the pkg-config example lists nothing"
USER
env -i HOME="$scratch/home" PATH="$root/usr/bin:/usr/bin:/bin" LANG=C.UTF-8 \
    bash --noprofile --norc "$scratch/user.sh" "$root" "$source" "$version" "$libdir"

# The same packages from a second build of the same tree elsewhere.
release_build "$scratch/again"
for package in "$runtime" "$development"; do
    again=$scratch/again/packages/$(basename "$package")
    cmp "$package" "$again" || fail "$(basename "$package") differs between two builds"
done
echo "packages: $runtime $development (lintian clean, installed and used, reproducible)"
