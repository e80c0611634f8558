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
# play on the instrument. Each renders twice, and both renders must be the same.
out=out/examples
mkdir -p "$out"
for patch in examples/*.json; do
    name=$(basename "$patch" .json)
    if [[ $name == fx-* ]]; then
        build_args=(--fx --input examples/fx-input.wav)
        bundle="build/plugins/SulvoFX_artefacts/Release/VST3/Sulvo FX.vst3"
    else
        build_args=()
        bundle="build/plugins/Sulvo_artefacts/Release/VST3/Sulvo.vst3"
    fi
    build/tools/sulvo-host render "$patch" "${build_args[@]}" -o "$out/$name.wav"
    build/tools/sulvo-host render "$patch" "${build_args[@]}" --vst3 "$bundle" -o "$out/$name.vst3.wav"
    cmp -s "$out/$name.wav" "$out/$name.vst3.wav" || { echo "run: $name renders differently through VST3" >&2; exit 1; }
done
echo "example renders (24-bit stereo WAV): $(pwd)/$out"
