// The deck's block on the audio thread: the notes, the module's values and the track lock, then each
// track and the master chain through DeckPlayback, and the end pass.
#include "modules/deck/AudioDeckNode.h"

#include "dsp/Finite.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo
{
namespace
{
deck::BlockNotes collectNotes (const juce::MidiBuffer& midi) noexcept
{
    deck::BlockNotes notes;
    for (const auto metadata : midi)
    {
        const auto m = metadata.getMessage();
        if (m.isNoteOnOrOff())
            notes.addNote (m.isNoteOn(), m.getNoteNumber(), m.getFloatVelocity());
        else if (m.isAllNotesOff() || m.isAllSoundOff())
            notes.addAllOff();
    }
    return notes;
}

} // namespace

void AudioDeckNode::renderBlock (BlockIO& io) noexcept
{
    const auto notes = collectNotes (io.midi);
    // The deck sounds only while the transport runs; stopped, its tracks stand still.
    if (! context.playing.load() || io.muted)
    {
        finishBlock (io.buffer, true, io.muted);
        return;
    }

    const auto master = deck::makeMasterBlock (currentParam (deckToneSlot), currentParam (deckSpreadSlot),
                                               currentParam (deckDriveSlot), currentParam (deckLevelSlot),
                                               currentSampleRate);
    // One try of the lock: a busy message thread costs this block its tracks, never a wait.
    bool placedPerTrack = false;
    {
        const juce::ScopedTryLock lock (tracksLock);
        if (lock.isLocked())
            placedPerTrack = renderTracks (io, notes);
        else
            busyBlocks.fetch_add (1);
    }

    deck::renderMaster (masterToneState, master, io.left, io.right, io.numSamples);
    finishBlock (io.buffer, ! placedPerTrack, io.muted);
}

deck::TrackSettings AudioDeckNode::settingsOf (int index, const TrackRuntime& t) const noexcept
{
    deck::TrackSettings s;
    if (index < numSlotTracks)
    {
        const auto& slots = trackSlots[(std::size_t) index];
        const auto slot = [&slots] (DeckTrackSetting setting) { return slots[(std::size_t) setting].load (std::memory_order_relaxed); };
        s.volume = slot (DeckTrackSetting::volume);
        s.pan = slot (DeckTrackSetting::pan);
        s.pitchSt = slot (DeckTrackSetting::pitch);
        s.detuneCents = slot (DeckTrackSetting::detune);
        s.stretch = slot (DeckTrackSetting::stretch);
        s.fade = slot (DeckTrackSetting::fade);
        s.filter = slot (DeckTrackSetting::filter);
    }
    else
    {
        s.volume = t.volume;
        s.pan = t.pan;
        s.pitchSt = (float) t.pitchSt;
        s.detuneCents = t.detuneCents;
        s.stretch = t.stretch;
        s.fade = t.fade;
        s.filter = t.filter;
    }
    s.startNorm = t.startNorm;
    s.endNorm = t.endNorm;
    s.mode = t.mode;
    s.warpAlgo = t.warpAlgo;
    s.reversed = t.reversed;
    s.bufferRate = t.sampleRate;
    return s;
}

deck::GrainKnobs AudioDeckNode::grainKnobsOf (int index, const TrackRuntime& t) const noexcept
{
    if (index >= numSlotTracks)
        return { .size = t.grainSize, .density = t.grainDensity, .spray = t.grainSpray, .scan = t.grainScan };
    const auto slot = [this, index] (DeckTrackSetting s) { return trackSlot (index, s); };
    return { .size = slot (DeckTrackSetting::grainSize), .density = slot (DeckTrackSetting::grainDensity),
             .spray = slot (DeckTrackSetting::grainSpray), .scan = slot (DeckTrackSetting::grainScan) };
}

bool AudioDeckNode::renderTracks (BlockIO& io, const deck::BlockNotes& notes) noexcept
{
    const auto sr = currentSampleRate;
    const deck::TrackOffsets offsets {
        .filter = currentParam (deckOffsetSlot (deckFilterOffset)), .pitch = currentParam (deckOffsetSlot (deckPitchOffset)),
        .volume = currentParam (deckOffsetSlot (deckVolumeOffset)), .pan = currentParam (deckOffsetSlot (deckPanOffset)),
        .detune = dsp::finiteOr (trackDetuneOffset.load()), .fade = dsp::finiteOr (trackFadeOffset.load()) };

    const auto intensity = std::clamp (dsp::finiteOr (context.spatialIntensity.load()), 0.0f, 1.0f);
    const auto numTracks = (int) tracks.size();
    const bool placeEach = spatialPerTrack.load() && numTracks >= 2 && intensity > 0.001f && context.spatialEnabled.load();
    const bool anySolo = std::any_of (tracks.begin(), tracks.end(), [] (const TrackRuntime& t) { return t.solo; });
    const auto mask = (std::uint32_t) directOutMask.load();
    const auto numChannels = io.buffer.getNumChannels();
    const auto grainClock = deck::GrainClockSource { .synced = synced.load(), .bpm = context.bpm.load(), .sampleRate = sr };
    const deck::GrainKnobs grainOffsets { .size = currentParam (deckOffsetSlot (deckGrainSizeOffset)),
                                          .density = currentParam (deckOffsetSlot (deckGrainDensityOffset)),
                                          .spray = currentParam (deckOffsetSlot (deckGrainSprayOffset)),
                                          .scan = currentParam (deckOffsetSlot (deckGrainScanOffset)) };
    const auto spread = currentParam (deckSpreadSlot);
    const auto voicesOn = harmonyConnected.load();
    const auto resetRequest = voiceResetRequests.load();

    for (int i = 0; i < numTracks; ++i)
    {
        auto& t = tracks[(std::size_t) i];
        const auto n = t.buffer != nullptr ? t.buffer->getNumSamples() : 0;
        if (t.mode == deck::oneShotMode && notes.noteOnSeen && n > 0)
        {
            t.playhead = deck::restartPlayhead (t.startNorm, t.endNorm, t.reversed, n);
            t.oneShotDone = false;
        }

        const auto clearGrains = [this, i]
        {
            if (i < numSlotTracks)
                for (auto& g : uiGrainPositions[(std::size_t) i])
                    g.store (-1.0f, std::memory_order_relaxed);
        };
        if (n == 0 || ! t.playing || t.muted || (anySolo && ! t.solo))
        {
            clearGrains();
            continue;
        }
        if (n < 4)
            continue;

        const auto block = deck::makeTrackBlock (settingsOf (i, t), offsets, n, sr);
        const deck::TrackAudio audio { t.buffer->getReadPointer (0), t.buffer->getReadPointer (1), n };

        deck::TrackRoute route { io.left, io.right };
        if (i < 8 && numChannels >= 2 * i + 4)
        {
            route.busLeft = io.buffer.getWritePointer (2 * i + 2);
            route.busRight = io.buffer.getWritePointer (2 * i + 3);
            route.busOnly = (mask >> i) & 1u;
        }

        dsp::SpatialPlacer::Input place;
        if (placeEach)
        {
            const auto sx = i < numSlotTracks ? trackSlot (i, DeckTrackSetting::sx) : t.sx;
            const auto sy = i < numSlotTracks ? trackSlot (i, DeckTrackSetting::sy) : t.sy;
            place = { .intensity = intensity, .x = dsp::finiteOr (sx), .y = dsp::finiteOr (sy), .sampleRate = sr };
        }
        // A track skipped in the block of a reset request carries it out here, when it next renders.
        if (t.appliedVoiceReset != resetRequest)
        {
            deck::resetGrainVoices (t);
            t.appliedVoiceReset = resetRequest;
        }
        const auto grainBlock = deck::makeGrainBlock (grainKnobsOf (i, t), grainOffsets, block, grainClock, spread, voicesOn);
        if (t.mode == deck::grainMode && voicesOn)
            deck::applyHarmonyNotes (t, notes);
        deck::GrainRun grains { t, grainBlock, random };

        deck::renderTrack (t, audio, block, placeEach ? &place : nullptr, route, io.numSamples, &grains);

        if (i < numSlotTracks)
        {
            uiPlayheads[(std::size_t) i].store ((float) (t.playhead / n), std::memory_order_relaxed);
            if (t.mode == deck::grainMode)
            {
                const auto positions = deck::grainPositions (t, n);
                for (std::size_t k = 0; k < positions.size(); ++k)
                    uiGrainPositions[(std::size_t) i][k].store (positions[k], std::memory_order_relaxed);
            }
            else
                clearGrains();
        }
    }
    return placeEach;
}

} // namespace pelun::sulvo
