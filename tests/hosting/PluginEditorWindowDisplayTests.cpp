// Hosted plug-ins' editor windows on a virtual X display: their sizes, the generic editor, and the
// close button's posted step against the manager's end.
#include "ScanTestSupport.h"
#include "hosting/PluginEditorWindow.h"
#include "support/FakePluginFormat.h"
#include "support/MessagePump.h"
#include "support/VirtualDisplay.h"

namespace pelun::sulvo::test
{
namespace
{
// Opens editor windows through PluginHostManager for fake plug-ins and inspects the real
// components on a virtual display. The fixture owns the plug-ins and the manager owns the windows
// showing their editors, so the manager has to go first. Closing is split in two: the button only
// posts a step, and the window is destroyed when the message queue runs. Tests therefore drain the
// queue before expecting a window to be gone, or destroy the manager while the step is still
// waiting.
class PluginEditorDisplay : public TempRootTest
{
protected:
    void SetUp() override
    {
        SULVO_REQUIRE_VIRTUAL_DISPLAY();
        TempRootTest::SetUp();
        manager = std::make_unique<PluginHostManager> (PluginHostManager::Setup { .dataDir = root, .scanner = {}, .findTargets = {} });
    }

    // googletest calls this even when SetUp ended early or a test has already destroyed the
    // manager; resetting an empty pointer is harmless.
    void TearDown() override
    {
        manager.reset();   // the windows go before the plug-ins they show
        // Steps posted by a close button run here, while the plug-ins still exist.
        drainMessageQueue();
        plugins.clear();
        TempRootTest::TearDown();
    }

    // The fixture keeps ownership. The returned reference stays valid when more plug-ins are
    // added, because the vector moves only the pointers.
    FakePluginInstance& makePlugin (const FakePluginRecipe& recipe)
    {
        plugins.push_back (std::make_unique<FakePluginInstance> (recipe));
        return *plugins.back();
    }

