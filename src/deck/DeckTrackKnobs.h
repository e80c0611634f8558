// The deck's track knobs: which track the page's knob moves address, and how each knob's 0..1 value
// maps to the track's setting.
#pragma once

#include "patch/PatchDescriptors.h"

namespace pelun::sulvo
{

/** The deck track that the track knobs of a "player" module address: "__selTrk" rounded and
    clamped to the tracks, 0 without it. */
int selectedDeckTrack (const ModuleDesc& module);

/** Sets the field of a deck track that a track knob names, from the knob value v in 0..1; false
    for a name that is no track knob. */
bool applyDeckTrackKnob (AudioTrackDesc& track, const juce::String& name, float v);

} // namespace pelun::sulvo
