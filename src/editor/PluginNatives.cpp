// The page's natives for hosted plug-ins (list, scan, load, editor window, parameters and state),
// controller learn and mappings, notes and triggers played from the page, and custom DSP scripts.
// Each answers before it returns, except a plug-in load, which answers when the load completes.
#include "editor/NativeArgs.h"
#include "editor/SulvoMainComponent.h"
#include "engine/SulvoEngine.h"
#include "hosting/PluginHostManager.h"

#include <algorithm>

namespace pelun::sulvo
{

namespace
{
// The hosted plug-in knobs a module shows.
constexpr int kMappedPluginKnobs = 8;
// The page reads the plug-in list again at every this many scanned plug-ins.
constexpr int kScanRefreshEvery = 12;

// refreshList is set on the last event and at counts 12, 24 and so on; in the others the property
// is absent, not false. Count 0 needs its own test because 0 % 12 is 0.
juce::var scanProgressEvent (const juce::String& message, int count, bool finished)
{
    // The returned var takes a counted reference to the object, so nothing deletes it here.
    auto* o = new juce::DynamicObject();
    o->setProperty ("status", message);
    o->setProperty ("count", count);
    o->setProperty ("done", finished);
    if (finished || (count > 0 && count % kScanRefreshEvery == 0))
        o->setProperty ("refreshList", true);
    return juce::var (o);
}

// Reads what it can: a value that is no array gives an empty list, and an unusable element is
// skipped without losing the others.
std::vector<MidiCcMapping> ccMappingsFromPage (const juce::var& list)
{
    std::vector<MidiCcMapping> mappings;
    if (const auto* elements = list.getArray())
        for (const auto& element : *elements)
        {
            if (! element.isObject())
                continue;
            MidiCcMapping mapping;
            mapping.cc = NativeArgs::toInt (element["cc"]);
            mapping.channel = NativeArgs::toInt (element["channel"]);
            mapping.actId = element["actId"].toString();
            mapping.paramId = element["paramId"].toString();
            // The id limit is in UTF-8 bytes, not characters, so an accented letter such as é
            // counts as two.
            if (mapping.cc >= 0 && mapping.actId.isNotEmpty() && mapping.paramId.isNotEmpty()
                && mapping.actId.getNumBytesAsUTF8() <= (size_t) kMaxIdBytes)
                mappings.push_back (std::move (mapping));
        }
    return mappings;
}
} // namespace

SulvoMainComponent::NativeEntries SulvoMainComponent::pluginNatives()
{
    // Ties each name the page calls to the method that answers it. The table is static, so it
    // outlives the call that returns it.
    static constexpr NativeEntry natives[] {
        { "getPluginList", &SulvoMainComponent::getPluginList },
        { "scanPlugins", &SulvoMainComponent::scanPlugins },
        { "loadPlugin", &SulvoMainComponent::loadPlugin, idAt (0) },
        { "openPluginEditor", &SulvoMainComponent::openPluginEditor, idAt (0) },
        { "setPluginParam", &SulvoMainComponent::setPluginParam, idAt (0) },
        { "setPluginMappedParams", &SulvoMainComponent::setPluginMappedParams, idAt (0) },
        { "setPluginParamLearnModule", &SulvoMainComponent::setPluginParamLearnModule, idAt (0) },
        { "armMidiCcLearn", &SulvoMainComponent::armMidiCcLearn, idAt (0) },
        { "cancelMidiCcLearn", &SulvoMainComponent::cancelMidiCcLearn },
        { "setMidiCcMappings", &SulvoMainComponent::setMidiCcMappings },
        { "getPluginState", &SulvoMainComponent::getPluginState, idAt (0) },
        { "auditionPluginChord", &SulvoMainComponent::auditionPluginChord, idAt (0) },
        { "triggerMidiNote", &SulvoMainComponent::triggerMidiNote, idAt (0) },
        { "triggerTestGuitar", &SulvoMainComponent::triggerTestGuitar, idAt (0) },
        { "triggerDrumPad", &SulvoMainComponent::triggerDrumPad, idAt (0) },
        { "triggerAdsr", &SulvoMainComponent::triggerAdsr, idAt (0) },
        { "compileCustomDsp", &SulvoMainComponent::compileCustomDsp, idAt (0) },
    };
    return natives;
}

void SulvoMainComponent::getPluginList (const NativeArgs&, const NativeCompletion& done)
{
    done (seams.pluginHostManager().getPluginListAsVar());
}

void SulvoMainComponent::scanPlugins (const NativeArgs&, const NativeCompletion& done)
{
    // The scan outlives an editor that closes while it runs: its progress then goes nowhere.
    seams.pluginHostManager().scanPluginsAsync ([safe = SafePointer<SulvoMainComponent> (this)]
                                                (const juce::String& message, int count, bool finished)
    {
        if (auto* self = safe.getComponent())
            self->emitEvent ("pluginScanProgress", scanProgressEvent (message, count, finished));
    }, false);
    // True says only that the scan was requested. Results follow as pluginScanProgress events,
    // whose refreshList tells the page to read the list again.
    done (true);
}

// The completion is copied into the callback because the load may finish after this method has
// returned. A call without its second argument is answered false at once and loads nothing; the
// third argument is not required.
void SulvoMainComponent::loadPlugin (const NativeArgs& args, const NativeCompletion& done)
{
    if (! args.has (1))
        return done (false);

    // The page that asked may be gone by the time the instance is ready; its answer then has no one
    // to go to.
    engine->loadPluginForModuleAsync (args.getText (0), args.getText (1), args.getText (2),
                                      [safe = SafePointer<SulvoMainComponent> (this), done] (const juce::var& result)
    {
        if (safe.getComponent() != nullptr)
            done (result);
    });
}

void SulvoMainComponent::openPluginEditor (const NativeArgs& args, const NativeCompletion& done)
{
    // Without a module id the engine is not asked and the page gets false.
    done (args.has (0) ? engine->openPluginEditor (args.getText (0)) : juce::var (false));
}

void SulvoMainComponent::setPluginParam (const NativeArgs& args, const NativeCompletion& done)
{
    // The && stops before the engine when the third argument is missing, so an incomplete call
    // changes nothing and answers false.
    done (args.has (2) && engine->setPluginParam (args.getText (0), args.getInt (1), args.getFloat (2)));
}

void SulvoMainComponent::setPluginMappedParams (const NativeArgs& args, const NativeCompletion& done)
{
    // Anything but an array answers false and leaves the mapping as it was; an empty array does
    // reach the engine, as an empty list.
    const auto* list = args.get (1).getArray();
    if (list == nullptr)
        return done (false);

    std::vector<int> indices;
    // Entries past the eighth are dropped: a list of ten passes on its first eight, in order.
    for (int i = 0; i < std::min (kMappedPluginKnobs, list->size()); ++i)
        indices.push_back (NativeArgs::toInt (list->getReference (i)));
    done (engine->setPluginMappedParams (args.getText (0), indices));
}

void SulvoMainComponent::setPluginParamLearnModule (const NativeArgs& args, const NativeCompletion& done)
{
    engine->setPluginParamLearnModule (args.getText (0));
    done (true);
}

// A call without a parameter id cancels learning instead of arming it, just as cancelMidiCcLearn
// does. Both cases answer true.
void SulvoMainComponent::armMidiCcLearn (const NativeArgs& args, const NativeCompletion& done)
{
    if (args.has (1))
        engine->armMidiCcLearn (args.getText (0), args.getText (1));
    else
        engine->cancelMidiCcLearn();
    done (true);
}

void SulvoMainComponent::cancelMidiCcLearn (const NativeArgs&, const NativeCompletion& done)
{
    engine->cancelMidiCcLearn();
    done (true);
}

void SulvoMainComponent::setMidiCcMappings (const NativeArgs& args, const NativeCompletion& done)
{
    // The whole list is handed over in one call, and an argument that is not an array arrives as
    // an empty one.
    engine->setMidiCcMappings (ccMappingsFromPage (args.get (0)));
    done (true);
}

void SulvoMainComponent::getPluginState (const NativeArgs& args, const NativeCompletion& done)
{
    // With no module id the answer is an empty string and the engine is not asked.
    done (args.has (0) ? engine->getPluginStateBase64 (args.getText (0)) : juce::String());
}

void SulvoMainComponent::auditionPluginChord (const NativeArgs& args, const NativeCompletion& done)
{
    engine->auditionPluginChord (args.getText (0));
    done (true);
}

// The engine is called only when the fourth argument is there, yet the answer is true either way,
// so true does not mean that a note sounded.
void SulvoMainComponent::triggerMidiNote (const NativeArgs& args, const NativeCompletion& done)
{
    if (args.has (3))
        engine->triggerLiveNote (args.getText (0), args.getInt (1), args.getFloat (2), args.getBool (3));
    done (true);
}

void SulvoMainComponent::triggerTestGuitar (const NativeArgs& args, const NativeCompletion& done)
{
    if (args.has (0))
        engine->triggerTestGuitar (args.getText (0));
    done (true);
}

// As with the notes, a call missing its second argument is dropped and still answered true.
void SulvoMainComponent::triggerDrumPad (const NativeArgs& args, const NativeCompletion& done)
{
    if (args.has (1))
        engine->triggerDrumPad (args.getText (0), args.getInt (1));
    done (true);
}

void SulvoMainComponent::triggerAdsr (const NativeArgs& args, const NativeCompletion& done)
{
    // A bare module id fires the envelope once, as its button on the page does.
    constexpr int oneShot = 2;
    // A second argument is passed on as it is: an id alone sends 2, an id followed by 0 sends 0.
    if (args.has (0))
        engine->triggerAdsrManual (args.getText (0), args.has (1) ? args.getInt (1) : oneShot);
    done (true);
}

void SulvoMainComponent::compileCustomDsp (const NativeArgs& args, const NativeCompletion& done)
{
    // Without a script the page gets a void var, and nothing is compiled.
    done (args.has (1) ? engine->compileCustomDsp (args.getText (0), args.getText (1)) : juce::var());
}

} // namespace pelun::sulvo
