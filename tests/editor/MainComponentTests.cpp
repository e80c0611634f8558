// The editor component: its addresses, its natives' table, its timer, its events and what it does
// once gone.
#include "MainComponentRig.h"

#include "support/MessagePump.h"
#include "support/SulvoEngineProbe.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>

namespace pelun::sulvo::test
{
namespace
{

//==============================================================================================
struct AddressCase { bool dark; bool fx; bool readyBeforeSilence; const char* start; const char* reload; };

class MainComponentAddresses : public ::testing::TestWithParam<AddressCase> {};

// The constructor makes the first navigation and a single late tick makes the second, so the two
// addresses can be compared whole. The start address carries the theme, isPlugin and, for an
// effect, isFx. The reload address keeps only the theme and adds recover=1 when the page had
// called a native before it went silent.
TEST_P (MainComponentAddresses, StartCarriesTheFlagsAndReloadOnlyThemeAndRecovery)
{
    const auto c = GetParam();
    MainComponentRig rig (c.fx, c.dark);
    const auto root = rig.view->getResourceProviderRoot();
    ASSERT_EQ (rig.view->navigations.size(), 1u);
    EXPECT_EQ (rig.view->navigations[0], root + c.start);

    // The clock still stands at 1000 here, so the heartbeat is stamped with the same time as
    // construction and the silence lasts equally long in both kinds of case.
    if (c.readyBeforeSilence)
        rig.call ("uiHeartbeat");
    // 6501 ms is the first whole millisecond past the 6500 ms limit; a tick at exactly 6500 would
    // not reload.
    rig.tickAt (1000.0 + 6501.0);
    ASSERT_EQ (rig.view->navigations.size(), 2u);
    EXPECT_EQ (rig.view->navigations[1], root + c.reload);
    EXPECT_TRUE (rig.view->refusedNavigations.empty());
}

INSTANTIATE_TEST_SUITE_P (ThemeEffectRecover, MainComponentAddresses, ::testing::Values (
    AddressCase { true,  false, false, "?osTheme=dark&isPlugin=1",         "?osTheme=dark" },
    AddressCase { true,  true,  false, "?osTheme=dark&isPlugin=1&isFx=1",  "?osTheme=dark" },
    AddressCase { false, false, false, "?osTheme=light&isPlugin=1",        "?osTheme=light" },
    AddressCase { false, true,  true,  "?osTheme=light&isPlugin=1&isFx=1", "?osTheme=light&recover=1" },
    AddressCase { true,  false, true,  "?osTheme=dark&isPlugin=1",         "?osTheme=dark&recover=1" }));

//==============================================================================================
const char* const kExpectedNatives[] = {
    "getHostInfo", "getHostPatchState", "setHostPatchState", "getEditorSize", "resizeEditor", "setPlaying",
    "setBpm", "setSpatialEnabled", "setSpatialIntensity", "setChord", "harmonyGetState", "harmonyGenerate",
    "harmonyMutate", "harmonyRerollSlot", "harmonyDeleteSlot", "harmonyToggleLock", "harmonyEditSlot",
    "harmonyAuditionSlot", "harmonyUpdateConfig", "harmonyRestoreState", "syncGraph", "setParam",
    "applyMorphBatch", "getPluginList", "scanPlugins", "loadPlugin", "openPluginEditor", "setPluginParam",
    "setPluginMappedParams", "setPluginParamLearnModule", "armMidiCcLearn", "cancelMidiCcLearn",
    "setMidiCcMappings", "getPluginState", "auditionPluginChord", "triggerMidiNote", "triggerTestGuitar",
    "triggerDrumPad", "triggerAdsr", "compileCustomDsp", "pickDrumPadSample", "loadDrumPadSampleBase64",
    "clearDrumPadSample", "removeDrumPadSampleSlot", "pickAudioFileForDeck", "pickMultipleAudioFilesForDeck",
    "loadAudioPathIntoDeck", "loadAudioFileBase64ForDeck", "retriggerDeckTrack", "scrubDeckTrack",
    "setTransitionSpeed", "setMasterActFade", "startRecording", "stopRecording", "saveRecordingWav",
    "saveRescueWav", "sendRecordingToDeck", "loadSavedActs", "saveSavedActs", "saveImportedPatches",
    "saveFavorites", "saveGlobalMidiMappings", "deleteInstalledPack", "saveLastSession", "inspectExportBundle",
    "exportActFile", "importActFile", "consumePendingExternalSulvo", "uiReady", "uiHeartbeat", "getOsTheme",
    "openAudioSettings", "relaunchApp", "getHardwareInfo", "openExternalUrl", "checkForUpdates",
    "startUpdateDownload", "cancelUpdateDownload", "setAutoCheckUpdates", "captureScreenshot",
    "startVideoRecording", "stopVideoRecording", "setWindowAspectPreset", "getCaptureStatus", "getUpdateInfo",
};

TEST (MainComponent, RegistersAllEightyFiveNativesInOrderAndEachAnswersOnce)
{
    MainComponentRig rig;
    const auto names = rig.natives.getNames();
    // An assertion rather than an expectation, because the loop below indexes kExpectedNatives,
    // which has 85 entries, with the registry's positions.
    ASSERT_EQ (names.size(), 85);
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ (names[i], kExpectedNatives[i]) << "position " << i + 1;

    // All the calls go to one rig, so each native also meets whatever state the earlier ones left.
    // call() waits for late answers and cancels dialogs, so the natives that open one are covered
    // too.
    for (const auto& name : names)
        EXPECT_EQ (rig.call (name).size(), 1u) << name;
    // A second answer that the registry dropped would not show in the list sizes above, so its own
    // count is checked as well.
    EXPECT_EQ (rig.natives.getDroppedSecondAnswers(), 0);
}

// Three lists have to agree: the tables the component is built from, the page table above and
// kNativeNames. A native added to one of them alone fails here by name.
TEST (MainComponent, EveryBuiltNativeIsInThePageTableAndBuiltOnce)
{
    std::map<std::string_view, int> builtCount;
    for (const auto table : SulvoMainComponent::builtNativeTables())
        for (const auto& entry : table)
            ++builtCount[entry.name];

    // This direction finds names built twice, even when the two entries sit in different tables,
    // and names the page does not know.
    for (const auto& [name, count] : builtCount)
    {
        EXPECT_EQ (count, 1) << name;
        EXPECT_NE (std::find (std::begin (kExpectedNatives), std::end (kExpectedNatives), name), std::end (kExpectedNatives))
            << name << " is built but the page table does not have it";
    }
    // This direction finds names that were never built: operator[] inserts a count of 0 for them,
    // which fails against 1. Because it inserts, this loop has to come after the one that walks
    // the map.
    for (const auto name : kNativeNames)
        EXPECT_EQ (builtCount[name], 1) << name;
}

TEST (MainComponent, NativesCalledWithoutArgumentsGiveTheirDefaultAnswers)
{
    // Built as an effect, so that the isFx answer below differs from what a default rig would
    // give.
    MainComponentRig rig (true);
    const auto info = rig.answerOf ("getHostInfo");
    EXPECT_TRUE ((bool) info["isPlugin"]);
    EXPECT_TRUE ((bool) info["isFx"]);
    EXPECT_EQ (rig.answerOf ("setPlaying"), juce::var (false));
    EXPECT_EQ ((double) rig.answerOf ("setBpm"), rig.engine.getContext().bpm.load());
    EXPECT_TRUE (rig.answerOf ("harmonyGetState")["chords"].isArray());
    // Only the answer's type is fixed here, not its value.
    EXPECT_TRUE (rig.answerOf ("loadPlugin").isBool());
    EXPECT_TRUE (rig.answerOf ("compileCustomDsp").isVoid());
    EXPECT_EQ (rig.answerOf ("getPluginList").size(), 0);
    // Saved acts come back as JSON text, so an empty library is the string "[]" and not an empty
    // array. It is empty because the rig has a library folder of its own.
    EXPECT_EQ (rig.answerOf ("loadSavedActs"), juce::var ("[]"));
    EXPECT_EQ ((double) rig.answerOf ("stopRecording"), 0.0);
    EXPECT_EQ (rig.answerOf ("openExternalUrl"), juce::var (false));
    EXPECT_FALSE ((bool) rig.answerOf ("getCaptureStatus")["videoRecording"]);
    EXPECT_FALSE ((bool) rig.answerOf ("stopVideoRecording")["ok"]);
    EXPECT_EQ (rig.answerOf ("getUpdateInfo")["appBuild"], juce::var (39));
    EXPECT_FALSE (rig.engine.getContext().playing.load());   // a call without arguments changes nothing
}

TEST (MainComponent, RandomArgumentListsAreAnsweredExactlyOnceByEveryNative)
{
    MainComponentRig rig;
    // The fixed seed makes a failure repeatable. The generator's sequence is set by the C++
    // standard, and the remainders below avoid the library distributions, whose results may differ
    // between implementations.
    std::mt19937 random (46);
    // The pool mixes missing values, numbers no int can hold, non-finite numbers, empty and very
    // long text, and containers where a scalar may be expected. Copies of the last entry share one
    // DynamicObject, so a native that wrote to it would change later calls' input.
    const juce::var pool[] = { juce::var(), true, 0, -1, 1e300, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(), "m1", "", juce::String::repeatedString ("x", 5000),
                               juce::Array<juce::var> { 1, "a" }, juce::var (new juce::DynamicObject()) };
    for (const auto& name : rig.natives.getNames())
        for (int round = 0; round < 8; ++round)
        {
            juce::Array<juce::var> args;
            // The remainder of 9 gives 0 to 8 arguments, so lists that are empty, too short and
            // too long all occur.
            for (auto n = random() % 9; n > 0; --n)
                args.add (pool[random() % std::size (pool)]);
            EXPECT_EQ (rig.call (name, args).size(), 1u) << name;
        }
    EXPECT_EQ (rig.natives.getDroppedSecondAnswers(), 0);
}

//==============================================================================================
TEST (MainComponentTimer, TelemetryGoesOutOnTheThirdTickThenEveryThird)
{
    // No native is called first, so this also shows that telemetry does not wait for the page to
    // be ready. The rhythm is a count of ticks: ten ticks give three events, and the tenth starts
    // a new group.
    MainComponentRig rig;
    EXPECT_EQ (rig.ticksSending ("telemetry", 10), (std::vector<int> { 3, 6, 9 }));
}

TEST (MainComponentTimer, UpdateNewsFollowARevisionChangeOnceAndNeverBeforeThePageIsReady)
{
    MainComponentRig rig;
    auto& service = *rig.updates;
    // The setting is read first and then inverted, so the call at tick 2 is a real change whatever
    // the service started with, and the call at tick 7 is a real change back.
    const bool autoCheck = service.isAutoCheckUpdatesEnabled();
    // The hook runs ahead of its tick, so a change and the event it causes carry the same tick
    // number, as at tick 7.
    const auto ticks = rig.ticksSending ("updateInfoChanged", 9, [&] (int tick)
    {
        if (tick == 2)
            service.setAutoCheckUpdates (! autoCheck);   // a change before the page is ready
        if (tick == 4)
            rig.call ("uiHeartbeat");
        if (tick == 7)
            service.setAutoCheckUpdates (autoCheck);
    });
    // The change of tick 2 waited for the page; nothing is re-sent without a download.
    EXPECT_EQ (ticks, (std::vector<int> { 4, 7 }));
    service.setAutoCheckUpdates (autoCheck);
}

struct SplashCase { const char* ready; double atMs; bool done; };
class MainComponentSplash : public ::testing::TestWithParam<SplashCase> {};

// Both natives make the page ready, but only uiReady ends the splash early. After a mere heartbeat
// it stays until the time limit, which must be passed: at 3500 ms it is still up, at 3501 ms it is
// done.
TEST_P (MainComponentSplash, EndsOnUiReadyOrAfterThreeAndAHalfSeconds)
{
    const auto c = GetParam();
    MainComponentRig rig;
    // A case whose name has no characters calls nothing and stands for a page that never spoke.
    if (*c.ready != 0)
        rig.call (c.ready);
    // Checked before the tick, so readiness has to come from the native call itself and not from
    // the timer.
    EXPECT_TRUE (rig.component->isPageReady() == (*c.ready != 0));
    rig.tickAt (1000.0 + c.atMs);
    EXPECT_EQ (rig.component->isSplashDone(), c.done);
}

INSTANTIATE_TEST_SUITE_P (Cases, MainComponentSplash, ::testing::Values (
    SplashCase { "", 3500.0, false }, SplashCase { "", 3501.0, true },
    SplashCase { "uiHeartbeat", 100.0, false }, SplashCase { "uiHeartbeat", 3500.0, false },
    SplashCase { "uiHeartbeat", 3600.0, true }, SplashCase { "uiReady", 1.0, true }));

// Times count from the rig's starting clock of 1000. reloadsAfter is the running total since the
// start, not the number of reloads in that step.
struct WatchdogStep { double atMs; bool showing; const char* call; int reloadsAfter; };

TEST (MainComponentTimer, WatchdogReloadsOnlyWhileShowingAndAtMostOncePerLimit)
{
    // The steps share one rig and must stay in this order. A reload needs more than 6500 ms since
    // both the last heartbeat and the last reload. At 26502 the reload of 20001 is 6501 ms old, so
    // the page is loaded again. At 33400 that second reload is 6898 ms old but the heartbeat of
    // 27000 only 6400, so nothing happens; at 33501 both are old enough.
    const WatchdogStep steps[] = {
        { 6500.0,  true,  nullptr,       0 },   // both limits must be passed, not reached
        { 20000.0, false, nullptr,       0 },   // hidden: never
        { 20001.0, true,  nullptr,       1 },   // shown again: at once
        { 26000.0, true,  nullptr,       1 },   // within 6.5 s of the reload
        { 26502.0, true,  nullptr,       2 },   // the heartbeat time is not reset by a reload
        { 27000.0, true,  "uiHeartbeat", 2 },
        { 33400.0, true,  nullptr,       2 },   // 6.4 s after the heartbeat
        { 33501.0, true,  nullptr,       3 },
    };
    MainComponentRig rig;
    for (const auto& s : steps)
    {
        rig.showing = s.showing;
        // The clock must move before the native is called, since the heartbeat is stamped with it.
        // Otherwise the heartbeat of step 27000 would be stamped 26502, and the step at 33400
        // would find 6898 ms of silence and reload too early.
        rig.nowMs = 1000.0 + s.atMs;
        if (s.call != nullptr)
            rig.call (s.call);
        rig.tickAt (1000.0 + s.atMs);
        // One is taken off for the page load made by the constructor.
        EXPECT_EQ ((int) rig.view->navigations.size() - 1, s.reloadsAfter) << "at " << s.atMs;
    }
}

//==============================================================================================
struct ResizeCase { std::vector<juce::var> args; std::optional<juce::Point<int>> request; };

// Widths are held to 960..3840 and heights to 620..2160. Clamping has to come before the
// conversion to int, because converting 1e300 or an infinity to int is undefined in C++.
TEST (MainComponentNatives, ResizeEditorRoundsHalvesAwayAndClampsInDoubleFirst)
{
    const auto inf = std::numeric_limits<double>::infinity();
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    // Fewer than two arguments make no request at all. With two, each is converted on its own: the
    // text "1500" counts as 1500, a void value as 0 and so becomes the least height 620, and a NaN
    // becomes the lower bound of its side.
    const ResizeCase cases[] = {
        { { 1200 }, std::nullopt },
        { {}, std::nullopt },
        { { 1000.5, 700.4 }, juce::Point<int> { 1001, 700 } },
        { { 1000.49, 700.5 }, juce::Point<int> { 1000, 701 } },
        { { nan, nan }, juce::Point<int> { 960, 620 } },
        { { inf, -inf }, juce::Point<int> { 3840, 620 } },
        { { 1e300, -1e300 }, juce::Point<int> { 3840, 620 } },
        { { "1500", juce::var() }, juce::Point<int> { 1500, 620 } },
        { { 100, 9000 }, juce::Point<int> { 960, 2160 } },
    };
    MainComponentRig rig;
    std::vector<juce::Point<int>> requests;
    rig.component->onResizeRequested = [&] (int w, int h) { requests.push_back ({ w, h }); };
    for (const auto& c : cases)
    {
        requests.clear();
        // The answer is true even when no request was made, so the page cannot tell from it
        // whether the size was taken up.
        EXPECT_EQ (rig.answerOf ("resizeEditor", juce::Array<juce::var> (c.args.data(), (int) c.args.size())), juce::var (true));
        if (c.request)
        {
            ASSERT_EQ (requests.size(), 1u);
            EXPECT_EQ (requests[0], *c.request);
        }
        else
        {
            EXPECT_TRUE (requests.empty());
        }
    }
}

TEST (MainComponentNatives, SizeThemeHardwareAndAudioSettingsAnswerAsTheEditorStands)
{
    MainComponentRig rig (false, false);
    const auto own = rig.answerOf ("getEditorSize");
    EXPECT_EQ (own["w"], juce::var (1320));
    EXPECT_EQ (own["h"], juce::var (840));
    // Once this callback is set, its size is answered in place of the component's own 1320 by 840.
    rig.component->getHostEditorSize = [] { return juce::Point<int> { 1000, 700 }; };
    EXPECT_EQ (rig.answerOf ("getEditorSize")["w"], juce::var (1000));

    EXPECT_EQ (rig.answerOf ("getOsTheme"), juce::var ("light"));
    // Only the rig's flag is turned, with no darkModeSettingChanged(), so the native has to ask
    // for the theme at each call rather than keep an earlier one.
    rig.dark = true;
    EXPECT_EQ (rig.answerOf ("getOsTheme"), juce::var ("dark"));
    EXPECT_EQ (rig.answerOf ("openAudioSettings"), juce::var (true));

    rig.engine.prepareForHost (44100.0, 256);
    const auto hw = rig.answerOf ("getHardwareInfo");
    // Comparing the text fixes the order of the keys and the form of the numbers as well, for
    // instance 44100.0 with its decimal.
    EXPECT_EQ (juce::JSON::toString (hw, true),
               R"({"audioDevice": "DAW Host", "sampleRate": 44100.0, "bufferSize": 256, "midiInputs": []})");
}

TEST (MainComponentNatives, RelaunchOpensTheBundleAsOneArgumentAfterAnsweringAndQuitsNothing)
{
    MainComponentRig rig;
    EXPECT_EQ (rig.answerOf ("relaunchApp"), juce::var (true));
    ASSERT_EQ (rig.launcher.launched.size(), 1);
    // The launcher joins the arguments with bars, so a path split into several arguments would
    // break this ending. The bundle is found by going up three levels from the rig's module
    // binary, Sulvo.vst3/Contents/x86_64-linux/Sulvo.so.
    EXPECT_TRUE (rig.launcher.launched[0].endsWith ("|1.100|/nonexistent/Sulvo.vst3")) << rig.launcher.launched[0];
    bool stillRunning = false;
    // Messages are dispatched in the order they were posted, so when this one sets the flag, the
    // quit request posted before it has already been handled.
    juce::MessageManager::callAsync ([&] { stillRunning = true; });
    pumpMessagesUntil ([&] { return stillRunning; });   // the posted quit request found no application
}

//==============================================================================================
TEST (MainComponentEvents, HostNotificationsAndThemeReachTheVisiblePageAndAreDroppedWhileHidden)
{
    // The headless view records each event with a flag for whether it was delivered, so events
    // sent while hidden still take a place in the list and can be checked by index.
    MainComponentRig rig;
    rig.component->notifyHostStateChanged();
    rig.component->notifyHostParamChanged ("morphX", 0.25f);
    rig.view->setVisible (false);
    rig.component->notifyHostParamChanged ("morphY", 0.5f);
    // Three ticks are needed because telemetry goes out on every third one.
    rig.tickAt (1010.0);
    rig.tickAt (1020.0);
    rig.tickAt (1030.0);   // telemetry, dropped

    ASSERT_EQ (rig.view->events.size(), 4u);
    EXPECT_EQ (rig.view->events[0].name, "hostPatchStateRestored");
    EXPECT_EQ (rig.view->events[0].payload, juce::var (true));
    // The values 0.25 and 0.5 are exact in binary, so widening the float adds no stray digits to
    // the text.
    EXPECT_EQ (juce::JSON::toString (rig.view->events[1].payload, true), R"({"paramId": "morphX", "value": 0.25})");
    EXPECT_TRUE (rig.view->events[1].delivered);
    EXPECT_FALSE (rig.view->events[2].delivered);
    EXPECT_EQ (rig.view->events[3].name, "telemetry");
    EXPECT_FALSE (rig.view->events[3].delivered);
}

TEST (MainComponent, ItsLookIsTheHouseLookAndTheDefaultOnlyWhileItLives)
{
    // Held by pointer so that the whole rig can be destroyed in the middle of the test.
    auto rig = std::make_unique<MainComponentRig>();
    auto* look = dynamic_cast<PelunObsidianLookAndFeel*> (&rig->component->getLookAndFeel());
    ASSERT_NE (look, nullptr);
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), look);
    rig.reset();
    // look dangles after the reset, so the default is checked by its type and not against the old
    // pointer. JUCE supplies a default look of its own when none is set.
    EXPECT_EQ (dynamic_cast<PelunObsidianLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}

TEST (MainComponentEvents, AThemeChangeIsSentAsTheNewThemesName)
{
    MainComponentRig rig;
    rig.dark = false;
    rig.component->darkModeSettingChanged();
    rig.dark = true;
    rig.component->darkModeSettingChanged();
    ASSERT_EQ (rig.countEvents ("osThemeChanged"), 2);
    // No tick has run, so no telemetry comes between and the two theme events are the first two in
    // the list.
    EXPECT_EQ (rig.view->events[0].payload, juce::var ("light"));
    EXPECT_EQ (rig.view->events[1].payload, juce::var ("dark"));
}

TEST (MainComponentEvents, PluginParamTouchedCarriesTheCallbacksValues)
{
    MainComponentRig rig;
    // Calling an empty std::function throws, so the test stops here if the component has not
    // installed its callback.
    ASSERT_TRUE (rig.engine.onPluginParamTouched() != nullptr);
    rig.engine.onPluginParamTouched() ("plug1", 7, "Cutoff", 0.25f, "25 %");
    ASSERT_EQ (rig.countEvents ("pluginParamTouched"), 1);
    EXPECT_EQ (juce::JSON::toString (rig.view->events.back().payload, true),
               R"({"moduleId": "plug1", "index": 7, "name": "Cutoff", "value": 0.25, "text": "25 %"})");
}

// The component hangs callbacks on an engine that outlives it. Its destruction has to unhook them,
// and copies taken earlier must do nothing when they run later.
TEST (MainComponentEvents, NothingRunsAfterDestructionAlsoWhatWasPostedBefore)
{
    MainComponentRig rig;
    // These are checked as set first, so that finding them unset after the destruction means
    // something.
    EXPECT_TRUE (rig.engine.onMasterTap().isSet());
    ASSERT_TRUE (rig.engine.onMidiCcValue != nullptr);

    // What the engine had queued for the message thread still holds the old callables.
    int ran = 0;
    auto touched = rig.engine.onPluginParamTouched();
    auto learned = rig.engine.onMidiCcLearned;
    // Posted while the component lives but run only by the pump below, after it is gone. The
    // callable is captured by value, since the engine's own is cleared in between.
    juce::MessageManager::callAsync ([&ran, touched] { touched ("m", 1, "n", 0.5f, "t"); ++ran; });
    // This copy of the registry still holds the component's natives, as a page with a call under
    // way might.
    const auto natives = rig.natives;

    rig.component.reset();
    EXPECT_FALSE (rig.engine.onMasterTap().isSet());
    EXPECT_TRUE (rig.engine.onPluginParamTouched() == nullptr);
    EXPECT_TRUE (rig.engine.onHardwareMidiNote == nullptr);
    EXPECT_TRUE (rig.engine.onMidiCcLearned == nullptr);
    EXPECT_TRUE (rig.engine.onMidiCcValue == nullptr);

    pumpMessagesUntil ([&] { return ran == 1; });
    learned ("m", "p", 1, 1);   // the sanitizer build sees any touch of the freed component

    std::vector<juce::var> answers;
    natives.invoke ("uiReady", {}, [&] (juce::var v) { answers.push_back (v); });
    natives.invoke ("getEditorSize", {}, [&] (juce::var v) { answers.push_back (v); });
    // Both answers come at once, without a pump. A caller still gets its one answer when the
    // component is gone, but it is void, where getEditorSize would otherwise give an object.
    ASSERT_EQ (answers.size(), 2u);
    EXPECT_TRUE (answers[0].isVoid());
    EXPECT_TRUE (answers[1].isVoid());

    // The master tap no longer reaches the capture manager that went with the component.
    std::array<float, 16> l {}, r {};
    // There is no result to compare: the call passes by not reaching freed memory.
    SulvoEngineProbe (rig.engine).handleStereoTap (l.data(), r.data(), 16);
}

TEST (FileDialogService, ANewDialogAnswersTheOpenOneAsCancelled)
{
    MainComponentRig rig;
    auto& dialogs = *rig.dialogs;
    std::vector<int> sizes;
    // The hundreds tell which dialog answered and the rest how many files it gave: 100 is the
    // first dialog with none, 201 the second with one.
    dialogs.open ({ FileDialogRequest::Mode::openOne, "A", {}, "*.wav" }, [&] (const auto& f) { sizes.push_back (100 + f.size()); });
    // Opening the second dialog answers the first with an empty list before the second can be
    // closed, which is why 100 stands first in the result.
    dialogs.open ({ FileDialogRequest::Mode::save, "B", {}, "*.wav" }, [&] (const auto& f) { sizes.push_back (200 + f.size()); });
    EXPECT_EQ (dialogs.dismissed, 1);
    dialogs.close ({ juce::File ("/tmp/x.wav") });
    dialogs.close ({ juce::File ("/tmp/y.wav") });   // nothing open: no answer
    EXPECT_EQ (sizes, (std::vector<int> { 100, 201 }));
    EXPECT_FALSE (dialogs.isOpen());
}

} // namespace
} // namespace pelun::sulvo::test
