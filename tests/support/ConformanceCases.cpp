#include "catalogue/ModuleCatalogue.h"
#include "support/ConformanceCases.h"

#include "effects/registry/FxRegistry.h"
#include "patch/ModuleTypes.h"
#include "node/SulvoNodeBase.h"

namespace pelun::sulvo::test
{
namespace
{
constexpr std::uint64_t kSeed = 0x5eed;

NodeFactory catalogueFactory (const ModuleTypeInfo& row, const ModuleDesc& desc)
{
    NodeFactory f;
    f.create = [factory = row.factory, desc] (SharedMusicalContext& context) -> std::unique_ptr<juce::AudioProcessor>
    {
        return factory ({ context, desc, kSeed });
    };
    f.sync = [] (juce::AudioProcessor& p, const ModuleDesc& d)
    {
        if (auto* node = dynamic_cast<SulvoNodeBase*> (&p))
            node->syncFromDesc (d, false);
    };
    return f;
}

std::vector<std::string> keysOf (const fx::FxAlgorithmInfo& info)
{
    std::vector<std::string> keys;
    for (int slot = 0; slot < info.numParams; ++slot)
        keys.emplace_back (info.params[(std::size_t) slot].key);
    return keys;
}

ConformanceCase caseOf (const ModuleTypeInfo& row, const ModuleDesc& desc, std::string name)
{
    ConformanceCase c { std::move (name), desc, catalogueFactory (row, desc), {}, row.notes == NoteInput::always, false };
    SharedMusicalContext context;
    const auto node = c.factory.create (context);
    if (const auto* base = dynamic_cast<const SulvoNodeBase*> (node.get()))
    {
        for (const auto& p : base->parameterTable())
            c.keys.emplace_back (p.key);
        c.passesInputWhenMuted = base->blockEndPolicy() == BlockEnd::passThroughWhenMuted;
    }
    return c;
}

std::vector<ConformanceCase> buildCases()
{
    std::vector<ConformanceCase> cases;
    const auto& types = builtinModuleTypes();
    for (const auto& row : types.rows())
    {
        if (row.factory == nullptr)
            continue;
        auto c = caseOf (row, makeDesc (row.key), row.key);
        // The effect slot binds its knobs per algorithm: the row's own algorithm gives them.
        if (c.keys.empty())
            c.keys = keysOf (fx::kFxAlgorithms[(std::size_t) fx::fxTypeOf (c.desc)]);
        cases.push_back (std::move (c));
    }
    if (const auto* fxRow = types.find ("fx"); fxRow != nullptr && fxRow->factory != nullptr)
        for (const auto& info : fx::kFxAlgorithms)
        {
            auto desc = makeDesc ("fx");
            desc.fxEngine = juce::String (std::string (info.name));
            auto c = caseOf (*fxRow, desc, "fx." + std::string (info.name));
            c.keys = keysOf (info);
            cases.push_back (std::move (c));
        }
    return cases;
}
} // namespace

const std::vector<ConformanceCase>& conformanceCases()
{
    static const auto cases = buildCases();
    return cases;
}

} // namespace pelun::sulvo::test
