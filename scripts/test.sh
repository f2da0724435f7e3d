#!/usr/bin/env bash
# Builds and runs the whole test suite twice: a plain g++ build, and a clang++
# build with the address and undefined-behaviour sanitizers; then the Windows
# programs' tests under Wine (scripts/test-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
scripts/check-layers.sh

cmake -S . -B build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++
cmake --build build/plain -j "$jobs"
ctest --test-dir build/plain --output-on-failure -j "$jobs"

cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DARQ_SANITIZE=ON
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build/sanitize --output-on-failure -j "$jobs"
scripts/test-windows.sh
echo "all tests passed (plain and sanitizer builds, Windows programs under Wine)"
