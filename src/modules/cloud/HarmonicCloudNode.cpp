// The graph node of "cloud": knobs, notes and the automatic chords; the sound is HarmonicCloudDsp's.
#include "modules/cloud/HarmonicCloudNode.h"
#include "dsp/FreshSeeds.h"

#include "dsp/Pitch.h"
#include "modules/shared/SynthNodeSupport.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo
{
HarmonicCloudNode::HarmonicCloudNode (SharedMusicalContext& context)
    : HarmonicCloudNode (context, dsp::freshSeed())
{
}

HarmonicCloudNode::HarmonicCloudNode (SharedMusicalContext& context, std::uint64_t seed)
    : SulvoNodeBase ("Harmonic Cloud", context, false, cloud::kParams, BlockEnd::full), random (seed)
{
    // Sized for the default rate at once, so that a block before any prepare needs no allocation.
    cloudDsp.resize (currentSampleRate);
}

HarmonicCloudNode::~HarmonicCloudNode() = default;

void HarmonicCloudNode::prepareDsp (double sampleRate, int)
{
    cloudDsp.resize (sampleRate);         // voices, timers and mode carry on
}

void HarmonicCloudNode::syncFromDesc (const ModuleDesc& desc, bool forceMute)   // message thread
{
    SulvoNodeBase::syncFromDesc (desc, forceMute);
    mode.exchange (synth::modeIndex (cloud::kModeNames, desc.cloudMode.toStdString()));
}

// The octave shift is added in semitones and the sum is held to 21..108 before it becomes a
// frequency: note 100 with a shift of 1 asks for 112 and sounds as 108.
void HarmonicCloudNode::spawnNoteVoices (float note, float velocity, float bloom, float shimmer, int voiceMode) noexcept
{
    const auto n = std::clamp (static_cast<double> (note) + 12.0 * octaveShift.load(), 21.0, 108.0);
    cloudDsp.spawnNoteVoices (dsp::noteHzPrecise (n), velocity, bloom, shimmer, cloud::Mode (voiceMode), currentSampleRate, random);
}

void HarmonicCloudNode::playChord (float bloom, float shimmer, int voiceMode) noexcept
{
    const int root = context.chordRootNote.load();
    // At least 1 even for an empty chord, because the index below is taken modulo this size.
    const int size = std::max (std::clamp (context.chordSize.load(), 0, SharedMusicalContext::maxChordSize), 1);
    const int notes = cloud::Mode (voiceMode) == cloud::Mode::cloud ? 2 : 3;
    for (int i = 0; i < notes; ++i)
    {
        const int j = 2 * i;
        // The generator's top bit adds 0 or 1, so the notes draw from the pairs 0/1, 2/3 and 4/5,
        // wrapped to the chord's size. With a size of 3 the third note comes from index 4 % 3 = 1
        // or 5 % 3 = 2.
        const int index = (j + int (random.next() >> 63)) % size;
        const int interval = context.chordIntervals[(std::size_t) index].load();
        spawnNoteVoices (float (root + 12 + interval), 0.78f, bloom, shimmer, voiceMode);
    }
}

void HarmonicCloudNode::renderBlock (BlockIO& io) noexcept
{
    const auto bloom = currentParam (cloud::bloomSlot);
    const auto shimmer = currentParam (cloud::shimmerSlot);
    const auto tone = currentParam (cloud::toneSlot);
    const auto level = currentParam (cloud::levelSlot);
    const int blockMode = std::clamp (mode.load(), 0, 2);
    const auto sr = currentSampleRate;
    const auto blockSeconds = io.numSamples / sr;

    // All of a block's notes start at its first sample; note-offs are left to the envelopes.
    synth::forEachNoteOn (io.midi, [&] (int note, int velocity) {
        midiHold = midiHoldSeconds;
        spawnNoteVoices (float (note), float (velocity) / 127.0f, bloom, shimmer, blockMode);
    });
    // Runs after the note scan, so the hold counts from the start of the block that brought the
    // last note.
    midiHold = std::max (0.0, midiHold - blockSeconds);

    if (context.playing.load() && ! io.muted && midiHold <= 0.0)
    {
        // The timer moves only while the transport runs, the node is unmuted and the hold is over;
        // otherwise it keeps its value and resumes from there. A chord can therefore follow the
        // end of a hold sooner than a full interval.
        autoTimer += blockSeconds;
        if (autoTimer >= cloud::autoChordInterval (cloud::Mode (blockMode)))
        {
            autoTimer = 0.0;
            playChord (bloom, shimmer, blockMode);
        }
    }

    // Made after the notes are started, so that voices spawned in this block are already heard in
    // it.
    const auto block = cloud::makeCloudBlock (cloud::Mode (blockMode), bloom, shimmer, tone, level, sr);
    cloudDsp.render (block, io.left, io.right, io.numSamples);
}

} // namespace pelun::sulvo
