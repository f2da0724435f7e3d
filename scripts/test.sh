#!/usr/bin/env bash
# Builds and runs the whole test suite three times: a plain g++ build, a clang++
# build with the address and undefined-behaviour sanitizers, and a g++ build
# of the POSIX backends without Linux's own calls (ARQ_LINUX_EXTRAS off); builds the
# Release configuration with g++ and with clang++; runs every fuzz target for a bounded time; then the
# Windows programs' tests under Wine (scripts/test-windows.sh). Warnings are
# errors in all of them. The plain build is installed and used from elsewhere
# (scripts/test-install.sh), and the Release build is packaged, the packages
# checked with lintian, installed and used, and built twice
# (scripts/test-packages.sh). The plain and Release builds cross-build the
# Windows launchers the packages carry (ARQ_WINDOWS_LAUNCHERS, some 20 s of
# compiler time each); the other builds, which do not use them, leave it off.
# No test may run longer than 20 minutes: a test that hangs fails under its
# own name instead of holding the whole run until CI gives up.
set -euo pipefail
cd "$(dirname "$0")/.."
# mingw-w64 now, so the plain build cross-builds the Windows launchers too.
scripts/install-deps.sh g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
    g++-mingw-w64-i686-posix binutils-mingw-w64-i686 lintian man-db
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
ctest --test-dir build/plain --output-on-failure -j "$jobs" --timeout 1200
# The installation, moved away from the build and used from elsewhere.
scripts/test-install.sh build/plain

# The POSIX backends as other Unix-like systems build them, without Linux's
# own calls: the whole suite again, on a lean build (no debug information).
cmake -S . -B build/portable -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
    -DARQ_WERROR=ON -DARQ_WINDOWS_LAUNCHERS=OFF -DARQ_LINUX_EXTRAS=OFF \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
cmake --build build/portable -j "$jobs"
ctest --test-dir build/portable --output-on-failure -j "$jobs" --timeout 1200

cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DARQ_SANITIZE=ON \
    -DARQ_WERROR=ON -DARQ_WINDOWS_LAUNCHERS=OFF
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build/sanitize --output-on-failure -j "$jobs" \
    --timeout 1200

# The build a packager makes: Release (-O3), where g++ warns about things it
# does not see at -O2, with warnings as errors so CI hears them; it is
# configured, built and packaged by the package test.
ARQ_BUILD_JOBS=$jobs scripts/test-packages.sh build/release
# The same Release build with clang++, so packagers on either compiler get a
# build without warnings.
cmake -S . -B build/release-clang -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
    -DARQ_TESTS=OFF -DARQ_WERROR=ON -DARQ_WINDOWS_LAUNCHERS=OFF
cmake --build build/release-clang -j "$jobs"

# Fuzzing for a bounded time: every libFuzzer target, one process each, as
# many at once as there are jobs (each a single worker on a core of its own),
# for FUZZ_SECONDS (default 60; 0 skips the stage) on a fresh copy of its
# seeds and findings in build/fuzz/ci, so the repository stays as it is.
# A crash, a leak, an input running 30 seconds or out of memory fails it.
fuzz_seconds=${FUZZ_SECONDS:-60}
if [ "$fuzz_seconds" -gt 0 ]; then
  . fuzz/fuzz-lib.sh
  fuzz_build "$jobs"
  rm -rf "$FUZZ_BUILD/ci"
  fuzz_failed=0
  stage_start=$SECONDS
  running=0
  while IFS= read -r target; do
    if [ "$running" -ge "$jobs" ]; then
      wait -n || fuzz_failed=1
      running=$((running - 1))
    fi
    fuzz_fill_corpus "$target" "$FUZZ_BUILD/ci/corpus/$target"
    fuzz_run "$target" "$fuzz_seconds" "$FUZZ_BUILD/ci/corpus/$target" \
      "$FUZZ_BUILD/ci/artifacts/$target" "$FUZZ_BUILD/ci/logs/$target.log" &
    running=$((running + 1))
  done < <(fuzz_targets)
  while [ "$running" -gt 0 ]; do
    wait -n || fuzz_failed=1
    running=$((running - 1))
  done
  echo "fuzzing took $((SECONDS - stage_start)) seconds"
  if [ "$fuzz_failed" -ne 0 ]; then
    echo "fuzzing failed: the inputs are in $FUZZ_BUILD/ci/artifacts" >&2
    exit 1
  fi
fi
scripts/test-windows.sh
echo "all tests passed (plain, sanitizer and portable builds, Release build, fuzzing, Windows programs under Wine)"
