#!/usr/bin/env bash
# sulvo-host rendering poly-keys for 60 s while every core also runs a busy loop: an offline render
# bound by its DSP keeps its wall time close to its CPU time. Prints both and their ratio per run.
# usage: bench/engine/host-under-load.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
runs=${2:-3}
host="$build/tools/sulvo-host"
out=$(mktemp -d)
busy=()
cleanup () { for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$out"; }
trap cleanup EXIT

for _ in $(seq "$(nproc)"); do
    bash -c 'while :; do :; done' &
    busy+=($!)
done

for run in $(seq "$runs"); do
    for path in in-process vst3; do
        extra=()
        [[ $path == vst3 ]] && extra=(--vst3 "$build/plugins/Sulvo_artefacts/Release/VST3/Sulvo.vst3")
        line=$("$host" render examples/poly-keys.json --midi examples/poly-keys.mid --seconds 60 "${extra[@]}" -o "$out/poly.wav")
        wall=$(sed -n 's/.*wall \([0-9.]*\) s.*/\1/p' <<< "$line")
        cpu=$(sed -n 's/.*CPU \([0-9.]*\) s.*/\1/p' <<< "$line")
        awk -v r="$run" -v p="$path" -v w="$wall" -v c="$cpu" 'BEGIN { printf "run %d %-10s wall %.3f s  CPU %.3f s  wall/CPU %.2f\n", r, p, w, c, w / c }'
    done
done