    std::vector<std::unique_ptr<FakePluginInstance>> plugins;
    // Declared after the plug-ins, so it is destroyed before them by member order as well.
    std::unique_ptr<PluginHostManager> manager;
};

struct SizeCase
{
    const char* label;
    // The size the plug-in's editor asks for, against the size its content must have once the
    // window is open.
    std::pair<int, int> editor;
    std::pair<int, int> shown;
};

class PluginEditorSizeDisplay : public PluginEditorDisplay, public ::testing::WithParamInterface<SizeCase> {};

TEST_P (PluginEditorSizeDisplay, ShowsTheEditorAtItsUsableSize)
{
    const auto& c = GetParam();
    auto& plugin = makePlugin ({ .identifier = "x", .editorSize = c.editor });
    ASSERT_TRUE (manager->openEditorForModule ("m", "Fake (VST3)", plugin));
    auto* window = manager->getEditorWindow ("m");
    ASSERT_NE (window, nullptr);
    auto* content = window->getContentComponent();
    // The content is the plug-in's editor itself, not a wrapper around it, so the sizes below are
    // the editor's own.
    ASSERT_NE (dynamic_cast<juce::AudioProcessorEditor*> (content), nullptr);
    EXPECT_EQ (content->getWidth(), c.shown.first);
    EXPECT_EQ (content->getHeight(), c.shown.second);
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (window->isAlwaysOnTop());
    EXPECT_EQ (window->getName(), "Fake (VST3)");
    EXPECT_GE (window->getWidth(), PluginEditorWindow::minWindowWidth);
    EXPECT_GE (window->getHeight(), PluginEditorWindow::minWindowHeight);
}

// Width and height are raised separately: 100 x 300 becomes 640 x 420, but 700 x 50 keeps its
// width and only the height goes up to 420.
INSTANTIATE_TEST_SUITE_P (Sizes, PluginEditorSizeDisplay, ::testing::Values (
    SizeCase { "TooSmallIsEnlarged", { 100, 300 }, { 640, 420 } },
    SizeCase { "LowIsEnlarged", { 700, 50 }, { 700, 420 } },
    SizeCase { "UsableKeepsItsSize", { 800, 600 }, { 800, 600 } }),
    [] (const auto& info) { return std::string (info.param.label); });

// A recipe without an editor size stands for a plug-in that has no editor of its own.
TEST_F (PluginEditorDisplay, APluginWithoutAnEditorGetsTheGenericOneInAResizableWindow)
{
    auto& plugin = makePlugin ({ .identifier = "x", .numParams = 3 });
    manager->openEditorForModule ("m", "Plain", plugin);
    auto* window = manager->getEditorWindow ("m");
    ASSERT_NE (window, nullptr);
    EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (window->getContentComponent()), nullptr);
    EXPECT_TRUE (window->isResizable());
}

TEST_F (PluginEditorDisplay, ASecondOpenShowsTheSameWindow)
{
    auto& plugin = makePlugin ({ .identifier = "x", .editorSize = std::pair { 400, 300 } });
    manager->openEditorForModule ("m", "A", plugin);
    auto* first = manager->getEditorWindow ("m");
    // Hidden first, so the second open must bring the existing window back rather than merely find
    // it.
    first->setVisible (false);
    manager->openEditorForModule ("m", "A", plugin);
    EXPECT_EQ (manager->getEditorWindow ("m"), first);
    EXPECT_TRUE (first->isVisible());
}

TEST_F (PluginEditorDisplay, TheCloseButtonDestroysTheWindowThroughTheMessageLoop)
{
    auto& plugin = makePlugin ({ .identifier = "x", .editorSize = std::pair { 400, 300 } });
    manager->openEditorForModule ("m", "A", plugin);
    // A SafePointer turns null when its component is deleted, so the window's end can be checked
    // without touching freed memory.
    juce::Component::SafePointer<PluginEditorWindow> window (manager->getEditorWindow ("m"));
    window->closeButtonPressed();
    EXPECT_NE (window.getComponent(), nullptr) << "not inside its own callback";
    drainMessageQueue();
    EXPECT_EQ (window.getComponent(), nullptr);
    EXPECT_EQ (manager->getEditorWindow ("m"), nullptr);
    EXPECT_EQ (plugin.getActiveEditor(), nullptr) << "the editor went with its window";
}

TEST_F (PluginEditorDisplay, ClosingThenDestroyingTheManagerDestroysTheWindowOnceAndThePostedStepDoesNothing)
{
    auto& plugin = makePlugin ({ .identifier = "x", .editorSize = std::pair { 400, 300 } });
    manager->openEditorForModule ("m", "A", plugin);
    juce::Component::SafePointer<PluginEditorWindow> window (manager->getEditorWindow ("m"));
    window->closeButtonPressed();
    // The window is destroyed here while its posted closing step is still queued; that step must
    // not destroy it a second time.
    manager.reset();
    EXPECT_EQ (window.getComponent(), nullptr);
    EXPECT_EQ (plugin.getActiveEditor(), nullptr);
    drainMessageQueue();   // the posted step finds the manager gone
    SUCCEED();
}

TEST_F (PluginEditorDisplay, AnEditorThatResizesItselfTakesTheWindowAlong)
{
    auto& plugin = makePlugin ({ .identifier = "x", .editorSize = std::pair { 400, 300 } });
    manager->openEditorForModule ("m", "A", plugin);
    auto* window = manager->getEditorWindow ("m");
    // 500 is below the 640 that a narrow editor is widened to on opening, so the content's width
    // shows that this minimum is not forced on later resizes.
    window->getContentComponent()->setSize (500, 350);
    EXPECT_EQ (window->getContentComponent()->getWidth(), 500);
    EXPECT_GE (window->getWidth(), 500);
    EXPECT_GE (window->getHeight(), 350);
}

} // namespace
} // namespace pelun::sulvo::test
