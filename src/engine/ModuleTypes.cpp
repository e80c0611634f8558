// Look-ups over a module type table; the product's rows live in the module catalogue.
#include "engine/ModuleTypes.h"

namespace pelun::sulvo
{
ModuleTypeTable::ModuleTypeTable (std::vector<ModuleTypeInfo> rows) : typeRows (std::move (rows)) {}

// The scan takes the first row with an exact match, so a later row with the same key is never
// reached. The pointer leads into typeRows and lasts only as long as this table and its rows.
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
    // find() returns a const row of this table, so the copy is searched again for a row that can
    // be written.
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
    // Class, note input and traits carry over from the existing row; only the factory differs.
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
    // This asks the built-in table, so a row added through with() to another table is not seen
    // here.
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
    // Without a node, or with one that reports no sound, a sourceWhenSynth type does not count as
    // a source.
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
        // Either fact is enough: a plug-in not flagged as an instrument still gets notes when its
        // processor accepts MIDI.
        case NoteInput::whenInstrument: return module.pluginIsInstrument || node.acceptsMidi;
        case NoteInput::none:           break;
    }
    return false;
}

} // namespace pelun::sulvo
