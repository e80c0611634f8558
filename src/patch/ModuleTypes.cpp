// Look-ups over a module type table.
#include "patch/ModuleTypes.h"

#include "dsp/SeededRandom.h"

#include <algorithm>
#include <cstring>

namespace pelun::sulvo
{
std::uint64_t moduleSeed (std::uint64_t patchSeed, const juce::String& moduleId) noexcept
{
    // 0 has to pass through as 0, because makeNode reads it as no seed and builds the node without
    // one.
    if (patchSeed == 0)
        return 0;
    // FNV-1a over the id's UTF-8 bytes, mixed with the patch's seed; the generator's output is
    // never 0, because its state never is.
    std::uint64_t id = 0xcbf29ce484222325ULL;
    for (const auto* c = moduleId.toRawUTF8(); *c != 0; ++c)
    {
        // The cast matters where char is signed: a byte from 0x80 up would otherwise be
        // sign-extended and change the upper bits, giving non-ASCII ids other seeds on other
        // platforms.
        id ^= (std::uint8_t) *c;
        id *= 0x100000001b3ULL;
    }
    return dsp::SeededRandom (patchSeed ^ id).next();
}

ModuleTypeTable::ModuleTypeTable (std::vector<ModuleTypeInfo> rows) : typeRows (std::move (rows)) {}

// Scans in row order, so the first of two equal keys wins. The pointer leads into typeRows and
// lasts only as long as this table.
const ModuleTypeInfo* ModuleTypeTable::find (const juce::String& key) const noexcept
{
    for (const auto& row : typeRows)
        if (key == row.key)
            return &row;
    return nullptr;
}

const ModuleTypeInfo* ModuleTypeTable::findRole (ModuleRole role) const noexcept
{
    for (const auto& row : typeRows)
        if (row.role == role)
            return &row;
    return nullptr;
}

ModuleTypeTable ModuleTypeTable::with (const ModuleTypeInfo& info) const
{
    auto copy = *this;
    // Replacing in place keeps the row's position, which findRole depends on when several rows
    // share a role. The whole row is replaced, so a field left unset in info falls back to its
    // initial value.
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
    // In a release build the assertion is gone, and an unknown key returns an unchanged copy.
    jassert (row != nullptr);
    if (row == nullptr)
        return *this;
    auto info = *row;
    info.factory = factory;
    return with (info);
}

ModuleTypeTable ModuleTypeTable::withFactories (std::span<const Factories> factories) const
{
    auto copy = *this;
    for (const auto& f : factories)
    {
        auto row = std::find_if (copy.typeRows.begin(), copy.typeRows.end(),
                                  [&] (const ModuleTypeInfo& r) { return std::strcmp (r.key, f.key) == 0; });
        jassert (row != copy.typeRows.end());
        if (row == copy.typeRows.end())
            continue;
        // All four are overwritten, so an entry that lists only a factory clears any fixedNode,
        // scripts and trackKnobs set before.
        row->factory = f.factory;
        row->fixedNode = f.fixedNode;
        row->scripts = f.scripts;
        row->trackKnobs = f.trackKnobs;
    }
    return copy;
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

bool ModuleTypeTable::is (const juce::String& key, ModuleRole role) const noexcept
{
    const auto* row = find (key);
    return row != nullptr && row->is (role);
}

namespace
{
std::optional<int> namedInputPair (const ModuleTypeInfo& type, const juce::String& port)
{
    for (const auto& p : type.inputPorts)
        if (port == p.name)
            return p.pair;
    return std::nullopt;
}
} // namespace

int NumberedPorts::numberOf (const juce::String& port) const
{
    if (count <= 0 || ! port.startsWith (prefix))
        return 0;
    // With prefix "out" and count 4, "out3" gives 3, while "out", "out0" and "out5" give 0. The
    // prefix is measured in bytes but cut off in characters, so it has to be ASCII.
    const int n = port.substring ((int) std::strlen (prefix)).getIntValue();
    return n >= 1 && n <= count ? n : 0;
}

int ModuleTypeInfo::inputPairs() const noexcept
{
    // Starts at 1 for the main pair and follows the highest number, not the count of ports: pairs
    // 1 and 3 give 4.
    int pairs = 1;
    for (const auto& p : inputPorts)
        pairs = std::max (pairs, p.pair + 1);
    return pairs;
}

int ModuleTypeInfo::routerOf (const juce::String& fromPort) const
{
    for (size_t i = 0; i < routerPorts.size(); ++i)
        if (fromPort == routerPorts[i])
            return (int) i + 1;
    return 0;
}

std::optional<int> ModuleTypeTable::inputPairOf (const ModuleTypeInfo& type, const juce::String& toPort) const
{
    // The type's own ports come first; otherwise a port name shared with another type would be
    // turned away by the loop below.
    if (const auto own = namedInputPair (type, toPort))
        return own;
    for (const auto& row : typeRows)
        if (namedInputPair (row, toPort))
            return std::nullopt;
    return 0;
}

std::optional<int> ModuleTypeTable::outputPairOf (const ModuleTypeInfo& type, const juce::String& fromPort) const
{
    // Same order as inputPairOf. If this type has 4 numbered ports and another has 8 with the same
    // prefix, port 6 gives nothing here, and port 9, which no row has, gives the main pair.
    if (const int n = type.outputPorts.numberOf (fromPort); n > 0)
        return n;
    for (const auto& row : typeRows)
        if (row.outputPorts.numberOf (fromPort) > 0)
            return std::nullopt;
    return 0;
}

bool isSourceType (const juce::String& type) noexcept
{
    return ModuleTypeTable::productTypes().classOf (type) == ModuleClass::source;
}

bool isEffectType (const juce::String& type) noexcept
{
    return ModuleTypeTable::productTypes().classOf (type) == ModuleClass::effect;
}

bool isMidiProcessorType (const juce::String& type) noexcept
{
    return ModuleTypeTable::productTypes().classOf (type) == ModuleClass::midiProcessor;
}

bool isModuleSource (const ModuleDesc& module, const ModuleTypeTable& types, const ModuleNodeFacts* node) noexcept
{
    const auto* row = types.find (module.type);
    if (row == nullptr)
        return false;
    if (row->moduleClass == ModuleClass::source)
        return true;
    // Without node facts a scripted module is not a source.
    return row->is (ModuleRole::scripted) && node != nullptr && node->makesSound;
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
