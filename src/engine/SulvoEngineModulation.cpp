// The control-rate tick (sources, "mod" cables, solo, the push to the nodes and hosted plug-ins,
// parameter learn) and the page's knob moves and morph batches.
#include "engine/ModulationRouting.h"
#include "engine/NodeSyncPlan.h"
#include "engine/SulvoEngine.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo
{
namespace
{
/** Marks the engine's own plug-in parameter writes, so the plug-in's reports of them are ignored. */
struct EchoScope
{
    // The flag is a plain on/off mark, not a counter: an inner scope on the same flag would clear
    // it while the outer one is still writing, so scopes must not be nested.
    explicit EchoScope (std::atomic<bool>& f) : flag (f) { flag.store (true); }
    ~EchoScope() { flag.store (false); }
    std::atomic<bool>& flag;
};

// Booleans and numeric text don't count, so a true or "0.5" in a batch is skipped rather than
// converted.
bool isNumber (const juce::var& v) noexcept { return v.isInt() || v.isInt64() || v.isDouble(); }

// The finite test has to come first, since std::clamp would let NaN through. Infinity gives 0 as
// well, not 1.
float unitOrZero (float v) noexcept { return std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : 0.0f; }
} // namespace

//==============================================================================================
ModuleDesc* SulvoEngine::findModule (const juce::String& moduleId)
{
    // With duplicate ids the first module wins. The pointer leads into the modules vector, so use
    // it under the edit lock and drop it before the list changes.
    const auto found = std::find_if (modules.begin(), modules.end(), [&] (const ModuleDesc& m) { return m.id == moduleId; });
    return found != modules.end() ? &*found : nullptr;
}

// Null covers both an unknown id and an entry without a node, so callers need one test.
juce::AudioProcessor* SulvoEngine::moduleProcessor (const juce::String& moduleId) const
{
    const auto found = moduleNodes.find (moduleId);
    return found != moduleNodes.end() && found->second != nullptr ? found->second->getProcessor() : nullptr;
}

SoloState SulvoEngine::currentSoloState() const
{
    return SoloState::compute (modules, cables, moduleTypes, [this] (const ModuleDesc& m) { return isModuleSource (m); });
}

//==============================================================================================
void SulvoEngine::tickControlRate (float dtSeconds)
{
    // Runs before the edit lock is taken, so its work doesn't hold up patch edits.
    recorder.provideStorage();
    const juce::ScopedLock lock (editLock);
    // Relaxed order is enough for a bare count that publishes no other data.
    controlTicks.fetch_add (1, std::memory_order_relaxed);

    // Sources first, then every cable, then one push: each node sees one consistent set of offsets.
    tickSources (std::isfinite (dtSeconds) ? std::clamp (dtSeconds, 0.0f, 0.05f) : 0.0f);
    sumModulationCables (modules, cables, modRuntimes);
    pushModulatedParams();
    // Polling after the push means this tick's own plug-in writes are already noted. The callback
    // it may call runs with the edit lock held.
    pollPluginLearn();
}

void SulvoEngine::tickSources (float dt)
{
    // Read once, so the sources of one tick share the same tempo.
    const auto bpm = context.bpm.load();
    // A stopped transport freezes the beat phase, but the sources below still receive dt and keep
    // moving.
    if (context.playing.load())
        beatPhase = advanceBeatPhase (beatPhase, dt, bpm);

    // Visiting each id once matters because runtimes are keyed by id: a duplicate would advance
    // the same source twice in a tick.
    for (const auto* module : firstModulePerId (modules))
    {
        const auto kind = modSourceKindOf (module->type);
        if (kind == ModSourceKind::none)
            continue;
        auto& rt = modRuntimes[module->id];
        switch (kind)
        {
            case ModSourceKind::chaos:      tickChaos (rt, *module, dt, bpm, modulationRandom); break;
            case ModSourceKind::lfo:        tickLfo (rt, *module, dt, bpm, modulationRandom); break;
            case ModSourceKind::macros:     rt.value = macrosValue (*module); break;
            case ModSourceKind::xypad:      rt.value = xypadValue (*module); break;
            case ModSourceKind::nodeBacked: takeNodeReading (rt, readNodeControlValue (moduleProcessor (module->id))); break;
            case ModSourceKind::none:       break;
        }
    }
}

void SulvoEngine::pushModulatedParams()
{
    // One solo state serves the whole push, so the modules are muted by the same picture of the
    // patch.
    const auto solo = currentSoloState();
    for (const auto* module : firstModulePerId (modules))
    {
        if (moduleTypes.is (module->type, ModuleRole::harmony))
        {
            syncHarmonyKnobs (*module);
            continue;
        }
        auto* processor = moduleProcessor (module->id);
        if (processor == nullptr)
            continue;
        // A node that takes no descriptor is a hosted plug-in: its mapped knobs carry the offsets.
        if (! pushToNode (*module, solo.suppresses (*module, isModuleSource (*module))) && ! module->modOffsets.empty())
            pushMappedPluginParams (*module, *processor);
    }
}

// False means the node takes no descriptor, not that a push failed; callers use it to turn to the
// mapped plug-in parameters.
bool SulvoEngine::pushToNode (const ModuleDesc& module, bool soloMute)
{
    auto* receiver = rolesOf (moduleProcessor (module.id)).descriptors;
    if (receiver == nullptr)
        return false;
    receiver->syncModulatedParams (module, soloMute);
    return true;
}

void SulvoEngine::pushMappedPluginParams (const ModuleDesc& module, juce::AudioProcessor& plugin)
{
    // Only the knobs with an offset this tick move; the page sets the others.
    const EchoScope echo (pluginParamEcho);
    const auto& params = plugin.getParameters();
    for (const auto& [key, offset] : module.modOffsets)
    {
        const auto index = mappedPluginParam (module, key);
        // A mapping may not fit the plug-in now loaded, so an index outside its parameter list is
        // skipped.
        if (! index.has_value() || *index < 0 || *index >= params.size() || params[*index] == nullptr)
            continue;
        const auto stored = module.params.find (key);
        // The offset is added to the stored knob, which is left unchanged, so offsets don't pile
        // up from tick to tick. A stored 0.7 with offset 0.5 gives 1.2, held to 1; a knob not yet
        // stored starts from 0.5, so -0.2 gives 0.3.
        const auto base = stored != module.params.end() ? stored->second : 0.5f;
        // setValue leaves the host uninformed, unlike setPluginParam, so modulation at tick rate
        // doesn't reach it as parameter changes.
        params[*index]->setValue (unitOrZero (base + offset));
        // The value is read back because a plug-in may round what it was given.
        pluginLearn.noteEngineWrite (module.id, *index, params[*index]->getValue());
    }
}

void SulvoEngine::pollPluginLearn()
{
    // Without a listener the poll is skipped altogether, so no touch is taken from pluginLearn and
    // lost.
    if (pluginParamEcho.load() || onPluginParamTouched == nullptr)
        return;
    const auto learnId = pluginLearn.moduleId();
    if (learnId.isEmpty())
        return;
    if (auto* processor = moduleProcessor (learnId))
        if (const auto touch = pluginLearn.poll (*processor))
            onPluginParamTouched (learnId, touch->index, touch->name, touch->value, touch->text);
}

void SulvoEngine::setPluginParamLearnModule (const juce::String& moduleId)
{
    // The lock keeps the tick from polling while the module and its processor are being exchanged.
    const juce::ScopedLock lock (editLock);
    pluginLearn.setModule (moduleId, moduleProcessor (moduleId));
}

//==============================================================================================
void SulvoEngine::updateModuleParam (const juce::String& moduleId, const juce::String& paramId, float value)
{
    const juce::ScopedLock lock (editLock);
    const auto solo = currentSoloState();

    auto* module = findModule (moduleId);
    if (module == nullptr)
        return;
    // The selected deck track is the one key kept as the page sends it.
    const auto v = paramId == "__selTrk" ? (std::isfinite (value) ? value : 0.0f) : unitOrZero (value);
    // Stored before the node is looked up, so a module without a node still keeps the knob.
    module->params[paramId] = v;

    if (moduleTypes.is (module->type, ModuleRole::midiInjector))
    {
        // midiLock is taken inside editLock; other code that needs both must keep this order to
        // avoid a deadlock.
        const juce::ScopedLock routes (midiLock);
        refreshMidiInRoutesLocked();
        return;
    }
    if (moduleTypes.is (module->type, ModuleRole::harmony))
    {
        syncHarmonyKnobs (*module);
        return;
    }
    auto* processor = moduleProcessor (moduleId);
    if (processor == nullptr)
        return;

    if (moduleTypes.has (module->type, ModuleTrait::trackOutputs))
    {
        const auto track = selectedDeckTrack (*module);
        // The knob goes to the stored track and to the live deck. A selection beyond the stored
        // tracks leaves those alone, while the deck still gets the call.
        if (track < (int) module->tracks.size())
            applyDeckTrackKnob (module->tracks[(std::size_t) track], paramId, v);
        if (auto* deck = rolesOf (processor).deckTrackParams)
            deck->setTrackParamLockFree (track, paramId, v);
    }

    if (pushToNode (*module, solo.suppresses (*module, isModuleSource (*module))))
        return;
    // Reached for hosted plug-ins. setPluginParam takes editLock again, which works because a JUCE
    // CriticalSection is re-entrant. The bare knob value is written here; if the knob is
    // modulated, the next tick writes it with its offset.
    if (const auto index = mappedPluginParam (*module, paramId))
        setPluginParam (moduleId, *index, v);
}

void SulvoEngine::applyMorphBatch (const juce::var& batch, bool bumpMorphSeq)
{
    const auto* elements = batch.getArray();
    if (elements == nullptr || elements->isEmpty())
        return;

    const juce::ScopedLock lock (editLock);
    const auto solo = currentSoloState();

    for (const auto& element : *elements)
    {
        // A bad element or unknown id is passed over, and the rest of the batch still applies.
        if (element.getDynamicObject() == nullptr)
            continue;
        const auto id = element["id"].toString();
        auto* module = id.isNotEmpty() ? findModule (id) : nullptr;
        if (module == nullptr)
            continue;

        // Each axis stands alone: an sx of 1.4 becomes 1, while a missing or non-numeric sy leaves
        // the old position.
        for (auto [key, position] : { std::pair { "sx", &module->sx }, std::pair { "sy", &module->sy } })
            if (const auto& given = element[key]; isNumber (given) && std::isfinite ((double) given))
                *position = std::clamp ((float) (double) given, -1.0f, 1.0f);
        // Counts elements, not changes: one that names a module without moving it still counts.
        if (bumpMorphSeq)
            ++module->morphSeq;

        auto* processor = moduleProcessor (id);
        if (auto* params = element["params"].getDynamicObject())
        {
            // The batch moves the deck's live tracks, not their stored settings.
            const auto track = selectedDeckTrack (*module);
            auto* deck = rolesOf (processor).deckTrackParams;
            // Needs a node that takes no descriptor; a module without a node is no plug-in here,
            // and its knobs are just stored.
            const bool plugin = processor != nullptr && rolesOf (processor).descriptors == nullptr;
            for (const auto& property : params->getProperties())
            {
                const auto name = property.name.toString();
                // Skipping the selection key keeps the track chosen before the loop right for all
                // the properties.
                if (name == "__selTrk" || ! isNumber (property.value))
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

        // Comes after the loop, so the node gets the finished set of knobs in one push rather than
        // one for each property.
        if (moduleTypes.is (module->type, ModuleRole::harmony))
            syncHarmonyKnobs (*module);
        else if (processor != nullptr)
            pushToNode (*module, solo.suppresses (*module, isModuleSource (*module)));
    }
}

bool SulvoEngine::setPluginParam (const juce::String& moduleId, int index, float value)
{
    const juce::ScopedLock lock (editLock);
    auto* processor = moduleProcessor (moduleId);
    if (processor == nullptr)
        return false;
    const auto& params = processor->getParameters();
    // Checked before the echo mark is set, so a refused write doesn't touch the flag or
    // pluginLearn.
    if (index < 0 || index >= params.size() || params[index] == nullptr)
        return false;
    const EchoScope echo (pluginParamEcho);
    params[index]->setValueNotifyingHost (unitOrZero (value));
    pluginLearn.noteEngineWrite (moduleId, index, params[index]->getValue());
    return true;
}

} // namespace pelun::sulvo
