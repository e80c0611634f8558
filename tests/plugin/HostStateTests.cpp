// The host state: what a save holds, what a restore applies, and restores that arrive late.
#include "PluginFixtures.h"
#include "plugin/MessageQueueDrain.h"
#include "support/AllocationHook.h"
#include "support/RepeatedText.h"
#include "support/SmallStack.h"
#include "support/SulvoEngineProbe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <thread>

namespace pelun::sulvo::test
{
namespace
{

// Saves processor state to a binary blob, restores blobs into the same or another instance, and
// checks what arrives in the host parameters, the engine's context, its patch and the kept patch
// text. A blob wraps one XML element: the attributes carry the version and the parameters, the
// element's text carries the page's patch as JSON. RecordingPage stands in for the editor and
// records what it is told. A restore made on another thread changes the processor before it
// returns but posts the page's notification, so those tests drain the message queue. Tests about
// sound play a chord through processBlock and compare samples or energy.
std::unique_ptr<juce::XmlElement> savedState (SulvoPluginProcessor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    return juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
}

float paramValue (SulvoPluginProcessor& p, HostParamSlot slot)
{
    return p.getHostParameter (slot).get();
}

TEST (HostState, FreshInstanceSavesVersionOneTheDefaultsAndNoText)
{
    SulvoPluginProcessor p (false);
    const auto xml = savedState (p);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("SULVO_PLUGIN_STATE"));
    EXPECT_EQ (xml->getIntAttribute ("version"), 1);
    // The attribute is read as a double and narrowed before comparing, since 0.72 as a double does
    // not equal 0.72f.
    EXPECT_EQ ((float) xml->getDoubleAttribute ("morphX"), 0.5f);
    EXPECT_EQ ((float) xml->getDoubleAttribute ("morphY"), 0.5f);
    EXPECT_EQ ((float) xml->getDoubleAttribute ("spatialIntensity"), 0.72f);
    EXPECT_EQ ((float) xml->getDoubleAttribute ("masterVolume"), 0.8f);
    // The count together with the first and last names pins the attribute set and its ends: the
    // version plus four parameters. An added attribute fails here, even one that a restore would
    // ignore.
    EXPECT_EQ (xml->getNumAttributes(), 5);
    EXPECT_EQ (xml->getAttributeName (0), "version");
    EXPECT_EQ (xml->getAttributeName (4), "masterVolume");
    EXPECT_EQ (xml->getAllSubText(), juce::String());
}

TEST (HostState, SavesThePagesPatchTextAndRoundTripsByteForByte)
{
    SulvoPluginProcessor first (false);
    // The text holds characters XML must escape, a JSON escape that has to stay as typed (a
    // backslash followed by u00e9) and the same letter as a real UTF-8 character. A save that
    // reparsed and rewrote the JSON could alter one of the two forms.
    const auto patch = juce::String::fromUTF8 ("{\"bpm\":100,\"modules\":[],\"cables\":[],\"name\":\"<Nacht> & \\u00e9t\u00e9\"}");
    first.getEngine().setHostPatchStateJson (patch);
    static_cast<juce::AudioProcessorParameter&> (first.getHostParameter (morphYSlot)).setValue (0.123f);

    juce::MemoryBlock saved;
    first.getStateInformation (saved);

    SulvoPluginProcessor second (false);
    restore (second, saved);
    juce::MemoryBlock again;
    second.getStateInformation (again);

    EXPECT_EQ (second.getEngine().getHostPatchStateJson(), patch);
    EXPECT_EQ (paramValue (second, morphYSlot), 0.123f);
    // Comparing whole blobs also covers attribute order and number formatting, so saving a
    // restored state again gives the host identical bytes.
    EXPECT_TRUE (again == saved);
}

TEST (HostState, RestoreClampsPresentAttributesAndSkipsMissingOrBrokenOnes)
{
    SulvoPluginProcessor p (false);
    RecordingPage page (p);
    // Moves morphY off its default so that "unchanged" differs from "reset to 0.5". The tick then
    // reports this move and the event is cleared, which keeps it out of the check on the tick
    // after the restore.
    static_cast<juce::AudioProcessorParameter&> (p.getHostParameter (morphYSlot)).setValue (0.3f);
    p.runControlTick (0.0);
    page.paramEvents.clear();

    // Out-of-range numbers go to the nearest end, 1.7 to 1 and -2 to 0, while nan has no nearest
    // end and leaves the parameter at 0.8.
    restore (p, stateBlob ({ { "morphX", "1.7" }, { "spatialIntensity", "-2" }, { "masterVolume", "nan" } }));

    EXPECT_EQ (paramValue (p, morphXSlot), 1.0f);
    EXPECT_EQ (paramValue (p, morphYSlot), 0.3f);           // missing: unchanged
    EXPECT_EQ (paramValue (p, spatialIntensitySlot), 0.0f);
    EXPECT_EQ (paramValue (p, masterVolumeSlot), 0.8f);     // not a number: unchanged
    // The context already holds the restored intensity although no control tick has run since the
    // restore.
    EXPECT_EQ (p.getEngine().getContext().spatialIntensity.load(), 0.0f);
    EXPECT_EQ (page.stateRestores, 0);                      // no text: the patch is not touched

    // The restored values count as reported: the next tick tells the page nothing.
    p.runControlTick (16.0);
    EXPECT_TRUE (page.paramEvents.empty());
}

TEST (HostState, RestoreIgnoresOtherTagsAndGarbage)
{
    SulvoPluginProcessor p (false);
    RecordingPage page (p);

    // A well-formed element under another tag: neither its attribute nor its text may be applied,
    // so morphX stays at 0.5 and the tempo at 88.
    restore (p, stateBlob ({ { "morphX", "0.9" } }, "{\"bpm\":120}", "OTHER_STATE"));
    // The first four bytes are the same magic that rawStateBlob writes, followed by a
    // little-endian length of 5, so the header looks right and it is the text that is not XML.
    const char garbage[] = "VC2!\x05\x00\x00\x00<not xml";
    p.setStateInformation (garbage, (int) sizeof (garbage));
    p.setStateInformation (nullptr, 0);

    EXPECT_EQ (paramValue (p, morphXSlot), 0.5f);
    EXPECT_EQ (p.getEngine().getContext().bpm.load(), 88.0);
    EXPECT_EQ (p.getEngine().getHostPatchStateJson(), juce::String());
    EXPECT_EQ (page.stateRestores, 0);
}

TEST (HostState, RestoreAppliesBpmAndSpatialThenTellsThePage)
{
    SulvoPluginProcessor p (false);
    RecordingPage page (p);

    // Covers three rules at once: 300 is clamped to 165, the white space around the text is
    // trimmed, and the patch's intensity of 0.25 wins over the attribute's 0.9 in the context
    // while the parameter keeps 0.9.
    const juce::String patch ("{\"bpm\":300,\"spatial\":{\"enabled\":false,\"intensity\":0.25}}");
    restore (p, stateBlob ({ { "spatialIntensity", "0.9" } }, "  " + patch + "\n"));

    const auto& context = p.getEngine().getContext();
    EXPECT_EQ (context.bpm.load(), 165.0);
    EXPECT_FALSE (context.spatialEnabled.load());
    EXPECT_EQ (context.spatialIntensity.load(), 0.25f);
    EXPECT_NEAR (paramValue (p, spatialIntensitySlot), 0.9f, 1e-6f);   // the patch does not move the parameter
    EXPECT_EQ (p.getEngine().getHostPatchStateJson(), patch);   // trimmed
    EXPECT_EQ (page.stateRestores, 1);
}

// A poly voice into the master, with or without a seed, playing one chord for a quarter second.
const char* const polyPatch = R"("modules":[{"id":"p","type":"poly","synthWave":"saw"},{"id":"m","type":"master"}],
    "cables":[{"id":"c","kind":"audio","fromAct":"p","toAct":"m"}]})";

