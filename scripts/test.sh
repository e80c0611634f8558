#!/usr/bin/env bash
# Builds and runs every test: a release build, then the same suite under ASan and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
build_and_test () {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja "$@" > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure
}

mkdir -p build
build_and_test build -DCMAKE_BUILD_TYPE=Release

if [ "${SULVO_SKIP_SANITIZERS:-0}" != 1 ]; then
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    mkdir -p build-sanitize
    build_and_test build-sanitize -DCMAKE_BUILD_TYPE=Release -DSULVO_SANITIZE=ON \
        -DSULVO_BUILD_PLUGINS=OFF -DSULVO_BUILD_BENCHMARKS=OFF
fi
