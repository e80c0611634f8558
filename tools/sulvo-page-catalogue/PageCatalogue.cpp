// Builds the page's catalogue from the type table, the nodes' own parameter tables, the effect
// algorithms' rows and the modulation sources' knob tables.
#include "PageCatalogue.h"

#include "effects/registry/FxRegistry.h"
#include "engine/ModulationSources.h"
#include "modules/harmony/QordHarmonyNode.h"
#include "node/SulvoNodeBase.h"

#include <span>
#include <vector>

namespace pelun::sulvo
{
namespace
{
// Types without a node of their own have no node name to show; "duck" shares the effect node's.
struct TypeLabel { const char* key; const char* label; };
// moduleVar applies these after reading the node's name, so an entry here wins over it. A row with
// neither a node nor an entry shows its raw type key.
constexpr TypeLabel kNodelessLabels[] {
    { "plugin", "Plug-in" }, { "midiin", "MIDI in" }, { "duck", "Duck" }, { "chaos", "Chaos" }, { "lfo", "LFO" },
    { "macros", "Macros" }, { "xypad", "XY pad" },
};

// The knobs of the modulation sources, which live in the engine's tick rather than in a node.
struct SourceKnobs { const char* key; std::span<const ParamInfo> knobs; };
// knobsOf searches this list before it asks a node, so for "harmony" this table is used even if
// the row builds a node with its own.
const SourceKnobs kSourceKnobs[] {
    { "chaos", kChaosKnobs }, { "lfo", kLfoKnobs }, { "macros", kMacrosKnobs }, { "xypad", kXyPadKnobs },
    { "harmony", kHarmonyParams },
};

// Must match a name in fx::kFxAlgorithms: it picks the knobs shown for "fx" and is also written
// out as "defaultEngine".
constexpr const char* kDefaultFxEngine = "filter";

// The length is passed because a string_view need not end in a null character.
juce::String text (std::string_view s) { return juce::String::fromUTF8 (s.data(), (int) s.size()); }

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    // The var made on return takes a counted reference to the object, which then frees it with the
    // last var that holds it.
    auto* o = new juce::DynamicObject();
    for (const auto& [name, value] : properties)
        o->setProperty (name, value);
    return juce::var (o);
}

juce::var paramsVar (std::span<const ParamInfo> table)
{
    juce::Array<juce::var> params;
    // Only the key and the default come from the table. Every knob is published with the linear
    // range 0 to 1, so p.def has to be a value on that scale.
    for (const auto& p : table)
        params.add (object ({ { "key", text (p.key) }, { "label", knobLabel (p.key) }, { "min", 0.0 }, { "max", 1.0 },
                              { "default", (double) p.def }, { "curve", "linear" }, { "unit", "" } }));
    return params;
}

const char* kindOf (const ModuleTypeInfo& row)
{
    // Tested before the class, so a master row is "fixed" whatever its moduleClass says.
    if (row.is (ModuleRole::master))
        return "fixed";
    switch (row.moduleClass)
    {
        case ModuleClass::source:        return "source";
        case ModuleClass::effect:        return "effect";
        case ModuleClass::midiProcessor: return "midi";
        case ModuleClass::none:          break;
    }
    // Rows of class none end up here, and only the injector role sets "midi" apart from
    // "controller".
    return row.is (ModuleRole::midiInjector) ? "midi" : "controller";
}

/** The node a row builds (its own or the fixed node it drives), to read its name and knobs. */
std::unique_ptr<juce::AudioProcessor> sampleNode (const ModuleTypeInfo& row, SharedMusicalContext& context)
{
    // The row's own factory goes first and fixedNode is the fallback. With neither, the result is
    // null, which the callers accept.
    auto factory = row.factory != nullptr ? row.factory : row.fixedNode;
    if (factory == nullptr)
        return {};
    ModuleDesc desc;
    desc.id = "catalogue";
    desc.type = row.key;
    return factory (NodeBuildContext { context, desc, 1 });
}

std::span<const ParamInfo> knobsOf (const ModuleTypeInfo& row, juce::AudioProcessor* node)
{
    for (const auto& source : kSourceKnobs)
        if (juce::String (source.key) == row.key)
            return source.knobs;
    // dynamic_cast gives null for a null node as well as for a processor of another class, so both
    // fall through to an empty table.
    if (auto* base = dynamic_cast<SulvoNodeBase*> (node))
        return base->parameterTable();
    return {};
}

const fx::FxAlgorithmInfo* fxRow (std::string_view name)
{
    for (const auto& row : fx::kFxAlgorithms)
        if (row.name == name)
            return &row;
    return nullptr;
}

std::span<const ParamInfo> fxKnobs (const fx::FxAlgorithmInfo& row)
{
    // Covers only the first numParams entries of params, the ones the row declares as used.
    return { row.params.data(), (std::size_t) row.numParams };
}

juce::var port (const juce::String& id, const char* kind, const char* dir)
{
    return object ({ { "id", id }, { "kind", kind }, { "dir", dir } });
}

juce::var portsOf (const ModuleTypeInfo& row, bool hasKnobs)
{
    juce::Array<juce::var> ports;
    // An effect gets the main "in" pair unconditionally, a source only when it also has named
    // inputs; a source without them starts with no audio input.
    const bool audioNode = row.moduleClass == ModuleClass::source || row.moduleClass == ModuleClass::effect;
    const bool takesNotes = row.notes != NoteInput::none || row.moduleClass == ModuleClass::midiProcessor;

    // Inputs: the main pair, the named pairs, notes, then modulation.
    if (row.moduleClass == ModuleClass::effect || (audioNode && ! row.inputPorts.empty()))
        ports.add (port ("in", "audio", "in"));
    for (const auto& named : row.inputPorts)
        ports.add (port (named.name, "audio", "in"));
    if (takesNotes)
        ports.add (port ("notes", "midi", "in"));
    // A hosted plug-in takes modulation even though its knob table here may be empty.
    if (hasKnobs || row.is (ModuleRole::hostedPlugin))
        ports.add (port ("mod", "mod", "in"));

    // Outputs: the main pair (the master's goes to the host), numbered pairs, notes, control. Port
    // ids are unique within a type, so the page can name each one.
    if (audioNode && ! row.is (ModuleRole::master))
        ports.add (port ("out", "audio", "out"));
    // Numbering starts at 1: a prefix "out" with a count of 2 gives "out1" and "out2", and a count
    // of 0 adds nothing.
    for (int n = 1; n <= row.outputPorts.count; ++n)
        ports.add (port (juce::String (row.outputPorts.prefix) + juce::String (n), "audio", "out"));
    if (row.moduleClass == ModuleClass::midiProcessor || row.is (ModuleRole::midiInjector))
        ports.add (port ("midi", "midi", "out"));
    if (row.is (ModuleRole::harmony))
    {
        ports.add (port ("hrm", "harmony", "out"));
        for (const auto* stem : row.routerPorts)
            ports.add (port (stem, "harmony", "out"));
    }
    // Decided by the type key, not by class or role, so a row of any kind can gain this output.
    if (modSourceKindOf (row.key) != ModSourceKind::none)
        ports.add (port ("cv", "mod", "out"));
    return ports;
}

juce::var moduleVar (const ModuleTypeInfo& row, SharedMusicalContext& context)
{
    const auto node = sampleNode (row, context);
    juce::String label = node != nullptr ? node->getName() : juce::String (row.key);
    for (const auto& l : kNodelessLabels)
        if (juce::String (l.key) == row.key)
            label = l.label;

    // knobs is a view, not a copy, and may point into the node's own table, so node has to stay
    // alive until paramsVar has read it.
    auto knobs = knobsOf (row, node.get());
    const juce::String key (row.key);
    const bool effectSlot = key == "fx" || key == "duck";
    // Both effect slots swap the node's table for an algorithm's row. If no row has that name, the
    // knobs found above stay.
    if (effectSlot)
        if (const auto* algorithm = fxRow (key == "duck" ? "duck" : kDefaultFxEngine))
            knobs = fxKnobs (*algorithm);

    // Built after the swap, so the "mod" input depends on the same knobs that are listed under
    // "params".
    auto result = object ({ { "type", key }, { "label", label }, { "kind", kindOf (row) },
                            { "ports", portsOf (row, ! knobs.empty()) }, { "params", paramsVar (knobs) } });
    if (key == "fx")
    {
        juce::Array<juce::var> engines;
        for (const auto& algorithm : fx::kFxAlgorithms)
            engines.add (object ({ { "name", text (algorithm.name) }, { "params", paramsVar (fxKnobs (algorithm)) } }));
        // getDynamicObject returns the object that result already refers to, so these additions
        // show up in the returned value.
        result.getDynamicObject()->setProperty ("engines", engines);
        result.getDynamicObject()->setProperty ("defaultEngine", kDefaultFxEngine);
    }
    return result;
}
} // namespace

