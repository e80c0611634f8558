// The editor component: construction and tear-down orders, the timer, the events, the splash.
#include "editor/SulvoMainComponent.h"

#include "editor/DefaultWebViewFactory.h"
#include "editor/LogoImage.h"
#include "editor/PageAddresses.h"
#include "editor/SplashPainter.h"
#include "editor/UpdateInfoVar.h"
#include "engine/SulvoEngine.h"
#include "io/ProcessLauncher.h"
#include "patch/PatchDecoding.h"
#include "update/UpdateService.h"

namespace pelun::sulvo
{

namespace
{
/** Fills every empty seam with the product's own. */
MainComponentSeams withProductDefaults (MainComponentSeams seams, SulvoEngine* engine)
{
    if (! seams.webViewFactory)
        seams.webViewFactory = getDefaultWebViewFactory();
    if (! seams.isDarkMode)
        seams.isDarkMode = [] { return juce::Desktop::getInstance().isDarkModeActive(); };
    if (! seams.nowMs)
        seams.nowMs = [] { return juce::Time::getMillisecondCounterHiRes(); };
    if (! seams.isShowing)
        seams.isShowing = [] (const juce::Component& c) { return c.isShowing(); };
    // The engine is asked at each call, not here, so it must still exist whenever one of these
    // seams runs.
    if (! seams.updateService)
        seams.updateService = [engine]() -> pelun::UpdateService& { return engine->getUpdateService(); };
    if (! seams.pluginHostManager)
        seams.pluginHostManager = [engine]() -> PluginHostManager& { return engine->getPluginHostManager(); };
    if (seams.fileDialogs == nullptr)
        seams.fileDialogs = std::make_unique<JuceFileDialogService>();
    if (seams.launcher == nullptr)
        seams.launcher = &getSystemProcessLauncher();
    // A default-constructed File marks the seam as not given.
    if (seams.moduleBinary == juce::File())
        seams.moduleBinary = getCurrentModuleBinaryFile();
    return seams;
}

/** The capture starts its clipboard program through the editor's launcher unless told otherwise. */
CaptureSeams takeCaptureSeams (MainComponentSeams& seams)
{
    // Moves the capture seams out, leaving those in seams spent. The defaults have to be filled in
    // first, or the launcher copied here could be null.
    auto capture = std::move (seams.capture);
    if (capture.launcher == nullptr)
        capture.launcher = seams.launcher;
    return capture;
}
} // namespace

// The seams must be initialised before the members that draw on them. The capture manager and the
// file chooser move their parts out, so after this the dialogs are reached through fileChooser and
// no longer through seams.
SulvoMainComponent::SulvoMainComponent (SulvoEngine* engineToUse, bool plugin, bool fx, MainComponentSeams seamsToUse)
    : seams (withProductDefaults (std::move (seamsToUse), engineToUse)),
      engine (engineToUse),
      isPlugin (plugin),
      isFx (fx),
      captureManager (takeCaptureSeams (seams)),
      fileChooser (std::move (seams.fileDialogs)),
      resources (PageDocumentSources {
                     .hostPatchState = [engineToUse] { return engineToUse->getHostPatchStateJson(); },
                     .pluginStateBase64 = [engineToUse] (const juce::String& id) { return engineToUse->getPluginStateBase64 (id); },
                     .pluginList = [this] { return seams.pluginHostManager().getPluginListAsVar(); } },
                 seams.moduleBinary)
{
    jassert (engine != nullptr);
    // The look-and-feel is a member, so the destructor has to detach it before the members go.
    setLookAndFeel (&lookAndFeel);

    auto options = makeBridgeOptions();
    loadLogo();
    juce::Desktop::getInstance().addDarkModeSettingListener (this);

    browser = seams.webViewFactory (std::move (options));
    // The factory may return null, and a browser may have no view. Both are tested before use, and
    // the editor then shows just what paint draws.
    if (browser != nullptr)
        if (auto* view = browser->getViewComponent())
        {
            configureTransparentMacWebView (*view);
            addAndMakeVisible (view);
        }

    // All three clocks start together, just before the page is first asked for, so the splash's
    // age and both watchdog limits are measured from here.
    createdMs = lastHeartbeatMs = lastReloadMs = now();
    if (browser != nullptr)
        browser->goToURL (makeStartAddress (browser->getResourceProviderRoot(), isDark(), isPlugin, isFx));

    // The present revision counts as seen: the timer announces only a later change, or a download
    // in progress.
    lastUpdateRevision = updates().getStateRevision();
    installEngineCallbacks();

    lastTimerMs = now();
    startTimerHz ((int) kTimerHz);
    // Comes last because setSize calls resized, which gives the view added above its bounds.
    setSize (kInitialWidth, kInitialHeight);
}

// The order matters: engine callbacks go first, then the theme listener and the timer, which both
// reach the browser. The view leaves this component before the browser is destroyed, and the
// look-and-feel is detached before its member goes.
SulvoMainComponent::~SulvoMainComponent()
{
    clearEngineCallbacks();
    juce::Desktop::getInstance().removeDarkModeSettingListener (this);
    stopTimer();
    if (browser != nullptr)
        if (auto* view = browser->getViewComponent())
            removeChildComponent (view);
    browser.reset();
    setLookAndFeel (nullptr);
}

//==============================================================================================
void SulvoMainComponent::installEngineCallbacks()
{
    // Each callback may already be queued on the message thread when this component goes: the
    // safe pointer makes it do nothing then.
    const SafePointer<SulvoMainComponent> safe (this);
    engine->onHardwareMidiNote = [safe] (const juce::String& moduleId, int note, bool on)
    {
        if (auto* self = safe.getComponent())
        {
            // The object belongs to the var made from it below, so it needs no delete; the other
            // callbacks build their payloads the same way.
            auto* o = new juce::DynamicObject();
            o->setProperty ("moduleId", moduleId);
            o->setProperty ("note", note);
            o->setProperty ("on", on);
            self->emitEvent ("hardwareMidiNote", juce::var (o));
        }
    };
    engine->onPluginParamTouched() = [safe] (const juce::String& moduleId, int index, const juce::String& name,
                                           float value, const juce::String& text)
    {
        if (auto* self = safe.getComponent())
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("moduleId", moduleId);
            o->setProperty ("index", index);
            o->setProperty ("name", name);
            o->setProperty ("value", (double) value);
            o->setProperty ("text", text);
            self->emitEvent ("pluginParamTouched", juce::var (o));
        }
    };
    engine->onMidiCcLearned = [safe] (const juce::String& moduleId, const juce::String& paramId, int cc, int channel)
    {
        if (auto* self = safe.getComponent())
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("moduleId", moduleId);
            o->setProperty ("paramId", paramId);
            o->setProperty ("cc", cc);
            o->setProperty ("channel", channel);
            self->emitEvent ("midiCcLearned", juce::var (o));
        }
    };
    engine->onMidiCcValue = [safe] (const juce::String& moduleId, const juce::String& paramId, float value)
    {
        if (auto* self = safe.getComponent())
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("moduleId", moduleId);
            o->setProperty ("paramId", paramId);
            o->setProperty ("value", (double) value);
            self->emitEvent ("midiCcValue", juce::var (o));
        }
    };
    // The capture manager lives as long as this component, and the slot is cleared first when it goes.
    engine->onMasterTap().set ([capture = &captureManager] (const float* l, const float* r, int n)
    {
        capture->pushStereoAudio (l, r, n);
    });
}

