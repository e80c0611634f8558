/*
 * Collects parameter changes from the plug-in's callbacks into one slot per parameter, without
 * locks, until drain hands them over. A newer value overwrites an undrained one.
 */
#include "engine/PluginParamWatcher.h"

#include "engine/PluginParamLearn.h"

#include <algorithm>

namespace pelun::sulvo
{

PluginParamWatcher::PluginParamWatcher (juce::AudioProcessor& p, const std::atomic<bool>& echo, Clock clockToUse)
    : processor (p), engineWriting (echo), clock (clockToUse), watchedCount (std::min (p.getParameters().size(), maxWatched))
{
    processor.addListener (this);
    const auto& params = processor.getParameters();
    for (int i = 0; i < watchedCount; ++i)
        if (auto* param = params[i]; param != nullptr && ! isIgnoredMidiFillerParamName (param->getName (filterNameLength)))
        {
            param->addListener (this);
            listening[(std::size_t) i] = true;
        }
}

PluginParamWatcher::~PluginParamWatcher()
{
    const auto& params = processor.getParameters();
    // The plug-in may have fewer parameters now than at construction, hence the second bound.
    for (int i = 0; i < watchedCount && i < params.size(); ++i)
        if (listening[(std::size_t) i] && params[i] != nullptr)
            params[i]->removeListener (this);
    processor.removeListener (this);
}

void PluginParamWatcher::notifyParamTouched (int index, float value) noexcept
{
    // The processor-wide callback can name any index, so the table also drops the fillers skipped
    // at construction.
    if (engineWriting.load() || ! learning.load() || index < 0 || index >= watchedCount || ! listening[(std::size_t) index])
        return;

    const auto now = clock();
    // Only repeats of the last index are throttled: after a report at 100 ms, one at 120 is
    // dropped and one at 125 kept.
    if (index == lastIndex.load() && now - lastReportMs.load() < throttleMs)
        return;
    lastIndex.store (index);
    lastReportMs.store (now);

    auto& slot = slots[(std::size_t) index];
    slot.value.store (value);
    // Set after the value, so a drain that sees the flag also sees that value.
    slot.pending.store (true, std::memory_order_release);
    anyPending.store (true, std::memory_order_release);
}

void PluginParamWatcher::drain (const std::function<void (int, float)>& take)
{
    // Cleared before the scan: a change arriving meanwhile sets it again and is found by the next
    // drain at the latest.
    if (! anyPending.exchange (false, std::memory_order_acquire))
        return;
    for (int i = 0; i < watchedCount; ++i)
        if (auto& slot = slots[(std::size_t) i]; slot.pending.exchange (false, std::memory_order_acquire))
            take (i, slot.value.load());
}

} // namespace pelun::sulvo
