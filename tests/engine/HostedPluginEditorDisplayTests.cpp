// The engine's editor windows for "plugin" modules, on a virtual X display.
#include "HostedPluginFixture.h"
#include "hosting/PluginEditorWindow.h"
#include "support/VirtualDisplay.h"

namespace pelun::sulvo::test
{
namespace
{
// Opens editor windows for fake plug-ins on a virtual display and checks that none outlives its
// plug-in. Each test makes a plug-in known, syncs a patch whose module names it, pumps messages
// until the load is done and then opens the editor. The window must vanish when the module leaves
// the patch and when the engine is destroyed.
class HostedPluginEditorDisplay : public HostedPluginTest
{
protected:
    void SetUp() override { SULVO_REQUIRE_VIRTUAL_DISPLAY(); }
};

TEST_F (HostedPluginEditorDisplay, OpensTitledByThePluginAndClosesWhenTheModuleLeaves)
{
    const auto id = known ({ .identifier = "/echo.vst3", .name = "Echo", .editorSize = std::pair { 300, 200 } });
    patchEngine.sync (modules ({ pluginModule ("fx", id) }));
    finishLoads();
    const auto answer = engine().openPluginEditor ("fx");
    EXPECT_TRUE ((bool) answer["ok"]);
    EXPECT_FALSE (answer.hasProperty ("error"));
    auto* window = host().getEditorWindow ("fx");
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "Echo (VST3)");

    patchEngine.sync ({});
    EXPECT_EQ (host().getEditorWindow ("fx"), nullptr);
}

TEST_F (HostedPluginEditorDisplay, TheEnginesEndClosesTheWindowsBeforeThePluginsGo)
{
    // A separate engine is used because this test destroys it midway, which the fixture's own
    // member would not allow.
    auto engine = std::make_unique<PatchEngine>();
    auto vst3 = std::make_unique<FakePluginFormat> ("VST3");
    const auto d = vst3->add ({ .identifier = "/own.vst3", .name = "Own" });
    engine->engine.getPluginHostManager().addFormat (std::move (vst3));
    engine->engine.getPluginHostManager().withKnownList ([&d] (auto& list) { list.clear(); return list.addType (d); });
    engine->sync (modules ({ pluginModule ("fx", d.createIdentifierString()) }));
    pumpMessagesUntil ([&engine] { return engine->engine.getHostedPlugins().getLoading().empty(); });
    EXPECT_TRUE ((bool) engine->engine.openPluginEditor ("fx")["ok"]);
    // The SafePointer turns null when the window is deleted, so it can still be asked after the
    // engine has gone.
    juce::Component::SafePointer<PluginEditorWindow> window (engine->engine.getPluginHostManager().getEditorWindow ("fx"));
    ASSERT_NE (window.getComponent(), nullptr);
    engine.reset();
    EXPECT_EQ (window.getComponent(), nullptr);
}

} // namespace
} // namespace pelun::sulvo::test