// The comb tunes to the harmony node's chord.
const char* const polyCombPatch = R"("modules":[{"id":"p","type":"poly","synthWave":"saw"},
    {"id":"f","type":"fx","fxEngine":"comb","params":{"mix":1.0}},{"id":"m","type":"master"}],
    "cables":[{"id":"c1","kind":"audio","fromAct":"p","toAct":"f"},{"id":"c2","kind":"audio","fromAct":"f","toAct":"m"}]})";

/** Plays a C major chord from the first of 24 blocks of 512, released at releaseBlock (never when
    negative), and hands each block's left channel to take. */
void playChord (SulvoPluginProcessor& p, int releaseBlock, const std::function<void (const float*)>& take)
{
    // 24 blocks of 512 are 12288 frames, or 0.256 s at 48 kHz.
    for (int b = 0; b < 24; ++b)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        for (const int note : { 48, 55, 60, 64 })
        {
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0);
            // A releaseBlock of -1 never equals b, so the chord is held to the end.
            if (b == releaseBlock)
                midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);
        }
        p.processBlock (buffer, midi);
        take (buffer.getReadPointer (0));
    }
}

std::vector<float> renderPoly (const juce::String& seedKey, const char* patch = polyPatch)
{
    SulvoPluginProcessor p (false);
    // The patch constants begin after the opening brace so that a seed can be put in front. The
    // seedKey must therefore be empty or end with a comma.
    restore (p, stateBlob ({}, "{" + seedKey + patch));
    p.prepareToPlay (48000.0, 512);
    std::vector<float> left;
    playChord (p, -1, [&] (const float* block) { left.insert (left.end(), block, block + 512); });
    return left;
}

