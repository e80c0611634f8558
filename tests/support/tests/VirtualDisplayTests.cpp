// The window tests' own X server: it starts, JUCE connects to it, and a window opens on it.
#include "support/MessagePump.h"
#include "support/VirtualDisplay.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace pelun::sulvo::test
{
namespace
{

// Both tests first require the virtual display, then check that DISPLAY names it, that a temporary
// window gets a native peer there, and that starting it again changes nothing.
TEST (VirtualServerDisplay, AWindowOpensOnTheProcessesOwnServer)
{
    SULVO_REQUIRE_VIRTUAL_DISPLAY();
    EXPECT_TRUE (virtualDisplayName().startsWith (":"));
    EXPECT_EQ (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}), virtualDisplayName());

    juce::Component window;
    window.setSize (320, 200);
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);
    // Without a peer there is no native window to ask for a handle, so the test stops here.
    ASSERT_NE (window.getPeer(), nullptr);
    EXPECT_NE (window.getWindowHandle(), nullptr);
    EXPECT_GE (juce::Desktop::getInstance().getDisplays().displays.size(), 1);
    pumpMessagesFor (50);
    window.removeFromDesktop();
}

TEST (VirtualServerDisplay, ASecondCallKeepsTheSameServer)
{
    SULVO_REQUIRE_VIRTUAL_DISPLAY();
    const auto first = virtualDisplayName();
    // An empty string is the success result; the unchanged name shows no second server replaced
    // the first.
    EXPECT_TRUE (startVirtualDisplay().isEmpty());
    EXPECT_EQ (virtualDisplayName(), first);
}

} // namespace
} // namespace pelun::sulvo::test
