#include "deck/DeckTrackKnobs.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo
{

int selectedDeckTrack (const ModuleDesc& module)
{
    const auto found = module.params.find ("__selTrk");
    if (found == module.params.end() || ! std::isfinite (found->second))
        return 0;
    const auto last = std::max ((int) module.tracks.size() - 1, 0);
    return (int) std::clamp (std::round ((double) found->second), 0.0, (double) last);
}

bool applyDeckTrackKnob (AudioTrackDesc& track, const juce::String& name, float v)
{
    if (name == "grainSize")         track.grainSize = v;
    else if (name == "grainDensity") track.grainDensity = v;
    else if (name == "grainSpray")   track.grainSpray = v;
    else if (name == "grainScan")    track.grainScan = v;
    else if (name == "trkFilter")    track.filter = v;
    else if (name == "trkPitch")     track.pitchSt = (int) std::round ((v - 0.5) * 48.0);
    else if (name == "trkDetune")    track.detuneCents = (float) std::round ((v - 0.5) * 200.0);
    else if (name == "trkVolume")    track.volume = 1.25f * v;
    else if (name == "trkPan")       track.pan = 2.0f * v - 1.0f;
    else if (name == "trkStretch")   track.stretch = v <= 0.5f ? 0.25f + 1.5f * v : 1.0f + 2.0f * (v - 0.5f);
    else if (name == "trkFade")      track.fade = v;
    else                             return false;
    return true;
}

} // namespace pelun::sulvo
