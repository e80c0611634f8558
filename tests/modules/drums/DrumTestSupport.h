// Descriptors and audio files for the drum machine's tests.
#pragma once

#include "modules/drums/AnalogDrumsNode.h"
#include "support/AudioFixtures.h"
#include "support/NodeRig.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

namespace pelun::sulvo::test
{

/** One pad of the given voice with no steps, the other settings at their defaults, centred. */
inline ModuleDesc::DrumPadDesc drumPad (const char* voice, float decay = 0.58f)
{
    ModuleDesc::DrumPadDesc pad;
    pad.voiceType = voice;
    pad.decay = decay;
    pad.level = 1.0f;
    return pad;
}

/** "drums" with the given pads; the pattern switch as given. */
inline DescBuilder drumsDesc (std::vector<ModuleDesc::DrumPadDesc> pads, bool sequencer)
{
    auto d = makeDesc ("drums");
    d.drumPads = std::move (pads);
    d.drumSeqEnabled = sequencer;
    return d;
}

inline NodeRig drumsRig (const ModuleDesc& desc, double rate = 48000.0, int block = 512)
{
    return NodeRig (factoryFor<AnalogDrumsNode> (std::uint64_t (5)), desc, rate, block);
}

} // namespace pelun::sulvo::test