TEST (HostState, APatchSeedMakesEveryInstancePlayTheSameBitsAndIsKeptInTheText)
{
    const auto seeded = renderPoly (R"("seed":42,)");
    // Two silent renders would also compare equal, so the seeded one must be audible before the
    // comparisons mean anything.
    EXPECT_GT (*std::max_element (seeded.begin(), seeded.end()), 0.01f);
    EXPECT_EQ (seeded, renderPoly (R"("seed":42,)"));
    EXPECT_NE (seeded, renderPoly (R"("seed":43,)"));
    EXPECT_NE (renderPoly (""), renderPoly ("")) << "without a seed the voices start at random phases";

    SulvoPluginProcessor p (false);
    const juce::String text (R"({"seed":42,"modules":[],"cables":[]})");
    restore (p, stateBlob ({}, text));
    EXPECT_EQ (SulvoEngineProbe (p.getEngine()).getPatchSeed(), 42u);
    EXPECT_EQ (p.getEngine().getHostPatchStateJson(), text);
    // The second restore goes into the instance that still holds seed 42, and a seed of 0
    // afterwards stands for none.
    restore (p, stateBlob ({}, R"({"modules":[],"cables":[]})"));
    EXPECT_EQ (SulvoEngineProbe (p.getEngine()).getPatchSeed(), 0u) << "a patch without a seed does not inherit the last one";
}

TEST (HostState, APatchSeedAlsoDrawsTheHarmonyProgressionSoWhatFollowsTheChordPlaysTheSame)
{
    // The comb follows the chord, so identical samples here also need the same progression, not
    // just the same voice phases.
    const auto seeded = renderPoly (R"("seed":42,)", polyCombPatch);
    EXPECT_EQ (seeded, renderPoly (R"("seed":42,)", polyCombPatch));

    // A fresh processor for each call, so the state returned owes nothing to an earlier restore.
    // It is turned into text because two JSON strings compare directly.
    const auto progression = [] (const juce::String& text)
    {
        SulvoPluginProcessor p (false);
        restore (p, stateBlob ({}, text));
        return juce::JSON::toString (p.getEngine().harmonyGetState());
    };
    const juce::String withSeed (R"({"seed":42,"modules":[],"cables":[]})");
    EXPECT_EQ (progression (withSeed), progression (withSeed));
    EXPECT_NE (progression (withSeed), progression (R"({"seed":43,"modules":[],"cables":[]})"));

    // Unseeded again, generations come from the system's random device.
    SulvoPluginProcessor a (false), b (false);
    // Both instances take the seeded patch first. If the later patch left that seeded generator in
    // place, both would go on from the same point and generate the same progression.
    for (auto* p : { &a, &b })
    {
        restore (*p, stateBlob ({}, withSeed));
        restore (*p, stateBlob ({}, R"({"modules":[],"cables":[]})"));
    }
    EXPECT_NE (juce::JSON::toString (a.getEngine().harmonyGenerate (false)),
               juce::JSON::toString (b.getEngine().harmonyGenerate (false)));
}

