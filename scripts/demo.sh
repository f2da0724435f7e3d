#!/usr/bin/env bash
# Builds everything. (The launcher demo on the bundled sample payload is added
# with the launcher; until then this builds the library and its tests.)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++
cmake --build build/plain -j "$(nproc)"
echo "built everything in build/plain"
