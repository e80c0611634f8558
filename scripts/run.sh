#!/usr/bin/env bash
# The main job: builds both plug-ins, installs them into the user's VST3 and LV2 folders, and renders
# the example patches with sulvo-host through both builds, in-process and through the VST3 bundles.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

mkdir -p build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release > build.configure.log 2>&1 || { cat build.configure.log; exit 1; }
cmake --build build -j "$(nproc)" --target Sulvo_All SulvoFX_All sulvo-host

vst3_dir="$HOME/.vst3"
lv2_dir="$HOME/.lv2"
mkdir -p "$vst3_dir" "$lv2_dir"
for product in Sulvo:Sulvo SulvoFX:"Sulvo FX"; do
    target=${product%%:*}; name=${product#*:}
    artefacts="build/plugins/${target}_artefacts/Release"
    rm -rf "$vst3_dir/$name.vst3" "$lv2_dir/$name.lv2"
    cp -R "$artefacts/VST3/$name.vst3" "$vst3_dir/"
    cp -R "$artefacts/LV2/$name.lv2" "$lv2_dir/"
    echo "installed $name: $vst3_dir/$name.vst3 and $lv2_dir/$name.lv2"
done

# Patches named fx-* are effect patches and play examples/fx-input.wav through Sulvo FX; the others
# play on the instrument. A patch with a MIDI file of the same name (NAME.json + NAME.mid) plays it,
# and must not render silent. Each renders twice, and both renders must be the same: byte for byte,
# or, where "poly" or "pluck" voices start at random phases or "drums" noise at a random seed (per
# instance), at levels within 1 dB.
out=out/examples
mkdir -p "$out"

# sulvo-host --json prints its summary as one JSON object. "summary KEY JSON" prints one figure of it
# (a list joined with ", "); "summary line JSON" the summary as a line to read.
summary () {
    python3 -c '
import json, sys
key, s = sys.argv[1], json.loads(sys.argv[2])
db = lambda v: "-inf dBFS" if v is None else "%.1f dBFS" % v
if key == "line":
    print("sulvo-host: %s: %.2f s at %d Hz, peak %.4f (%s), RMS %.4f (%s), %.1fx real time, wall %.3f s, CPU %.3f s" % (
        s["output"], s["seconds"], s["sampleRate"], s["peak"], db(s["peakDbfs"]), s["rms"], db(s["rmsDbfs"]),
        s["speed"], s["wallSeconds"], s["cpuSeconds"]))
else:
    v = s[key]
    print(", ".join(v) if isinstance(v, list) else v)
' "$1" "$2"
}

for patch in examples/*.json; do
    name=$(basename "$patch" .json)
    if [[ $name == fx-* ]]; then
        build_args=(--fx --input examples/fx-input.wav)
        bundle="build/plugins/SulvoFX_artefacts/Release/VST3/Sulvo FX.vst3"
    else
        build_args=()
        bundle="build/plugins/Sulvo_artefacts/Release/VST3/Sulvo.vst3"
    fi
    [[ -f examples/$name.mid ]] && build_args+=(--midi "examples/$name.mid")

    errors=$(mktemp)
    linked=$(build/tools/sulvo-host render "$patch" "${build_args[@]}" --json -o "$out/$name.wav" 2>"$errors") \
        || { cat "$errors" >&2; rm -f "$errors"; exit 1; }
    rm -f "$errors"
    summary line "$linked"
    vst3=$(build/tools/sulvo-host render "$patch" "${build_args[@]}" --json --vst3 "$bundle" -o "$out/$name.vst3.wav" 2>/dev/null) \
        || { echo "run: $name fails through $bundle" >&2; exit 1; }
    summary line "$vst3"
    # The module types of the patch that have no node yet.
    unbuilt=$(summary unbuiltTypes "$linked")

    silent=false
    awk -v p="$(summary peak "$linked")" 'BEGIN { exit !(p > 0) }' || silent=true
    if [[ -n $unbuilt ]]; then
        if $silent; then
            echo "run: $name uses module types that are not built yet ($unbuilt): its render is silent for that reason"
        else
            echo "run: $name uses module types that are not built yet ($unbuilt): their modules are missing from its render"
        fi
    elif [[ -f examples/$name.mid ]] && $silent; then
        echo "run: $name plays examples/$name.mid but renders silent" >&2; exit 1
    fi
    if ! cmp -s "$out/$name.wav" "$out/$name.vst3.wav"; then
        grep -Eq '"type": *"(poly|pluck|drums)"' "$patch" \
            && awk -v a="$(summary rms "$linked")" -v b="$(summary rms "$vst3")" 'BEGIN { exit !(a > 0 && b > 0 && a / b < 1.122 && b / a < 1.122) }' \
            || { echo "run: $name renders differently through VST3" >&2; exit 1; }
    fi
done
echo "example renders (24-bit stereo WAV): $(pwd)/$out"
