// The connections a patch wants, by module id, port and channel: a pure function of the
// descriptors and of which nodes exist. The engine maps them to graph nodes and applies the difference.
#pragma once

#include "patch/ModuleTypes.h"

#include <array>
#include <map>
#include <set>
#include <vector>

namespace pelun::sulvo
{

/** The channel index of note connections; the graph's own MIDI channel index. */
inline constexpr int kNoteChannel = 0x1000;

inline constexpr int kNumStemRouters = 4;

/** One end of a wanted connection. */
struct WiringNode
{
    enum class Kind { audioInput, audioOutput, midiInput, midiOutput, liveInjector, harmony, stemRouter, module, injector };

    Kind kind = Kind::module;
    juce::String moduleId;   // module and injector ends
    int router = 0;          // stem router ends, 0..3

    static WiringNode fixed (Kind k) { return { k, {}, 0 }; }
    static WiringNode stem (int index) { return { Kind::stemRouter, {}, index }; }
    static WiringNode module (const juce::String& id) { return { Kind::module, id, 0 }; }
    static WiringNode injector (const juce::String& id) { return { Kind::injector, id, 0 }; }

    bool operator== (const WiringNode& o) const { return kind == o.kind && moduleId == o.moduleId && router == o.router; }
    bool operator!= (const WiringNode& o) const { return ! operator== (o); }

    /** "@in", "@out", "@midiIn", "@midiOut", "@live", "@harmony", "@router0".."@router3", the module
        id, or "inj:" and the module id. */
    juce::String describe() const;
};

struct WiringConnection
{
    WiringNode source;
    int sourceChannel = 0;
    WiringNode destination;
    int destinationChannel = 0;

    bool operator== (const WiringConnection& o) const
    {
        return source == o.source && sourceChannel == o.sourceChannel
            && destination == o.destination && destinationChannel == o.destinationChannel;
    }

    /** "poly1:0>@out:0"; a note channel reads "n". */
    juce::String describe() const;
};

/** What exists on the graph side when the wiring is planned. */
struct WiringFacts
{
    bool effectBuild = false;
    bool hosted = true;
    bool audioInput = false, audioOutput = false, midiInput = false, midiOutput = false;
    bool liveInjector = false, harmony = false;
    std::array<bool, kNumStemRouters> stemRouters {};
    std::map<juce::String, ModuleNodeFacts> moduleNodes;   // ids that have a module node
    std::set<juce::String> injectors;                      // ids of "midiin" modules with an injector
};

/** Node state that follows the wiring. */
struct WiringPlan
{
    std::vector<WiringConnection> connections;              // in the order wanted; may repeat one
    std::vector<std::pair<juce::String, bool>> harmonyDriven;   // nodes that follow "harmony" cables
    std::vector<std::pair<juce::String, std::uint32_t>> trackMasks;   // decks; not set under raw solo
    juce::String masterId;                                  // the master that is wired, or empty
};

WiringPlan planGraphWiring (const std::vector<ModuleDesc>& modules, const std::vector<CableDesc>& cables,
                            const WiringFacts& facts, const ModuleTypeTable& types);

} // namespace pelun::sulvo
