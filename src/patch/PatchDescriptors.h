// The plain records that carry one patch from the page to the engine and its nodes.
#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace pelun::sulvo
{

/** One lane of a "euclid" module. */
struct EuclidLaneDesc
{
    int steps = 16;   // 2..16
    int hits = 5;     // 0..steps
    int rot = 0;      // 0..15
    int divIdx = 0;   // 0..2, lane rate index
    int note = 0;
    bool muted = false;
};

/** One input channel strip of a "mixer" module. */
struct MixerChannelDesc
{
    float gain = 0.8f;
    float pan = 0.0f;
    bool muted = false;
    bool solo = false;
};

/** One track of a "player" (audio deck) module. */
struct AudioTrackDesc
{
    juce::String id;
    juce::String sampleId { "felt-tape" };
    juce::String name { "Felt Piano Tape.wav" };
    juce::String filePath;            // user audio file, or a "factory:" reference
    juce::String cloneFromId;
    juce::String mode { "warp" };
    juce::String warpAlgo { "complex" };
    float volume = 0.8f;              // 0..1.35
    float pan = 0.0f;                 // -1..1
    int pitchSt = 0;                  // -24..24
    float detuneCents = 0.0f;         // -100..100
    float stretch = 1.0f;             // above 0.01
    float startNorm = 0.0f;           // 0..0.95
    float endNorm = 1.0f;             // 0.05..1, at least startNorm + 0.02
    float fade = 0.06f;
    float filter = 0.5f;
    float grainSize = 0.36f;
    float grainDensity = 0.48f;
    float grainSpray = 0.18f;
    float grainScan = 0.56f;
    bool reversed = false;
    bool muted = false;
    bool solo = false;
    bool playing = true;
    float sx = 0.0f;                  // -0.95..0.95
    float sy = 0.0f;
};

/** One module of the patch, as the page sends it. */
struct ModuleDesc
{
    /** One pad of a "drums" module. */
    struct DrumPadDesc
    {
        juce::String voiceType;
        juce::String sampleName;
        float pitchSt = 0.0f;         // semitones
        float decay = 0.58f;
        float pan = 0.0f;
        float level = 0.85f;
        float sampleStart = 0.0f;     // share of the sample skipped, 0..0.75
        bool reversed = false;
        bool muted = false;
        bool solo = false;
        std::array<std::uint8_t, 64> steps {};   // 0 off, 1 hit, 2 accented hit
    };

    /** One step of a "stepseq" module. */
    struct SeqStepDesc
    {
        bool active = true;
        int offset = 0;               // scale steps, -12..12
        float velocity = 0.82f;       // 0.1..1
        float gate = 0.72f;           // 0.12..1
        float prob = 1.0f;            // 0.05..1
        int ratchet = 1;              // 1..4
        bool slide = false;
    };

    juce::String id;
    juce::String type;
    juce::String fxEngine { "filter" };
    int dspVersion = 1;               // never below 1
    juce::String mode { "lowpass" };
    juce::String lfoShape { "sin" };
    juce::String chaosMode { "lorenz" };
    juce::String chaosAxis { "x" };
    int chaosKick = 0;
    juce::String cloudMode { "swell" };
    juce::String droneInterval { "fifth" };
    juce::String noiseMode { "pink" };
    juce::String degradeMode { "tape" };
    juce::String duckCurve { "tight" };
    juce::String deckMode { "loop" };
    juce::String reverbMode { "hall" };
    juce::String panWave { "sin" };
    juce::String fxSubMode;
    juce::String customDspCode;
    juce::String synthWave { "saw" };
    juce::String synthMode { "pluck" };
    juce::String adsrMode { "gate" };
    bool adsrRetrig = false;
    bool customEnv = false;
    float envA = 0.06f, envD = 0.42f, envS = 0.56f, envR = 0.40f;   // 0..1
    int octaveShift = 0;              // -2..2
    bool drumSeqEnabled = true;
    int drumLengthSteps = 16;         // 16, 32 or 64
    static constexpr int maxDrumPads = 10;   // a "drums" module's pads, 0..9 wherever a pad is named
    std::vector<DrumPadDesc> drumPads;   // at most maxDrumPads
    bool bassMono = false;
    bool phaseInvert = false;
    bool swapLR = false;
    int morphSeq = 0;
    std::array<bool, 3> orbitRings { true, true, true };
    std::array<MixerChannelDesc, 4> mixerChannels {};
    bool synced = false;
    bool bipolar = true;
    bool muted = false;
    bool solo = false;
    bool soloRaw = false;
    bool dimmed = false;
    bool mono = false;
    bool monitor = true;
    bool frozen = false;
    float outputGain = 1.0f;          // 0..1.35
    float sx = 0.0f, sy = 0.0f;       // spatial position
    bool spatialPerTrack = true;
    std::map<juce::String, float> params;      // knob values, 0..1, by parameter id
    std::map<juce::String, float> modOffsets;  // runtime modulation offsets; never decoded
    std::vector<AudioTrackDesc> tracks;
    juce::String midiDeviceId { "all" };
    int midiChannel = 0;              // 0 for any
    int seqLength = 16;               // 1..16
    juce::String seqDir { "fwd" };
    bool harmonyLock = true;
    juce::String seqQuantMode { "chord" };
    int seqMinOct = 2;                // 1..6
    int seqMaxOct = 4;                // seqMinOct..7
    std::vector<SeqStepDesc> seqSteps;   // at most 16
    bool euclidDrumMode = false;
    std::array<EuclidLaneDesc, 3> euclidLanes { EuclidLaneDesc { 16, 5, 0, 0, 0, false },
                                                EuclidLaneDesc { 12, 4, 2, 0, 2, false },
                                                EuclidLaneDesc { 8, 3, 1, 1, 4, false } };
    juce::String arpMode { "up" };
    bool arpLatch = false;
    juce::String pluginId;
    juce::String pluginName;
    juce::String pluginManufacturer;
    juce::String pluginFormat;
    bool pluginIsInstrument = false;
    std::vector<int> pluginMappedParams;       // at most 8
    juce::String pluginStateBase64;
};

/** One cable; the kind is "audio", "harmony" or "mod". */
/** What a cable carries; any other "kind" text carries nothing. */
enum class CableKind { audio, harmony, mod, unknown };

struct CableDesc
{
    juce::String id, kind, fromAct, fromPort, fromParam, toAct, toPort, toParam;
    float depth = 0.35f;

    CableKind cableKind() const noexcept
    {
        if (kind == "audio")   return CableKind::audio;
        if (kind == "harmony") return CableKind::harmony;
        if (kind == "mod")     return CableKind::mod;
        return CableKind::unknown;
    }
};

/** The active chord. */
struct ChordState
{
    int rootPc = 2;                   // pitch class 0..11
    int rootNote = 50;                // MIDI note of the root
    juce::String quality { "maj9" };
    juce::String name { "Dmaj9" };
    std::vector<int> intervals { 0, 4, 7, 11, 14, 19 };   // semitones above the root
    bool locked = false;
};

/** One MIDI controller mapping. */
struct MidiCcMapping
{
    int cc = -1;                      // -1 until set
    int channel = 0;                  // 0 for any
    juce::String actId;
    juce::String paramId;
};

} // namespace pelun::sulvo
