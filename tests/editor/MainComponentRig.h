// A main component over a real engine, with a headless view, a hand-set clock and theme, a
// scripted file dialog, a recording launcher, a capture that paints a known pattern in place of
// the screen, and a user library of its own.
#pragma once

#include "capture/VideoFixtures.h"
#include "catalogue/ModuleCatalogue.h"
#include "editor/SulvoMainComponent.h"
#include "engine/SulvoEngine.h"
#include "io/ProcessLauncher.h"
#include "support/HeadlessWebView.h"
#include "support/LibraryTestFolder.h"
#include "update/UpdateService.h"

#include <gtest/gtest.h>

namespace pelun::sulvo::test
{

struct RecordingLauncher final : ProcessLauncher
{
    bool launchDetached (const juce::StringArray& argv) override
    {
        launched.add (argv.joinIntoString ("|"));
        argvs.push_back (argv);
        return true;
    }
    bool runToExit (const juce::StringArray& argv) override
    {
        argvs.push_back (argv);
        return programsSucceed;
    }
    juce::StringArray launched;
    std::vector<juce::StringArray> argvs;   // each start's arguments as given
    bool programsSucceed = false;           // what a program run to its end reports
};

/** Shows nothing: the test closes the open dialog with close(). */
struct ScriptedFileDialogs final : FileDialogService
{
    void show (const FileDialogRequest& request) override { shown.push_back (request); }
    void dismiss() override { ++dismissed; }
    void close (const juce::Array<juce::File>& chosen) { finish (chosen); }

    std::vector<FileDialogRequest> shown;
    int dismissed = 0;
};

struct MainComponentRig
{
    explicit MainComponentRig (bool fx = false, bool darkMode = true, juce::File moduleBinary = {},
                               pelun::UpdateService* updateService = nullptr,
                               const ModuleTypeTable& types = builtinModuleTypes(),
                               std::function<PluginHostManager&()> pluginHostManager = {})
        : engine (true, fx, types), dark (darkMode)
    {
        MainComponentSeams seams;
        seams.webViewFactory = [this] (BridgeOptions options)
        {
            natives = options.natives;
            auto v = std::make_unique<HeadlessWebView> (std::move (options));
            view = v.get();
            return std::unique_ptr<BridgeWebView> (std::move (v));
        };
        seams.isDarkMode = [this] { return dark; };
        seams.nowMs = [this] { return nowMs; };
        seams.isShowing = [this] (const juce::Component&) { return showing; };
        auto d = std::make_unique<ScriptedFileDialogs>();
        dialogs = d.get();
        seams.fileDialogs = std::move (d);
        seams.launcher = &launcher;
        auto pattern = std::make_unique<PatternSnapshotter> (1.0);   // a point is a pixel: small pictures
        snapshotter = pattern.get();
        seams.capture.snapshotter = std::move (pattern);
        // The component itself stands for the page's view: its size is the view's.
        seams.capture.findWebView = [] (juce::Component& root) { return &root; };
        seams.capture.userAreaFor = [] (juce::Rectangle<int>) { return std::optional<juce::Rectangle<int>>(); };
        seams.capture.makeVideoEncoder = [log = encoderLog]() -> std::unique_ptr<VideoEncoder>
        {
            return std::make_unique<LoggingVideoEncoder> (log);
        };
        if (updateService == nullptr)
        {
            quietUpdates = std::make_unique<pelun::UpdateService> (quietUpdateSettings());
            updateService = quietUpdates.get();
        }
        updates = updateService;
        seams.updateService = [updateService]() -> pelun::UpdateService& { return *updateService; };
        if (pluginHostManager)
            seams.pluginHostManager = std::move (pluginHostManager);
        seams.moduleBinary = moduleBinary == juce::File() ? juce::File ("/nonexistent/Sulvo.vst3/Contents/x86_64-linux/Sulvo.so")
                                                          : moduleBinary;
        component = std::make_unique<SulvoMainComponent> (&engine, true, fx, std::move (seams));
    }

