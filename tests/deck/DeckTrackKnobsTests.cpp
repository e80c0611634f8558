// The deck's track knobs: each knob's curve into its track's setting.
#include "deck/DeckTrackKnobs.h"

#include <gtest/gtest.h>

#include <ostream>

namespace pelun::sulvo
{
namespace
{

// Sets one knob by name on a fresh track and reads back the field its case points to, so a name
// wired to the wrong field fails just as a wrong curve does. Pitch has a test of its own because
// its setting is in whole semitones, while the table's pointers lead to float fields.
struct TrackKnobCase { const char* name; float v; float AudioTrackDesc::* field; float expected; };

void PrintTo (const TrackKnobCase& c, std::ostream* os) { *os << c.name << " " << c.v; }

class DeckTrackKnobs : public ::testing::TestWithParam<TrackKnobCase> {};

TEST_P (DeckTrackKnobs, SetTheirTracksField)
{
    const auto& c = GetParam();
    AudioTrackDesc track;
    ASSERT_TRUE (applyDeckTrackKnob (track, c.name, c.v));
    EXPECT_NEAR (track.*c.field, c.expected, 1.0e-6);
}

// Stretch rises in two straight halves, 0.25 to 1 and then 1 to 2, so a knob at 0.25 is halfway up
// the first: 0.625. Detune at 0.501 would be 0.2 cents on a line from -100 to 100 and must come
// out as 0. Pan turns 0.75 into 2 * 0.75 - 1 = 0.5.
INSTANTIATE_TEST_SUITE_P (Knobs, DeckTrackKnobs, ::testing::Values (
    TrackKnobCase { "trkStretch", 0.5f, &AudioTrackDesc::stretch, 1.0f },
    TrackKnobCase { "trkStretch", 0.0f, &AudioTrackDesc::stretch, 0.25f },
    TrackKnobCase { "trkStretch", 1.0f, &AudioTrackDesc::stretch, 2.0f },
    TrackKnobCase { "trkStretch", 0.25f, &AudioTrackDesc::stretch, 0.625f },
    TrackKnobCase { "trkDetune", 0.501f, &AudioTrackDesc::detuneCents, 0.0f },
    TrackKnobCase { "trkDetune", 1.0f, &AudioTrackDesc::detuneCents, 100.0f },
    TrackKnobCase { "trkVolume", 1.0f, &AudioTrackDesc::volume, 1.25f },
    TrackKnobCase { "trkPan", 0.75f, &AudioTrackDesc::pan, 0.5f },
    TrackKnobCase { "trkFilter", 0.3f, &AudioTrackDesc::filter, 0.3f },
    TrackKnobCase { "trkFade", 0.2f, &AudioTrackDesc::fade, 0.2f },
    TrackKnobCase { "grainSize", 0.1f, &AudioTrackDesc::grainSize, 0.1f },
    TrackKnobCase { "grainDensity", 0.2f, &AudioTrackDesc::grainDensity, 0.2f },
    TrackKnobCase { "grainSpray", 0.3f, &AudioTrackDesc::grainSpray, 0.3f },
    TrackKnobCase { "grainScan", 0.4f, &AudioTrackDesc::grainScan, 0.4f }));

// On a line from -24 to 24, 0.52 lies at -24 + 48 * 0.52 = 0.96, which must round to 1 and not be
// cut to 0.
TEST (DeckTrackKnobs, PitchIsWholeSemitonesAndOtherNamesAreNoTrackKnob)
{
    AudioTrackDesc track;
    applyDeckTrackKnob (track, "trkPitch", 0.0f);
    EXPECT_EQ (track.pitchSt, -24);
    applyDeckTrackKnob (track, "trkPitch", 0.52f);
    EXPECT_EQ (track.pitchSt, 1);
    EXPECT_FALSE (applyDeckTrackKnob (track, "cutoff", 0.5f));
}

} // namespace
} // namespace pelun::sulvo