void SulvoMainComponent::clearEngineCallbacks()
{
    // The tap goes first: it holds a plain pointer to the capture manager, while the four others
    // check a safe pointer and would merely do nothing.
    engine->onMasterTap().clear();
    engine->onHardwareMidiNote = nullptr;
    engine->onPluginParamTouched() = nullptr;
    engine->onMidiCcLearned = nullptr;
    engine->onMidiCcValue = nullptr;
}

void SulvoMainComponent::loadLogo()
{
    const auto assets = resources.resolveUiDirectory().getChildFile ("assets");
    // With a light theme and no light logo the dark one serves; in dark mode the fallback is the
    // same file again.
    auto file = assets.getChildFile (isDark() ? "sulvo-logo.png" : "sulvo-logo-light.png");
    if (! file.existsAsFile())
        file = assets.getChildFile ("sulvo-logo.png");
    // A missing, unreadable or corrupt file gives an invalid image: the splash has no logo then.
    logoImage = loadLogoImage (file);
}

//==============================================================================================
void SulvoMainComponent::emitEvent (const juce::Identifier& name, const juce::var& payload)
{
    // Nothing is queued here: with no browser the event is dropped, and a hidden browser gets
    // none.
    if (browser != nullptr)
        browser->emitEventIfBrowserIsVisible (name, payload);
}

