// The operations of the plug-in host manager that use its known list: look-ups, instances, the
// page's lists and the editor windows. Message thread.
#include "hosting/PluginEditorWindow.h"
#include "hosting/PluginHostManager.h"
#include "hosting/SelfPluginCheck.h"

#include <algorithm>

namespace pelun::sulvo
{
namespace
{
// The cap counts entries added to the list, so parameters that are skipped don't use it up.
constexpr int kMaxListedParameters = 256;
constexpr int kParameterNameLength = 32;
constexpr double kDefaultSampleRate = 48000.0;
constexpr int kDefaultBlockSize = 512;

// A description counts as the product's own when either its file or its generated identifier
// matches, because the look-ups below accept both forms.
bool isSelf (const juce::PluginDescription& d)
{
    return isSelfSulvoPlugin (d.name, d.manufacturerName, d.fileOrIdentifier)
        || isSelfSulvoPlugin (d.name, d.manufacturerName, d.createIdentifierString());
}
} // namespace

// Matches the start of the name and ignores case: "midi cc 7" is a filler, while "MIDI Clock" is
// kept.
bool PluginHostManager::isMidiFillerParamName (const juce::String& name)
{
    for (const char* prefix : { "MIDI CC ", "MIDI Pitch", "MIDI Channel", "MIDI Aftertouch" })
        if (name.startsWithIgnoreCase (prefix))
            return true;
    return false;
}

// Ownership passes to the format manager. A format added before the first getFormatManager() call
// keeps the defaults out, since that method adds them only while the manager holds none.
void PluginHostManager::addFormat (std::unique_ptr<juce::AudioPluginFormat> format)
{
    formatManager.addFormat (format.release());
}

juce::var PluginHostManager::getPluginListAsVar() const
{
    // The types are copied under the list lock and sorted after it is released, so a scan thread
    // can merge meanwhile. The stable sort keeps list order for names that differ only in case.
    auto types = withKnownList ([] (const auto& list) { return list.getTypes(); });
    std::stable_sort (types.begin(), types.end(), [] (const juce::PluginDescription& a, const juce::PluginDescription& b)
                      { return a.name.compareIgnoreCase (b.name) < 0; });

    juce::Array<juce::var> list;
    for (const auto& d : types)
    {
        if (isSelf (d))
            continue;
        // DynamicObject is reference counted: the var built from it below takes it over, so
        // nothing here deletes it.
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", d.createIdentifierString());
        o->setProperty ("name", d.name);
        o->setProperty ("manufacturer", d.manufacturerName);
        o->setProperty ("format", d.pluginFormatName);
        o->setProperty ("category", d.category);
        o->setProperty ("isInstrument", d.isInstrument);
        o->setProperty ("numInputs", d.numInputChannels);
        o->setProperty ("numOutputs", d.numOutputChannels);
        list.add (juce::var (o));
    }
    return list;
}

// Two passes over one copy: a generated identifier anywhere in the list wins over a file match.
// Plug-ins that share one file also share fileOrIdentifier, so the second pass returns the first
// of them in list order.
std::optional<juce::PluginDescription> PluginHostManager::findPluginByIdentifier (const juce::String& identifier) const
{
    if (isSelfSulvoPlugin ({}, {}, identifier))
        return std::nullopt;

    return withKnownList ([&identifier] (const auto& list) -> std::optional<juce::PluginDescription>
    {
        const auto types = list.getTypes();
        for (const auto& d : types)
            if (d.createIdentifierString() == identifier)
                return d;
        for (const auto& d : types)
            if (d.fileOrIdentifier == identifier)
                return d;
        return std::nullopt;
    });
}

std::optional<PluginHostManager::PluginLookupResult>
PluginHostManager::findPluginWithFallback (const juce::String& identifier, const juce::String& name,
                                           const juce::String& manufacturer) const
{
    if (auto exact = findPluginByIdentifier (identifier))
        return PluginLookupResult { *exact, true };

    // Without a name there is nothing to fall back on. The product's own name is refused here too,
    // since the exact look-up checked the identifier alone.
    if (name.isEmpty() || isSelfSulvoPlugin (name, manufacturer, identifier))
        return std::nullopt;

    // One pass fills two candidates, and a manufacturer match wins wherever it stands in the list.
    // The false in the result tells the caller that this is a substitute and not the plug-in asked
    // for.
    return withKnownList ([&] (const auto& list) -> std::optional<PluginLookupResult>
    {
        std::optional<juce::PluginDescription> byManufacturer, byName;
        // A VST3 copy replaces an earlier copy of another format: its state and parameters are
        // the ones most hosts and patches share.
        const auto consider = [] (std::optional<juce::PluginDescription>& match, const juce::PluginDescription& d)
        {
            // With LV2, VST3 and LV2 copies in list order, the first fills the empty slot, the
            // second replaces it and the third is ignored.
            if (! match.has_value() || d.pluginFormatName == "VST3")
                match = d;
        };
        for (const auto& d : list.getTypes())
        {
            if (isSelfSulvoPlugin (d.name, d.manufacturerName, d.fileOrIdentifier) || ! d.name.equalsIgnoreCase (name))
                continue;
            // A copy from another manufacturer still counts as a name match, so it can serve when
            // no manufacturer matches. With an empty manufacturer every match lands there.
            if (manufacturer.isNotEmpty() && d.manufacturerName.equalsIgnoreCase (manufacturer))
                consider (byManufacturer, d);
            else
                consider (byName, d);
        }
        if (byManufacturer.has_value())
            return PluginLookupResult { *byManufacturer, false };
        if (byName.has_value())
            return PluginLookupResult { *byName, false };
        return std::nullopt;
    });
}

// An unknown identifier is reported through the callback before this method returns; otherwise the
// callback runs when the format manager delivers its result. Callers must cope with both.
void PluginHostManager::createInstanceAsync (const juce::String& identifier, double sampleRate, int blockSize,
                                             InstanceCallback completion)
{
    const auto description = findPluginByIdentifier (identifier);
    if (! description.has_value())
    {
        if (completion != nullptr)
            completion (nullptr, "Plugin not found in KnownPluginList: " + identifier);
        return;
    }

    // Zero, negative and NaN rates fail the comparison and become 48000; a block size below 1
    // becomes 512.
    const auto rate = sampleRate > 0.0 ? sampleRate : kDefaultSampleRate;
    const auto size = blockSize >= 1 ? blockSize : kDefaultBlockSize;
    // The callback is moved only here, after the failure branch above has had its chance to use
    // it. The instance's ownership goes on to the callback; with no callback it is destroyed when
    // this lambda ends.
    getFormatManager().createPluginInstanceAsync (*description, rate, size,
        [completion = std::move (completion)] (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error)
        {
            if (completion != nullptr)
                completion (std::move (instance), error);
        });
}

juce::var PluginHostManager::getPluginParametersAsVar (juce::AudioProcessor& processor)
{
    juce::Array<juce::var> list;
    const auto& params = processor.getParameters();
    for (int i = 0; i < params.size() && list.size() < kMaxListedParameters; ++i)
    {
        auto* param = params[i];
        if (param == nullptr)
            continue;
        const auto name = param->getName (kParameterNameLength);
        if (isMidiFillerParamName (name))
            continue;
        auto* o = new juce::DynamicObject();
        // The index is the position in the processor's full parameter list, so it can have gaps:
        // if parameter 1 is a MIDI filler, the entries carry 0 and 2.
        o->setProperty ("index", i);
        o->setProperty ("name", name);
        o->setProperty ("value", param->getValue());
        o->setProperty ("text", param->getCurrentValueAsText());
        list.add (juce::var (o));
    }
    return list;
}

bool PluginHostManager::openEditorForModule (const juce::String& moduleId, const juce::String& title,
                                             juce::AudioProcessor& processor)
{
    // operator[] adds an empty slot for a new module id, hence the null test; the slot is filled
    // at the end of this method. An existing window is shown again and keeps its first title and
    // processor.
    if (auto& existing = editorWindows[moduleId]; existing != nullptr)
    {
        existing->setVisible (true);
        existing->toFront (true);
        return true;
    }

    // The close button asks for the window's end through the message loop, so the window is not
    // destroyed inside its own callback; a manager gone by then has destroyed it already.
    auto onClose = [this, moduleId, weakAlive = std::weak_ptr<std::atomic<bool>> (alive)]
    {
        juce::MessageManager::callAsync ([this, moduleId, weakAlive]
        {
            // Locking the pointer is not proof enough: a detached scan also holds this flag and
            // can keep it allocated after the manager has gone, so its value must be read as well.
            if (const auto stillAlive = weakAlive.lock(); stillAlive != nullptr && stillAlive->load())
                closeEditorForModule (moduleId);
        });
    };
    editorWindows[moduleId] = std::make_unique<PluginEditorWindow> (title, processor, std::move (onClose));
    return true;
}

// Destroys the window with its map entry; an id that has no entry is ignored.
void PluginHostManager::closeEditorForModule (const juce::String& moduleId)
{
    editorWindows.erase (moduleId);
}

PluginEditorWindow* PluginHostManager::getEditorWindow (const juce::String& moduleId) const
{
    const auto found = editorWindows.find (moduleId);
    return found != editorWindows.end() ? found->second.get() : nullptr;
}

} // namespace pelun::sulvo
