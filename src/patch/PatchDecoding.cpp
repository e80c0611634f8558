/*
 * Turns a patch's JSON values into descriptors, with no error path. For modules and cables,
 * control runs from the public parse functions through forEachObject, which skips array elements
 * that are not objects and hands each of the others on wrapped in a Reader. Reader does most of
 * the conversion: a missing key or a non-finite number takes the caller's default, and the ranged
 * reads clamp afterwards. Some fields take their default or bound from fields read before them, so
 * the order of reads matters in places. No state outlives a call, and a Reader only borrows the
 * JSON object it reads.
 */
#include "patch/PatchDecoding.h"

#include <cfloat>
#include <climits>
#include <cmath>

namespace pelun::sulvo
{
namespace
{

// The framework's numeric view of a value, as a double; objects, arrays and void give 0.
double toDouble (const juce::var& v)
{
    // Text is parsed by its leading number, so "0.5" counts as 0.5 and a text without one as 0,
    // not as missing.
    if (v.isString())
        return v.toString().getDoubleValue();
    if (v.isInt() || v.isInt64() || v.isDouble() || v.isBool())
        return static_cast<double> (v);
    return 0.0;
}

// Clamps in double before converting, so huge and non-finite numbers stay defined.
int doubleToInt (double d)
{
    // NaN has to go first: it fails both comparisons inside jlimit and would reach the cast, which
    // is undefined for it.
    if (std::isnan (d))
        return 0;
    return static_cast<int> (std::trunc (juce::jlimit (double (INT_MIN), double (INT_MAX), d)));
}

float doubleToFloat (double d)
{
    return static_cast<float> (juce::jlimit (-double (FLT_MAX), double (FLT_MAX), d));
}

/** Reads one JSON object's keys with the decoders' conversions. A non-finite number counts as
    missing, so it takes the key's default rather than poisoning the DSP. */
class Reader
{
public:
    // Dereferences without a check, so the caller must have made sure the value is an object. The
    // Reader keeps a reference to it and must not outlive it.
    explicit Reader (const juce::var& objectValue) : object (*objectValue.getDynamicObject()) {}

    bool has (const char* key) const { return object.hasProperty (key); }
    juce::var get (const char* key) const { return object.getProperty (key); }

    juce::String text (const char* key, const juce::String& missing = {}) const
    {
        return has (key) ? get (key).toString() : missing;
    }

    juce::String textOr (const char* key, const juce::String& missingOrEmpty) const
    {
        const auto t = text (key);
        return t.isEmpty() ? missingOrEmpty : t;
    }

    // The default covers only an absent key and a non-finite number: a null or an object reads as
    // 0. Fractions are cut toward zero, so 2.9 gives 2 and -2.9 gives -2.
    int integer (const char* key, int missing = 0) const
    {
        if (! has (key))
            return missing;
        const auto d = toDouble (get (key));
        return std::isfinite (d) ? doubleToInt (d) : missing;
    }

    // The default passes through the clamp too, so it has to lie within lo..hi to survive
    // unchanged.
    int integer (const char* key, int lo, int hi, int missing) const
    {
        return juce::jlimit (lo, hi, integer (key, missing));
    }

    float number (const char* key, float missing = 0.0f) const
    {
        if (! has (key))
            return missing;
        const auto d = toDouble (get (key));
        return std::isfinite (d) ? doubleToFloat (d) : missing;
    }

    float number (const char* key, float lo, float hi, float missing) const
    {
        return juce::jlimit (lo, hi, number (key, missing));
    }

