// The deck tracks of a patch document: the only part of a patch that files and packs read or change.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <map>

namespace pelun::sulvo
{

/** Calls visit with every track object of every module whose "type" is exactly "player". */
void forEachDeckTrack (const juce::var& patch, const std::function<void (juce::DynamicObject& track)>& visit);

/** Track path -> the path it now has; compared as exact texts. */
using TrackPathMap = std::map<juce::String, juce::String>;

/** Deck tracks whose "filePath" text is a key of the map take its value. */
void rewriteTrackPaths (const juce::var& patch, const TrackPathMap& paths);

} // namespace pelun::sulvo
