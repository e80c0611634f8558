// The built VST3 plug-ins' editors opened by a host under a virtual X server: the web view loads the
// page from the plug-in's loopback server and shows it once "uiReady" is answered, and closing the
// editor leaves no process behind.
#include "PluginFixtures.h"
#include "support/BuildOutputs.h"
#include "support/EditorPageOnScreen.h"
#include "support/MessagePump.h"
#include "support/ProcessTable.h"
#include "support/VirtualDisplay.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace pelun::sulvo::test
{
namespace
{

// Generous for a loaded machine: the web engine starts in well under a second when idle.
bool pumpUntil (const std::function<bool()>& done, int limitMs = 60000)
{
    return pumpMessagesUntilOrAfter (done, limitMs);
}

class Vst3EditorDisplay : public ::testing::TestWithParam<bool> {};

TEST_P (Vst3EditorDisplay, EditorShowsThePageThroughTheTransportAndClosesWithoutLeftovers)
{
    SULVO_REQUIRE_VIRTUAL_DISPLAY();
    const auto effect = GetParam();
    if (! builtVst3Bundle (effect).isDirectory())
        GTEST_SKIP() << "the plug-ins are not built";

    juce::VST3PluginFormat format;
    const auto description = builtVst3Description (format, effect);
    ASSERT_NE (description, nullptr);
    juce::String error;
    auto instance = format.createInstanceFromDescription (*description, 48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;

    const auto before = childrenOfThisProcess();
    ASSERT_FALSE (hasLoopbackConnectionToThisProcess());

    juce::Component window;
    window.setBounds (0, 0, 1400, 900);
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    window.addAndMakeVisible (editor.get());

    // The plug-in's web engine runs in a forked copy of this process, and its page opens the
    // event stream of the plug-in's server before it calls any native, "uiReady" first.
    EXPECT_TRUE (pumpUntil ([&] { return childrenOfThisProcess().size() > before.size(); }))
        << "no web engine started";
    EXPECT_TRUE (pumpUntil (hasLoopbackConnectionToThisProcess)) << "the page never reached the plug-in's server";
    const auto snapshotter = makeX11Snapshotter();
    EXPECT_TRUE (pumpUntil ([&] { return showsThePagesPanels (window, *snapshotter); }))
        << "the editor page never showed past its veil: no \"uiReady\" answer";

    editor.reset();
    EXPECT_EQ (childrenOfThisProcess(), before);
    instance.reset();
}

INSTANTIATE_TEST_SUITE_P (Builds, Vst3EditorDisplay, ::testing::Values (false, true),
                          [] (const ::testing::TestParamInfo<bool>& info) { return info.param ? "effect" : "instrument"; });

} // namespace
} // namespace pelun::sulvo::test
