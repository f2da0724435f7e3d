# Shell functions shared by scripts/test.sh (the bounded fuzz stage of CI) and
# fuzz/run-long (long runs by hand). Source it from the repository's root.

FUZZ_BUILD=build/fuzz

# The names of the libFuzzer targets, as the configured build lists them.
fuzz_targets() {
    cat "$FUZZ_BUILD/fuzz/targets.txt"
}

# Configures the build with clang and the sanitizers and builds the
# libFuzzer targets alone (the replay programs run in the other builds).
fuzz_build() {
    cmake -S . -B "$FUZZ_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
        -DARQ_SANITIZE=ON -DARQ_LIBFUZZER=ON >/dev/null
    local targets
    mapfile -t targets < <(fuzz_targets)
    cmake --build "$FUZZ_BUILD" -j "${1:-$(nproc)}" --target "${targets[@]}"
}

# Adds the seeds and past findings of a target to a corpus directory, and
# for fuzz_pe the Windows launchers built here (fuzz/launcher-seeds.sh).
fuzz_fill_corpus() {
    local target=$1 corpus=$2 from
    mkdir -p "$corpus"
    for from in fuzz/seeds/"$target" fuzz/findings/"$target"; do
        if [ -d "$from" ]; then
            find "$from" -maxdepth 1 -type f -exec cp -p {} "$corpus"/ \;
        fi
    done
    if [ "$target" = fuzz_pe ]; then
        fuzz/launcher-seeds.sh "$corpus"
    fi
}

# fuzz_run TARGET SECONDS CORPUS ARTIFACTS LOG: one libFuzzer run in one
# process (no -jobs: a single worker). A crash, a leak, a timeout of 30
# seconds on one input or running out of memory ends it with a nonzero
# status and the input in ARTIFACTS. Prints one line with the executions.
fuzz_run() {
    local target=$1 seconds=$2 corpus=$3 artifacts=$4 log=$5 status=0
    mkdir -p "$artifacts" "$(dirname "$log")"
    # Absolute: a target may change its working directory before it fails.
    artifacts=$(realpath "$artifacts")
    corpus=$(realpath "$corpus")
    ASAN_OPTIONS=detect_leaks=1 "$FUZZ_BUILD/fuzz/$target" -max_total_time="$seconds" \
        -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$corpus" </dev/null >"$log" 2>&1 || status=$?
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    printf '%-20s %10s executions in %ss, corpus %s inputs%s\n' "$target" "${runs:-?}" \
        "$seconds" "$(find "$corpus" -type f | wc -l)" \
        "$([ "$status" -ne 0 ] && echo ", FAILED (status $status, log $log)")"
    if [ "$status" -ne 0 ]; then
        grep -a -E 'fuzz check failed|ERROR: |SUMMARY: |Test unit written' "$log" | head -n 20
    fi
    return "$status"
}
