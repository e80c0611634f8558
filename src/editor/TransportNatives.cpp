// The page's natives for the host patch text, the transport, tempo, spatial settings, the chord,
// the whole graph and single or batched parameter changes. Each answers before it returns.
#include "editor/NativeArgs.h"
#include "editor/SulvoMainComponent.h"
#include "engine/SulvoEngine.h"
#include "patch/PatchDocument.h"

namespace pelun::sulvo
{

SulvoMainComponent::NativeEntries SulvoMainComponent::transportNatives()
{
    static constexpr NativeEntry natives[] {
        { "getHostInfo", &SulvoMainComponent::getHostInfo },
        { "getHostPatchState", &SulvoMainComponent::getHostPatchState },
        { "setHostPatchState", &SulvoMainComponent::setHostPatchState },
        { "setPlaying", &SulvoMainComponent::setPlaying },
        { "setBpm", &SulvoMainComponent::setBpm },
        { "setSpatialEnabled", &SulvoMainComponent::setSpatialEnabled },
        { "setSpatialIntensity", &SulvoMainComponent::setSpatialIntensity },
        { "setChord", &SulvoMainComponent::setChord },
        { "syncGraph", &SulvoMainComponent::syncGraph },
        { "setParam", &SulvoMainComponent::setParam },
        { "applyMorphBatch", &SulvoMainComponent::applyMorphBatch },
    };
    return natives;
}

void SulvoMainComponent::getHostInfo (const NativeArgs&, const NativeCompletion& done)
{
    done (makeObject ({ { "isPlugin", isPlugin }, { "isFx", isFx } }));
}

void SulvoMainComponent::getHostPatchState (const NativeArgs&, const NativeCompletion& done)
{
    done (engine->getHostPatchStateJson());
}

void SulvoMainComponent::setHostPatchState (const NativeArgs& args, const NativeCompletion& done)
{
    // Kept as text: it is parsed, through the JSON door, only when the host restores it.
    if (args.has (0))
        engine->setHostPatchStateJson (args.getText (0));
    done (true);
}

void SulvoMainComponent::setPlaying (const NativeArgs& args, const NativeCompletion& done)
{
    const auto playing = args.getBool (0);
    engine->setPlaying (playing);
    done (playing);
}

void SulvoMainComponent::setBpm (const NativeArgs& args, const NativeCompletion& done)
{
    if (args.has (0))
        engine->setBpm (args.getDouble (0));
    done (engine->getContext().bpm.load());
}

void SulvoMainComponent::setSpatialEnabled (const NativeArgs& args, const NativeCompletion& done)
{
    if (args.has (0))
        engine->getContext().spatialEnabled.store (args.getBool (0));
    done (true);
}

void SulvoMainComponent::setSpatialIntensity (const NativeArgs& args, const NativeCompletion& done)
{
    if (args.has (0))
        engine->getContext().setSpatialIntensity (args.getDouble (0));
    done (true);
}

void SulvoMainComponent::setChord (const NativeArgs& args, const NativeCompletion& done)
{
    if (args.has (0))
        engine->setActiveChord (parseChord (args.get (0)));
    done (true);
}

void SulvoMainComponent::syncGraph (const NativeArgs& args, const NativeCompletion& done)
{
    if (! args.has (1))
        return done (true);

    // A page loading a whole patch sends the document's other keys ("bpm", "seed", "harmonyState",
    // "spatial") as a fourth argument: the load then takes the same door as the host's state, so a
    // seeded patch plays seeded at once. An edit sends the graph alone.
    if (auto* fields = args.get (3).getDynamicObject())
    {
        auto document = fields->clone();
        document->setProperty ("modules", args.get (0));
        document->setProperty ("cables", args.get (1));
        if (const auto decoded = decodePatchDocument (juce::var (document.get())); decoded.ok)
            engine->applyPatch (decoded.patch, args.getBool (2));
    }
    else
    {
        engine->syncModulesAndCables (parseModules (args.get (0)), parseCables (args.get (1)), args.getBool (2));
    }
    done (true);
}

void SulvoMainComponent::setParam (const NativeArgs& args, const NativeCompletion& done)
{
    if (args.has (2))
        engine->updateModuleParam (args.getText (0), args.getText (1), args.getFloat (2));
    done (true);
}

void SulvoMainComponent::applyMorphBatch (const NativeArgs& args, const NativeCompletion& done)
{
    if (args.has (0))
        engine->applyMorphBatch (args.get (0), args.getBool (1));
    done (true);
}

} // namespace pelun::sulvo
