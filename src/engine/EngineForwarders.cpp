// The page's commands to single nodes: find the module's node, check the role it plays and forward
// one call. They hold no state and run on the message thread.
#include "engine/SulvoEngine.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>

namespace pelun::sulvo
{

//==============================================================================================
void SulvoEngine::triggerTestGuitar (const juce::String& moduleId)
{
    // A null role means there is nothing to strum, and the command is dropped without a report.
    // The other void forwarders treat a null role the same way.
    if (auto* strum = moduleRoles (moduleId).testStrum)
        strum->triggerTestGuitar();
}

void SulvoEngine::triggerDrumPad (const juce::String& moduleId, int pad)
{
    // The page's pad audition is a little below full strength.
    constexpr float padAuditionVelocity = 0.92f;
    // A pad out of range is pulled to the nearest one, so -3 auditions pad 0. That only makes a
    // sound, whereas clearDrumPadSample() drops such a number.
    if (auto* drums = moduleRoles (moduleId).drumPads)
        drums->auditionPad (std::clamp (pad, 0, ModuleDesc::maxDrumPads - 1), padAuditionVelocity);
}

void SulvoEngine::triggerAdsrManual (const juce::String& moduleId, int mode)
{
    // The mode is handed over as it came; its meaning is left to the envelope.
    if (auto* envelope = moduleRoles (moduleId).manualTrigger)
        envelope->triggerManual (mode);
}

bool SulvoEngine::loadSampleIntoDrumPad (const juce::String& moduleId, int pad, const juce::File& file)
{
    auto* drums = moduleRoles (moduleId).drumPads;
    // False means either that the module has no drum pads or that the node's own load failed; the
    // caller can't tell which. The pad number is passed on as given.
    return drums != nullptr && drums->loadSampleForPad (pad, file, *formatManager);
}

bool SulvoEngine::loadSampleFromMemoryIntoDrumPad (const juce::String& moduleId, int pad, const juce::MemoryBlock& data,
                                                   const juce::String& name)
{
    auto* drums = moduleRoles (moduleId).drumPads;
    // Raw bytes carry no file name, so the name travels beside them. The result reads as for the
    // file version.
    return drums != nullptr && drums->loadSampleFromMemory (pad, data, name, *formatManager);
}

void SulvoEngine::clearDrumPadSample (const juce::String& moduleId, int pad)
{
    // Ignored, not clamped: clamping would turn pad -1 into pad 0 and clear a sample nobody asked
    // to remove.
    if (pad < 0 || pad >= ModuleDesc::maxDrumPads)
        return;
    if (auto* drums = moduleRoles (moduleId).drumPads)
        drums->clearPadSample (pad);
}

void SulvoEngine::removeDrumPadSampleSlot (const juce::String& moduleId, int pad)
{
    if (auto* drums = moduleRoles (moduleId).drumPads)
        drums->removePadSampleSlot (pad);
}

//==============================================================================================
bool SulvoEngine::loadAudioFileIntoDeck (const juce::String& moduleId, const juce::String& trackId, const juce::File& file)
{
    auto* deck = moduleRoles (moduleId).deckTracks;
    // Tracks are addressed by id, not by position, so there is no index to check here. As with the
    // pads, false covers both a missing deck role and a failed load.
    return deck != nullptr && deck->loadFileIntoTrack (trackId, file, *formatManager, {});
}

bool SulvoEngine::loadAudioFromMemoryIntoDeck (const juce::String& moduleId, const juce::String& trackId,
                                               const juce::MemoryBlock& data, const juce::String& name)
{
    auto* deck = moduleRoles (moduleId).deckTracks;
    return deck != nullptr && deck->loadFileFromMemoryIntoTrack (trackId, data, name, *formatManager);
}

void SulvoEngine::retriggerDeckTrack (const juce::String& moduleId, const juce::String& trackId)
{
    if (auto* deck = moduleRoles (moduleId).deckTracks)
        deck->retriggerTrack (trackId);
}

void SulvoEngine::scrubDeckTrack (const juce::String& moduleId, const juce::String& trackId, float position)
{
    // The position is forwarded unchanged, with no clamping to a range at this level.
    if (auto* deck = moduleRoles (moduleId).deckTracks)
        deck->scrubTrack (trackId, position);
}

} // namespace pelun::sulvo
