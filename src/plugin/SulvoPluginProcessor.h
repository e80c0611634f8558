// The processor both deliverables wrap; isFx picks the instrument or the effect face.
#pragma once

#include "engine/SulvoEngine.h"
#include "editor/HostPageLink.h"
#include "plugin/HostParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

namespace pelun::sulvo
{

class SulvoPluginProcessor : public juce::AudioProcessor
{
public:
    explicit SulvoPluginProcessor (bool isFx);
    ~SulvoPluginProcessor() override;

    const bool isFx;

    const juce::String getName() const override;
    bool isBusesLayoutSupported (const BusesLayout&) const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    double getTailLengthSeconds() const override { return 4.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    bool isMidiEffect() const override { return false; }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock&) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** The host state element: "SULVO_PLUGIN_STATE" with the version, the four parameters and the
        page's patch JSON as its text. */
    std::unique_ptr<juce::XmlElement> createStateElement() const;

    /** The host state element for the given parameter values (table order) and patch JSON. */
    static std::unique_ptr<juce::XmlElement> makeStateElement (const std::array<float, kHostParams.size()>& values,
                                                               const juce::String& patchJson);

    SulvoEngine& getEngine() noexcept { return engine; }
    juce::AudioParameterFloat& getHostParameter (HostParamSlot slot) const noexcept { return *params[slot]; }

    //==================================================================================================
    // The open editor (message thread)

    void registerActiveEditor (HostPageLink* editor);
    void unregisterActiveEditor (HostPageLink* editor);
    bool isActiveEditor (const HostPageLink* editor) const;

    /** Size for the next editor, kept within 960..3840 by 620..2160; not saved in the host state. */
    juce::Point<int> getEditorSize() const noexcept { return { editorWidth.load(), editorHeight.load() }; }
    void setEditorSize (int width, int height) noexcept;

    //==================================================================================================
    static constexpr int kControlTickHz = 60;

    /** The 60 Hz control tick at time nowMs of the high-resolution millisecond counter. The
        engine's part is left to processBlock while the host renders offline. */
    void runControlTick (double nowMs);

    /** The tick's elapsed time in seconds, clamped to 0.001..0.05. */
    static float controlTickSeconds (double previousMs, double nowMs) noexcept;

private:
    /** Shared with jobs posted to the message thread, which do nothing once alive is false. The lock
        lets the destructor wait for a job that is running on the message thread right now. */
    struct Life
    {
        std::atomic<bool> alive { true };
        juce::CriticalSection lock;
    };

    /** The 60 Hz timer, kept apart from the processor: a host may destroy the processor on another
        thread while the timer's callback runs on the message thread, and a juce::Timer cannot be
        destroyed safely there. The timer outlives the processor until the message thread drops it. */
    class ControlTimer;

    void timerCallback();
    void restoreState (const void* data, int sizeInBytes);
    void applyRestoredPatch (const juce::String& patchJson);
    void tellThePageOfTheRestore();
    void runOfflineControlTicks (int numSamples);
    void reportParameterMove (HostParamSlot slot, float value);

    SulvoEngine engine;
    std::array<juce::AudioParameterFloat*, kHostParams.size()> params {};
    std::array<std::atomic<float>, kHostParams.size()> lastReported;
    double lastTickMs = 0.0;
    double offlineTickSamples = 0.0;   // audio since the last offline tick (render thread)
    std::atomic<int> editorWidth { 1320 }, editorHeight { 840 };
    juce::CriticalSection editorLock;
    HostPageLink* activeEditor = nullptr;
    std::shared_ptr<Life> life;
    std::unique_ptr<ControlTimer> controlTimer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SulvoPluginProcessor)
};

} // namespace pelun::sulvo
