// The patch decoders: defaults of missing keys, clamps and the nested lists.
#include "patch/PatchDecoding.h"
#include "support/JsonHelpers.h"

#include <gtest/gtest.h>

namespace pelun::sulvo
{
namespace
{
using test::json;

// Checks how JSON text becomes modules, cables, a patch seed and a chord, covering missing keys,
// wrong types, limits and list entries that are skipped. Most module tests go through decodeOne,
// which wraps one object in an array, runs parseModules and throws unless exactly one module comes
// back, so a broken input fails with a message instead of reading the front of an empty list. Each
// test parses its own text and shares no state with the others. The integer limits sit in a
// parameterised table, where a case names the field it checks.
ModuleDesc decodeOne (const char* moduleJson)
{
    const auto modules = parseModules (json ((juce::String ("[") + moduleJson + "]").toRawUTF8()));
    if (modules.size() != 1)
        throw std::runtime_error ("expected exactly one module");
    return modules.front();
}

TEST (ParseModules, ReturnsNothingForValuesThatAreNotArraysOfObjects)
{
    EXPECT_TRUE (parseModules (juce::var()).empty());
    EXPECT_TRUE (parseModules (json ("{\"id\": \"a\"}")).empty());
    EXPECT_TRUE (parseModules (json ("[]")).empty());
    EXPECT_TRUE (parseModules (json ("[1, 2, \"x\", [3]]")).empty());
    // Entries that are not objects are dropped rather than replaced by defaults, so positions
    // shift: "b" is at index 3 in the text and index 1 in the result.
    EXPECT_EQ (parseModules (json ("[1, {\"id\": \"a\"}, null, {\"id\": \"b\"}]")).size(), 2u);
}

TEST (ParseModules, EmptyObjectTakesTheMissingKeyDefaults)
{
    const auto m = decodeOne ("{}");
    EXPECT_EQ (m.id, "");
    EXPECT_EQ (m.type, "");
    EXPECT_EQ (m.fxEngine, "filter");
    EXPECT_EQ (m.mode, "lowpass");
    EXPECT_EQ (m.lfoShape, "sin");
    EXPECT_EQ (m.chaosMode, "lorenz");
    EXPECT_EQ (m.chaosAxis, "x");
    EXPECT_EQ (m.reverbMode, "hall");
    EXPECT_EQ (m.panWave, "sin");
    EXPECT_EQ (m.synthWave, "saw");
    EXPECT_EQ (m.synthMode, "pluck");
    EXPECT_EQ (m.adsrMode, "gate");
    EXPECT_EQ (m.seqQuantMode, "chord");
    EXPECT_EQ (m.seqMinOct, 2);
    EXPECT_EQ (m.seqMaxOct, 4);
    // These fall to the empty text, not to the constructed defaults.
    for (const auto* text : { &m.cloudMode, &m.droneInterval, &m.noiseMode, &m.degradeMode, &m.duckCurve, &m.deckMode })
        EXPECT_TRUE (text->isEmpty());
    EXPECT_EQ (m.dspVersion, 1);
    EXPECT_EQ (m.outputGain, 1.0f);
    EXPECT_TRUE (m.bipolar);
    EXPECT_TRUE (m.monitor);
    EXPECT_TRUE (m.drumSeqEnabled);
    EXPECT_TRUE (m.spatialPerTrack);
    EXPECT_TRUE (m.harmonyLock);
    EXPECT_EQ (m.midiDeviceId, "all");
    EXPECT_EQ (m.envA, 0.06f);
    EXPECT_EQ (m.envR, 0.40f);
    EXPECT_TRUE (m.params.empty());
    EXPECT_TRUE (m.modOffsets.empty());
}

TEST (ParseModules, MissingAndEmptyTextAreDistinguishedPerKey)
{
    // With these keys missing, synthWave and synthMode decode as "saw" and "pluck". Present but
    // empty they must not, so the decoder has to tell a missing key from an empty text.
    const auto m = decodeOne (R"({"synthWave": "", "fxEngine": "", "synthMode": "", "reverbMode": "", "cloudMode": ""})");
    EXPECT_EQ (m.synthWave, "");       // present and empty stays empty
    EXPECT_EQ (m.synthMode, "");
    EXPECT_EQ (m.fxEngine, "filter");  // missing or empty
    EXPECT_EQ (m.reverbMode, "hall");
    EXPECT_EQ (m.cloudMode, "");
}

struct IntCase
{
    // The pointer to member lets one table check different fields, even a field other than the one
    // the JSON sets, as the octave cases do.
    const char* json; int ModuleDesc::* field; int expected;
    // GoogleTest prints a failing parameter through this operator; without it the case would
    // appear as raw bytes.
    friend std::ostream& operator<< (std::ostream& os, const IntCase& c) { return os << c.json << " -> " << c.expected; }
};

class ModuleIntegers : public ::testing::TestWithParam<IntCase> {};

TEST_P (ModuleIntegers, AreBucketedAndClamped)
{
    const auto& c = GetParam();
    // The member access c.field binds tighter than .*, so this reads the field the case names from
    // the decoded module.
    EXPECT_EQ (decodeOne (c.json).*c.field, c.expected) << c.json;
}

// Drum lengths fall to the bucket below: 31 gives 16, 63 gives 32 and 100 gives 64. Fractions are
// cut towards zero, so octaveShift -1.9 gives -1, and huge numbers land on the nearest limit
// instead of overflowing. midiChannel passes through unlimited. The octave pair is ordered by
// raising the maximum: a minimum of 6 lifts the missing maximum from its default 4 to 6, and 3
// with 2 gives 3 and 3.
INSTANTIATE_TEST_SUITE_P (Table, ModuleIntegers, ::testing::Values (
    IntCase { R"({"drumLengthSteps": 31})", &ModuleDesc::drumLengthSteps, 16 },
    IntCase { R"({"drumLengthSteps": 32})", &ModuleDesc::drumLengthSteps, 32 },
    IntCase { R"({"drumLengthSteps": 63})", &ModuleDesc::drumLengthSteps, 32 },
    IntCase { R"({"drumLengthSteps": 100})", &ModuleDesc::drumLengthSteps, 64 },
    IntCase { R"({"drumLengthSteps": -1e300})", &ModuleDesc::drumLengthSteps, 16 },
    IntCase { R"({"drumLengthSteps": 1e300})", &ModuleDesc::drumLengthSteps, 64 },
    IntCase { R"({"dspVersion": 0})", &ModuleDesc::dspVersion, 1 },
    IntCase { R"({"dspVersion": 1.9})", &ModuleDesc::dspVersion, 1 },
    IntCase { R"({"dspVersion": 2.7})", &ModuleDesc::dspVersion, 2 },
    IntCase { R"({"dspVersion": "3"})", &ModuleDesc::dspVersion, 3 },
    IntCase { R"({"octaveShift": 5})", &ModuleDesc::octaveShift, 2 },
    IntCase { R"({"octaveShift": -1.9})", &ModuleDesc::octaveShift, -1 },
    IntCase { R"({"octaveShift": -99999999999999999999})", &ModuleDesc::octaveShift, -2 },
    IntCase { R"({"seqLength": 0})", &ModuleDesc::seqLength, 1 },
    IntCase { R"({"seqLength": 40})", &ModuleDesc::seqLength, 16 },
    IntCase { R"({"midiChannel": 99})", &ModuleDesc::midiChannel, 99 },
    IntCase { R"({"seqMinOct": 6})", &ModuleDesc::seqMaxOct, 6 },
    IntCase { R"({"seqMinOct": 3, "seqMaxOct": 2})", &ModuleDesc::seqMaxOct, 3 },
    IntCase { R"({"seqMinOct": 3, "seqMaxOct": 2})", &ModuleDesc::seqMinOct, 3 },
    IntCase { R"({"seqMinOct": 0, "seqMaxOct": 9})", &ModuleDesc::seqMaxOct, 7 }));

TEST (ParseModules, QuantisationDefaultFollowsTheHarmonyLock)
{
    // The default of one key depends on another: a missing seqQuantMode is "chord" with the lock
    // on and "chrom" with it off, while an explicit value wins either way.
    EXPECT_EQ (decodeOne (R"({"harmonyLock": false})").seqQuantMode, "chrom");
    EXPECT_EQ (decodeOne (R"({"harmonyLock": false, "seqQuantMode": "scale"})").seqQuantMode, "scale");
}

TEST (ParseModules, FloatsAreClampedAndNonFiniteNumbersTakeTheDefault)
{
    EXPECT_EQ (decodeOne (R"({"outputGain": 9})").outputGain, 1.35f);
    EXPECT_EQ (decodeOne (R"({"outputGain": -1})").outputGain, 0.0f);
    // 1e999 is too large for a double and is not finite once read, so it takes the default 1.0 and
    // not the upper limit 1.35.
    EXPECT_EQ (decodeOne (R"({"outputGain": 1e999})").outputGain, 1.0f);
    EXPECT_EQ (decodeOne (R"({"envS": 3})").envS, 1.0f);
    EXPECT_EQ (decodeOne (R"({"sx": -4.5})").sx, -4.5f);   // unclamped
    // A finite double beyond the float range is held to the largest float, so the narrowing cannot
    // produce infinity.
    EXPECT_EQ (decodeOne (R"({"sx": 1e300})").sx, std::numeric_limits<float>::max());

    // A map entry has no default to fall back on, so the non-finite "bad" is left out and two
    // entries remain. Numeric text such as "0.5" is converted.
    const auto m = decodeOne (R"({"params": {"cutoff": 0.25, "reso": "0.5", "bad": 1e999}})");
    EXPECT_EQ (m.params.size(), 2u);
    EXPECT_EQ (m.params.at ("cutoff"), 0.25f);
    EXPECT_EQ (m.params.at ("reso"), 0.5f);
}

TEST (ParseModules, DrumPadsTakeAtMostTenObjectsWithFallbackVoicesByArrayIndex)
{
    juce::String twelve ("{\"drumPads\": [");
    for (int i = 0; i < 12; ++i)
        twelve << (i > 0 ? "," : "") << "{}";
    twelve << "]}";
    const auto many = decodeOne (twelve.toRawUTF8());
    // ASSERT guards the read of index 9 on the next line.
    ASSERT_EQ (many.drumPads.size(), 10u);
    EXPECT_EQ (many.drumPads[9].voiceType, "sub808");

    // The fallback voice goes by the position in the JSON array, not by the position among the
    // pads kept. The 5 is dropped, yet the empty object at index 1 still gets "snare" and the one
    // at index 2 "clap", though they are stored at 0 and 1. A missing and an empty voiceType are
    // treated alike.
    const auto mixed = decodeOne (R"({"drumPads": [5, {}, {"voiceType": ""}]})");
    ASSERT_EQ (mixed.drumPads.size(), 2u);
    EXPECT_EQ (mixed.drumPads[0].voiceType, "snare");
    EXPECT_EQ (mixed.drumPads[1].voiceType, "clap");
    EXPECT_EQ (mixed.drumPads[0].decay, 0.58f);
    EXPECT_EQ (mixed.drumPads[0].level, 0.85f);

    // The pad is copied out because the module it belongs to is a temporary that ends with this
    // statement; a reference would dangle. Step values are cut to integers and held to 0 to 2, so
    // 7 gives 2, -3 gives 0 and 1.5 gives 1, and steps past the end of the list are 0.
    const auto pad = decodeOne (R"({"drumPads": [{"voiceType": "tom", "sampleStart": 2, "steps": [1, 2, 7, -3, 1.5]}]})").drumPads.at (0);
    EXPECT_EQ (pad.voiceType, "tom");
    EXPECT_EQ (pad.sampleStart, 0.75f);
    EXPECT_EQ (pad.steps[0], 1);
    EXPECT_EQ (pad.steps[1], 2);
    EXPECT_EQ (pad.steps[2], 2);
    EXPECT_EQ (pad.steps[3], 0);
    EXPECT_EQ (pad.steps[4], 1);
    EXPECT_EQ (pad.steps[5], 0);
}

TEST (ParseModules, MixerChannelsAndOrbitRingsFillByIndex)
{
    // These lists fill fixed slots, so a skipped entry keeps its place: the 7 leaves channel 0 at
    // its default gain of 0.8 and the object after it still lands in channel 1. Rings also take
    // numbers as truth values.
    const auto m = decodeOne (R"({"mixerChannels": [7, {"gain": 2, "muted": true}], "orbitRings": [false, 0, 1, false]})");
    EXPECT_EQ (m.mixerChannels[0].gain, 0.8f);
    EXPECT_EQ (m.mixerChannels[1].gain, 2.0f);   // unclamped
    EXPECT_TRUE (m.mixerChannels[1].muted);
    EXPECT_EQ (m.mixerChannels[3].gain, 0.8f);
    EXPECT_FALSE (m.orbitRings[0]);
    EXPECT_FALSE (m.orbitRings[1]);
    EXPECT_TRUE (m.orbitRings[2]);
}

TEST (ParseModules, EuclidLanesClampHitsToStepsAndSkipNonObjects)
{
    // Hits are limited by the step count after its own clamp: steps 1 becomes 2, then hits 9
    // becomes 2. Limiting by the raw count would give 1.
    const auto one = decodeOne (R"({"euclidLanes": [{"steps": 1, "hits": 9}]})");
    EXPECT_EQ (one.euclidLanes[0].steps, 2);
    EXPECT_EQ (one.euclidLanes[0].hits, 2);
    EXPECT_EQ (one.euclidLanes[2].steps, 8);   // untouched lane keeps its construction

    // A skipped entry and a present object with missing keys differ. Lane 0 keeps its constructed
    // 16 steps and 5 hits, while lane 1 takes 0 for each key its object leaves out.
    const auto m = decodeOne (R"({"euclidLanes": [7, {"steps": 5}]})");
    EXPECT_EQ (m.euclidLanes[0].steps, 16);
    EXPECT_EQ (m.euclidLanes[0].hits, 5);
    const auto& lane = m.euclidLanes[1];
    EXPECT_EQ (lane.steps, 5);
    EXPECT_EQ (lane.hits, 0);
    EXPECT_EQ (lane.rot, 0);
    EXPECT_EQ (lane.divIdx, 0);
    EXPECT_EQ (lane.note, 0);
}

TEST (ParseModules, SeqStepsTakeAtMostSixteenClampedSteps)
{
    juce::String many ("{\"seqSteps\": [");
    // Twenty steps go in so that the cap of sixteen is what decides the size.
    for (int i = 0; i < 20; ++i)
        many << (i > 0 ? "," : "") << "{\"ratchet\": 9, \"velocity\": 0}";
    many << "]}";
    const auto m = decodeOne (many.toRawUTF8());
    ASSERT_EQ (m.seqSteps.size(), 16u);
    // Ratchet is held to at most 4 and velocity to at least 0.1; keys left out of a step take the
    // defaults checked below.
    EXPECT_EQ (m.seqSteps[0].ratchet, 4);
    EXPECT_EQ (m.seqSteps[0].velocity, 0.1f);
    EXPECT_TRUE (m.seqSteps[0].active);
    EXPECT_EQ (m.seqSteps[0].gate, 0.72f);
}

TEST (ParseModules, TracksHaveWindowsStretchAndModeFallbacks)
{
    const auto m = decodeOne (R"({"deckMode": "oneshot", "tracks": [
        {"startNorm": 0.95, "endNorm": 0.5},
        {"startNorm": 0.99},
        {"stretch": 0, "mode": "grain"},
        3,
        {"volume": 5, "sx": 2, "pitchSt": -30}]})");
    // The bare 3 is dropped and closes the gap, so the fifth entry becomes track 3.
    ASSERT_EQ (m.tracks.size(), 4u);
    // The end must stay 0.02 past the start: 0.95 + 0.02 = 0.97 replaces the given 0.5. The
    // comparison tolerates rounding in that sum.
    EXPECT_FLOAT_EQ (m.tracks[0].endNorm, 0.97f);
    // A track without a mode takes the module's deckMode; with that missing too it becomes "warp",
    // as the last line checks.
    EXPECT_EQ (m.tracks[0].mode, "oneshot");
    // The start is held to 0.95, which leaves room for the smallest window before 1.0.
    EXPECT_EQ (m.tracks[1].startNorm, 0.95f);
    EXPECT_EQ (m.tracks[1].endNorm, 1.0f);
    EXPECT_EQ (m.tracks[1].volume, 0.0f);       // missing volume decodes as 0
    EXPECT_EQ (m.tracks[1].stretch, 1.0f);
    EXPECT_EQ (m.tracks[1].grainScan, 0.62f);
    EXPECT_EQ (m.tracks[1].sampleId, "");
    // A stretch of 0 is treated like a missing one and becomes 1.0.
    EXPECT_EQ (m.tracks[2].stretch, 1.0f);
    EXPECT_EQ (m.tracks[2].mode, "grain");
    EXPECT_EQ (m.tracks[3].volume, 1.35f);
    // A track's sx is held to 0.95, whereas the module's own sx is not limited.
    EXPECT_EQ (m.tracks[3].sx, 0.95f);
    EXPECT_EQ (m.tracks[3].pitchSt, -24);

