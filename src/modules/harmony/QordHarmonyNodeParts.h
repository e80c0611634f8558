// What the harmony node's three files share: its stems' channel order and the document objects
// that both the state document and the live telemetry build.
#pragma once

#include "harmony/PerformanceTypes.h"

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <utility>

namespace pelun::sulvo::harmony
{

/** The stem's channel index (0 chords, 1 bass, 2 top line), also its "k" in documents. */
inline int stemChannelIndex (Qord::StemType stem) noexcept
{
    return stem == Qord::StemType::bass ? 1 : stem == Qord::StemType::topline ? 2 : 0;
}

inline juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> entries)
{
    auto* object = new juce::DynamicObject();
    for (const auto& [key, value] : entries)
        object->setProperty (juce::Identifier (key), value);
    return juce::var (object);
}

} // namespace pelun::sulvo::harmony
