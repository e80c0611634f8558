/*
 * Turns a module description into track records, finds or makes the audio they play, and publishes
 * their settings and waveform peaks. The records live in tracks, under tracksLock. Slow work such
 * as decoding, stem synthesis and peak analysis normally runs before that lock is taken, and the
 * finished buffer is put in under it. Loads from files, memory and buffers all end in install,
 * which swaps the audio and restarts the track. getTrackVisualsAsVar reads a separate copy made by
 * refreshUiCacheLocked, plus the published playheads and grain positions, and takes no lock.
 */
#include "modules/deck/AudioDeckNode.h"

#include "deck/BuiltinAudioStemLibrary.h"
#include "deck/DeckSampleFiles.h"
#include "dsp/FreshSeeds.h"
#include "io/AudioReadLimits.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <utility>

namespace pelun::sulvo
{
namespace
{
// Text that matches none of the three names gives mode 1. The numbers matter elsewhere:
// syncFromDesc tests for 3 to re-arm a one-shot.
int modeOf (const juce::String& text) noexcept
{
    if (text == "loop")    return 0;
    if (text == "grain")   return 2;
    if (text == "oneshot") return 3;
    return 1;
}

int warpAlgoOf (const juce::String& text) noexcept
{
    if (text == "beats") return 0;
    if (text == "tones") return 2;
    return 1;
}

using TrackRuntime = AudioDeckNode::TrackRuntime;

// Null when no track has the id; with duplicate ids the first one wins. The pointer goes into the
// vector, so it holds only while the vector is unchanged, which for the deck's own tracks means
// while tracksLock is held.
const TrackRuntime* firstWithId (const std::vector<TrackRuntime>& tracks, const juce::String& id)
{
    const auto found = std::find_if (tracks.begin(), tracks.end(), [&] (const TrackRuntime& t) { return t.id == id; });
    return found != tracks.end() ? &*found : nullptr;
}

TrackRuntime* firstWithId (std::vector<TrackRuntime>& tracks, const juce::String& id)
{
    return const_cast<TrackRuntime*> (firstWithId (std::as_const (tracks), id));
}

/** Where a track of a synchronisation gets its audio. */
enum class Source { kept, shared, waitsForFile, builtinStem };

// The from pointer refers to a record of the list that was searched, so a choice must be used
// under the same lock that it was made under and before that list is swapped.
struct SourceChoice
{
    Source source;
    const TrackRuntime* from = nullptr;   // kept: the old record; shared: the record whose audio it shares
};

// Decides by id first. A known track with audio keeps it; a known track without audio never
// borrows from another and goes on to the last two cases. Only a new id may share: first with the
// track it was cloned from, then with one that has the same file path. What remains waits for a
// load if it is "custom" or names a file, and otherwise gets a built-in stem.
SourceChoice chooseSource (const std::vector<TrackRuntime>& current, const AudioTrackDesc& d)
{
    if (const auto* old = firstWithId (current, d.id))
    {
        if (old->buffer != nullptr)
            return { Source::kept, old };
    }
    else
    {
        const auto withAudio = [&current] (auto matches) -> const TrackRuntime*
        {
            const auto found = std::find_if (current.begin(), current.end(),
                                             [&] (const TrackRuntime& t) { return t.buffer != nullptr && matches (t); });
            return found != current.end() ? &*found : nullptr;
        };
        if (d.cloneFromId.isNotEmpty())
            if (const auto* clone = withAudio ([&d] (const TrackRuntime& t) { return t.id == d.cloneFromId; }))
                return { Source::shared, clone };
        if (d.filePath.isNotEmpty())
            if (const auto* same = withAudio ([&d] (const TrackRuntime& t) { return t.filePath == d.filePath; }))
                return { Source::shared, same };
    }
    if (d.sampleId == "custom" || d.filePath.isNotEmpty())
        return { Source::waitsForFile };
    return { Source::builtinStem };
}

float finiteOr (float v, float fallback) noexcept { return std::isfinite (v) ? v : fallback; }

/** A new stereo buffer, or null when the memory cannot be had. */
std::shared_ptr<juce::AudioBuffer<float>> newStereoBuffer (juce::int64 numFrames)
{
    // The buffer's length is an int, so a larger count is refused here rather than cut short by
    // the cast below.
    if (numFrames < 1 || numFrames > std::numeric_limits<int>::max())
        return nullptr;
    try
    {
        return std::make_shared<juce::AudioBuffer<float>> (2, (int) numFrames);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

/** Reads numFrames from the start of the reader into a new stereo buffer; a mono reader fills both
    channels, channels beyond the second are ignored. Null when the memory cannot be had. */
std::shared_ptr<juce::AudioBuffer<float>> readStereo (juce::AudioFormatReader& reader, juce::int64 numFrames)
{
    auto buffer = newStereoBuffer (numFrames);
    if (buffer == nullptr)
        return nullptr;
    try
    {
        // A new AudioBuffer has undefined contents, so it is silenced before the reader writes to
        // it.
        buffer->clear();
        reader.read (buffer.get(), 0, (int) numFrames, 0, true, true);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
    return buffer;
}

juce::int64 stereoBytes (juce::int64 numFrames) noexcept
{
    // Two float channels at 4 bytes a sample make 8 bytes a frame: 48000 frames take 384000 bytes.
    // The arithmetic is 64-bit throughout.
    return numFrames * 2 * (juce::int64) sizeof (float);
}

// Decoded factory files by their reference key. Entries hold shared buffers and nothing here
// removes them, so a file decoded once stays in memory after the tracks that used it are gone.
struct FactoryCache
{
    std::mutex lock;
    std::map<juce::String, AudioDeckNode::CachedFactoryStem> entries;
};
} // namespace

//==============================================================================================
juce::AudioProcessor::BusesProperties AudioDeckNode::deckBuses()
{
    // No input; the mix, then one pair per track that can leave on its own.
    auto buses = BusesProperties().withOutput ("Mix Out", juce::AudioChannelSet::stereo(), true);
    for (int n = 1; n <= 8; ++n)
        buses = buses.withOutput ("Track " + juce::String (n), juce::AudioChannelSet::stereo(), true);
    return buses;
}

AudioDeckNode::AudioDeckNode (SharedMusicalContext& ctx)
    : AudioDeckNode (ctx, dsp::freshSeed())
{
}

AudioDeckNode::AudioDeckNode (SharedMusicalContext& ctx, std::uint64_t seed)
    : SulvoNodeBase ("Audio Deck", ctx, deckBuses(), kDeckParams, BlockEnd::none), random (seed)
{
    // The base starts slots beyond the table at 0.5, which here would be an offset.
    for (auto slot = (std::size_t) deckFirstOffsetSlot; slot < numParamSlots; ++slot)
        setParamTarget (slot, 0.0f);

    const TrackRuntime defaults;
    for (int i = 0; i < numSlotTracks; ++i)
    {
        // Writes the defaults of a track record into the slots; the volume is then replaced by
        // 0.82 on the next line, so that order matters.
        storeTrackSlots (i, defaults);
        trackSlots[(std::size_t) i][(std::size_t) DeckTrackSetting::volume].store (0.82f);
        uiPlayheads[(std::size_t) i].store (0.0f);
        // A negative position means that no grain is there; getTrackVisualsAsVar leaves such
        // entries out.
        for (auto& g : uiGrainPositions[(std::size_t) i])
            g.store (-1.0f);
    }
}

AudioDeckNode::~AudioDeckNode() = default;

//==============================================================================================
void AudioDeckNode::syncModulatedParams (const ModuleDesc& desc, bool forceMute)
{
    SulvoNodeBase::syncFromDesc (desc, forceMute);

    const auto offset = [&desc] (std::string_view key)
    {
        // Built from pointer and length because a string_view need not end in a null. A key that
        // is absent gives 0, so a modulation that was removed takes its offset back to nothing at
        // the next synchronisation.
        const auto found = desc.modOffsets.find (juce::String::fromUTF8 (key.data(), (int) key.size()));
        return found != desc.modOffsets.end() ? std::clamp (finiteOr (found->second, 0.0f), -1.0f, 1.0f) : 0.0f;
    };
    for (std::size_t i = 0; i < numParamSlots - deckFirstOffsetSlot; ++i)
        setParamTarget (deckFirstOffsetSlot + i, offset (kDeckModOffsets[i]));
    // Entries 8 and 9 of the offset table go to variables of their own instead of parameter slots.
    trackDetuneOffset.store (offset (kDeckModOffsets[8]));
    trackFadeOffset.store (offset (kDeckModOffsets[9]));
}

double AudioDeckNode::builtinRate() const noexcept
{
    // Stems are made at the engine's rate but never below 22050 Hz: an engine at 16000 Hz gets
    // stems at 22050, and the rate stored with the track tells the two apart.
    return std::max (22050.0, currentSampleRate);
}

/** The built-in stems a synchronisation or a preparation needs, synthesised before the track lock
    is taken: a cache miss costs up to 0.7 s, and every block meanwhile would render nothing. */
struct AudioDeckNode::StemPlan
{
    struct Stem { SharedBuffer buffer; Peaks peaks {}; };
    std::map<juce::String, Stem> stems;
    double rate = 48000.0;

    // Only notes the name, with an empty buffer; synthesise fills it in later. Tracks that use the
    // same stem share one entry.
    void need (const juce::String& name)
    {
        if (stems.count (name) == 0)
            stems[name] = {};
    }

    void synthesise()
    {
        for (auto& [name, stem] : stems)
        {
            stem.buffer = BuiltinAudioStemLibrary::getOrCreate (name, rate);
            computePeaks (*stem.buffer, stem.peaks);
        }
    }

    /** The stem of a name; one that was not planned (the tracks changed on another thread between
        the plan and the install) is fetched here. */
    const Stem& get (const juce::String& name)
    {
        // Indexing adds an empty entry for a name that was not planned, which the null test then
        // catches. The returned reference survives later calls, because a std::map does not move
        // its entries when it grows.
        auto& stem = stems[name];
        if (stem.buffer == nullptr)
        {
            stem.buffer = BuiltinAudioStemLibrary::getOrCreate (name, rate);
            computePeaks (*stem.buffer, stem.peaks);
        }
        return stem;
    }
};

// Works in two passes. The first holds the lock just long enough to list the built-in stems
// needed; they are synthesised with the lock free. The second takes the lock again, builds a
// complete new list from the description and the old records, and swaps it in, so a reader that
// holds the lock sees either the old list or the new one.
void AudioDeckNode::syncFromDesc (const ModuleDesc& desc, bool forceMute)
{
    syncModulatedParams (desc, forceMute);
    spatialPerTrack.store (desc.spatialPerTrack);

    StemPlan plan;
    plan.rate = builtinRate();
    {
        const juce::ScopedLock lock (tracksLock);
        for (const auto& d : desc.tracks)
            if (chooseSource (tracks, d).source == Source::builtinStem)
                plan.need (d.sampleId);
    }
    plan.synthesise();

    std::vector<TrackRuntime> rebuilt;
    rebuilt.reserve (desc.tracks.size());

    const juce::ScopedLock lock (tracksLock);
    builtinStemRate = plan.rate;
    for (const auto& d : desc.tracks)
    {
        // Chosen afresh rather than remembered from the first pass, since a load on another thread
        // may have given the track audio while the lock was free.
        const auto choice = chooseSource (tracks, d);
        const auto* old = firstWithId (tracks, d.id);
        // Starting from a copy of the old record carries over what the description does not hold,
        // such as the playhead and the audio buffer. A track that is absent from the description
        // is simply not copied and so disappears.
        auto& t = rebuilt.emplace_back (old != nullptr ? *old : TrackRuntime());
        t.id = d.id;
        t.sampleId = d.sampleId;
        t.name = d.name;

        const auto mode = modeOf (d.mode);
        // A change of mode makes the warp heads start anew and lets a finished one-shot play
        // again; an unchanged mode leaves both alone, so ordinary edits do not disturb playback.
        if (old != nullptr && mode != t.mode)
        {
            t.warpHeadsReady = false;
            t.oneShotDone = false;
        }
        t.mode = mode;
        t.warpAlgo = warpAlgoOf (d.warpAlgo);

        t.volume = d.volume;
        t.pan = d.pan;
        t.pitchSt = d.pitchSt;
        t.detuneCents = d.detuneCents;
        t.stretch = d.stretch;
        t.startNorm = d.startNorm;
        // Keeps the window at least 0.02 of the sample long and its end after its start: a start
        // of 0.5 with an end of 0.4 gives an end of 0.52.
        t.endNorm = std::max (d.endNorm, d.startNorm + 0.02f);
        t.fade = d.fade;
        t.filter = d.filter;
        t.grainSize = d.grainSize;
        t.grainDensity = d.grainDensity;
        t.grainSpray = d.grainSpray;
        t.grainScan = d.grainScan;
        t.reversed = d.reversed;
        t.muted = d.muted;
        t.solo = d.solo;
        // Re-arms a one-shot only on the step from stopped to playing. It has to come before
        // t.playing is overwritten, because that still holds the previous state here.
        if (d.playing && ! t.playing && t.mode == 3)
            t.oneShotDone = false;
        t.playing = d.playing;
        t.sx = d.sx;
        t.sy = d.sy;

        // Only a new track has its followers placed at its position and distance; an existing one
        // keeps the state copied from its old record.
        if (old == nullptr)
            t.spatial.startFollowersAt (d.sx, std::hypot (d.sx, d.sy));

        switch (choice.source)
        {
            case Source::kept:
                t.missing = false;
                break;
            case Source::shared:
                // The buffer is shared, not copied, so a clone adds nothing to the memory that
                // fitsSampleMemory counts. The playhead is taken over as well, which starts the
                // new track at the same point as its source.
                t.buffer = choice.from->buffer;
                t.sampleRate = choice.from->sampleRate;
                t.peaks = choice.from->peaks;
                t.filePath = choice.from->filePath;
                t.playhead = choice.from->playhead;
                t.missing = false;
                break;
            case Source::waitsForFile:
                t.buffer = nullptr;
                t.peaks = {};
                t.playhead = 0.0;
                // Missing is reported only for a track that names a file which cannot be found. A
                // custom track without a path is merely empty until something is loaded into it.
                t.missing = d.filePath.isNotEmpty() && ! isRegularSampleFile (resolveSulvoSampleFile (d.filePath));
                break;
            case Source::builtinStem:
            {
                const auto& stem = plan.get (d.sampleId);
                t.buffer = stem.buffer;
                t.sampleRate = plan.rate;
                t.peaks = stem.peaks;
                t.missing = false;
                // A new stem starts at its window: 96000 frames with a start of 0.25 put the
                // playhead at 24000.
                t.playhead = (double) stem.buffer->getNumSamples() * (double) t.startNorm;
                break;
            }
        }
    }

    // The old records, and with them their buffer references, go here, on the message thread.
    tracks.swap (rebuilt);
    // Only the first numSlotTracks tracks have slots; later ones stay in the list without them.
    for (int i = 0; i < std::min ((int) tracks.size(), numSlotTracks); ++i)
        storeTrackSlots (i, tracks[(size_t) i]);
    refreshUiCacheLocked();
}

// Publishes a record's settings as single atomics, so the set as a whole is not one atomic update.
// The index is not checked here; both callers keep it below numSlotTracks.
void AudioDeckNode::storeTrackSlots (int index, const TrackRuntime& t) noexcept
{
    auto& slots = trackSlots[(std::size_t) index];
    const auto store = [&slots] (DeckTrackSetting s, float v) { slots[(std::size_t) s].store (v); };
    store (DeckTrackSetting::volume, t.volume);
    store (DeckTrackSetting::pan, t.pan);
    store (DeckTrackSetting::pitch, (float) t.pitchSt);
    store (DeckTrackSetting::detune, t.detuneCents);
    store (DeckTrackSetting::stretch, t.stretch);
    store (DeckTrackSetting::fade, t.fade);
    store (DeckTrackSetting::filter, t.filter);
    store (DeckTrackSetting::grainSize, t.grainSize);
    store (DeckTrackSetting::grainDensity, t.grainDensity);
    store (DeckTrackSetting::grainSpray, t.grainSpray);
    store (DeckTrackSetting::grainScan, t.grainScan);
    store (DeckTrackSetting::sx, t.sx);
    store (DeckTrackSetting::sy, t.sy);
}

// Changes just the published slot and leaves the track record alone, so no lock is needed and the
// next syncFromDesc replaces the value with the description's. Unknown keys and tracks without
// slots are ignored.
void AudioDeckNode::setTrackParamLockFree (int track, const juce::String& key, float value) noexcept
{
    if (track < 0 || track >= numSlotTracks)
        return;
    if (const auto* knob = findDeckTrackKnob (key))
        trackSlots[(std::size_t) track][(std::size_t) knob->setting].store (deckTrackKnobValue (*knob, value));
}

void AudioDeckNode::setHarmonyDriven (bool driven) noexcept
{
    // The exchange returns the previous state, so a reset is requested only when driving ends;
    // repeated calls with false add no more requests.
    if (harmonyConnected.exchange (driven) && ! driven)
        voiceResetRequests.fetch_add (1);
}

//==============================================================================================
void AudioDeckNode::prepareDsp (double, int)
{
    // Follows the same plan, synthesise, install order as syncFromDesc, but only for tracks that
    // still have no audio and expect a stem. Audio already present stays as it is after a rate
    // change, with its own rate stored beside it.
    StemPlan plan;
    plan.rate = builtinRate();
    const auto waitsForStem = [] (const TrackRuntime& t)
    {
        return t.buffer == nullptr && t.sampleId != "custom" && t.filePath.isEmpty();
    };
    {
        const juce::ScopedLock lock (tracksLock);
        for (const auto& t : tracks)
            if (waitsForStem (t))
                plan.need (t.sampleId);
    }
    plan.synthesise();

    const juce::ScopedLock lock (tracksLock);
    builtinStemRate = plan.rate;
    for (auto& t : tracks)
        if (waitsForStem (t))
        {
            const auto& stem = plan.get (t.sampleId);
            t.buffer = stem.buffer;
            t.sampleRate = plan.rate;
            t.peaks = stem.peaks;
        }
}

//==============================================================================================
double AudioDeckNode::readerRateOr (double readerRate, double fallback) const noexcept
{
    // A header's rate sets the read length and the playback ratio: rates no engine runs at are unusable.
    return readerRate > minUsableRate && readerRate <= maxUsableRate ? readerRate : fallback;
}

// Every check that can refuse the audio comes before the decoding, and the track is touched only
// by install at the end. A failed load therefore leaves the track's present audio playing; at most
// its load error changes.
bool AudioDeckNode::loadReaderIntoTrack (const juce::String& trackId, std::unique_ptr<juce::AudioFormatReader> reader,
                                         const juce::String& name, const juce::String& filePath)
{
    if (reader == nullptr || reader->lengthInSamples <= 0)
        return false;
    // The rate is settled first because the length limit is in seconds: a limit of 10 s at 44100
    // Hz would allow 441000 frames.
    const auto rate = readerRateOr (reader->sampleRate, currentSampleRate);
    const auto numFrames = framesToDecode (*reader, (juce::int64) std::llround (maxReadSeconds * rate), maxCompressedFrames);
    if (numFrames <= 1 || ! fitsSampleMemory (trackId, numFrames))
        return false;

    Install audio;
    auto buffer = readStereo (*reader, numFrames);
    if (buffer == nullptr)
        return false;
    computePeaks (*buffer, audio.peaks);
    audio.buffer = std::move (buffer);
    audio.sampleRate = rate;
    // Install keeps pointers to the caller's strings, which works because install copies them
    // before this method returns. A null pointer there means that the track keeps its present
    // value.
    audio.name = &name;
    audio.filePath = &filePath;
    return install (trackId, audio);
}

bool AudioDeckNode::loadFileIntoTrack (const juce::String& trackId, const juce::File& file,
                                       juce::AudioFormatManager& formats, const juce::String& sourcePath)
{
    // The key is what the track remembers as its path. It may differ from where the file was
    // found, and it also decides whether the file goes through the factory cache.
    const auto key = sourcePath.isNotEmpty() ? sourcePath : file.getFullPathName();
    if (isFactorySampleReference (key))
        return loadFactoryFile (trackId, file, formats, key);
    if (! isRegularSampleFile (file.getFullPathName()))
        return false;
    return loadReaderIntoTrack (trackId, std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file)),
                                file.getFileName(), key);
}

bool AudioDeckNode::loadFactoryFile (const juce::String& trackId, const juce::File& file,
                                     juce::AudioFormatManager& formats, const juce::String& key)
{
    // Shared by every deck of the process; decoding happens outside its mutex.
    static FactoryCache cache;

    // The entry is copied out under the mutex, and its shared buffer then stays alive on its own.
    // Two decks that miss the same key at once both decode it; the later one replaces the cache
    // entry, and each keeps a valid buffer.
    CachedFactoryStem entry;
    {
        const std::lock_guard<std::mutex> guard (cache.lock);
        if (const auto found = cache.entries.find (key); found != cache.entries.end() && found->second.buffer != nullptr)
            entry = found->second;
    }
    if (entry.buffer == nullptr)
    {
        if (! isRegularSampleFile (file.getFullPathName()))
            return false;
        const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        if (reader == nullptr || reader->lengthInSamples <= 0)
            return false;
        const auto numFrames = framesToDecode (*reader, maxFactorySamples);
        if (numFrames < 1 || ! fitsSampleMemory (trackId, numFrames))
            return false;
        auto buffer = readStereo (*reader, numFrames);
        if (buffer == nullptr)
            return false;
        // Falls back to a fixed rate instead of this deck's, since the cached entry serves decks
        // that may run at other rates.
        entry.sampleRate = readerRateOr (reader->sampleRate, factoryFallbackRate);
        computePeaks (*buffer, entry.peaks);
        entry.buffer = std::move (buffer);
        const std::lock_guard<std::mutex> guard (cache.lock);
        cache.entries[key] = entry;
    }

    // For a cache hit this is the only memory check. After a decode it repeats the earlier one,
    // because the tracks may have changed in the meantime.
    if (! fitsSampleMemory (trackId, entry.buffer->getNumSamples()))
        return false;
    Install audio;
    audio.buffer = entry.buffer;
    audio.sampleRate = entry.sampleRate;
    audio.peaks = entry.peaks;
    audio.filePath = &key;
    // Playback begins at the track's window instead of the first frame. The name is left null, so
    // the track keeps the one it has.
    audio.startAtWindow = true;
    return install (trackId, audio);
}

bool AudioDeckNode::loadFileFromMemoryIntoTrack (const juce::String& trackId, const juce::MemoryBlock& data,
                                                 const juce::String& name, juce::AudioFormatManager& formats)
{
    if (data.getSize() < 32)
        return false;
    // The block outlives the reader, which is done with it before this returns: no copy is needed.
    auto stream = std::make_unique<juce::MemoryInputStream> (data, false);
    // The empty path is installed too and replaces the old one, so the track no longer claims to
    // come from a file.
    return loadReaderIntoTrack (trackId, std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (std::move (stream))),
                                name.isNotEmpty() ? name : juce::String ("Sample.wav"), {});
}

bool AudioDeckNode::loadCopyIntoTrack (const juce::String& trackId, juce::int64 numFrames, double sampleRate,
                                       const juce::String& name, const CopyInto& copy)
{
    if (numFrames < 2 || copy == nullptr || ! fitsSampleMemory (trackId, numFrames))
        return false;
    auto buffer = newStereoBuffer (numFrames);
    if (buffer == nullptr)
        return false;
    // The callback must write every frame of both channels: the buffer has not been cleared. It
    // runs without tracksLock held.
    copy (*buffer);

    Install audio;
    computePeaks (*buffer, audio.peaks);
    audio.buffer = std::move (buffer);
    audio.sampleRate = readerRateOr (sampleRate, currentSampleRate);
    audio.name = &name;
    return install (trackId, audio);
}

bool AudioDeckNode::loadBufferIntoTrack (const juce::String& trackId, const Buffer& source, double sampleRate,
                                         const juce::String& name)
{
    if (source.getNumChannels() < 1)
        return false;
    // A mono source is copied to both sides and channels past the second are ignored. The lambda
    // may hold the source by reference because it is called before this returns.
    return loadCopyIntoTrack (trackId, source.getNumSamples(), sampleRate, name, [&source] (Buffer& stereo)
    {
        stereo.copyFrom (0, 0, source, 0, 0, stereo.getNumSamples());
        stereo.copyFrom (1, 0, source, source.getNumChannels() > 1 ? 1 : 0, 0, stereo.getNumSamples());
    });
}

bool AudioDeckNode::install (const juce::String& trackId, const Install& audio)
{
    // Declared before the lock on purpose: locals are destroyed in reverse order, so the lock is
    // released first and freeing a large buffer does not hold up others waiting for it.
    SharedBuffer replaced;   // the track's old audio goes after the lock
    const juce::ScopedLock lock (tracksLock);
    auto* t = firstWithId (tracks, trackId);
    if (t == nullptr)
        return false;
    replaced = std::exchange (t->buffer, audio.buffer);
    t->sampleRate = audio.sampleRate;
    t->peaks = audio.peaks;
    if (audio.name != nullptr)
        t->name = *audio.name;
    if (audio.filePath != nullptr)
        t->filePath = *audio.filePath;
    t->missing = false;
    t->loadError = {};
    // With startAtWindow, 48000 frames and a start of 0.5 begin at 24000; otherwise playback
    // begins at frame 0. The old playhead is dropped either way, as it was a frame number in the
    // replaced audio.
    t->playhead = audio.startAtWindow ? (double) audio.buffer->getNumSamples() * (double) t->startNorm : 0.0;
    t->oneShotDone = false;
    t->warpHeadsReady = false;
    deck::clearGrainState (*t);
    refreshUiCacheLocked();
    return true;
}

// Tells whether numFrames more would fit beside the audio of the other tracks. A refusal leaves
// its message on the track, where the next successful install clears it; an unknown track is
// refused without one.
bool AudioDeckNode::fitsSampleMemory (const juce::String& trackId, juce::int64 numFrames)
{
    const juce::ScopedLock lock (tracksLock);
    auto* target = firstWithId (tracks, trackId);
    if (target == nullptr)
        return false;

    // The target's own audio goes when the load succeeds; audio shared between tracks counts once.
    std::set<const Buffer*> counted;
    juce::int64 held = 0;
    for (const auto& t : tracks)
        if (&t != target && t.buffer != nullptr && counted.insert (t.buffer.get()).second)
            held += stereoBytes (t.buffer->getNumSamples());
    // Dividing the space left avoids multiplying an unchecked frame count, which could overflow:
    // 800 bytes left allow 100 frames. If the others already exceed the limit the quotient is not
    // positive, and no real length passes.
    if (numFrames <= (sampleMemoryLimit - held) / stereoBytes (1))
        return true;

    // The shift by 20 turns bytes into units of 1048576, so 536870912 is shown as 512 MB.
    target->loadError = "Not loaded: this deck's audio would take more than "
                      + juce::String (sampleMemoryLimit >> 20) + " MB";
    refreshUiCacheLocked();
    return false;
}

//==============================================================================================
bool AudioDeckNode::hasTrackFilePath (const juce::String& trackId, const juce::String& path)
{
    if (path.isEmpty())
        return false;
    const juce::ScopedLock lock (tracksLock);
    const auto* t = firstWithId (tracks, trackId);
    // The path alone is not enough: a track that names the file but has no audio answers false, so
    // a caller can tell that it still needs loading.
    return t != nullptr && t->filePath == path && t->buffer != nullptr;
}

// An empty id restarts all tracks; an id that matches none does nothing.
void AudioDeckNode::retriggerTrack (const juce::String& trackId)
{
    const juce::ScopedLock lock (tracksLock);
    for (auto& t : tracks)
    {
        if (trackId.isNotEmpty() && t.id != trackId)
            continue;
        const auto n = t.buffer != nullptr ? (double) t.buffer->getNumSamples() : 0.0;
        // Where a restart begins depends on the window and the direction, and needs at least two
        // frames; shorter or absent audio parks the playhead at 0.
        t.playhead = n >= 2.0 ? deck::restartPlayhead (t.startNorm, t.endNorm, t.reversed, (int) n) : 0.0;
        t.oneShotDone = false;
        t.warpHeadsReady = false;
        deck::silenceGrains (t);
    }
}

void AudioDeckNode::scrubTrack (const juce::String& trackId, float position)
{
    const juce::ScopedLock lock (tracksLock);
    auto* t = firstWithId (tracks, trackId);
    if (t == nullptr || t->buffer == nullptr || t->buffer->getNumSamples() <= 1)
        return;
    // The upper limit keeps the playhead short of the end: position 1 in 48000 frames lands near
    // 47952. A value that is not finite goes to the start, since clamp would let NaN through.
    const auto p = std::isfinite (position) ? std::clamp (position, 0.0f, 0.999f) : 0.0f;
    t->playhead = (double) t->buffer->getNumSamples() * (double) p;
    t->oneShotDone = false;
    t->warpHeadsReady = false;
}

// Copies the records but shares their audio buffers, so the result stays usable after the lock is
// released, even if a track is replaced.
std::vector<AudioDeckNode::TrackRuntime> AudioDeckNode::copyTracks() const
{
    const juce::ScopedLock lock (tracksLock);
    return tracks;
}

// The edit runs under the lock and must not keep references to the list. The published slots are
// not rewritten, so a changed volume or pan stays in the record alone.
void AudioDeckNode::editTracksForTests (const std::function<void (std::vector<TrackRuntime>&)>& edit)
{
    const juce::ScopedLock lock (tracksLock);
    edit (tracks);
    refreshUiCacheLocked();
}

//==============================================================================================
void AudioDeckNode::computePeaks (const Buffer& audio, Peaks& peaks) noexcept
{
    peaks.fill (0.0f);
    const auto n = (std::int64_t) audio.getNumSamples();
    if (n < 1 || audio.getNumChannels() < 1)
        return;
    const auto* left = audio.getReadPointer (0);
    const auto* right = audio.getReadPointer (audio.getNumChannels() > 1 ? 1 : 0);

    // 64-bit indices: bin × length overflows 32 bits for files of a few minutes.
    constexpr std::int64_t bins = deck::kNumPeaks;
    for (std::int64_t i = 0; i < bins; ++i)
    {
        const auto s0 = i * n / bins;
        // Each bin gets at least one sample even when the audio has fewer frames than bins. With
        // 10 frames and 64 bins, bin 0 would run from 0 to 0 and is widened to end at 1.
        const auto s1 = std::max ((i + 1) * n / bins, s0 + 1);
        // Long bins are sampled, not scanned in full: 2560 frames are read in steps of 10, which
        // makes 256 reads. A spike between two steps can go unseen.
        const auto step = std::max<std::int64_t> (1, (s1 - s0) / 256);
        float top = 0.0f;
        for (auto s = s0; s < s1; s += step)
        {
            const auto at = std::min (s, n - 1);
            top = std::max ({ top, std::abs (left[at]), std::abs (right[at]) });
        }
        peaks[(std::size_t) i] = finiteOr (top, 0.0f);
    }

    const auto top = *std::max_element (peaks.begin(), peaks.end());
    // Scales the loudest bin to 0.94 but by no more than 12 times: a top of 0.5 gets a gain of
    // 1.88, while 0.01 is raised only to 0.12, so quiet audio still looks quiet. Near silence is
    // not scaled.
    const auto gain = top > 0.0001f ? std::min (12.0f, 0.94f / top) : 1.0f;
    for (auto& p : peaks)
        p = p <= 0.0003f ? 0.0f : std::clamp (p * gain, 0.0f, 1.0f);
}

// The caller must hold tracksLock, since this walks the track list. The copy is built aside and
// swapped in whole.
void AudioDeckNode::refreshUiCacheLocked()
{
    std::vector<TrackUiCache> fresh;
    fresh.reserve (tracks.size());
    for (const auto& t : tracks)
        fresh.push_back ({ t.id, t.peaks, t.missing, t.loadError });
    uiCache.swap (fresh);
}

// Reads uiCache without a lock, so it must not run at the same time as a refresh. Tracks are keyed
// by id, and a later duplicate replaces an earlier one.
juce::var AudioDeckNode::getTrackVisualsAsVar() const
{
    auto* visuals = new juce::DynamicObject();
    // The var takes a counted reference at once and so owns the object from here on.
    const juce::var result (visuals);
    for (std::size_t i = 0; i < uiCache.size(); ++i)
    {
        const auto& entry = uiCache[i];
        if (entry.id.isEmpty())
            continue;   // a property needs a name
        const bool hasSlots = i < (std::size_t) numSlotTracks;
        juce::Array<juce::var> peaks;
        peaks.ensureStorageAllocated (deck::kNumPeaks);
        for (const auto p : entry.peaks)
            peaks.add (p);

        auto* track = new juce::DynamicObject();
        // Tracks beyond the slots have no published playhead and report 0.
        track->setProperty ("playhead", hasSlots ? std::clamp (finiteOr (uiPlayheads[i].load(), 0.0f), 0.0f, 1.0f) : 0.0f);
        track->setProperty ("peaks", peaks);
        // This and the two properties below are set only when there is something to tell, so a
        // reader must take their absence as no.
        if (entry.missing)
            track->setProperty ("missing", true);
        if (entry.loadError.isNotEmpty())
            track->setProperty ("error", entry.loadError);
        if (hasSlots)
        {
            juce::Array<juce::var> grains;
            for (const auto& g : uiGrainPositions[i])
                if (const auto position = g.load(); position >= 0.0f)
                    grains.add (position);
            if (! grains.isEmpty())
                track->setProperty ("grains", grains);
        }
        visuals->setProperty (entry.id, juce::var (track));
    }
    return result;
}

} // namespace pelun::sulvo
