// The product's module types, one row per key.
#include "engine/ModuleTypes.h"
#include "engine/MasterOutputNode.h"
#include "modules/audioin/AudioInputNode.h"
#include "modules/fmsynth/FmKeysNode.h"
#include "modules/pluck/KarplusStringNode.h"
#include "modules/poly/PolyAnalogNode.h"

#include "effects/slot/EffectSlotNode.h"
#include "effects/registry/FxRegistry.h"

namespace pelun::sulvo
{
namespace
{
constexpr auto source = ModuleClass::source;
constexpr auto effect = ModuleClass::effect;
constexpr auto midiProcessor = ModuleClass::midiProcessor;
constexpr auto noClass = ModuleClass::none;

// The effect node starts on the module's algorithm ("duck" modules always run the duck).
std::unique_ptr<juce::AudioProcessor> makeEffectSlotNode (const NodeBuildContext& build)
{
    return std::make_unique<EffectSlotNode> (build.context, fx::fxEffectName (build.desc));
}

// A row without a factory belongs to a node that is not built yet: its modules get no node,
// exactly like an unknown key, but keep their class for solo and wiring.
const ModuleTypeInfo kModuleTypes[] {
    //  key        class          notes                      traits                              factory
    { "cloud",   source,        NoteInput::always,         0,                                  nullptr },
    { "orbit",   source,        NoteInput::always,         0,                                  nullptr },
    { "drone",   source,        NoteInput::none,           0,                                  nullptr },
    { "noise",   source,        NoteInput::none,           0,                                  nullptr },
    { "poly",    source,        NoteInput::always,         0,                                  &makeNode<PolyAnalogNode> },
    { "fmsynth", source,        NoteInput::always,         0,                                  &makeNode<FmKeysNode> },
    { "pluck",   source,        NoteInput::always,         0,                                  &makeNode<KarplusStringNode> },
    { "drums",   source,        NoteInput::always,         0,                                  nullptr },
    { "player",  source,        NoteInput::always,         harmonyDriven | trackOutputs,       nullptr },
    { "audioin", source,        NoteInput::none,           hostAudioInput,                     &makeNode<AudioInputNode> },
    { "plugin",  source,        NoteInput::whenInstrument, hostedPlugin,                       nullptr },
    { "fx",      effect,        NoteInput::none,           0,                                  &makeEffectSlotNode },
    { "duck",    effect,        NoteInput::none,           0,                                  &makeEffectSlotNode },
    { "aiact",   effect,        NoteInput::always,         sourceWhenSynth,                    nullptr },
    { "master",  effect,        NoteInput::none,           masterOutput,                       &makeNode<MasterOutputNode> },
    { "mixer",   effect,        NoteInput::none,           0,                                  nullptr },
    { "envfol",  effect,        NoteInput::none,           noDirectOutput,                     nullptr },
    { "adsr",    effect,        NoteInput::always,         noDirectOutput | harmonyDriven,     nullptr },
    { "stepseq", midiProcessor, NoteInput::none,           noDirectOutput,                     nullptr },
    { "euclid",  midiProcessor, NoteInput::none,           noDirectOutput,                     nullptr },
    { "arp",     midiProcessor, NoteInput::always,         noDirectOutput,                     nullptr },
    { "midiin",  noClass,       NoteInput::none,           midiInjector,                       nullptr },
    { "harmony", noClass,       NoteInput::none,           harmonyModule,                      nullptr },
    { "chaos",   noClass,       NoteInput::none,           0,                                  nullptr },
    { "lfo",     noClass,       NoteInput::none,           0,                                  nullptr },
    { "macros",  noClass,       NoteInput::none,           0,                                  nullptr },
    { "xypad",   noClass,       NoteInput::none,           0,                                  nullptr },
};
} // namespace

ModuleTypeTable::ModuleTypeTable (std::vector<ModuleTypeInfo> rows) : typeRows (std::move (rows)) {}

const ModuleTypeTable& ModuleTypeTable::builtin()
{
    static const ModuleTypeTable table { { std::begin (kModuleTypes), std::end (kModuleTypes) } };
    return table;
}

const ModuleTypeInfo* ModuleTypeTable::find (const juce::String& key) const noexcept
{
    for (const auto& row : typeRows)
        if (key == row.key)
            return &row;
    return nullptr;
}

ModuleTypeTable ModuleTypeTable::with (const ModuleTypeInfo& info) const
{
    auto copy = *this;
    for (auto& row : copy.typeRows)
        if (juce::String (row.key) == info.key)
        {
            row = info;
            return copy;
        }
    copy.typeRows.push_back (info);
    return copy;
}

ModuleTypeTable ModuleTypeTable::withFactory (const char* key, ModuleNodeFactory factory) const
{
    const auto* row = find (key);
    jassert (row != nullptr);
    if (row == nullptr)
        return *this;
    auto info = *row;
    info.factory = factory;
    return with (info);
}

ModuleClass ModuleTypeTable::classOf (const juce::String& key) const noexcept
{
    const auto* row = find (key);
    return row != nullptr ? row->moduleClass : ModuleClass::none;
}

bool ModuleTypeTable::has (const juce::String& key, ModuleTrait trait) const noexcept
{
    const auto* row = find (key);
    return row != nullptr && row->has (trait);
}

bool isSourceType (const juce::String& type) noexcept
{
    return ModuleTypeTable::builtin().classOf (type) == ModuleClass::source;
}

bool isEffectType (const juce::String& type) noexcept
{
    return ModuleTypeTable::builtin().classOf (type) == ModuleClass::effect;
}

bool isMidiProcessorType (const juce::String& type) noexcept
{
    return ModuleTypeTable::builtin().classOf (type) == ModuleClass::midiProcessor;
}

bool isModuleSource (const ModuleDesc& module, const ModuleTypeTable& types, const ModuleNodeFacts* node) noexcept
{
    const auto* row = types.find (module.type);
    if (row == nullptr)
        return false;
    if (row->moduleClass == ModuleClass::source)
        return true;
    return row->has (sourceWhenSynth) && node != nullptr && node->makesSound;
}

bool receivesNotes (const ModuleDesc& module, const ModuleTypeTable& types, const ModuleNodeFacts& node) noexcept
{
    const auto* row = types.find (module.type);
    if (row == nullptr)
        return false;
    switch (row->notes)
    {
        case NoteInput::always:         return true;
        case NoteInput::whenInstrument: return module.pluginIsInstrument || node.acceptsMidi;
        case NoteInput::none:           break;
    }
    return false;
}

} // namespace pelun::sulvo