struct PatchTextCase { const char* text; double expectedBpm; };

void PrintTo (const PatchTextCase& c, std::ostream* os) { *os << c.text; }

class HostStatePatchText : public ::testing::TestWithParam<PatchTextCase> {};

// Even text that is not JSON is kept, trimmed, for the next save, and the page is told once. The
// engine takes only what it can read from it.
TEST_P (HostStatePatchText, IsKeptAndThePageIsToldWhateverItHolds)
{
    const auto [text, expectedBpm] = GetParam();
    SulvoPluginProcessor p (true);
    RecordingPage page (p);
    restore (p, stateBlob ({}, text));

    EXPECT_EQ (p.getEngine().getHostPatchStateJson(), juce::String (text).trim());
    EXPECT_EQ (p.getEngine().getContext().bpm.load(), expectedBpm);
    EXPECT_EQ (page.stateRestores, 1);
}

// The rows expecting 88 leave the tempo at its default because the text has no usable bpm, as with
// the string "fast". The value 20 is a number and is raised to the lower limit of 45.
INSTANTIATE_TEST_SUITE_P (Texts, HostStatePatchText, ::testing::Values (
    PatchTextCase { "not json at all", 88.0 },
    PatchTextCase { "[1, 2, 3]", 88.0 },
    PatchTextCase { "{\"bpm\":\"fast\"}", 88.0 },
    PatchTextCase { "{\"bpm\":20}", 45.0 },
    PatchTextCase { "{\"bpm\":140,\"modules\":[{\"id\":\"a\",\"type\":\"poly\"}]}", 140.0 },
    PatchTextCase { "{\"modules\":[],\"cables\":[],\"harmonyState\":{\"seed\":3},\"spatial\":7}", 88.0 }));

TEST (HostState, RestoreWithModulesButNoCablesOrTheOtherWayRoundLeavesThePatchAlone)
{
    SulvoPluginProcessor p (false);
    RecordingPage page (p);
    auto& engine = p.getEngine();
    restore (p, stateBlob ({}, "{\"modules\":[{\"id\":\"p\",\"type\":\"poly\"},{\"id\":\"m\",\"type\":\"master\"}],"
                               "\"cables\":[{\"id\":\"c\",\"kind\":\"audio\",\"fromAct\":\"p\",\"toAct\":\"m\"}]}"));
    ASSERT_EQ (SulvoEngineProbe (engine).getModules().size(), 2u);
    // The nodes and connections are captured as well as the module list, so the loop also notices
    // a graph that was changed while the descriptions stayed the same.
    const auto nodes = SulvoEngineProbe (engine).getModuleNodes();
    const auto connections = SulvoEngineProbe (engine).describeConnections();
    ASSERT_EQ (nodes.size(), 2u);
    ASSERT_FALSE (connections.empty());

    for (const char* half : { "{\"bpm\":140,\"modules\":[{\"id\":\"a\",\"type\":\"fmsynth\"}]}",
                              "{\"bpm\":141,\"cables\":[]}" })
    {
        restore (p, stateBlob ({}, half));
        EXPECT_EQ (SulvoEngineProbe (engine).getModules().size(), 2u) << half;
        EXPECT_EQ (SulvoEngineProbe (engine).getModules()[0].id, "p") << half;
        EXPECT_EQ (SulvoEngineProbe (engine).getCables().size(), 1u) << half;
        EXPECT_EQ (SulvoEngineProbe (engine).getModuleNodes(), nodes) << half;
        EXPECT_EQ (SulvoEngineProbe (engine).describeConnections(), connections) << half;
    }
    EXPECT_EQ (engine.getContext().bpm.load(), 141.0);   // the rest of the text still applies
    // One notification for the full patch and one for each of the two halves: a patch left alone
    // is still announced.
    EXPECT_EQ (page.stateRestores, 3);
}

