// The module type table: one row per type key with the facts the engine needs about the type
// (class, note input, output wiring) and, once the catalogue has filled it in, its node factory.
#pragma once

#include "patch/PatchDescriptors.h"
#include "patch/SharedMusicalContext.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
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

/** Further facts that several types share, as bit flags. */
enum ModuleTrait : std::uint32_t
{
    noDirectOutput   = 1u << 0,   // never wired straight to the output when there is no master
    harmonyDriven    = 1u << 1,   // the node follows "harmony" cables into it (envelope, deck)
    trackOutputs     = 1u << 2,   // the node takes a track-output mask from its numbered output ports (deck)
};

/** What one particular type is to the engine, beyond its class. */
enum class ModuleRole
{
    none,
    master,            // the patch's master; never soloed, only the first one is wired
    midiInjector,      // owns a MIDI injector node instead of a module node
    harmony,           // drives the fixed harmony node; its note ports name the stem routers
    hostAudioInput,    // fed from the host's audio input
    hostedPlugin,      // its node comes from the asynchronous plug-in load
    scripted           // a source only while its node says it makes sound
};

/** A named stereo pair of a node's audio buses beyond the main pair: channels 2 × pair and 2 × pair + 1. */
struct AudioPort
{
    const char* name;
    int pair;
};

/** Output ports named by a prefix and a number n = 1..count (the number read as the framework reads
    leading digits): port n is the stereo pair n. */
struct NumberedPorts
{
    const char* prefix = "";
    int count = 0;

    /** n for a port of this set, else 0. */
    int numberOf (const juce::String& port) const;
};

/** What a factory gets to build one node. */
struct NodeBuildContext
{
    SharedMusicalContext& context;
    const ModuleDesc& desc;
    std::uint64_t seed = 0;          // for nodes with a random source; 0: seeded from the system
};

/** A module's seed from its patch's seed and its id: the same pair always gives the same non-zero
    seed, different ids give unrelated ones. 0 (no patch seed) gives 0. */
std::uint64_t moduleSeed (std::uint64_t patchSeed, const juce::String& moduleId) noexcept;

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

/** A scripted type's compile service for the page, beside its nodes: the result object of a script
    that no module holds (validation only), and the one a module of another type answers. */
struct ScriptService
{
    juce::var (*validate) (const juce::String& code) = nullptr;
    juce::var (*noCompile)() = nullptr;
};

/** A type whose knobs the page moves on one of its tracks at a time (the deck): the track a move
    reaches, and how a track knob is kept in that track's stored settings. */
struct TrackKnobs
{
    int (*selectedTrack) (const ModuleDesc& module) = nullptr;
    bool (*store) (AudioTrackDesc& track, const juce::String& name, float value) = nullptr;
};

struct ModuleTypeInfo
{
    const char* key = "";            // exact, case-sensitive type key
    ModuleClass moduleClass = ModuleClass::none;
    NoteInput notes = NoteInput::none;
    std::uint32_t traits = 0;        // ModuleTrait flags
    ModuleNodeFactory factory = nullptr;   // null: no node built here (not built yet, or hosted)
    ModuleRole role = ModuleRole::none;

    // Audio cable ports. Every port text no type names reaches the main pair (channels 0 and 1).
    std::span<const AudioPort> inputPorts {};    // named input pairs
    NumberedPorts outputPorts {};                // numbered output pairs
    std::span<const char* const> routerPorts {}; // note ports naming stem routers 1, 2, … (others: router 0)

    // The engine's fixed node that modules of this type drive instead of a node of their own (the
    // harmony node), built once at start-up whether or not a patch holds the type.
    ModuleNodeFactory fixedNode = nullptr;

    ScriptService scripts {};        // the scripted role's compile service
    TrackKnobs trackKnobs {};        // knobs that address one track of the module

    bool has (ModuleTrait t) const noexcept { return (traits & t) != 0; }
    bool is (ModuleRole r) const noexcept { return role == r; }
    bool isNodeType() const noexcept { return moduleClass != ModuleClass::none; }

    /** The stereo pairs of the node's buses that its ports name, the main pair included. */
    int inputPairs() const noexcept;
    int outputPairs() const noexcept { return 1 + outputPorts.count; }

    /** The stem router a note cable's source port names, 0 for any other port. */
    int routerOf (const juce::String& fromPort) const;
};

/** A set of type rows. The engine takes one at construction; tests make their own with test nodes. */
class ModuleTypeTable
{
public:
    explicit ModuleTypeTable (std::vector<ModuleTypeInfo> rows);

    /** The product's types with their facts and no factories: the module catalogue
        (src/catalogue) adds the factories, so that nothing below it includes a module. */
    static const ModuleTypeTable& productTypes();

    /** The row of a key, or null for a key of no row (no node, no class). */
    const ModuleTypeInfo* find (const juce::String& key) const noexcept;

    /** The first row that plays role, or null. */
    const ModuleTypeInfo* findRole (ModuleRole role) const noexcept;

    /** A copy with the row of info.key replaced, or appended when the key is new. */
    ModuleTypeTable with (const ModuleTypeInfo& info) const;

    /** A copy whose row for key builds its node with factory (the key must have a row). */
    ModuleTypeTable withFactory (const char* key, ModuleNodeFactory factory) const;

    /** One type's factories, as the catalogue lists them. */
    struct Factories
    {
        const char* key;
        ModuleNodeFactory factory = nullptr;
        ModuleNodeFactory fixedNode = nullptr;
        ScriptService scripts {};
        TrackKnobs trackKnobs {};
    };
    /** A copy with every listed key's factories set (each key must have a row). */
    ModuleTypeTable withFactories (std::span<const Factories> factories) const;

    const std::vector<ModuleTypeInfo>& rows() const noexcept { return typeRows; }

    // Conveniences over find().
    ModuleClass classOf (const juce::String& key) const noexcept;
    bool has (const juce::String& key, ModuleTrait trait) const noexcept;
    bool is (const juce::String& key, ModuleRole role) const noexcept;

    /** The stereo pair an audio cable's port reaches on a node of type: the pair the type names it
        with, the main pair 0 for a port no type names, and nothing for a port of another type that
        this one lacks (the cable then connects nothing). */
    std::optional<int> inputPairOf (const ModuleTypeInfo& type, const juce::String& toPort) const;
    std::optional<int> outputPairOf (const ModuleTypeInfo& type, const juce::String& fromPort) const;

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
