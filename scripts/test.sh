#!/usr/bin/env bash
# Builds and runs the whole test suite twice: a plain g++ build, and a clang++
# build with the address and undefined-behaviour sanitizers; builds the g++
# Release configuration; then the Windows programs' tests under Wine
# (scripts/test-windows.sh). Warnings are errors in all of them. The plain
# build is installed and used from elsewhere (scripts/test-install.sh), and
# the Release build is packaged (scripts/test-packages.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
scripts/check-layers.sh
# The public header is C: it compiles alone with the system's C compiler, in
# the oldest standard it promises and in a newer one, without a warning.
for standard in c99 c17; do
    cc -std=$standard -Wall -Wextra -Wpedantic -Werror -Iinclude -c tests/c_header/c_view.c \
        -o /dev/null
done

cmake -S . -B build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ -DARQ_WERROR=ON
cmake --build build/plain -j "$jobs"
ctest --test-dir build/plain --output-on-failure -j "$jobs"
# The installation, moved away from the build and used from elsewhere.
scripts/test-install.sh build/plain

cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DARQ_SANITIZE=ON \
    -DARQ_WERROR=ON
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

# The build a packager makes: Release (-O3), where g++ warns about things it
# does not see at -O2; built only, with warnings as errors so CI hears them.
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ -DARQ_TESTS=OFF \
    -DARQ_WERROR=ON
cmake --build build/release -j "$jobs"
scripts/test-packages.sh build/release

scripts/test-windows.sh
echo "all tests passed (plain and sanitizer builds, Release build, Windows programs under Wine)"
