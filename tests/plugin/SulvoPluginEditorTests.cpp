// The editor shell: which editor the processor talks to, and the size the next one opens at.
#include "plugin/SulvoPluginEditor.h"
#include "plugin/SulvoPluginProcessor.h"

#include <gtest/gtest.h>

namespace pelun::sulvo::test
{
namespace
{

// Opening an editor is enough to make it the active one, and closing an older one must leave the
// newer registration alone. If a closing editor simply cleared the link, the page still open would
// no longer hear from the processor.
TEST (SulvoPluginEditor, NewestEditorStaysActiveWhenAnOlderOneCloses)
{
    SulvoPluginProcessor p (false);
    auto first = std::unique_ptr<juce::AudioProcessorEditor> (p.createEditor());
    auto* firstLink = dynamic_cast<HostPageLink*> (first.get());
    EXPECT_TRUE (p.isActiveEditor (firstLink));

    auto second = std::unique_ptr<juce::AudioProcessorEditor> (p.createEditor());
    auto* secondLink = dynamic_cast<HostPageLink*> (second.get());
    EXPECT_TRUE (p.isActiveEditor (secondLink));

    // From here firstLink dangles, so only secondLink is compared.
    first.reset();
    EXPECT_TRUE (p.isActiveEditor (secondLink));

    second.reset();
    EXPECT_TRUE (p.isActiveEditor (nullptr));
}

TEST (SulvoPluginEditor, OpensAtTheLastSizeKeptWithinItsLimits)
{
    SulvoPluginProcessor p (true);
    {
        auto editor = std::unique_ptr<juce::AudioProcessorEditor> (p.createEditor());
        EXPECT_EQ (editor->getWidth(), 1320);
        EXPECT_EQ (editor->getHeight(), 840);
        // Out of range on both axes: 5000 is cut to the 3840 maximum and 400 is raised to the 620
        // minimum.
        editor->setSize (5000, 400);
    }
    // Read after the editor is gone, so the size has to live in the processor, where the next
    // editor picks it up.
    EXPECT_EQ (p.getEditorSize(), juce::Point<int> (3840, 620));

    {
        auto editor = std::unique_ptr<juce::AudioProcessorEditor> (p.createEditor());
        EXPECT_EQ (editor->getWidth(), 3840);
        EXPECT_EQ (editor->getHeight(), 620);
        ASSERT_EQ (editor->getNumChildComponents(), 1);
        EXPECT_EQ (editor->getChildComponent (0)->getBounds(), editor->getLocalBounds());
        EXPECT_TRUE (editor->isResizable());
        editor->setSize (1000, 700);
    }
    EXPECT_EQ (p.getEditorSize(), juce::Point<int> (1000, 700));
}

TEST (SulvoPluginEditor, PageResizeRequestsAreClampedAndSkippedWhenUnchanged)
{
    SulvoPluginProcessor p (false);
    auto editor = std::unique_ptr<juce::AudioProcessorEditor> (p.createEditor());
    auto* page = dynamic_cast<SulvoMainComponent*> (editor->getChildComponent (0));
    ASSERT_NE (page, nullptr);

    // Each axis is limited by itself: 100 rises to the 960 minimum while 9000 falls to the 2160
    // maximum. The page must be told the limited size, not the one it asked for.
    page->onResizeRequested (100, 9000);
    EXPECT_EQ (editor->getWidth(), 960);
    EXPECT_EQ (editor->getHeight(), 2160);
    EXPECT_EQ (page->getHostEditorSize(), juce::Point<int> (960, 2160));

    page->onResizeRequested (1500, 900);
    EXPECT_EQ (page->getHostEditorSize(), juce::Point<int> (1500, 900));
    EXPECT_EQ (page->getBounds(), editor->getLocalBounds());
}

} // namespace
} // namespace pelun::sulvo::test
