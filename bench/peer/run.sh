#!/usr/bin/env bash
# Our plug-ins against their peers in one peerbench run per kind (instruments, then effects), as the
# speed figures are taken: the patches here become host states, the built bundles are copied so the
# run times exactly what was built, and the timed thread is pinned.
#   bench/peer/run.sh BUILD_DIR OUT_PREFIX [inst-seconds inst-rounds fx-seconds fx-rounds]
# PEERBENCH: the peerbench binary; PEERBENCH_TOOLS: its folder (for sulvo-state.py).
# The 16-module patch (sixteen.json) is timed by sulvo-host instead:
#   build/tools/sulvo-host render bench/peer/sixteen.json -o /tmp/x.wav --midi examples/poly-keys.mid --seconds 60
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd); out=$2
is=${3:-5}; ir=${4:-15}; fs=${5:-60}; fr=${6:-9}
pb=${PEERBENCH:-/tmp/peerbench/peerbench_artefacts/Release/peerbench}
tools=${PEERBENCH_TOOLS:-$here/../../../shared/tools/peerbench}
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
# A VST3 bundle's folder keeps its name: the host finds the library inside by it.
cp -r "$build/plugins/Sulvo_artefacts/Release/VST3/Sulvo.vst3" "$build/plugins/SulvoFX_artefacts/Release/VST3/Sulvo FX.vst3" \
      "$build/tests/fixtures/gain-plugin/PlainGainMidi_artefacts/Release/VST3/Plain Gain MIDI.vst3" \
      "$build/tests/fixtures/gain-plugin/PlainGain_artefacts/Release/VST3/Plain Gain.vst3" "$work/"
for patch in poly fmsynth pluck shimmer filter echo chorus none; do
    python3 "$tools/sulvo-state.py" "$here/$patch.json" "$work/$patch.state"
done
inst="$work/Sulvo.vst3"; fx="$work/Sulvo FX.vst3"
"$pb" --seconds "$is" --rounds "$ir" --cpu 3 \
    "vst3:$inst" --state "$work/poly.state" lv2:http://drobilla.net/plugins/mda/JX10 \
    "vst3:$inst" --state "$work/fmsynth.state" lv2:http://drobilla.net/plugins/mda/DX10 \
    "vst3:$inst" --state "$work/pluck.state" lv2:http://distrho.sf.net/plugins/Kars > "$out-instruments.md"
"$pb" --seconds "$fs" --rounds "$fr" --cpu 3 --input noise \
    "vst3:$fx" --state "$work/shimmer.state" lv2:http://distrho.sf.net/plugins/MVerb \
    "vst3:$fx" --state "$work/filter.state" lv2:http://distrho.sf.net/plugins/3BandEQ \
    "vst3:$fx" --state "$work/echo.state" lv2:http://drobilla.net/plugins/mda/DubDelay \
    "vst3:$fx" --state "$work/chorus.state" lv2:http://drobilla.net/plugins/mda/ThruZero \
    "vst3:$fx" --state "$work/none.state" "vst3:$work/Plain Gain MIDI.vst3" "vst3:$work/Plain Gain.vst3" \
    lv2:http://lv2plug.in/plugins/eg-amp > "$out-effects.md"
