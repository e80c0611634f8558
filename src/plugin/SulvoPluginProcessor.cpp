#include "plugin/SulvoPluginProcessor.h"

#include "catalogue/ModuleCatalogue.h"
#include "io/XmlInput.h"
#include "patch/PatchDocument.h"
#include "plugin/SulvoPluginEditor.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo
{
namespace
{
constexpr const char* stateTag = "SULVO_PLUGIN_STATE";

bool isMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}
} // namespace

class SulvoPluginProcessor::ControlTimer final : public juce::Timer
{
public:
    ControlTimer (SulvoPluginProcessor& p, std::shared_ptr<Life> l) : owner (p), life (std::move (l)) {}

    void timerCallback() override
    {
        // Held for the whole callback, so the processor's destructor waits for it to end.
        const juce::ScopedLock lock (life->lock);
        if (life->alive.load())
            owner.timerCallback();
    }

private:
    SulvoPluginProcessor& owner;
    const std::shared_ptr<Life> life;
};

SulvoPluginProcessor::SulvoPluginProcessor (bool fx)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Audio In", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Main Out", juce::AudioChannelSet::stereo(), true)),
      isFx (fx),
      engine (true, fx, builtinModuleTypes()),
      life (std::make_shared<Life>())
{
    for (std::size_t slot = 0; slot < kHostParams.size(); ++slot)
    {
        const auto& info = kHostParams[slot];
        lastReported[slot].store (info.def);
        auto param = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { info.id, 1 }, info.name,
                                                                  juce::NormalisableRange<float> (0.0f, 1.0f, 0.001f, 1.0f),
                                                                  info.def);
        params[slot] = param.get();
        addParameter (param.release());
    }

    lastTickMs = juce::Time::getMillisecondCounterHiRes();
    controlTimer = std::make_unique<ControlTimer> (*this, life);
    controlTimer->startTimerHz (kControlTickHz);
}

SulvoPluginProcessor::~SulvoPluginProcessor()
{
    {
        const juce::ScopedLock lock (life->lock);
        life->alive.store (false);
    }
    controlTimer->stopTimer();

    // A callback the timer thread has already started may still be on its way on the message thread:
    // the timer object is dropped there, after it. Once alive is false such a callback does nothing.
    if (isMessageThread() || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        controlTimer.reset();
    else
        juce::MessageManager::callAsync ([timer = std::shared_ptr<ControlTimer> (std::move (controlTimer))] {});

    const juce::ScopedLock lock (editorLock);
    activeEditor = nullptr;
}

const juce::String SulvoPluginProcessor::getName() const
{
    return isFx ? "Sulvo FX" : "Sulvo";
}

bool SulvoPluginProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    if (! isFx)
        return out == stereo && (in == juce::AudioChannelSet::disabled() || in == mono || in == stereo);

    if (! (out == mono || out == stereo) || ! (in == mono || in == stereo))
        return false;
    return ! (in == stereo && out == mono);
}

//==============================================================================================
void SulvoPluginProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    engine.prepareForHost (sampleRate, maximumExpectedSamplesPerBlock);
    offlineTickSamples = 0.0;
}

void SulvoPluginProcessor::releaseResources()
{
    engine.releaseHostResources();
}

void SulvoPluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // A mono input feeds both of the graph's input channels, not only the left one.
    if (getTotalNumInputChannels() == 1 && buffer.getNumChannels() >= 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());

    engine.processHostBlock (buffer, midi, getPlayHead());

    if (isNonRealtime())
        runOfflineControlTicks (buffer.getNumSamples());
}

void SulvoPluginProcessor::runOfflineControlTicks (int numSamples)
{
    // A bounce runs faster or slower than the clock: the tick follows the audio instead, on this
    // thread, so modulation lands where it would have in real time.
    const auto period = engine.getCurrentSampleRate() / kControlTickHz;
    offlineTickSamples += numSamples;
    while (offlineTickSamples >= period)
    {
        offlineTickSamples -= period;
        engine.tickControlRate (1.0f / (float) kControlTickHz);
    }
}

//==============================================================================================
juce::AudioProcessorEditor* SulvoPluginProcessor::createEditor()
{
    return new SulvoPluginEditor (*this);
}

void SulvoPluginProcessor::registerActiveEditor (HostPageLink* editor)
{
    const juce::ScopedLock lock (editorLock);
    activeEditor = editor;
}

void SulvoPluginProcessor::unregisterActiveEditor (HostPageLink* editor)
{
    const juce::ScopedLock lock (editorLock);
    if (activeEditor == editor)
        activeEditor = nullptr;
}

bool SulvoPluginProcessor::isActiveEditor (const HostPageLink* editor) const
{
    const juce::ScopedLock lock (editorLock);
    return activeEditor == editor;
}

void SulvoPluginProcessor::setEditorSize (int width, int height) noexcept
{
    editorWidth.store (std::clamp (width, 960, 3840));
    editorHeight.store (std::clamp (height, 620, 2160));
}

//==============================================================================================
void SulvoPluginProcessor::timerCallback()
{
    runControlTick (juce::Time::getMillisecondCounterHiRes());
    engine.releaseRetiredSequences();
}