    EXPECT_EQ (decodeOne (R"({"tracks": [{}]})").tracks.at (0).mode, "warp");
}

TEST (ParseModules, MappedParamsKeepTheFirstEightValues)
{
    // The ninth value is ignored. Each kept value is cut to an integer, so 3.9 gives 3, and 1e300
    // is held to the largest int; negative values stay.
    const auto m = decodeOne (R"({"pluginMappedParams": [1, -5, 3.9, 1e300, 5, 6, 7, 8, 9]})");
    EXPECT_EQ (m.pluginMappedParams, (std::vector<int> { 1, -5, 3, std::numeric_limits<int>::max(), 5, 6, 7, 8 }));
}

TEST (ParseCables, DecodesObjectsAndKeepsDepthUnclamped)
{
    // A missing depth decodes as 0.35 while a given 2 is kept, and the text entry is skipped.
    const auto cables = parseCables (json (R"([{"id": "c1", "kind": "audio", "fromAct": "a", "toAct": "b", "toPort": "in2"},
                                               {"depth": 2}, "x"])"));
    ASSERT_EQ (cables.size(), 2u);
    EXPECT_EQ (cables[0].kind, "audio");
    EXPECT_EQ (cables[0].toPort, "in2");
    EXPECT_EQ (cables[0].depth, 0.35f);
    EXPECT_EQ (cables[1].depth, 2.0f);
    EXPECT_TRUE (parseCables (json ("{}")).empty());
}

