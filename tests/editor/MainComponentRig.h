// A main component over a real engine, with a headless view, a hand-set clock and theme, a
// scripted file dialog, a recording launcher and a user library of its own.
#pragma once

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
    bool launchDetached (const juce::StringArray& argv) override { launched.add (argv.joinIntoString ("|")); return true; }
    juce::StringArray launched;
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
        if (updateService != nullptr)
            seams.updateService = [updateService]() -> pelun::UpdateService& { return *updateService; };
        if (pluginHostManager)
            seams.pluginHostManager = std::move (pluginHostManager);
        seams.moduleBinary = moduleBinary == juce::File() ? juce::File ("/nonexistent/Sulvo.vst3/Contents/x86_64-linux/Sulvo.so")
                                                          : moduleBinary;
        component = std::make_unique<SulvoMainComponent> (&engine, true, fx, std::move (seams));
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

    /** The native's answers (normally exactly one). A dialog the native opened is closed as
        cancelled before this returns, since its answer comes then and must find the list. */
    std::vector<juce::var> call (const juce::String& name, const juce::Array<juce::var>& args = {})
    {
        std::vector<juce::var> answers;
        EXPECT_TRUE (natives.invoke (name, args, [&answers] (juce::var v) { answers.push_back (std::move (v)); })) << name;
        if (dialogs->isOpen())
            dialogs->close ({});
        return answers;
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
    SulvoEngine engine;
    double nowMs = 1000.0;
    bool dark = true, showing = true;
    HeadlessWebView* view = nullptr;
    NativeRegistry natives;
    ScriptedFileDialogs* dialogs = nullptr;
    RecordingLauncher launcher;
    std::unique_ptr<SulvoMainComponent> component;
};

} // namespace pelun::sulvo::test
