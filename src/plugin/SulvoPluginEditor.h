// The editor shell: the host's window around the page component.
#pragma once

#include "editor/HostPageLink.h"
#include "editor/SulvoMainComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace pelun::sulvo
{

class SulvoPluginProcessor;

// Acts as the processor's active page link from the end of its constructor until its destructor,
// relaying notifications to the page it owns.
class SulvoPluginEditor final : public juce::AudioProcessorEditor, public HostPageLink
{
public:
    // The resize limits and the clamp on page requests both use these bounds.
    static constexpr int minWidth = SulvoMainComponent::kMinWidth, minHeight = SulvoMainComponent::kMinHeight;
    static constexpr int maxWidth = SulvoMainComponent::kMaxWidth, maxHeight = SulvoMainComponent::kMaxHeight;

    explicit SulvoPluginEditor (SulvoPluginProcessor&);
    ~SulvoPluginEditor() override;

    void notifyHostStateChanged() override;
    void notifyHostParamChanged (const juce::String& paramId, float value) override;

    void resized() override;

private:
    // Must outlive the editor, whose destructor still calls it to unregister.
    SulvoPluginProcessor& sulvoProcessor;
    SulvoMainComponent page;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SulvoPluginEditor)
};

} // namespace pelun::sulvo
