#!/usr/bin/env bash
# An LV2 host's tools must list both bundles under their URIs, with their ports.
set -euo pipefail
build=$1
export LV2_PATH="$build/plugins/Sulvo_artefacts/Release/LV2:$build/plugins/SulvoFX_artefacts/Release/LV2"
listed=$(lv2ls)
for uri in urn:pelun-audio:sulvo urn:pelun-audio:sulvo-fx; do
    grep -qx "$uri" <<< "$listed" || { echo "not listed: $uri"; echo "$listed"; exit 1; }
done
lv2info urn:pelun-audio:sulvo | grep -q 'Name: *Sulvo$'
lv2info urn:pelun-audio:sulvo-fx | grep -q 'Name: *Sulvo FX$'
lv2info urn:pelun-audio:sulvo-fx | grep -q 'Symbol: *audio_in_1'
