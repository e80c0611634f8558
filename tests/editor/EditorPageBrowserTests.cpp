// The editor page in a real browser against a real engine: a patch built by clicking and dragging
// (cables of the three kinds, a knob, mute and the solos, removals) reaches the engine and the host
// state, undo and redo reach them too, and a restore by the host and the system's theme reach the page.
#include "BrowserDriver.h"
#include "MainComponentRig.h"
#include "support/SulvoEngineProbe.h"
#include "support/VirtualDisplay.h"

#include <gtest/gtest.h>

namespace pelun::sulvo::test
{
namespace
{
juce::StringArray moduleIdsOf (const std::vector<ModuleDesc>& modules)
{
    juce::StringArray ids;
    for (const auto& m : modules)
        ids.add (m.id);
    return ids;
}

TEST (EditorPageBrowser, APatchBuiltByHandReachesTheEngineAndTheHostStateAndTheHostsRestoreAndThemeReachThePage)
{
    BundleWithRepositoryPage bundle;
    ASSERT_TRUE (bundle.linked) << "the page is not staged in the build tree";
    MainComponentRig rig (false, true, bundle.binary());
    ASSERT_EQ (rig.view->navigations.size(), 1u);

    BrowserDriver driver ("drive-page.mjs", rig.view->navigations[0]);
    ASSERT_TRUE (driver.hasStarted()) << "node is missing: scripts/setup.sh installs it";
    driver.serveUntil ("CORE-FINAL");
    SULVO_SKIP_OR_FAIL_UNLESS_EMPTY (driver.missingBrowser());
    ASSERT_TRUE (driver.has ("CORE-FINAL")) << driver.allLines();

    // What the hands built is what the engine plays and what the host will save.
    const auto& modules = SulvoEngineProbe (rig.engine).getModules();
    ASSERT_EQ (moduleIdsOf (modules).joinIntoString (","), "poly-1,master-1,lfo-1");
    EXPECT_TRUE (modules[0].muted && modules[0].soloRaw && ! modules[0].solo);
    EXPECT_TRUE (modules[1].solo && ! modules[1].muted);
    const auto& cables = SulvoEngineProbe (rig.engine).getCables();
    ASSERT_EQ (cables.size(), 2u);
    EXPECT_EQ (cables[0].kind + " " + cables[0].fromAct + " " + cables[0].toAct, "audio poly-1 master-1");
    EXPECT_EQ (cables[1].kind + " " + cables[1].fromAct + " " + cables[1].toAct + " " + cables[1].toParam, "mod lfo-1 poly-1 cutoff");
    EXPECT_FLOAT_EQ (cables[1].depth, 0.8f);

    const auto saved = juce::JSON::parse (rig.engine.getHostPatchStateJson());
    ASSERT_TRUE (saved.isObject()) << rig.engine.getHostPatchStateJson();
    EXPECT_EQ (saved["cables"].size(), 2);
    EXPECT_EQ (saved["modules"].size(), 3);
    EXPECT_NEAR ((double) saved["modules"][0]["params"]["cutoff"], 0.88, 0.02);

    // The host restores another patch: the page follows it without sending it back.
    rig.engine.setHostPatchStateJson (R"({"modules":[{"id":"drone-7","type":"drone","x":300,"y":200}],"cables":[]})");
    rig.component->notifyHostStateChanged();
    rig.dark = false;
    rig.component->darkModeSettingChanged();
    driver.serveToTheEnd();

    EXPECT_EQ (driver.exitCode(), 0u) << driver.allLines();
    EXPECT_TRUE (driver.line ("READY").startsWith ("READY palette=27 theme=dark")) << driver.allLines();
    EXPECT_EQ (driver.line ("CORE-MOVED"), "CORE-MOVED from=40,40 to=40,220") << driver.allLines();
    EXPECT_EQ (driver.line ("CORE-BUILT").upToLastOccurrenceOf ("cutoff=", true, false),
               "CORE-BUILT modules=poly-1,master-1 cables=audio:poly-1>master-1 cutoff=") << driver.allLines();
    EXPECT_EQ (driver.line ("CORE-UNDO"), "CORE-UNDO cutoff=0.58 cables=none") << driver.allLines();
    EXPECT_TRUE (driver.line ("CORE-REDO").startsWith ("CORE-REDO cables=audio:poly-1>master-1 cutoff=0.8")) << driver.allLines();
    EXPECT_EQ (driver.line ("CORE-WIRED"), "CORE-WIRED cables=audio:poly-1>master-1,mod:lfo-1>poly-1,harmony:harmony-1>poly-1")
        << driver.allLines();
    EXPECT_EQ (driver.line ("CORE-FINAL"), "CORE-FINAL modules=poly-1+muted+raw,master-1+solo,lfo-1 "
                                           "cables=audio:poly-1>master-1,mod:lfo-1>poly-1:cutoff:0.8") << driver.allLines();
    EXPECT_EQ (driver.line ("RESTORED"), "RESTORED drone-7") << driver.allLines();
    EXPECT_EQ (driver.line ("THEME"), "THEME light logo=assets/sulvo-logo-light.png") << driver.allLines();
    EXPECT_FALSE (driver.has ("PAGE-ERROR")) << driver.allLines();
    EXPECT_EQ (moduleIdsOf (SulvoEngineProbe (rig.engine).getModules()).joinIntoString (","), "poly-1,master-1,lfo-1")
        << "the page sent the host's restored patch back";
}
} // namespace
} // namespace pelun::sulvo::test
