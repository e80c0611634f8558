#!/usr/bin/env bash
# Builds and runs every test: a release build, then the same suite under ASan and UBSan.
# Prints how long each phase took, so the slow one is plain to see.
set -euo pipefail
cd "$(dirname "$0")/.."

timings=()
phase () {
    local name=$1; shift
    local start=$SECONDS
    "$@"
    local took=$((SECONDS - start))
    timings+=("$(printf '%-22s %5d s' "$name" "$took")")
    echo "== $name: ${took} s"
}
report () {
    echo "== phase durations"
    printf '   %s\n' "${timings[@]}"
    printf '   %-22s %5d s\n' total "$SECONDS"
}
trap report EXIT

phase setup bash scripts/setup.sh

jobs=$(nproc)
# JUCE's core stamps its compile time into the library; without this ccache would compile it again
# in the sanitizer tree instead of reusing the release tree's identical compile.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-time_macros}"
# Paths inside the checkout count relative to it, so another clone reuses the same cache entries.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
configure () {
    local dir=$1; shift
    mkdir -p "$dir"
    cmake -S . -B "$dir" -G Ninja "$@" > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
}
# The cases run about 20 to a process: a sanitized test program takes a third of a second to start,
# longer than most of its cases.
batch=20
cases_passed () {
    grep -ohE '^\[  PASSED  \] [0-9]+ test' "$1/Testing/Temporary/LastTest.log" | awk '{ n += $4 } END { print n + 0 }'
}
build_and_test () {
    local label=$1 dir=$2; shift 2
    phase "$label configure" configure "$dir" -DSULVO_TEST_BATCH="$batch" "$@"
    # One compile more than cores keeps them busy while another waits on its files or ccache.
    phase "$label build" cmake --build "$dir" -j "$((jobs + 1))"
    # The sanitizer tree starts with the release tree's timings, so its longest batches start first.
    if [ "$dir" != build ] && [ -f build/Testing/Temporary/CTestCostData.txt ] && [ ! -f "$dir/Testing/Temporary/CTestCostData.txt" ]; then
        mkdir -p "$dir/Testing/Temporary"
        cp build/Testing/Temporary/CTestCostData.txt "$dir/Testing/Temporary/"
    fi
    phase "$label tests" ctest --test-dir "$dir" -j "$jobs" --output-on-failure
    echo "== $label: $(cases_passed "$dir") GoogleTest cases passed"
}

build_and_test release build -DCMAKE_BUILD_TYPE=Release

if [ "${SULVO_SKIP_SANITIZERS:-0}" != 1 ]; then
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export LSAN_OPTIONS="suppressions=$PWD/tests/support/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    build_and_test sanitizer build-sanitize -DCMAKE_BUILD_TYPE=Release -DSULVO_SANITIZE=ON \
        -DSULVO_BUILD_PLUGINS=OFF -DSULVO_BUILD_BENCHMARKS=OFF
fi
