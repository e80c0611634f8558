// The deck's track knobs: which track the page's knob moves address, and how each knob's 0..1 value
// maps to the track's setting. One table serves the stored descriptor and the deck's live slots.
#pragma once

#include "patch/PatchDescriptors.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace pelun::sulvo
{

/** A deck track's live settings, in the order of the deck's per-track slots. */
enum class DeckTrackSetting : std::size_t
{
    volume, pan, pitch, detune, stretch, fade, filter, grainSize, grainDensity, grainSpray, grainScan, sx, sy
};
inline constexpr std::size_t kNumDeckTrackSettings = 13;

/** One track knob: its name, the setting it moves and the curve from its 0..1 value. */
struct DeckTrackKnob
{
    std::string_view name;
    DeckTrackSetting setting;
    float (*curve) (float v) noexcept;
};

/** The eleven track knobs; sx and sy move only with the whole descriptor. */
extern const std::array<DeckTrackKnob, 11> kDeckTrackKnobs;

/** The knob of a name, or null for a name that is no track knob. */
const DeckTrackKnob* findDeckTrackKnob (const juce::String& name) noexcept;

/** The knob's setting from a value clamped to 0..1 (a value that is not finite counts as 0). */
float deckTrackKnobValue (const DeckTrackKnob& knob, float value) noexcept;

/** The knob of a "player" module that holds its selected track, kept as the page sends it rather
    than as a 0..1 knob. */
inline constexpr const char* kDeckSelectedTrackKnob = "__selTrk";

/** The deck track that the track knobs of a "player" module address: kDeckSelectedTrackKnob rounded and
    clamped to the tracks, 0 without it. */
int selectedDeckTrack (const ModuleDesc& module);

/** Sets the field of a deck track that a track knob names, from the knob value v in 0..1; false
    for a name that is no track knob. */
bool applyDeckTrackKnob (AudioTrackDesc& track, const juce::String& name, float v);

} // namespace pelun::sulvo
