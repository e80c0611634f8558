/*
 * Maps a knob move to a track setting through one table: the name finds a row, the row's curve
 * turns the clamped 0..1 value into the setting's own unit, and a switch writes it to the field.
 * The table is constant and nothing is kept between calls, so a caller can store through
 * applyDeckTrackKnob, or use findDeckTrackKnob and deckTrackKnobValue directly and get the same
 * value.
 */
#include "deck/DeckTrackKnobs.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo
{
namespace
{
float unchanged (float v) noexcept { return v; }
// Whole semitones and cents, halves away from zero.
float pitchCurve (float v) noexcept { return (float) std::round ((v - 0.5) * 48.0); }
// The knob spans -100 to 100 cents with 0 at its middle: 0.75 gives 50.
float detuneCurve (float v) noexcept { return (float) std::round ((v - 0.5) * 200.0); }
// The setting reaches 1 at v = 0.8 and tops out at 1.25.
float volumeCurve (float v) noexcept { return 1.25f * v; }
float panCurve (float v) noexcept { return 2.0f * v - 1.0f; }
// Slower to normal over the first half of the knob, normal to twice as fast over the second.
float stretchCurve (float v) noexcept { return v <= 0.5f ? 0.25f + 1.5f * v : 1.0f + 2.0f * (v - 0.5f); }
} // namespace

const std::array<DeckTrackKnob, 11> kDeckTrackKnobs {{
    { "grainSize",    DeckTrackSetting::grainSize,    &unchanged },
    { "grainDensity", DeckTrackSetting::grainDensity, &unchanged },
    { "grainSpray",   DeckTrackSetting::grainSpray,   &unchanged },
    { "grainScan",    DeckTrackSetting::grainScan,    &unchanged },
    { "trkFilter",    DeckTrackSetting::filter,       &unchanged },
    { "trkPitch",     DeckTrackSetting::pitch,        &pitchCurve },
    { "trkDetune",    DeckTrackSetting::detune,       &detuneCurve },
    { "trkVolume",    DeckTrackSetting::volume,       &volumeCurve },
    { "trkPan",       DeckTrackSetting::pan,          &panCurve },
    { "trkStretch",   DeckTrackSetting::stretch,      &stretchCurve },
    { "trkFade",      DeckTrackSetting::fade,         &unchanged },
}};

const DeckTrackKnob* findDeckTrackKnob (const juce::String& name) noexcept
{
    const auto text = name.toStdString();
    for (const auto& knob : kDeckTrackKnobs)
        if (knob.name == text)
            return &knob;
    return nullptr;
}

float deckTrackKnobValue (const DeckTrackKnob& knob, float value) noexcept
{
    // The finite test has to come before the clamp, which would hand a NaN straight back.
    return knob.curve (std::isfinite (value) ? std::clamp (value, 0.0f, 1.0f) : 0.0f);
}

int selectedDeckTrack (const ModuleDesc& module)
{
    const auto found = module.params.find (kDeckSelectedTrackKnob);
    if (found == module.params.end() || ! std::isfinite (found->second))
        return 0;
    // With no tracks this gives 0 rather than -1, since std::clamp needs an upper limit that is
    // not below the lower one.
    const auto last = std::max ((int) module.tracks.size() - 1, 0);
    // Clamping in double before the cast keeps a huge value within int: with three tracks, 1.6
    // selects 2 and so does 1e20.
    return (int) std::clamp (std::round ((double) found->second), 0.0, (double) last);
}

bool applyDeckTrackKnob (AudioTrackDesc& track, const juce::String& name, float v)
{
    const auto* knob = findDeckTrackKnob (name);
    if (knob == nullptr)
        return false;
    const auto value = deckTrackKnobValue (*knob, v);
    switch (knob->setting)
    {
        case DeckTrackSetting::volume:       track.volume = value; break;
        case DeckTrackSetting::pan:          track.pan = value; break;
        // pitchCurve has already rounded, so the cast loses nothing: v = 0.75 stores 12.
        case DeckTrackSetting::pitch:        track.pitchSt = (int) value; break;
        case DeckTrackSetting::detune:       track.detuneCents = value; break;
        case DeckTrackSetting::stretch:      track.stretch = value; break;
        case DeckTrackSetting::fade:         track.fade = value; break;
        case DeckTrackSetting::filter:       track.filter = value; break;
        case DeckTrackSetting::grainSize:    track.grainSize = value; break;
        case DeckTrackSetting::grainDensity: track.grainDensity = value; break;
        case DeckTrackSetting::grainSpray:   track.grainSpray = value; break;
        case DeckTrackSetting::grainScan:    track.grainScan = value; break;
        case DeckTrackSetting::sx:           track.sx = value; break;
        case DeckTrackSetting::sy:           track.sy = value; break;
    }
    return true;
}

} // namespace pelun::sulvo
