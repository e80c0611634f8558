// The editor shell: the host's window around the page component.
#pragma once

#include "plugin/EditorPagePlaceholder.h"
#include "plugin/HostPageLink.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace pelun::sulvo
{

class SulvoPluginProcessor;

class SulvoPluginEditor final : public juce::AudioProcessorEditor, public HostPageLink
{
public:
    static constexpr int minWidth = 960, minHeight = 620, maxWidth = 3840, maxHeight = 2160;

    explicit SulvoPluginEditor (SulvoPluginProcessor&);
    ~SulvoPluginEditor() override;

    void notifyHostStateChanged() override;
    void notifyHostParamChanged (const juce::String& paramId, float value) override;

    void resized() override;

private:
    SulvoPluginProcessor& sulvoProcessor;
    EditorPagePlaceholder page;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SulvoPluginEditor)
};

} // namespace pelun::sulvo
