#!/usr/bin/env bash
# Builds the Windows programs with mingw-w64 into build/win32: RIREVIVO.EXE
# (the launcher without a payload), launcher/sample/RIREVIVO.EXE (carrying the
# sample product), arq.exe and arq-sfx.exe, all linked statically. The sample
# is packed by this machine's arq, which is built first in build/plain.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
# At most ARQ_BUILD_JOBS compilers at once where the machine is shared.
jobs=${ARQ_BUILD_JOBS:-$(nproc)}

if [ ! -x build/plain/tools/arq/arq ]; then
    cmake -S . -B build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
        -DARQ_WERROR=ON >/dev/null
fi
cmake --build build/plain --target arq arq-sfx -j "$jobs"

cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DARQ_HOST_ARQ="$PWD/build/plain/tools/arq/arq" -DARQ_WERROR=ON
cmake --build build/win32 -j "$jobs"

# The size of every program built, found rather than listed, so that the
# figures the README quotes come from here and a program added to the build
# shows without a change to this block. Test runs' own files are left out.
for dir in build/win32*/; do
    [ -f "$dir/CMakeCache.txt" ] || continue
    echo "== Windows programs in ${dir%/}:"
    (cd "$dir" && find . \( -name CMakeFiles -o -name wine-prefix -o -name work \
        -o -name test-artifacts -o -name googletest \) -prune -o -type f -iname '*.exe' -print |
        sed 's|^\./||' | LC_ALL=C sort | while IFS= read -r program; do
            printf '  %-40s %9d bytes\n' "$program" "$(stat -c %s "$program")"
        done)
done
