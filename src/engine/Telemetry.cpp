/*
 * Turns plain inputs into one fresh object for the page. buildTelemetry writes the transport
 * values, then walks the modules once, sorts what each node offers into per-kind objects keyed by
 * module id, and attaches those at the end. Nodes offer data in two ways: SulvoNodeBase gives
 * waveform and energy directly, and the telemetry role fills a NodeTelemetry. The put helper drops
 * void entries, so a node adds keys only for what it publishes. The order of the setProperty calls
 * is the order of the keys.
 */
#include "engine/Telemetry.h"

#include "node/NodeTelemetry.h"
#include "node/SulvoNodeBase.h"

namespace pelun::sulvo
{
namespace
{
juce::DynamicObject::Ptr newObject() { return new juce::DynamicObject(); }

juce::var waveformOf (const SulvoNodeBase& node)
{
    std::array<float, SulvoNodeBase::numWaveformPoints> points {};
    node.copyWaveform64 (points);
    juce::Array<juce::var> wave;
    wave.ensureStorageAllocated ((int) points.size());
    for (const auto p : points)
        wave.add ((double) p);
    return wave;
}

/** Each mapped index's normalised value and text; indices the plug-in lacks read 0.5 and "". */
juce::var pluginValuesOf (juce::AudioProcessor& processor, const std::vector<int>& mapped)
{
    const auto& params = processor.getParameters();
    juce::Array<juce::var> values;
    for (const auto index : mapped)
    {
        // The range check runs before params is indexed. A bad index still adds an entry, so the
        // values stay lined up with mapped.
        auto* param = index >= 0 && index < params.size() ? params[index] : nullptr;
        if (param != nullptr)
            values.add (telemetryObject ({ { "val", (double) param->getValue() }, { "text", param->getCurrentValueAsText() } }));
        else
            values.add (telemetryObject ({ { "val", 0.5 }, { "text", juce::String() } }));
    }
    return values;
}

juce::var textMap (const std::map<juce::String, juce::String>& entries)
{
    // An entry with an empty id is skipped, because a juce::Identifier must not be empty.
    auto object = newObject();
    for (const auto& [id, text] : entries)
        if (id.isNotEmpty())
            object->setProperty (id, text);
    return object.get();
}

void put (juce::DynamicObject& collector, const juce::String& id, const juce::var& value)
{
    if (! value.isVoid())
        collector.setProperty (id, value);
}
} // namespace

// NaN fails the comparison and so takes the 0 branch. 130 gives 100, and -5 gives 0.
double clampedCpuLoad (double percent) noexcept
{
    return percent > 0.0 ? std::min (percent, 100.0) : 0.0;   // NaN reads 0
}

juce::var modulatorTelemetry (const ModRuntime& runtime)
{
    juce::Array<juce::var> trail, chaosTrail;
    trail.ensureStorageAllocated ((int) runtime.trail.size());
    for (const auto value : runtime.trail)
        trail.add ((double) value);
    chaosTrail.ensureStorageAllocated ((int) runtime.chaosTrail.size());
    for (const auto& [x, y] : runtime.chaosTrail)
        chaosTrail.add (telemetryObject ({ { "x", (double) x }, { "y", (double) y } }));
    return telemetryObject ({ { "value", (double) runtime.value }, { "phase", runtime.phase },
                              { "trail", trail }, { "chaosTrail", chaosTrail } });
}

juce::var buildTelemetry (const TelemetryInputs& in)
{
    auto result = newObject();
    result->setProperty ("beatPhase", in.beatPhase);
    result->setProperty ("isPlaying", in.playing);
    result->setProperty ("isRecording", in.recording);
    result->setProperty ("recElapsed", in.recording ? in.recElapsedSeconds : 0.0);
    result->setProperty ("bpm", in.bpm);
    result->setProperty ("cpu", clampedCpuLoad (in.cpu));
    result->setProperty ("audioDevice", "DAW Host");
    result->setProperty ("sampleRate", in.sampleRate);
    result->setProperty ("bufferSize", in.bufferSize);

    // These groups are attached below even when they stay empty, so a reader finds their keys in
    // each result.
    auto waves = newObject(), energies = newObject(), masters = newObject(), ducks = newObject(),
         pans = newObject(), seqs = newObject(), mixers = newObject(), drums = newObject(),
         decks = newObject(), mods = newObject(), modOffsets = newObject(), pluginValues = newObject();

    // A named empty list makes both arms of the conditional lvalues of the same type, so the
    // modules are looped over without copying the list.
    static const std::vector<ModuleDesc> noModules;
    for (const auto& module : in.modules != nullptr ? *in.modules : noModules)
    {
        const auto& id = module.id;
        if (id.isEmpty())
            continue;   // no page module answers to an empty id, and it makes no property name
        // An empty std::function throws when called, so nodeFor is tested first.
        if (auto* processor = in.nodeFor ? in.nodeFor (id) : nullptr)
        {
            // Nodes built on SulvoNodeBase have a waveform to read; a hosted plug-in gives its
            // parameters instead, and only the mapped ones are read.
            if (const auto* base = dynamic_cast<const SulvoNodeBase*> (processor))
            {
                waves->setProperty (id, waveformOf (*base));
                energies->setProperty (id, (double) base->energy.load());
            }
            else if (in.types != nullptr && in.types->is (module.type, ModuleRole::hostedPlugin)
                     && ! module.pluginMappedParams.empty())
            {
                pluginValues->setProperty (id, pluginValuesOf (*processor, module.pluginMappedParams));
            }

            if (auto* publisher = rolesOf (processor).telemetry)
            {
                // A new NodeTelemetry for each node keeps one module's entries from showing up
                // under the next id.
                NodeTelemetry entries;
                publisher->publishTelemetry (entries);
                put (*masters, id, entries.master);
                put (*ducks, id, entries.duck);
                put (*pans, id, entries.pan);
                put (*seqs, id, entries.seq);
                put (*mixers, id, entries.mixer);
                put (*drums, id, entries.drums);
                put (*decks, id, entries.deck);
            }
        }

        // Sits outside the node branch, so a module without a graph node can still report its
        // modulator.
        if (in.modulatorFor)
            put (*mods, id, in.modulatorFor (id));

        if (! module.modOffsets.empty())
        {
            auto offsets = newObject();
            for (const auto& [param, offset] : module.modOffsets)
                if (param.isNotEmpty())
                    offsets->setProperty (param, (double) offset);
            modOffsets->setProperty (id, offsets.get());
        }
    }

    result->setProperty ("waves", waves.get());
    result->setProperty ("energies", energies.get());
    result->setProperty ("masters", masters.get());
    result->setProperty ("ducks", ducks.get());
    result->setProperty ("pans", pans.get());
    result->setProperty ("seqs", seqs.get());
    result->setProperty ("mixers", mixers.get());
    result->setProperty ("drums", drums.get());

    // Placed between "drums" and "decks" because a DynamicObject keeps its properties in insertion
    // order. in.harmony may be null, so rolesOf has to cope with that.
    if (auto* publisher = rolesOf (in.harmony).telemetry)
    {
        NodeTelemetry entries;
        publisher->publishTelemetry (entries);
        if (! entries.harmony.isVoid())
            result->setProperty ("harmony", entries.harmony);
    }

    result->setProperty ("decks", decks.get());
    result->setProperty ("mods", mods.get());
    result->setProperty ("modOffsets", modOffsets.get());
    result->setProperty ("pluginValues", pluginValues.get());

    if (in.pluginErrors != nullptr && ! in.pluginErrors->empty())
        result->setProperty ("pluginErrors", textMap (*in.pluginErrors));
    if (in.pluginNotices != nullptr && ! in.pluginNotices->empty())
        result->setProperty ("pluginNotices", textMap (*in.pluginNotices));

    // The var takes its own reference to the object, which therefore outlives the local Ptr.
    return result.get();
}

} // namespace pelun::sulvo