    bool boolean (const char* key, bool missing = false) const
    {
        return has (key) ? static_cast<bool> (get (key)) : missing;
    }

private:
    const juce::DynamicObject& object;
};

// Calls visit (element, index) for each object among the first `limit` elements of an array.
template <typename Visit>
void forEachObject (const juce::var& value, std::size_t limit, Visit&& visit)
{
    // The index is the element's place in the array, and skipped elements use up both an index and
    // a share of the limit: [null, {}] with limit 2 makes one visit, with index 1. Anything but an
    // array makes none.
    if (const auto* array = value.getArray())
        for (int i = 0; i < array->size() && (std::size_t) i < limit; ++i)
            if (array->getReference (i).getDynamicObject() != nullptr)
                visit (Reader { array->getReference (i) }, (std::size_t) i);
}

constexpr auto unlimited = std::numeric_limits<std::size_t>::max();

// index picks from kFallbackVoices, so it must stay below maxDrumPads; readModule's limit on the
// pad array sees to that.
ModuleDesc::DrumPadDesc readPad (const Reader& r, std::size_t index)
{
    ModuleDesc::DrumPadDesc pad;
    pad.voiceType = r.textOr ("voiceType", juce::String (kFallbackVoices[index].data()));
    pad.sampleName = r.text ("sampleName");
    pad.pitchSt = r.number ("pitchSt", 0.0f);
    pad.decay = r.number ("decay", 0.58f);
    pad.pan = r.number ("pan", 0.0f);
    pad.level = r.number ("level", 0.85f);
    pad.sampleStart = r.number ("sampleStart", 0.0f, 0.75f, 0.0f);
    pad.reversed = r.boolean ("reversed");
    pad.muted = r.boolean ("muted");
    pad.solo = r.boolean ("solo");

    if (const auto* steps = r.get ("steps").getArray())
        for (int j = 0; j < steps->size() && j < (int) pad.steps.size(); ++j)
        {
            // Each step is held to 0..2: 5 becomes 2, -1 becomes 0, and a non-finite value becomes
            // 0. Elements past the size of pad.steps are ignored.
            const auto d = toDouble (steps->getReference (j));
            pad.steps[(std::size_t) j] = (std::uint8_t) juce::jlimit (0, 2, std::isfinite (d) ? doubleToInt (d) : 0);
        }
    return pad;
}

AudioTrackDesc readTrack (const Reader& r, const juce::String& deckMode)
{
    AudioTrackDesc t;
    t.id = r.text ("id");
    t.sampleId = r.text ("sampleId");
    t.name = r.text ("name");
    t.filePath = r.text ("filePath");
    t.cloneFromId = r.text ("cloneFromId");
    // A track without a mode takes the deck's, and "warp" when that is empty too. An empty mode on
    // the track itself is kept.
    t.mode = r.text ("mode", deckMode.isNotEmpty() ? deckMode : juce::String ("warp"));
    t.warpAlgo = r.text ("warpAlgo", "complex");
    t.volume = r.number ("volume", 0.0f, 1.35f, 0.0f);
    t.pan = r.number ("pan", -1.0f, 1.0f, 0.0f);
    t.pitchSt = r.integer ("pitchSt", -24, 24, 0);
    t.detuneCents = r.number ("detuneCents", -100.0f, 100.0f, 0.0f);
    // Values up to 0.01, negatives and the 0 of a missing key included, count as no setting and
    // become 1. There is no upper limit here.
    const auto stretch = r.number ("stretch", 0.0f);
    t.stretch = stretch <= 0.01f ? 1.0f : stretch;
    t.startNorm = r.number ("startNorm", 0.0f, 0.95f, 0.0f);
    t.endNorm = r.number ("endNorm", 0.05f, 1.0f, 1.0f);
    // Keeps the end at least 0.02 past the start: start 0.5 with end 0.3 gives end 0.52.
    if (t.endNorm < t.startNorm + 0.02f)
        t.endNorm = juce::jmin (t.startNorm + 0.02f, 1.0f);
    t.fade = r.number ("fade", 0.0f, 1.0f, 0.06f);
    t.filter = r.number ("filter", 0.0f, 1.0f, 0.5f);
    t.grainSize = r.number ("grainSize", 0.0f, 1.0f, 0.36f);
    t.grainDensity = r.number ("grainDensity", 0.0f, 1.0f, 0.48f);
    t.grainSpray = r.number ("grainSpray", 0.0f, 1.0f, 0.18f);
    t.grainScan = r.number ("grainScan", 0.0f, 1.0f, 0.62f);
    t.reversed = r.boolean ("reversed");
    t.muted = r.boolean ("muted");
    t.solo = r.boolean ("solo");
    t.playing = r.boolean ("playing", true);
    t.sx = r.number ("sx", -0.95f, 0.95f, 0.0f);
    t.sy = r.number ("sy", -0.95f, 0.95f, 0.0f);
    return t;
}

ModuleDesc::SeqStepDesc readStep (const Reader& r)
{
    ModuleDesc::SeqStepDesc s;
    s.active = r.boolean ("active", true);
    s.offset = r.integer ("offset", -12, 12, 0);
    s.velocity = r.number ("velocity", 0.1f, 1.0f, 0.82f);
    s.gate = r.number ("gate", 0.12f, 1.0f, 0.72f);
    s.prob = r.number ("prob", 0.05f, 1.0f, 1.0f);
    s.ratchet = r.integer ("ratchet", 1, 4, 1);
    s.slide = r.boolean ("slide");
    return s;
}

// Fills a lane in place. steps is read before hits because it is the upper limit for hits: 8 steps
// with 12 hits give 8 hits.
void readLane (const Reader& r, EuclidLaneDesc& lane)
{
    lane.steps = r.integer ("steps", 2, 16, 16);
    lane.hits = r.integer ("hits", 0, lane.steps, 0);
    lane.rot = r.integer ("rot", 0, 15, 0);
    lane.divIdx = r.integer ("divIdx", 0, 2, 0);
    lane.note = r.integer ("note");
    lane.muted = r.boolean ("muted");
}

ModuleDesc readModule (const Reader& r)
{
    ModuleDesc m;
    m.id = r.text ("id");
    m.type = r.text ("type");
    m.fxEngine = r.textOr ("fxEngine", "filter");
    const auto dspVersion = r.integer ("dspVersion", 1);
    m.dspVersion = dspVersion < 2 ? 1 : dspVersion;
    m.mode = r.textOr ("mode", "lowpass");
    m.lfoShape = r.textOr ("lfoShape", "sin");
    m.chaosMode = r.textOr ("chaosMode", "lorenz");
    m.chaosAxis = r.textOr ("chaosAxis", "x");
    m.chaosKick = r.integer ("chaosKick");
    m.cloudMode = r.text ("cloudMode");
    m.droneInterval = r.text ("droneInterval");
    m.noiseMode = r.text ("noiseMode");
    m.degradeMode = r.text ("degradeMode");
    m.duckCurve = r.text ("duckCurve");
    m.deckMode = r.text ("deckMode");
    m.reverbMode = r.textOr ("reverbMode", "hall");
    m.panWave = r.textOr ("panWave", "sin");
    m.fxSubMode = r.text ("fxSubMode");
    m.morphSeq = r.integer ("morphSeq");
    m.customDspCode = r.text ("customDspCode");
    m.synthWave = r.text ("synthWave", "saw");
    m.synthMode = r.text ("synthMode", "pluck");
    m.adsrMode = r.text ("adsrMode", "gate");
    m.adsrRetrig = r.boolean ("adsrRetrig");
    m.customEnv = r.boolean ("customEnv");
    m.octaveShift = r.integer ("octaveShift", -2, 2, 0);
    m.envA = r.number ("envA", 0.0f, 1.0f, m.envA);
    m.envD = r.number ("envD", 0.0f, 1.0f, m.envD);
    m.envS = r.number ("envS", 0.0f, 1.0f, m.envS);
    m.envR = r.number ("envR", 0.0f, 1.0f, m.envR);
    m.drumSeqEnabled = r.boolean ("drumSeqEnabled", true);
    const auto length = r.integer ("drumLengthSteps", 16);
    // Rounds down to 64, 32 or 16, with 16 as the floor: 40 gives 32, 8 gives 16, 100 gives 64.
    m.drumLengthSteps = length >= 64 ? 64 : length >= 32 ? 32 : 16;

    forEachObject (r.get ("drumPads"), std::size_t { ModuleDesc::maxDrumPads }, [&] (const Reader& pad, std::size_t i) {
        m.drumPads.push_back (readPad (pad, i));
    });

    m.bassMono = r.boolean ("bassMono");
    m.phaseInvert = r.boolean ("phaseInvert");
    m.swapLR = r.boolean ("swapLR");

    // Channels are written in place by array position, so one without an object keeps the
    // descriptor's initial values.
    forEachObject (r.get ("mixerChannels"), m.mixerChannels.size(), [&] (const Reader& ch, std::size_t i) {
        auto& c = m.mixerChannels[i];
        c.gain = ch.number ("gain", 0.8f);
        c.pan = ch.number ("pan", 0.0f);
        c.muted = ch.boolean ("muted");
        c.solo = ch.boolean ("solo");
    });

    m.synced = r.boolean ("synced");
    m.bipolar = r.boolean ("bipolar", true);
    m.muted = r.boolean ("muted");
    m.solo = r.boolean ("solo");
    m.soloRaw = r.boolean ("soloRaw");
    m.dimmed = r.boolean ("dimmed");
    m.mono = r.boolean ("mono");
    m.monitor = r.boolean ("monitor", true);
    m.frozen = r.boolean ("frozen");
    m.outputGain = r.number ("outputGain", 0.0f, 1.35f, 1.0f);
    m.sx = r.number ("sx");
    m.sy = r.number ("sy");
    m.spatialPerTrack = r.boolean ("spatialPerTrack", true);

    if (const auto* rings = r.get ("orbitRings").getArray())
        for (int i = 0; i < rings->size() && i < (int) m.orbitRings.size(); ++i)
            m.orbitRings[(std::size_t) i] = static_cast<bool> (rings->getReference (i));

    // Any key name is accepted and the value is not held to 0..1 here; effectiveKnob clamps when
    // it reads. A null or an object counts as 0 and is stored.
    if (auto* params = r.get ("params").getDynamicObject())
        for (const auto& property : params->getProperties())
        {
            // A non-finite knob is left out, so the node's default for it applies.
            const auto d = toDouble (property.value);
            if (std::isfinite (d))
                m.params[property.name.toString()] = doubleToFloat (d);
        }

    forEachObject (r.get ("tracks"), unlimited, [&] (const Reader& track, std::size_t) {
        m.tracks.push_back (readTrack (track, m.deckMode));
    });

    m.midiDeviceId = r.text ("midiDeviceId", "all");
    m.midiChannel = r.integer ("midiChannel");
    m.seqLength = r.integer ("seqLength", 1, 16, 16);
    m.seqDir = r.text ("seqDir", "fwd");
    m.harmonyLock = r.boolean ("harmonyLock", true);
    m.seqQuantMode = r.text ("seqQuantMode", m.harmonyLock ? "chord" : "chrom");
    m.seqMinOct = r.integer ("seqMinOct", 1, 6, 2);
    // The lower octave bounds the upper one from below. With seqMinOct 5, a missing maximum
    // becomes 5 and a stored 3 also becomes 5; with seqMinOct 2, a missing one becomes 4.
    m.seqMaxOct = r.integer ("seqMaxOct", m.seqMinOct, 7, juce::jmax (4, m.seqMinOct));

    // Emptied first so that only the patch's steps remain; a patch without the array ends with
    // none.
    m.seqSteps.clear();
    forEachObject (r.get ("seqSteps"), 16, [&] (const Reader& step, std::size_t) {
        m.seqSteps.push_back (readStep (step));
    });

    m.euclidDrumMode = r.boolean ("euclidDrumMode");
    forEachObject (r.get ("euclidLanes"), m.euclidLanes.size(), [&] (const Reader& lane, std::size_t i) {
        readLane (lane, m.euclidLanes[i]);
    });

    m.arpMode = r.text ("arpMode", "up");
    m.arpLatch = r.boolean ("arpLatch");
    m.pluginId = r.text ("pluginId");
    m.pluginName = r.text ("pluginName");
    m.pluginManufacturer = r.text ("pluginManufacturer");
    m.pluginFormat = r.text ("pluginFormat");
    m.pluginIsInstrument = r.boolean ("pluginIsInstrument");
    m.pluginStateBase64 = r.text ("pluginStateBase64");

    // Takes the first eight elements one for one: a null or an object is stored as 0, not skipped,
    // so the later ones keep their positions.
    if (const auto* mapped = r.get ("pluginMappedParams").getArray())
        for (int i = 0; i < mapped->size() && i < 8; ++i)
            m.pluginMappedParams.push_back (doubleToInt (toDouble (mapped->getReference (i))));

    return m;
}

} // namespace

std::vector<ModuleDesc> parseModules (const juce::var& modules)
{
    std::vector<ModuleDesc> result;
    forEachObject (modules, unlimited, [&] (const Reader& r, std::size_t) { result.push_back (readModule (r)); });
    return result;
}

std::vector<CableDesc> parseCables (const juce::var& cables)
{
    std::vector<CableDesc> result;
    forEachObject (cables, unlimited, [&] (const Reader& r, std::size_t) {
        CableDesc c;
        c.id = r.text ("id");
        c.kind = r.text ("kind");
        c.fromAct = r.text ("fromAct");
        c.fromPort = r.text ("fromPort");
        c.fromParam = r.text ("fromParam");
        c.toAct = r.text ("toAct");
        c.toPort = r.text ("toPort");
        c.toParam = r.text ("toParam");
        c.depth = r.number ("depth", 0.35f);
        result.push_back (std::move (c));
    });
    return result;
}

ChordState parseChord (const juce::var& chord)
{
    ChordState c;
    // Must come before the Reader, which dereferences the object. Any other value gives the
    // descriptor's initial chord.
    if (chord.getDynamicObject() == nullptr)
        return c;

    const Reader r { chord };
    // A chord without "root" gets its note from the pitch class plus 36, so rootPc 7 gives 43; the
    // class itself is not limited to 0..11.
    c.rootPc = r.integer ("rootPc");
    // In double, so an extreme pitch class cannot overflow the sum.
    c.rootNote = r.has ("root") ? r.integer ("root") : doubleToInt (double (c.rootPc) + 36.0);
    c.quality = r.text ("quality");
    c.name = r.text ("name");

    // An array replaces the initial intervals even when it is empty; without one they stay.
    if (const auto* intervals = r.get ("intervals").getArray())
    {
        c.intervals.clear();
        for (const auto& v : *intervals)
            c.intervals.push_back (doubleToInt (toDouble (v)));
    }
    return c;
}

std::uint64_t parsePatchSeed (const juce::var& patch)
{
    // JSON integers arrive as int or int64; fractions, texts and booleans are no seed.
    const auto& seed = patch["seed"];
    if (! (seed.isInt() || seed.isInt64()))
        return 0;
    // Zero and negatives become 0, so the cast to unsigned never wraps a negative into a huge
    // seed.
    const auto value = static_cast<juce::int64> (seed);
    return value > 0 ? (std::uint64_t) value : 0;
}

} // namespace pelun::sulvo
