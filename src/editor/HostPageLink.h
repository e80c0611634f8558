// The processor's two calls towards the open editor page.
#pragma once

#include <juce_core/juce_core.h>

namespace pelun::sulvo
{

/** Implemented by the editor and by the page component it holds; the processor calls it only
    under its editor lock, so the page cannot go away during a call. */
class HostPageLink
{
public:
    virtual ~HostPageLink() = default;

    /** The host restored the plug-in state: the page re-reads it ("hostPatchStateRestored"). */
    virtual void notifyHostStateChanged() = 0;

    /** A host parameter moved ("hostParamChanged" with the parameter's ID and value). */
    virtual void notifyHostParamChanged (const juce::String& paramId, float value) = 0;
};

} // namespace pelun::sulvo
