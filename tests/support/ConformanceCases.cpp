/*
 * Builds the conformance cases from two tables and hands out one shared list of them. caseOf makes
 * a trial node to learn the parameter keys and the mute policy, stage adds the transport and deck
 * content that kStaging asks for, and buildCases fills in keys the node did not supply. A case's
 * factory holds its own copy of the descriptor, so the descriptor has to be final before the
 * factory is made.
 */
#include "catalogue/ModuleCatalogue.h"
#include "support/ConformanceCases.h"

#include "effects/registry/FxRegistry.h"
#include "patch/ModuleTypes.h"
#include "node/SulvoNodeBase.h"
#include "support/DeckContent.h"

#include <string_view>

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
    // The context is declared before the node, so it outlives it. If the factory gives no
    // SulvoNodeBase, or nothing at all, the cast yields null and the keys stay empty.
    const auto node = c.factory.create (context);
    if (const auto* base = dynamic_cast<const SulvoNodeBase*> (node.get()))
    {
        for (const auto& p : base->parameterTable())
            c.keys.emplace_back (p.key);
        c.passesInputWhenMuted = base->blockEndPolicy() == BlockEnd::passThroughWhenMuted;
    }
    return c;
}

/** A deck with a track in each mode that plays now, a warp track that stretches among them, over
    short generated buffers. */
DeckContent conformanceDeck()
{
    DeckContent deck;
    auto oneShot = deckTrackOf ("shot", "oneshot");
    oneShot.reversed = true;
    auto warp = deckTrackOf ("warp", "warp");
    warp.filter = 0.2f;
    warp.sx = 0.7f;
    auto grain = deckTrackOf ("grain", "grain");
    grain.grainDensity = 1.0f;
    grain.grainSpray = 0.6f;
    auto stretched = deckTrackOf ("stretch", "warp");
    stretched.pitchSt = 7;
    stretched.stretch = 1.5f;
    // The sines fill whole periods (2400 frames at 0.01 cycles make 24, 50 at 0.08 make 4), so a
    // buffer's end meets its start without a jump. The one-shot's pattern takes values from 0 to
    // 100 and repeats after 101 frames, with opposite signs and different levels on its two
    // channels.
    deck.add (deckTrackOf ("loop", "loop"), sineAudio (2400, 0.01, 0.8f))
        .add (oneShot, generatedAudio (6000, [] (int i, int c) { return (c == 0 ? 0.6f : -0.4f) * (float) ((i * 37) % 101) / 101.0f; }))
        .add (warp, sineAudio (50, 0.08, 0.7f), 44100.0)
        .add (grain, sineAudio (3000, 0.02, 0.7f), 96000.0)
        .add (stretched, sineAudio (3000, 0.005, 0.6f));
    return deck;
}

/** What a type needs beyond its default descriptor to sound: the transport, and content that the
    rig sets up in every node it builds. */
struct Staging
{
    std::string_view key;
    bool transport, transportWhileChunked;
    bool deckContent;
};
constexpr Staging kStaging[] {
    { "player", true, true, true },
    { "drone", true, true, false },
    { "noise", true, false, false },   // steps its texture once per block while it plays
};

void stage (ConformanceCase& c, const ModuleTypeInfo& row)
{
    for (const auto& s : kStaging)
    {
        if (s.key != std::string_view (row.key))
            continue;
        c.transport = s.transport;
        c.transportWhileChunked = s.transportWhileChunked;
        if (s.deckContent)
        {
            const auto deck = conformanceDeck();
            c.desc = deck.desc();
            // The first factory captured the default descriptor, so it is made again from the
            // deck's. setUp has to come after, because this assignment replaces the whole factory.
            // The lambda's copy of the deck shares the audio buffers instead of duplicating them.
            c.factory = catalogueFactory (row, c.desc);
            c.factory.setUp = [deck] (juce::AudioProcessor& p) { deck.loadInto (p); };
        }
    }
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
        stage (c, row);
        // The effect slot binds its knobs per algorithm: the row's own algorithm gives them.
        if (c.keys.empty())
            c.keys = keysOf (fx::kFxAlgorithms[(std::size_t) fx::fxTypeOf (c.desc)]);
        cases.push_back (std::move (c));
    }
    if (const auto* fxRow = types.find ("fx"); fxRow != nullptr && fxRow->factory != nullptr)
        for (const auto& info : fx::kFxAlgorithms)
        {
            auto desc = makeDesc ("fx");
            // Set before caseOf, which copies the descriptor into the factory. These cases do not
            // pass through stage, so their transport stays off.
            desc.fxEngine = juce::String (std::string (info.name));
            auto c = caseOf (*fxRow, desc, "fx." + std::string (info.name));
            c.keys = keysOf (info);
            cases.push_back (std::move (c));
        }
    return cases;
}
} // namespace

void startCaseTransport (NodeRig& rig, const ConformanceCase& c, bool chunked)
{
    // With chunked true, "noise" stays stopped while "player" and "drone" run; with chunked false
    // all three run.
    if (c.transport && (! chunked || c.transportWhileChunked))
        rig.startTransport (120.0);
}

const std::vector<ConformanceCase>& conformanceCases()
{
    // Built on the first call, which creates a trial node for each case; later calls return the
    // same list.
    static const auto cases = buildCases();
    return cases;
}

} // namespace pelun::sulvo::test
