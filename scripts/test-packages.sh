#!/usr/bin/env bash
# Makes the .deb and the .tar.gz of a configured build (default
# build/release) with CPack and checks that both hold the installation:
# programs, the launcher arq-sfx copies, library, header, CMake package,
# pkg-config file and licence.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/release}" && pwd)
rm -rf "$build/packages"
cpack --config "$build/CPackConfig.cmake" -B "$build/packages" >/dev/null
deb=$(ls "$build"/packages/*.deb)
tgz=$(ls "$build"/packages/*.tar.gz)
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
launchers=$(sed -n 's/^ARQ_LAUNCHER_INSTALL_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
deb_files=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./usr/||')
tgz_files=$(tar -tzf "$tgz" | sed 's|^[^/]*/||')
for file in bin/arq bin/arq-sfx "$launchers/setup" include/arq.h include/arq.hpp "$libdir/libarq.a" \
    "$libdir/cmake/Arq/ArqConfig.cmake" "$libdir/cmake/Arq/ArqTargets.cmake" \
    "$libdir/pkgconfig/arq.pc" share/doc/meridox-setup/LICENSE; do
    grep -qx "$file" <<<"$deb_files" || { echo "package test: $deb lacks $file" >&2; exit 1; }
    grep -qx "$file" <<<"$tgz_files" || { echo "package test: $tgz lacks $file" >&2; exit 1; }
done
echo "packages: $deb $tgz"
