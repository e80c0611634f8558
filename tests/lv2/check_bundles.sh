#!/usr/bin/env bash
# An LV2 host's tools must list both bundles under their URIs, with their ports.
set -euo pipefail
build=$1
export LV2_PATH="$build/plugins/Sulvo_artefacts/Release/LV2:$build/plugins/SulvoFX_artefacts/Release/LV2"

# Whole outputs are captured first: grep -q closing a pipe early would fail it under pipefail.
listed=$(lv2ls)
for uri in urn:pelun-audio:sulvo urn:pelun-audio:sulvo-fx; do
    grep -qx "$uri" <<< "$listed" || { echo "not listed: $uri"; echo "$listed"; exit 1; }
done
instrument=$(lv2info urn:pelun-audio:sulvo)
effect=$(lv2info urn:pelun-audio:sulvo-fx)
grep -q 'Name: *Sulvo$' <<< "$instrument" || { echo "instrument: wrong name"; exit 1; }
grep -q 'Name: *Sulvo FX$' <<< "$effect" || { echo "effect: wrong name"; exit 1; }
grep -q 'Symbol: *audio_in_1' <<< "$effect" || { echo "effect: no audio input port"; exit 1; }
