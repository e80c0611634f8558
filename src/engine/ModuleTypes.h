// The module type table: one row per type key with its node factory and the facts the engine
// needs about the type (class, note input, output wiring). A new type is one row.
#pragma once

#include "engine/PatchDescriptors.h"
#include "engine/SharedMusicalContext.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

namespace pelun::sulvo
{

/** Which class a type belongs to; every type of the three classes is a node type. */
enum class ModuleClass
{
    none,            // no module node of its own ("midiin", "harmony", the modulators, unknown keys)
    source,          // makes sound of its own; solo may silence it
    effect,          // processes or measures sound
    midiProcessor    // generates notes
};

/** Whether the node takes notes from the injectors, the host and the harmony routers. */
enum class NoteInput
{
    none,
    always,
    whenInstrument   // a hosted plug-in: flagged as an instrument, or its processor accepts MIDI
};

/** Further facts of a type, as bit flags. */
enum ModuleTrait : std::uint32_t
{
    noDirectOutput   = 1u << 0,   // never wired straight to the output when there is no master
    harmonyDriven    = 1u << 1,   // the node follows "harmony" cables into it (envelope, deck)
    trackOutputs     = 1u << 2,   // "trk1".."trk8" ports and a track-output mask (deck)
    sourceWhenSynth  = 1u << 3,   // a source only while its node says it makes sound (scripted)
    hostedPlugin     = 1u << 4,   // its node comes from the asynchronous plug-in load
    masterOutput     = 1u << 5,   // the patch's master; never soloed, only the first one is wired
    midiInjector     = 1u << 6,   // owns a MIDI injector node instead of a module node
    harmonyModule    = 1u << 7,   // drives the fixed harmony node
    hostAudioInput   = 1u << 8    // fed from the host's audio input
};

/** What a factory gets to build one node. */
struct NodeBuildContext
{
    SharedMusicalContext& context;
    const ModuleDesc& desc;
    std::uint64_t seed = 0;          // for nodes with a random source; 0: seeded from the system
};

using ModuleNodeFactory = std::unique_ptr<juce::AudioProcessor> (*) (const NodeBuildContext&);

/** The common factory: a node constructed over the shared context, and given the seed when it
    takes one. */
template <typename Node>
std::unique_ptr<juce::AudioProcessor> makeNode (const NodeBuildContext& build)
{
    if constexpr (std::is_constructible_v<Node, SharedMusicalContext&, std::uint64_t>)
        if (build.seed != 0)
            return std::make_unique<Node> (build.context, build.seed);
    return std::make_unique<Node> (build.context);
}

struct ModuleTypeInfo
{
    const char* key = "";            // exact, case-sensitive type key
    ModuleClass moduleClass = ModuleClass::none;
    NoteInput notes = NoteInput::none;
    std::uint32_t traits = 0;        // ModuleTrait flags
    ModuleNodeFactory factory = nullptr;   // null: no node built here (not built yet, or hosted)

    bool has (ModuleTrait t) const noexcept { return (traits & t) != 0; }
    bool isNodeType() const noexcept { return moduleClass != ModuleClass::none; }
};

/** A set of type rows. The engine takes one at construction; tests make their own with test nodes. */
class ModuleTypeTable
{
public:
    explicit ModuleTypeTable (std::vector<ModuleTypeInfo> rows);

    /** The product's types: the rows of the module catalogue (src/catalogue), so that the
        engine itself includes no module. */
    static const ModuleTypeTable& builtin();

    /** The row of a key, or null for a key of no row (no node, no class). */
    const ModuleTypeInfo* find (const juce::String& key) const noexcept;

    /** A copy with the row of info.key replaced, or appended when the key is new. */
    ModuleTypeTable with (const ModuleTypeInfo& info) const;

    /** A copy whose row for key builds its node with factory (the key must have a row). */
    ModuleTypeTable withFactory (const char* key, ModuleNodeFactory factory) const;

    const std::vector<ModuleTypeInfo>& rows() const noexcept { return typeRows; }

    // Conveniences over find().
    ModuleClass classOf (const juce::String& key) const noexcept;
    bool has (const juce::String& key, ModuleTrait trait) const noexcept;

private:
    std::vector<ModuleTypeInfo> typeRows;
};

/** The class predicates over the product's types. */
bool isSourceType (const juce::String& type) noexcept;
bool isEffectType (const juce::String& type) noexcept;
bool isMidiProcessorType (const juce::String& type) noexcept;

/** What the engine knows of one module's node beyond its type. */
struct ModuleNodeFacts
{
    bool makesSound = false;     // the node says it makes sound (SoundMakingQuery)
    bool acceptsMidi = false;    // the node's processor accepts MIDI (hosted plug-ins)
};

/** The source test of one module: its type makes sound, or its node says it does. */
bool isModuleSource (const ModuleDesc& module, const ModuleTypeTable& types, const ModuleNodeFacts* node) noexcept;

/** Whether a module with a node gets the note connections of the injectors, host and routers. */
bool receivesNotes (const ModuleDesc& module, const ModuleTypeTable& types, const ModuleNodeFacts& node) noexcept;

} // namespace pelun::sulvo
