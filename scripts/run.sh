#!/usr/bin/env bash
# The main job: builds both plug-ins and installs them into the user's VST3 and LV2 folders.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

mkdir -p build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release > build.configure.log 2>&1 || { cat build.configure.log; exit 1; }
cmake --build build -j "$(nproc)" --target Sulvo_All SulvoFX_All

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
