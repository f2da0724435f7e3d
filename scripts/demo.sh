#!/usr/bin/env bash
# Builds everything, then runs the demo launcher (the launcher carrying the
# bundled sample product) the way an end user would, with TEMP set to a fresh
# private directory, and shows what it left there.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++
cmake --build build/plain -j "$(nproc)"

launcher=build/plain/launcher/setup-demo
temp=$(mktemp -d "${TMPDIR:-/tmp}/meridox-demo.XXXXXX")  # mode 0700: only we may write
echo
echo "== running $launcher with TEMP=$temp"
# The launcher waits for SETUP.EXE and ends with its status, so the
# installer's report shows up here before the listing.
set +e
TEMP="$temp" "$launcher" 2>&1 | cat
status=${PIPESTATUS[0]}
set -e
echo "== the launcher exited with status $status"
echo "== files in TEMP afterwards (MERIDOX.ARQ was unpacked and deleted):"
ls -l "$temp"
echo "== done; remove $temp when you have looked around"
