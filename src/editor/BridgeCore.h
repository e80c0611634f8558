// The bridge between the editor page and the plug-in, independent of any web view: natives by
// name, the resource record and provider, and the web view's side as the bridge component sees it.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace juce { class Component; }

namespace pelun::sulvo
{

/** One file or document for the page: its bytes and content type. */
struct BridgeResource
{
    std::vector<std::byte> data;
    juce::String mimeType;
};

/** Answers a path relative to the page's root; nothing means "not found". Runs on the message thread. */
using BridgeResourceProvider = std::function<std::optional<BridgeResource> (const juce::String& path)>;

/** Answers the page's call with one value. */
using NativeCompletion = std::function<void (juce::var)>;

/** A native: the page's arguments by position, and the completion to answer through. */
using NativeFunction = std::function<void (const juce::Array<juce::var>& args, NativeCompletion completion)>;

/** The natives of one page, in registration order. */
class NativeRegistry
{
public:
    /** Adds a native; a name given twice keeps its first handler. */
    void add (const juce::String& name, NativeFunction function);

    bool contains (const juce::String& name) const;
    juce::StringArray getNames() const;

    /** Runs a native with a completion that answers through onAnswer at most once; a second
        answer is dropped and counted. A native that throws is answered with void. Returns false,
        and runs nothing, for an unknown name. */
    bool invoke (const juce::String& name, const juce::Array<juce::var>& args, std::function<void (juce::var)> onAnswer) const;

    /** Answers dropped because their native had already answered. */
    int getDroppedSecondAnswers() const noexcept { return droppedAnswers->load(); }

private:
    struct Entry { juce::String name; NativeFunction function; };
    std::vector<Entry> entries;
    std::shared_ptr<std::atomic<int>> droppedAnswers = std::make_shared<std::atomic<int>> (0);
};

/** Natives and resource provider of one page, shaped as the framework's browser options. */
struct BridgeOptions
{
    BridgeOptions withNativeFunction (const juce::String& name, NativeFunction function) &&
    {
        natives.add (name, std::move (function));
        return std::move (*this);
    }

    BridgeOptions withResourceProvider (BridgeResourceProvider provider) &&
    {
        resourceProvider = std::move (provider);
        return std::move (*this);
    }

    NativeRegistry natives;
    BridgeResourceProvider resourceProvider;
};

/** The web view as the bridge component drives it. */
class BridgeWebView
{
public:
    virtual ~BridgeWebView() = default;

    /** Loads an address; only the bridge's own root and about:blank are ever loaded. */
    virtual void goToURL (const juce::String& url) = 0;

    /** Sends a named event with one JSON value to the page while the view is visible; dropped otherwise. */
    virtual void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload) = 0;

    /** The address every page file is served under, ending in "/". */
    virtual juce::String getResourceProviderRoot() const = 0;

    /** The window that shows the page, owned by the view; null for a view that has none, as in
        tests without a display. */
    virtual juce::Component* getViewComponent() noexcept { return nullptr; }
};

} // namespace pelun::sulvo