juce::String knobLabel (std::string_view key)
{
    juce::String out;
    const auto k = text (key);
    for (int i = 0; i < k.length(); ++i)
    {
        const auto c = k[i];
        // A space goes in only where a capital follows a character that is not one, so a run of
        // capitals stays together: "dryHPF" becomes "Dry hpf". Testing i first keeps k[i - 1] from
        // reading before the start.
        if (i > 0 && juce::CharacterFunctions::isUpperCase (c) && ! juce::CharacterFunctions::isUpperCase (k[i - 1]))
            out << ' ';
        out << juce::String::charToString (i == 0 ? juce::CharacterFunctions::toUpperCase (c) : juce::CharacterFunctions::toLowerCase (c));
    }
    return out;
}

// Creates and drops a sample node for each row that has a factory, so JUCE's message manager must
// be up before the call.
juce::var buildPageCatalogue (const ModuleTypeTable& types)
{
    // One context serves all the sample nodes and outlives them, since each is destroyed when its
    // moduleVar call returns.
    SharedMusicalContext context;
    juce::Array<juce::var> modules;
    for (const auto& row : types.rows())
        modules.add (moduleVar (row, context));
    return object ({ { "modules", modules } });
}

juce::String pageCatalogueJson (const ModuleTypeTable& types)
{
    return juce::JSON::toString (buildPageCatalogue (types), true) + "\n";   // one line: the page only parses it
}

} // namespace pelun::sulvo