// Builds the blob by hand because an XmlElement cannot hold the malformed text these cases need.
// The length written counts the closing zero byte, so "<a>" is stored with length 4.
juce::MemoryBlock rawStateBlob (const std::string& xmlText)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);   // copyXmlToBinary's layout: magic, length, text
    out.writeInt ((int) xmlText.size() + 1);
    out.write (xmlText.data(), xmlText.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

struct HostileState
{
    const char* name;
    juce::MemoryBlock blob;
    bool keepsText;   // the element reads, so its text is kept for the next save
};

void PrintTo (const HostileState& c, std::ostream* os) { *os << c.name; }

class HostStateHostile : public ::testing::TestWithParam<HostileState> {};

// As a DAW project or preset can carry them, restored on a host thread with a small stack: the
// patch stays as it was, nothing crashes.
TEST_P (HostStateHostile, LeavesThePatchAsItWasOnASmallStack)
{
    SulvoPluginProcessor p (false);
    runOnSmallStack ([&p] { restore (p, GetParam().blob); });

    // The XML cases carry morphX 0.9 in the outermost tag, ahead of the broken part, so 0.5 shows
    // that an element which fails to parse is dropped whole. Likewise the JSON cases name a bpm of
    // 120 before the nesting, and 88 must remain.
    EXPECT_EQ (paramValue (p, morphXSlot), 0.5f);
    EXPECT_EQ (p.getEngine().getContext().bpm.load(), 88.0);
    EXPECT_TRUE (SulvoEngineProbe (p.getEngine()).getModules().empty());
    EXPECT_EQ (p.getEngine().getHostPatchStateJson().isNotEmpty(), GetParam().keepsText);
    // Runs what the restore posted while the processor and its engine still exist.
    drainMessageQueue();
}

// The first two never close their 40000 elements. In the third, a double quote sits inside single
// quotes, so a depth count that knows only double-quoted strings would take the brackets after it
// for text. In the last, each "[-]," looks balanced but nests if the minus consumes the closing
// bracket.
INSTANTIATE_TEST_SUITE_P (Cases, HostStateHostile, ::testing::Values (
    HostileState { "NestedElements", rawStateBlob ("<SULVO_PLUGIN_STATE morphX=\"0.9\">" + repeatText ("<a>", 40000)), false },
    HostileState { "StrayQuoteThenNesting", rawStateBlob ("<SULVO_PLUGIN_STATE morphX=\"0.9\"><b x\"y>" + repeatText ("<a>", 40000)), false },
    HostileState { "SingleQuotedJsonString", stateBlob ({}, juce::String ("{\"x\":'\"',\"bpm\":120,\"modules\":") + repeatText ("[", 60000).c_str()), true },
    HostileState { "MinusSwallowsACloser", stateBlob ({}, juce::String ("{\"bpm\":120,\"modules\":") + repeatText ("[-],", 60000).c_str()), true }));

/** A restore the processor must refuse: the text, and the most a single allocation may take meanwhile. */
struct RefusedRestore
{
    const char* name;
    // A function rather than a string, so the text is built inside the test that uses it, before
    // the allocation ceiling applies.
    std::function<juce::String()> text;
    // SIZE_MAX means no ceiling, and such cases also run where the allocation hook is inactive.
    std::size_t allocationCeiling = SIZE_MAX;
};

void PrintTo (const RefusedRestore& c, std::ostream* os) { *os << c.name; }

juce::String listOf (int count, const std::function<juce::String (int)>& item)
{
    juce::StringArray items;
    for (int i = 0; i < count; ++i)
        items.add (item (i));
    return "[" + items.joinIntoString (",") + "]";
}

/** The sum of squares of a chord of the patch playing now, over a quarter second. */
double chordEnergy (SulvoPluginProcessor& p)
{
    double energy = 0.0;
    // Releasing at block 20 leaves four blocks, 2048 frames, for the notes to fade, so the next
    // call strikes them again instead of finding them held.
    playChord (p, 20, [&] (const float* block)
    {
        for (int i = 0; i < 512; ++i)
            energy += (double) block[i] * block[i];
    });
    return energy;
}

class HostStateRefused : public ::testing::TestWithParam<RefusedRestore> {};

TEST_P (HostStateRefused, LeavesTheLastGoodPatchPlayingAndTellsThePage)
{
    const auto& c = GetParam();
    if (c.allocationCeiling != SIZE_MAX && ! allocationHookActive())
        GTEST_SKIP() << "the sanitizer owns the heap: no allocation can be made to fail";

    SulvoPluginProcessor p (false);
    RecordingPage page (p);
    auto& engine = p.getEngine();
    p.prepareToPlay (48000.0, 512);
    restore (p, stateBlob ({}, juce::String ("{") + polyPatch));
    ASSERT_EQ (engine.getModules().size(), 2u);
    const auto nodes = SulvoEngineProbe (engine).getModuleNodes();
    const auto connections = SulvoEngineProbe (engine).describeConnections();
    const auto before = chordEnergy (p);
    // Guards the final comparison: its tolerance is half of this value, so a silent patch would
    // give a tolerance of 0 and pass against silence.
    ASSERT_GT (before, 1.0);

    // The blob is made outside the scope below, so the ceiling limits the allocations of the
    // restore and not those of building its input. It ends before the checks, which allocate too.
    const auto blob = stateBlob ({}, c.text());
    {
        const ScopedAllocationCeiling ceiling (c.allocationCeiling);
        EXPECT_NO_THROW (p.setStateInformation (blob.getData(), (int) blob.getSize()));
    }
    // The good patch was the first notification and the refused one is the second, since the page
    // is told even when the patch does not change.
    EXPECT_EQ (page.stateRestores, 2);
    ASSERT_EQ (engine.getModules().size(), 2u);
    EXPECT_EQ (engine.getModules()[0].id, "p");
    EXPECT_EQ (SulvoEngineProbe (engine).getModuleNodes(), nodes);
    EXPECT_EQ (SulvoEngineProbe (engine).describeConnections(), connections);
    // The patch has no seed, so its voices start at random phases and the energy differs from run
    // to run. Half of the first value leaves room for that, yet still fails on silence.
    EXPECT_NEAR (chordEnergy (p), before, before * 0.5);
    drainMessageQueue();
}

INSTANTIATE_TEST_SUITE_P (Cases, HostStateRefused, ::testing::Values (
    RefusedRestore { "ModulesPastTheCap", [] {
        // All 257 ids are distinct, so the refusal cannot come from duplicates. Had the patch been
        // accepted, the module count would no longer be 2.
        return "{\"modules\":" + listOf (257, [] (int i) { return "{\"id\":\"f" + juce::String (i) + "\",\"type\":\"fx\"}"; })
             + ",\"cables\":[]}"; } },
    RefusedRestore { "CablesPastTheCap", [] {
        return "{\"modules\":[],\"cables\":" + listOf (1025, [] (int i) {
                   return "{\"id\":\"c" + juce::String (i) + "\",\"kind\":\"audio\",\"fromAct\":\"p\",\"toAct\":\"m\"}"; })
             + "}"; } },
    // The reverb's tanks are the patch's largest allocation: no more than 1 MB may be had at once.
    RefusedRestore { "MemoryRunsOutPartWay", [] {
        // Two synth modules stand before the reverb, so part of the new patch can exist when its
        // allocation fails. The first id is q, not p, which lets the test tell the old list from a
        // half-replaced one.
        return juce::String (R"({"modules":[{"id":"q","type":"fmsynth"},{"id":"p","type":"poly","synthWave":"saw"},
                {"id":"s","type":"fx","fxEngine":"space"},{"id":"m","type":"master"}],
            "cables":[{"id":"c1","kind":"audio","fromAct":"p","toAct":"s"},{"id":"c2","kind":"audio","fromAct":"s","toAct":"m"}]})"); },
        std::size_t (1) << 20 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (HostState, RestoreFromAnotherThreadAppliesAtOnceAndTellsThePageOnTheMessageThread)
{
    SulvoPluginProcessor p (false);
    RecordingPage page (p);
    const auto blob = stateBlob ({ { "morphX", "0.25" } }, "{\"bpm\":100}");

    // The thread is joined before anything is checked, so the checks do not race with the restore
    // and see only what it did itself.
    std::thread host ([&] { restore (p, blob); });
    host.join();

    // The patch is in place when the call returns, with no message loop run.
    EXPECT_EQ (paramValue (p, morphXSlot), 0.25f);
    EXPECT_EQ (p.getEngine().getHostPatchStateJson(), "{\"bpm\":100}");
    EXPECT_EQ (p.getEngine().getContext().bpm.load(), 100.0);
    EXPECT_EQ (page.stateRestores, 0);                          // the page hears of it on its own thread

    drainMessageQueue();
    EXPECT_EQ (page.stateRestores, 1);
}

TEST (HostState, RestorePostedAfterTheProcessorIsGoneDoesNothing)
{
    // Lives outside the inner scope because the page and the processor are destroyed before the
    // count is read.
    int restoresSeen = 0;
    {
        SulvoPluginProcessor p (false);
        struct CountingPage final : HostPageLink
        {
            int& count;
            explicit CountingPage (int& c) : count (c) {}
            void notifyHostStateChanged() override { ++count; }
            void notifyHostParamChanged (const juce::String&, float) override {}
        } page (restoresSeen);
        p.registerActiveEditor (&page);

        const auto blob = stateBlob ({}, "{\"bpm\":150}");
        std::thread host ([&] { restore (p, blob); });
        // The queue is deliberately not drained in here, so the posted notification is still
        // waiting when the processor is destroyed.
        host.join();
    }

    // The job runs now, against a processor that no longer exists.
    drainMessageQueue();
    EXPECT_EQ (restoresSeen, 0);
}

TEST (HostState, APatchsHarmonyStateBringsTheProgressionBackExactly)
{
    SulvoPluginProcessor source (false);
    auto& engine = source.getEngine();
    engine.harmonyUpdateConfig (juce::JSON::parse ("{\"keyPc\": 9, \"lengthBars\": 8, \"spice\": 0.9, \"playStyleIdx\": 2}"), true);
    engine.harmonyToggleLock (1);
    // Taken after both the configuration change and the lock, so the text to be matched includes
    // their effect.
    const auto saved = juce::JSON::toString (engine.harmonyGetState());

    // Saved with the page's patch text, restored by the host into another instance, which generated
    // a progression of its own first.
    const auto patch = "{\"bpm\": 88, \"modules\": [{\"id\": \"h\", \"type\": \"harmony\"}], \"cables\": [], \"harmonyState\": "
                     + saved + "}";
    SulvoPluginProcessor restored (false);
    // The new instance must differ before the restore, otherwise the equality after it would prove
    // nothing.
    EXPECT_NE (juce::JSON::toString (restored.getEngine().harmonyGetState()), saved);
    restore (restored, stateBlob ({}, patch));
    EXPECT_EQ (juce::JSON::toString (restored.getEngine().harmonyGetState()), saved);

    // A broken "harmonyState" changes nothing.
    restore (restored, stateBlob ({}, "{\"harmonyState\": [1, 2]}"));
    // An array where an object belongs is ignored, and the progression from the previous restore
    // stays rather than being generated anew.
    EXPECT_EQ (juce::JSON::toString (restored.getEngine().harmonyGetState()), saved);
}

} // namespace
} // namespace pelun::sulvo::test
