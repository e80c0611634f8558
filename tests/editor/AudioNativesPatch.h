// The modules the audio natives' tests load into: a drum machine without its pattern and a deck
// whose tracks wait for files.
#pragma once

#include "modules/deck/DeckTestSupport.h"
#include "modules/drums/DrumTestSupport.h"
#include "support/PatchFixtures.h"

#include <initializer_list>

namespace pelun::sulvo::test
{

inline ModuleDesc drumMachineForSamples (const char* id)
{
    ModuleDesc drums = mod (id, "drums");
    drums.drumSeqEnabled = false;
    for (int p = 0; p < AnalogDrumsNode::maxPads; ++p)
        drums.drumPads.push_back (drumPad ("kick"));
    return drums;
}

inline ModuleDesc deckWaitingForFiles (const char* id, std::initializer_list<const char*> trackIds)
{
    ModuleDesc deck = mod (id, "player");
    for (const auto* track : trackIds)
        deck.tracks.push_back (fileTrack (track, ""));
    return deck;
}

} // namespace pelun::sulvo::test