TEST (ParsePatchSeed, TakesOnlyAPositiveInteger)
{
    // 9007199254740991 is 2^53 - 1, up to which a double holds each integer exactly. Unlike
    // dspVersion, which accepts "3", the seed refuses numeric text, and it refuses truth values as
    // well. Each refusal gives 0, the value that also means no seed.
    const std::pair<const char*, std::uint64_t> cases[] {
        { R"({"seed": 7})", 7 }, { R"({"seed": 9007199254740991})", 9007199254740991ULL }, { R"({})", 0 },
        { R"({"seed": 0})", 0 }, { R"({"seed": -3})", 0 }, { R"({"seed": 2.5})", 0 }, { R"({"seed": "7"})", 0 },
        { R"({"seed": true})", 0 }, { R"({"seed": null})", 0 }, { R"([7])", 0 },
    };
    for (const auto& [text, seed] : cases)
        EXPECT_EQ (parsePatchSeed (json (text)), seed) << text;
}

TEST (ParseChord, FallsBackToTheDefaultChordAndDerivesTheRoot)
{
    // A value that is not an object yields the whole default chord, whereas an object with keys
    // missing gets a default per key, with an empty name and quality.
    const auto fallback = parseChord (json ("[1]"));
    EXPECT_EQ (fallback.name, "Dmaj9");
    EXPECT_EQ (fallback.rootNote, 50);

    const auto fromPc = parseChord (json (R"({"rootPc": 9, "locked": true})"));
    EXPECT_EQ (fromPc.rootPc, 9);
    // With no explicit root, the note is derived from the pitch class: 36 + 9 = 45.
    EXPECT_EQ (fromPc.rootNote, 45);
    EXPECT_EQ (fromPc.quality, "");
    EXPECT_EQ (fromPc.name, "");
    EXPECT_EQ (fromPc.intervals, (std::vector<int> { 0, 4, 7, 11, 14, 19 }));
    // The expected value is false although the JSON says true, so the flag is not taken from the
    // text.
    EXPECT_FALSE (fromPc.locked);

    // An explicit root is used as it stands. An empty interval list also stays empty, unlike a
    // missing one, which gets the six default intervals above.
    const auto explicitRoot = parseChord (json (R"({"root": 60, "intervals": []})"));
    EXPECT_EQ (explicitRoot.rootPc, 0);
    EXPECT_EQ (explicitRoot.rootNote, 60);
    EXPECT_TRUE (explicitRoot.intervals.empty());

    // The derived root must stop at the largest int; adding the octave offset to an already
    // limited pitch class must not wrap.
    EXPECT_EQ (parseChord (json (R"({"rootPc": 1e300})")).rootNote, std::numeric_limits<int>::max());
}

} // namespace
} // namespace pelun::sulvo
