// Hears a hosted plug-in's parameter changes on whatever thread reports them, and keeps the latest
// per parameter for the message thread: the learn of a mapping by moving a control in the
// plug-in's own window.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>

namespace pelun::sulvo
{

class PluginParamWatcher final : private juce::AudioProcessorParameter::Listener,
                                 private juce::AudioProcessorListener
{
public:
    /** Parameters past this many are left to the learn poll. */
    static constexpr int maxWatched = 1024;
    /** A parameter that keeps moving is reported at most this often. */
    static constexpr double throttleMs = 25.0;
    /** Filler names are recognised by this many characters when the watcher starts. */
    static constexpr int filterNameLength = 24;

    using Clock = double (*)() noexcept;   // milliseconds; safe on the audio thread
    static double hiResMs() noexcept { return juce::Time::getMillisecondCounterHiRes(); }

    /** engineWriting is the engine's echo flag: changes made while it is set are the engine's own. */
    PluginParamWatcher (juce::AudioProcessor& processor, const std::atomic<bool>& engineWriting, Clock clock = &hiResMs);
    ~PluginParamWatcher() override;

    /** Only the learn module's watcher keeps changes (any thread may read it). */
    void setLearning (bool shouldLearn) noexcept { learning.store (shouldLearn); }
    bool isLearning() const noexcept { return learning.load(); }

    /** Hands each change kept since the last drain to take (index, value), lowest index first.
        Message thread. */
    void drain (const std::function<void (int, float)>& take);

    juce::AudioProcessor& getProcessor() const noexcept { return processor; }

    /** Any thread, the audio thread included: never locks, allocates or posts. */
    void notifyParamTouched (int index, float value) noexcept;

private:
    void parameterValueChanged (int index, float value) override { notifyParamTouched (index, value); }
    void parameterGestureChanged (int, bool) override {}
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { notifyParamTouched (index, value); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    struct Slot
    {
        std::atomic<float> value { 0.0f };
        std::atomic<bool> pending { false };
    };
    static_assert (std::atomic<float>::is_always_lock_free && std::atomic<double>::is_always_lock_free);

    juce::AudioProcessor& processor;
    const std::atomic<bool>& engineWriting;
    const Clock clock;
    const int watchedCount;
    std::atomic<bool> learning { false };
    std::atomic<int> lastIndex { -1 };
    std::atomic<double> lastReportMs { 0.0 };
    std::atomic<bool> anyPending { false };
    std::array<Slot, maxWatched> slots;
    std::array<bool, maxWatched> listening {};
};

} // namespace pelun::sulvo
