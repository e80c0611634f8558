// What a module node shows the page beyond the node base's waveform and energy: each node fills
// the entries of its own kind, and the engine files them under the telemetry's keys.
#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <utility>

namespace pelun::sulvo
{

/** One node's entries; a void entry is left out of the telemetry. */
struct NodeTelemetry
{
    juce::var master;     // {"l", "r"} meters
    juce::var duck;       // duck gain meter
    juce::var pan;        // autopan position
    juce::var seq;        // {"step"}, {"lanes"} or {"note", "held"}
    juce::var mixer;      // four channel meters
    juce::var drums;      // pad telemetry
    juce::var deck;       // track visuals
    juce::var harmony;    // the harmony node's live telemetry
};

/** A node that publishes entries for the page. */
class TelemetryPublisher
{
public:
    virtual ~TelemetryPublisher() = default;
    /** Message thread: reads the node's published atomics (and what its own locks guard). */
    virtual void publishTelemetry (NodeTelemetry& out) = 0;
};

/** A JSON object with the properties in the given order. */
inline juce::var telemetryObject (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* object = new juce::DynamicObject();
    for (const auto& [key, value] : properties)
        object->setProperty (key, value);
    return juce::var (object);
}

} // namespace pelun::sulvo