float SulvoPluginProcessor::controlTickSeconds (double previousMs, double nowMs) noexcept
{
    const auto dt = static_cast<float> ((nowMs - previousMs) * 0.001);
    return std::isfinite (dt) ? std::clamp (dt, 0.001f, 0.05f) : 0.001f;
}

void SulvoPluginProcessor::runControlTick (double nowMs)
{
    const auto dt = controlTickSeconds (lastTickMs, nowMs);
    lastTickMs = nowMs;

    // While the host renders offline, its blocks drive the tick (processBlock).
    if (! isNonRealtime())
        engine.tickControlRate (dt);

    for (std::size_t slot = 0; slot < kHostParams.size(); ++slot)
    {
        const auto value = params[slot]->get();
        if (std::abs (value - lastReported[slot].load()) > kHostParamReportThreshold)
            reportParameterMove (static_cast<HostParamSlot> (slot), value);
    }
}

void SulvoPluginProcessor::reportParameterMove (HostParamSlot slot, float value)
{
    lastReported[slot].store (value);

    // Spatial intensity acts at once; the other three act through the page.
    if (slot == spatialIntensitySlot)
        engine.getContext().setSpatialIntensity (value);

    const juce::ScopedLock lock (editorLock);
    if (activeEditor != nullptr)
        activeEditor->notifyHostParamChanged (kHostParams[slot].id, value);
}

//==============================================================================================
std::unique_ptr<juce::XmlElement> SulvoPluginProcessor::makeStateElement (const std::array<float, kHostParams.size()>& values,
                                                                         const juce::String& patchJson)
{
    auto xml = std::make_unique<juce::XmlElement> (stateTag);
    xml->setAttribute ("version", 1);

    for (std::size_t slot = 0; slot < kHostParams.size(); ++slot)
        xml->setAttribute (kHostParams[slot].id, static_cast<double> (values[slot]));

    if (patchJson.isNotEmpty())
        xml->addTextElement (patchJson);

    return xml;
}

std::unique_ptr<juce::XmlElement> SulvoPluginProcessor::createStateElement() const
{
    std::array<float, kHostParams.size()> values {};
    for (std::size_t slot = 0; slot < kHostParams.size(); ++slot)
        values[slot] = params[slot]->get();

    return makeStateElement (values, engine.getHostPatchStateJson());
}

void SulvoPluginProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    copyXmlToBinary (*createStateElement(), destData);
}

void SulvoPluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Nothing may leave for the host, whose own code would then unwind: a state that cannot be had
    // (memory above all) leaves what played before.
    try
    {
        restoreState (data, sizeInBytes);
    }
    catch (...)
    {
    }
}

void SulvoPluginProcessor::restoreState (const void* data, int sizeInBytes)
{
    const auto xml = parseUntrustedXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (stateTag))
        return;

    for (std::size_t slot = 0; slot < kHostParams.size(); ++slot)
    {
        const auto* id = kHostParams[slot].id;
        if (! xml->hasAttribute (id))
            continue;

        // Clamped as a double: a huge or non-finite attribute must not reach a float cast.
        const auto stored = xml->getDoubleAttribute (id);
        if (! std::isfinite (stored))
            continue;

        const auto value = static_cast<float> (std::clamp (stored, 0.0, 1.0));
        lastReported[slot].store (value);
        static_cast<juce::AudioProcessorParameter&> (*params[slot]).setValue (value);
    }

    engine.getContext().setSpatialIntensity (lastReported[spatialIntensitySlot].load());

    const auto patchJson = xml->getAllSubText().trim();
    if (patchJson.isEmpty())
        return;

    engine.setHostPatchStateJson (patchJson);

    // Applied here, on the host's thread, so that the next block plays the restored patch whether
    // or not a message loop runs; the audio thread keeps the previous patch until the new render
    // sequence is handed over whole.
    applyRestoredPatch (patchJson);
    tellThePageOfTheRestore();
}

void SulvoPluginProcessor::applyRestoredPatch (const juce::String& patchJson)
{
    // The engine puts the last good patch back when the new one cannot be made; nothing is thrown
    // into the host. A text that is no patch is decoded whole first, and changes nothing.
    try
    {
        if (const auto decoded = decodePatchDocumentText (patchJson); decoded.ok)
            engine.applyPatch (decoded.patch);
    }
    catch (...)
    {
    }
}

void SulvoPluginProcessor::tellThePageOfTheRestore()
{
    if (isMessageThread())
    {
        const juce::ScopedLock lock (editorLock);
        if (activeEditor != nullptr)
            activeEditor->notifyHostStateChanged();
        return;
    }

    {
        // Without an open page there is nobody to tell, and nothing needs the message loop.
        const juce::ScopedLock lock (editorLock);
        if (activeEditor == nullptr)
            return;
    }

    juce::MessageManager::callAsync ([this, life = life]
    {
        const juce::ScopedLock alive (life->lock);
        if (! life->alive.load())
            return;
        const juce::ScopedLock lock (editorLock);
        if (activeEditor != nullptr)
            activeEditor->notifyHostStateChanged();
    });
}

} // namespace pelun::sulvo
