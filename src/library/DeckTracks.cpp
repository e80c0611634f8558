// Visiting and rewriting the deck tracks of a patch document.
#include "library/DeckTracks.h"

namespace pelun::sulvo
{

// Walks a patch's modules, picks out the decks and hands each of their track objects to a
// callback; path rewriting is one such callback. Missing or wrongly typed parts are passed over,
// so a void patch gives no visits. The callback gets the live object, so its changes show in each
// var that shares it, even a const one.
void forEachDeckTrack (const juce::var& patch, const std::function<void (juce::DynamicObject& track)>& visit)
{
    const auto* object = patch.getDynamicObject();
    const auto* modules = object != nullptr ? object->getProperty ("modules").getArray() : nullptr;
    if (modules == nullptr)
        return;
    for (const auto& module : *modules)
    {
        const auto* deck = module.getDynamicObject();
        if (deck == nullptr || ! deck->getProperty ("type").isString() || deck->getProperty ("type").toString() != "player")
            continue;
        if (const auto* tracks = deck->getProperty ("tracks").getArray())
            for (const auto& t : *tracks)
                if (auto* track = t.getDynamicObject())
                    visit (*track);
    }
}

void rewriteTrackPaths (const juce::var& patch, const TrackPathMap& paths)
{
    forEachDeckTrack (patch, [&paths] (juce::DynamicObject& track)
    {
        if (! track.getProperty ("filePath").isString())
            return;
        // Exact lookup; a path without a key stays as it is.
        if (const auto found = paths.find (track.getProperty ("filePath").toString()); found != paths.end())
            track.setProperty ("filePath", found->second);
    });
}

} // namespace pelun::sulvo
