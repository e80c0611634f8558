// Holds the editor's place for the bridge component that shows the web page.
#pragma once

#include "plugin/HostPageLink.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace pelun::sulvo
{

class SulvoEngine;

/** Built as the bridge component will be (engine, plug-in flag, effect flag) and sized by the editor
    through the same two callables; it has no page to tell, so notifications end here. */
class EditorPagePlaceholder final : public juce::Component, public HostPageLink
{
public:
    EditorPagePlaceholder (SulvoEngine& engine, bool isPlugin, bool isFx);

    void notifyHostStateChanged() override {}
    void notifyHostParamChanged (const juce::String&, float) override {}

    void paint (juce::Graphics&) override;

    /** The host editor's current size; the component's own size while unset. */
    std::function<juce::Point<int>()> getHostEditorSize;

    /** Asks the host editor for a new size (width, height). */
    std::function<void (int, int)> onResizeRequested;

private:
    const bool isFx;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorPagePlaceholder)
};

} // namespace pelun::sulvo
