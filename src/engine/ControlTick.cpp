/*
 * Advances the modulation sources at control rate, has the patch turn their values into offsets on
 * the modules, and pushes the results to the nodes or to hosted plug-in parameters. Knob moves and
 * morph batches come in between ticks: they store the base value in the module's params first,
 * then use the same push. Each write to a plug-in parameter is made under an echo flag and noted
 * with the learn, which looks for moves made in the plug-in itself. The beat phase, the sources'
 * runtimes and the random generator carry over from tick to tick.
 */
#include "engine/ControlTick.h"

#include "deck/DeckTrackKnobs.h"
#include "dsp/Finite.h"
#include "engine/MidiInRouter.h"
#include "engine/ModulationRouting.h"
#include "engine/NodeSyncPlan.h"
#include "engine/PatchSync.h"
#include "node/GraphNodeProcessor.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo
{
namespace
{
/** Marks the engine's own plug-in parameter writes, so the plug-in's reports of them are ignored. */
struct EchoScope
{
    // The destructor stores false, not the earlier value, so two scopes on one flag must not nest:
    // the inner one would lower it while the outer is still writing.
    explicit EchoScope (std::atomic<bool>& f) : flag (f) { flag.store (true); }
    ~EchoScope() { flag.store (false); }
    std::atomic<bool>& flag;
};

// Booleans and numeric strings don't count as numbers here, so applyMorphBatch() skips them.
bool isNumber (const juce::var& v) noexcept { return v.isInt() || v.isInt64() || v.isDouble(); }

// The finite test comes first because std::clamp would let a NaN through.
float unitOrZero (float v) noexcept { return std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : 0.0f; }

/** The track a module's track knobs address, for a type that has tracks; else 0. */
int selectedTrackOf (const ModuleTypeInfo* type, const ModuleDesc& module)
{
    return type != nullptr && type->trackKnobs.selectedTrack != nullptr ? type->trackKnobs.selectedTrack (module) : 0;
}
} // namespace

//==============================================================================================
void ControlTick::tick (float dtSeconds)
{
    ticks.fetch_add (1, std::memory_order_relaxed);
    // After a stall the sources move on by 50 ms at most, and a dt that isn't finite counts as no
    // time passed.
    tickSources (std::isfinite (dtSeconds) ? std::clamp (dtSeconds, 0.0f, 0.05f) : 0.0f);
    patch.applyModulationCables (runtimes);
    pushModulatedParams();
    if (drainWatchedParams != nullptr)
        drainWatchedParams();
    pollPluginLearn();
}

void ControlTick::tickSources (float dt)
{
    const auto bpm = context.bpm.load();
    if (context.playing.load())
        beatPhase = advanceBeatPhase (beatPhase, dt, bpm);

    for (const auto& target : patch.getDescTargets())
    {
        const auto* module = target.module;
        const auto kind = modSourceKindOf (module->type);
        if (kind == ModSourceKind::none)
            continue;
        // The lookup creates the entry on first use. The kind is tested before it, so modules that
        // aren't sources get no runtime.
        auto& rt = runtimes[module->id];
        switch (kind)
        {
            case ModSourceKind::chaos:      tickChaos (rt, *module, dt, bpm, random); break;
            case ModSourceKind::lfo:        tickLfo (rt, *module, dt, bpm, random); break;
            case ModSourceKind::macros:     rt.value = macrosValue (*module); break;
            case ModSourceKind::xypad:      rt.value = xypadValue (*module); break;
            case ModSourceKind::nodeBacked: takeNodeReading (rt, readNodeControlValue (patch.processorOf (module->id))); break;
            case ModSourceKind::none:       break;
        }
    }
}

void ControlTick::pushModulatedParams()
{
    // Read once for the whole pass, so all modules are pushed against the same solo state.
    const auto solo = patch.soloState();
    for (const auto& [module, receiver] : patch.getDescTargets())
    {
        if (receiver != nullptr)
            patch.pushModulated (*module, *receiver, solo);
        // A node that takes no descriptor is a hosted plug-in: its mapped knobs carry the offsets.
        else if (! module->modOffsets.empty())
            if (auto* processor = patch.processorOf (module->id))
                pushMappedPluginParams (*module, *processor);
    }
}

void ControlTick::pushMappedPluginParams (const ModuleDesc& module, juce::AudioProcessor& plugin)
{
    // Only the knobs with an offset this tick move; the page sets the others.
    const EchoScope echo (pluginParamEcho);
    const auto& params = plugin.getParameters();
    for (const auto& [key, offset] : module.modOffsets)
    {
        const auto index = mappedPluginParam (module, key);
        if (! index.has_value() || *index < 0 || *index >= params.size() || params[*index] == nullptr)
            continue;
        const auto stored = module.params.find (key);
        // A knob that was never stored counts as 0.5. The sum is clamped: a base of 0.7 with an
        // offset of 0.5 writes 1.0. The stored base isn't changed, so offsets don't pile up from
        // tick to tick.
        const auto base = stored != module.params.end() ? stored->second : 0.5f;
        // setValue leaves out the listener notification that setPluginParam() makes, so modulation
        // isn't announced to the host on every tick.
        params[*index]->setValue (unitOrZero (base + offset));
        // Notes the value read back from the plug-in, which may have rounded the one it was given.
        pluginLearn.noteEngineWrite (module.id, *index, params[*index]->getValue());
    }
}

// Reports at most one touch per call. It does nothing while the engine is writing parameters, when
// nobody listens, or when no learn module is chosen.
void ControlTick::pollPluginLearn()
{
    if (pluginParamEcho.load() || onPluginParamTouched == nullptr)
        return;
    const auto learnId = pluginLearn.moduleId();
    if (learnId.isEmpty())
        return;
    if (auto* processor = patch.processorOf (learnId))
        if (const auto touch = pluginLearn.poll (*processor))
            onPluginParamTouched (learnId, touch->index, touch->name, touch->value, touch->text);
}

void ControlTick::reportWatchedChange (const juce::String& moduleId, juce::AudioProcessor& plugin, int index, float value)
{
    if (onPluginParamTouched == nullptr || moduleId != pluginLearn.moduleId())
        return;
    // JUCE's Array returns a null pointer for an index out of range, so the test below covers a
    // bad index too.
    auto* param = plugin.getParameters()[index];
    if (param == nullptr)
        return;
    const auto name = param->getName (PluginParamLearn::nameLength);
    // The filler test comes first, so takeWatchedMove() is not called for those parameters.
    if (isIgnoredMidiFillerParamName (name) || ! pluginLearn.takeWatchedMove (index, value))
        return;
    onPluginParamTouched (moduleId, index, name, value, param->getCurrentValueAsText());
}

void ControlTick::setPluginParamLearnModule (const juce::String& moduleId)
{
    pluginLearn.setModule (moduleId, patch.processorOf (moduleId));
}

//==============================================================================================
void ControlTick::updateModuleParam (const juce::String& moduleId, const juce::String& paramId, float value)
{
    const auto solo = patch.soloState();
    auto* module = patch.findModule (moduleId);
    if (module == nullptr)
        return;
    // The selected deck track is the one key kept as the page sends it.
    const auto v = paramId == kDeckSelectedTrackKnob ? dsp::finiteOr (value) : unitOrZero (value);
    module->params[paramId] = v;

    const auto* type = patch.findType (module->type);
    if (type != nullptr && type->is (ModuleRole::midiInjector))
    {
        midiIn.rebuildRoutes();
        return;
    }

    // A knob of a module with tracks moves its selected track: the stored setting and the node's
    // live copy.
    if (auto* processor = patch.processorOf (moduleId))
    {
        const auto track = selectedTrackOf (type, *module);
        if (type != nullptr && type->trackKnobs.store != nullptr && track < (int) module->tracks.size())
            type->trackKnobs.store (module->tracks[(std::size_t) track], paramId, v);
        if (auto* deck = rolesOf (processor).deckTrackParams)
            deck->setTrackParamLockFree (track, paramId, v);
    }

    // True means the push has dealt with the change. Only otherwise is the knob tried as a mapped
    // parameter of a hosted plug-in.
    if (patch.pushModulated (*module, solo))
        return;
    if (patch.processorOf (moduleId) != nullptr)
        if (const auto index = mappedPluginParam (*module, paramId))
            setPluginParam (moduleId, *index, v);
}

// An element that isn't an object, or names no known module, is skipped on its own and the rest of
// the batch still applies.
void ControlTick::applyMorphBatch (const juce::var& batch, bool bumpMorphSeq)
{
    const auto* elements = batch.getArray();
    if (elements == nullptr || elements->isEmpty())
        return;

    const auto solo = patch.soloState();

    for (const auto& element : *elements)
    {
        if (element.getDynamicObject() == nullptr)
            continue;
        const auto id = element["id"].toString();
        auto* module = id.isNotEmpty() ? patch.findModule (id) : nullptr;
        if (module == nullptr)
            continue;

        // A position that is missing, not a number or not finite leaves the old one in place.
        // Others are clamped, so an sx of 1.4 becomes 1.0.
        for (auto [key, position] : { std::pair { "sx", &module->sx }, std::pair { "sy", &module->sy } })
            if (const auto& given = element[key]; isNumber (given) && std::isfinite ((double) given))
                *position = std::clamp ((float) (double) given, -1.0f, 1.0f);
        // Counts once per element whose module was found, even if it carries no position or knob.
        if (bumpMorphSeq)
            ++module->morphSeq;

        auto* processor = patch.processorOf (id);
        if (auto* params = element["params"].getDynamicObject())
        {
            // The batch moves the deck's live tracks, not their stored settings.
            const auto track = selectedTrackOf (patch.findType (module->type), *module);
            auto* deck = rolesOf (processor).deckTrackParams;
            // A node without the descriptors role is treated as a hosted plug-in, whose mapped
            // knobs are written one by one in the loop.
            const bool plugin = processor != nullptr && rolesOf (processor).descriptors == nullptr;
            for (const auto& property : params->getProperties())
            {
                const auto name = property.name.toString();
                // The selected track isn't a 0..1 knob and unitOrZero() would squash it, so a
                // morph leaves its stored value alone.
                if (name == kDeckSelectedTrackKnob || ! isNumber (property.value))
                    continue;
                const auto v = unitOrZero ((float) (double) property.value);
                module->params[name] = v;
                if (deck != nullptr)
                    deck->setTrackParamLockFree (track, name, v);
                if (plugin)
                    if (const auto index = mappedPluginParam (*module, name))
                        setPluginParam (id, *index, v);
            }
        }

        // Pushed once after all of the element's knobs are stored, so the node doesn't see a
        // half-applied morph.
        patch.pushModulated (*module, solo);
    }
}

bool ControlTick::setPluginParam (const juce::String& moduleId, int index, float value)
{
    auto* processor = patch.processorOf (moduleId);
    if (processor == nullptr)
        return false;
    const auto& params = processor->getParameters();
    if (index < 0 || index >= params.size() || params[index] == nullptr)
        return false;
    // Must be raised before the write, because setValueNotifyingHost calls the listeners before it
    // returns and they need to find the flag set.
    const EchoScope echo (pluginParamEcho);
    params[index]->setValueNotifyingHost (unitOrZero (value));
    pluginLearn.noteEngineWrite (moduleId, index, params[index]->getValue());
    return true;
}

} // namespace pelun::sulvo