    /** Asks only a closed loopback port, never the maker's service, and keeps its state in the
        rig's own data folder. */
    pelun::UpdateSettings quietUpdateSettings() const
    {
        pelun::UpdateSettings s;
        s.apiBase = "http://127.0.0.1:9";
        s.downloadPage = "http://127.0.0.1:9/page";
        s.defaultDmgUrl = "http://127.0.0.1:9/default.dmg";
        s.defaultPkgUrl = "http://127.0.0.1:9/default.pkg";
        s.dataFolder = userData.home.root.getChildFile ("Pelun").getChildFile ("Sulvo");
        s.automaticChecks = false;
        s.plainHttpAllowed = true;
        return s;
    }

    /** One timer tick at the given time. */
    void tickAt (double ms)
    {
        nowMs = ms;
        component->timerCallback();
    }

    /** Runs ticks 1..count, 16.7 ms apart, and gives the ticks on which the event was sent;
        beforeTick runs ahead of each tick with its number. */
    std::vector<int> ticksSending (const juce::String& event, int count, const std::function<void (int)>& beforeTick = {})
    {
        std::vector<int> ticks;
        for (int tick = 1; tick <= count; ++tick)
        {
            if (beforeTick)
                beforeTick (tick);
            const auto before = countEvents (event);
            tickAt (1000.0 + tick * 16.7);
            if (countEvents (event) > before)
                ticks.push_back (tick);
        }
        return ticks;
    }

    /** The native's answers (normally exactly one). A native that answers later (a capture, the
        update service) is waited for; a dialog the native opens is closed as cancelled, since its
        answer comes then and must find the list. */
    std::vector<juce::var> call (const juce::String& name, const juce::Array<juce::var>& args = {})
    {
        // Shared: an answer that comes after the wait has given up must find the list alive.
        auto answers = std::make_shared<std::vector<juce::var>>();
        EXPECT_TRUE (natives.invoke (name, args, [answers] (juce::var v) { answers->push_back (std::move (v)); })) << name;
        for (;;)
        {
            if (dialogs->isOpen())
                dialogs->close ({});
            if (! answers->empty() || ! pumpUntil ([&] { return ! answers->empty() || dialogs->isOpen(); }))
                break;
        }
        return *answers;
    }

    /** Dispatches messages until done() holds; false when it did not within a minute. */
    static bool pumpUntil (const std::function<bool()>& done)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + 60000.0;
        while (! done() && juce::Time::getMillisecondCounterHiRes() < end)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::yield();
        return done();
    }

    juce::var answerOf (const juce::String& name, const juce::Array<juce::var>& args = {})
    {
        const auto answers = call (name, args);
        EXPECT_EQ (answers.size(), 1u) << name;
        return answers.empty() ? juce::var() : answers.front();
    }

    int countEvents (const juce::String& name) const
    {
        return (int) std::count_if (view->events.begin(), view->events.end(), [&] (const auto& e) { return e.name == name; });
    }

    // Before the engine: the natives write the library, and no test may see another's files.
    LibraryTestFolder userData;
    std::unique_ptr<pelun::UpdateService> quietUpdates;   // when the test brings no service
    pelun::UpdateService* updates = nullptr;              // the service the component uses
    SulvoEngine engine;
    double nowMs = 1000.0;
    bool dark = true, showing = true;
    HeadlessWebView* view = nullptr;
    NativeRegistry natives;
    ScriptedFileDialogs* dialogs = nullptr;
    RecordingLauncher launcher;
    PatternSnapshotter* snapshotter = nullptr;
    std::shared_ptr<EncoderLog> encoderLog = std::make_shared<EncoderLog>();   // what videos were given
    std::unique_ptr<SulvoMainComponent> component;
};

} // namespace pelun::sulvo::test