void SulvoMainComponent::notifyHostStateChanged()
{
    // The payload is only a flag; the restored patch itself is not sent along.
    emitEvent ("hostPatchStateRestored", true);
}

void SulvoMainComponent::notifyHostParamChanged (const juce::String& paramId, float value)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("paramId", paramId);
    o->setProperty ("value", (double) value);
    emitEvent ("hostParamChanged", juce::var (o));
}

void SulvoMainComponent::darkModeSettingChanged()
{
    // The listener call brings no value, so the theme is read afresh.
    emitEvent ("osThemeChanged", themeName (isDark()));
}

//==============================================================================================
void SulvoMainComponent::timerCallback()
{
    // 1. Update news: a changed revision once, and every third tick while a download runs, for
    //    its progress. Never before the page can take them.
    if (pageReady && browser != nullptr)
    {
        auto& service = updates();
        const auto revision = service.getStateRevision();
        // timerTicks is 0 on one tick in three. While the page is not ready the stored revision
        // stays put, so a change made meanwhile is announced once it is. Several changes between
        // two ticks give one event.
        if (revision != lastUpdateRevision || (service.isDownloadingUpdate() && timerTicks == 0))
        {
            lastUpdateRevision = revision;
            emitEvent ("updateInfoChanged", buildUpdateInfoVar (service));
        }
    }

    // 2. A file opened from outside is announced once, when the page can take it.
    announcePendingExternalFile();

    // One reading serves the whole tick, so the splash and the watchdog judge the same moment.
    const auto t = now();
    lastTimerMs = t;

    // 4. The splash animates at the timer's rate and is painted away on the tick that ends it.
    if (! splashDone)
    {
        if (t - createdMs > kSplashMs)
            splashDone = true;
        repaint();
    }

    // 5. Watchdog: a page silent for both limits is reloaded, at most once per limit, and only
    //    while the editor shows (a hidden page is not expected to beat).
    if (t - lastHeartbeatMs > kHeartbeatLimitMs && t - lastReloadMs > kHeartbeatLimitMs && seams.isShowing (*this))
    {
        // Restarts the reload limit, so the page gets that long to load and beat before the next
        // attempt; without it a silent page would be reloaded on every tick.
        lastReloadMs = t;
        if (browser != nullptr)
            browser->goToURL (makeReloadAddress (browser->getResourceProviderRoot(), isDark(), pageReady));
    }

    // 6. Telemetry on every third tick: 20 Hz.
    if (timerTicks++ >= 2)
    {
        // The test reads the counter before adding one: successive ticks see 0, 1 and 2, and the
        // third resets it and sends.
        timerTicks = 0;
        if (browser != nullptr)
            emitEvent ("telemetry", engine->buildTelemetryVar());
    }
}

void SulvoMainComponent::paint (juce::Graphics& g)
{
    // The highlight follows elapsed time and not a count of ticks, so late or skipped ticks do not
    // slow it.
    paintSplash (g, getLocalBounds(), isDark(), splashDone, logoImage, now() - createdMs);
}

void SulvoMainComponent::resized()
{
    if (browser != nullptr)
        if (auto* view = browser->getViewComponent())
        {
            view->setBounds (getLocalBounds());
            configureTransparentMacWebView (*view);
        }
}

//==============================================================================================
juce::var SulvoMainComponent::buildUpdateInfoVar (const pelun::UpdateService& service)
{
    // The namespace has to be spelled out: the bare name would find this member first and call
    // itself.
    return pelun::sulvo::buildUpdateInfoVar (service);
}

// These three forward in the same way and need the qualified names for the same reason.
std::vector<ModuleDesc> SulvoMainComponent::parseModules (const juce::var& modules) { return pelun::sulvo::parseModules (modules); }
std::vector<CableDesc> SulvoMainComponent::parseCables (const juce::var& cables) { return pelun::sulvo::parseCables (cables); }
ChordState SulvoMainComponent::parseChord (const juce::var& chord) { return pelun::sulvo::parseChord (chord); }

} // namespace pelun::sulvo
