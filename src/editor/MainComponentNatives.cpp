// The page's natives as the editor registers them: the whole table in order, each native from the
// built table that has it, the editor's own eight, and the answers of the natives whose tables are
// not built yet.
#include "editor/NativeArgs.h"
#include "editor/PageAddresses.h"
#include "editor/SulvoMainComponent.h"
#include "engine/SulvoEngine.h"
#include "io/ProcessLauncher.h"

#include <cmath>

namespace pelun::sulvo
{

namespace
{
/** A page number as a size in [lo, hi], halves rounded away from zero. Checked in double first:
    std::lround of NaN or of a value beyond long has no defined result. NaN takes lo. */
int pageSizeInRange (const juce::var& value, int lo, int hi)
{
    const auto d = NativeArgs::toDouble (value);
    if (std::isnan (d))
        return lo;
    return (int) std::lround (std::clamp (d, (double) lo, (double) hi));
}

/** The bundle folder around a plug-in binary (".vst3" or ".lv2"); the binary itself outside one. */
juce::File enclosingBundle (const juce::File& binary)
{
    for (auto f = binary; f.getParentDirectory() != f; f = f.getParentDirectory())
        if (f.hasFileExtension (".vst3;.lv2"))
            return f;
    return binary;
}
} // namespace

SulvoMainComponent::NativeEntries SulvoMainComponent::ownNatives()
{
    static constexpr NativeEntry natives[] {
        { "getEditorSize", &SulvoMainComponent::getEditorSize },
        { "resizeEditor", &SulvoMainComponent::resizeEditor },
        { "uiReady", &SulvoMainComponent::uiReady },
        { "uiHeartbeat", &SulvoMainComponent::uiHeartbeat },
        { "getOsTheme", &SulvoMainComponent::getOsTheme },
        { "openAudioSettings", &SulvoMainComponent::openAudioSettings },
        { "relaunchApp", &SulvoMainComponent::relaunchApp },
        { "getHardwareInfo", &SulvoMainComponent::getHardwareInfo },
    };
    return natives;
}

std::span<const SulvoMainComponent::NativeEntries> SulvoMainComponent::builtNativeTables()
{
    static const NativeEntries tables[] {
        ownNatives(),
        transportNatives(),
        harmonyNatives(),
        libraryNatives(),
        fileNatives(),
        pluginNatives(),
        audioNatives(),
        updateNatives(),
        captureNatives(),
    };
    return tables;
}

BridgeOptions SulvoMainComponent::makeBridgeOptions()
{
    const SafePointer<SulvoMainComponent> safe (this);
    auto options = BridgeOptions().withResourceProvider ([safe] (const juce::String& path) -> std::optional<BridgeResource>
    {
        if (auto* self = safe.getComponent())
            return self->serveResource (path);
        return std::nullopt;
    });
    for (const auto name : kNativeNames)
        options = std::move (options).withNativeFunction (juce::String (name.data(), name.size()), makeNative (name));
    return options;
}

NativeFunction SulvoMainComponent::makeNative (std::string_view name)
{
    Native built = nullptr;
    unsigned idArgs = 0;
    for (const auto table : builtNativeTables())
        for (const auto& candidate : table)
            if (candidate.name == name)
            {
                built = candidate.native;
                idArgs = candidate.idArgs;
            }
    jassert (built != nullptr);

    // A call that reaches the message thread after the component went is still answered once.
    return [safe = SafePointer<SulvoMainComponent> (this), built, idArgs] (const juce::Array<juce::var>& args, NativeCompletion completion)
    {
        auto* self = safe.getComponent();
        if (self == nullptr || built == nullptr)
            completion ({});
        else if (idArgs == 0)
            (self->*built) (NativeArgs (args), completion);
        else
            (self->*built) (NativeArgs (NativeArgs::withIdsBounded (args, idArgs)), completion);
    };
}

//==============================================================================================
void SulvoMainComponent::getEditorSize (const NativeArgs&, const NativeCompletion& done)
{
    const auto size = getHostEditorSize ? getHostEditorSize() : juce::Point<int> { getWidth(), getHeight() };
    done (makeObject ({ { "w", size.x }, { "h", size.y } }));
}

void SulvoMainComponent::resizeEditor (const NativeArgs& args, const NativeCompletion& done)
{
    if (isPlugin && onResizeRequested && args.has (1))
        onResizeRequested (pageSizeInRange (args.get (0), kMinWidth, kMaxWidth),
                           pageSizeInRange (args.get (1), kMinHeight, kMaxHeight));
    done (true);
}

void SulvoMainComponent::uiReady (const NativeArgs&, const NativeCompletion& done)
{
    lastHeartbeatMs = now();
    pageReady = true;
    if (! splashDone)
    {
        splashDone = true;
        repaint();
    }
    done (true);
}

void SulvoMainComponent::uiHeartbeat (const NativeArgs&, const NativeCompletion& done)
{
    lastHeartbeatMs = now();
    pageReady = true;
    done (true);
}

void SulvoMainComponent::getOsTheme (const NativeArgs&, const NativeCompletion& done)
{
    done (themeName (isDark()));
}

void SulvoMainComponent::openAudioSettings (const NativeArgs&, const NativeCompletion& done)
{
    // The device settings window belongs to a standalone application; the host owns the devices.
    done (true);
}

void SulvoMainComponent::relaunchApp (const NativeArgs&, const NativeCompletion& done)
{
    done (true);
    // The delay lets this process quit first where it is the application; in a host it is not,
    // so the bundle opens beside the running plug-in and the quit request below finds no one.
    constexpr int relaunchDelayMs = 1100;
    openWithDesktopAfter (*seams.launcher, enclosingBundle (seams.moduleBinary).getFullPathName(), relaunchDelayMs);
    juce::MessageManager::callAsync ([]
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    });
}

void SulvoMainComponent::getHardwareInfo (const NativeArgs&, const NativeCompletion& done)
{
    done (makeObject ({ { "audioDevice", "DAW Host" },
                        { "sampleRate", engine->getCurrentSampleRate() },
                        { "bufferSize", engine->getCurrentBlockSize() },
                        { "midiInputs", juce::Array<juce::var>() } }));
}

} // namespace pelun::sulvo
