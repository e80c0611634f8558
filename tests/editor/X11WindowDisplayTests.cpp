// The framework's X11 windows as the editor's window uses them: a window with nothing to draw stops
// waking the process at the display's rate, yet draws the next repaint and serves a vertical-blank
// attachment made while it slept; and whether it is minimised follows the window manager's state
// without asking the server each time. Compiled on its own: the X headers' macros must not reach
// the other files of the folder.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "support/MessagePump.h"
#include "support/ProcessTable.h"
#include "support/VirtualDisplay.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace pelun::sulvo::test
{
namespace
{

class PaintCounter : public juce::Component
{
public:
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::darkgrey);
        ++paints;
    }

    int paints = 0;
};

/** How often the framework's timer thread slept over a stretch of served messages. */
long timerThreadSleepsOver (int milliseconds)
{
    const auto before = threadSleeps ("JUCE Timer");
    bool over = false;
    juce::Timer::callAfterDelay (milliseconds, [&over] { over = true; });
    pumpMessagesUntil ([&over] { return over; });
    return threadSleeps ("JUCE Timer") - before;
}

class X11WindowDisplay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SULVO_REQUIRE_VIRTUAL_DISPLAY();
        window.setBounds (0, 0, 320, 200);
    }

    void openWindow()
    {
        window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window.setVisible (true);
        ASSERT_TRUE (pumpMessagesUntilOrAfter ([this] { return window.paints > 0; }, 30000)) << "the window was never drawn";
    }

    /** Past the last paint, a window keeps its drawing image for three seconds before it lets go. */
    static void letTheWindowSettle() { pumpMessagesFor (4500); }

    PaintCounter window;
};

TEST_F (X11WindowDisplay, AWindowWithNothingToDrawStopsWakingTheProcess)
{
    // Whatever else of the process runs timers is counted in both stretches. A window whose
    // vertical-blank timer kept ticking at 100 Hz (the rate taken when the server names none)
    // would add at least two sleeps a tick: four hundred in two seconds.
    const auto without = timerThreadSleepsOver (2000);
    ASSERT_GE (without, 0) << "no timer thread";
    ASSERT_NO_FATAL_FAILURE (openWindow());
    letTheWindowSettle();
    const auto idle = timerThreadSleepsOver (2000);
    EXPECT_LT (idle - without, 100) << without << " sleeps without the window, " << idle << " with it idle";
}

TEST_F (X11WindowDisplay, ARepaintAfterTheWindowWentQuietIsDrawn)
{
    ASSERT_NO_FATAL_FAILURE (openWindow());
    letTheWindowSettle();
    for (int round = 0; round < 3; ++round)
    {
        const auto before = window.paints;
        window.repaint();
        EXPECT_TRUE (pumpMessagesUntilOrAfter ([&] { return window.paints > before; }, 30000)) << "round " << round;
        letTheWindowSettle();
    }
}

TEST_F (X11WindowDisplay, AVerticalBlankAttachmentMadeWhileTheWindowIsQuietIsCalled)
{
    ASSERT_NO_FATAL_FAILURE (openWindow());
    letTheWindowSettle();
    int blanks = 0;
    {
        const juce::VBlankAttachment attachment (&window, [&blanks] { ++blanks; });
        EXPECT_TRUE (pumpMessagesUntilOrAfter ([&blanks] { return blanks >= 5; }, 30000)) << blanks << " calls";
    }
    // Gone, it leaves the window free to go quiet again, and a later one is served as well.
    letTheWindowSettle();
    int later = 0;
    const juce::VBlankAttachment attachment (&window, [&later] { ++later; });
    EXPECT_TRUE (pumpMessagesUntilOrAfter ([&later] { return later >= 5; }, 30000)) << later << " calls";
}

enum class Notification { handled, leftInTheQueue };

/** Sets the window's WM_STATE as a window manager does when it iconifies or restores a window.
    leftInTheQueue ends with a round trip, which reads the server's notification into Xlib's queue
    without handling it, as any other call that waits for the server may do. */
void setWindowManagerState (juce::Component& c, long state, Notification notification = Notification::handled)
{
    auto* x = juce::X11Symbols::getInstance();
    auto* system = juce::XWindowSystem::getInstance();
    auto* display = system->getDisplay();
    const auto window = (::Window) reinterpret_cast<juce::pointer_sized_uint> (c.getPeer()->getNativeHandle());
    const auto atom = system->getAtoms().state;
    ASSERT_NE (atom, (Atom) None) << "the server has no WM_STATE";
    juce::XWindowSystemUtilities::ScopedXLock xLock;
    long data[2] = { state, 0 };   // state, icon window
    x->xChangeProperty (display, window, atom, atom, 32, PropModeReplace, reinterpret_cast<unsigned char*> (data), 2);
    if (notification == Notification::leftInTheQueue)
        x->xSync (display, False);
    else
        x->xFlush (display);
}

TEST_F (X11WindowDisplay, WhetherTheWindowIsMinimisedFollowsTheWindowManagersState)
{
    ASSERT_NO_FATAL_FAILURE (openWindow());
    ASSERT_TRUE (window.isShowing());
    ASSERT_FALSE (window.getPeer()->isMinimised());

    ASSERT_NO_FATAL_FAILURE (setWindowManagerState (window, IconicState));
    EXPECT_TRUE (pumpMessagesUntilOrAfter ([this] { return window.getPeer()->isMinimised(); }, 30000));
    EXPECT_FALSE (window.isShowing());

    ASSERT_NO_FATAL_FAILURE (setWindowManagerState (window, NormalState));
    EXPECT_TRUE (pumpMessagesUntilOrAfter ([this] { return ! window.getPeer()->isMinimised(); }, 30000));
    EXPECT_TRUE (window.isShowing());
}

TEST_F (X11WindowDisplay, ANotificationReadIntoXlibsQueueButNotYetHandledStillCounts)
{
    ASSERT_NO_FATAL_FAILURE (openWindow());
    ASSERT_FALSE (window.getPeer()->isMinimised());
    for (const auto [state, minimised] : { std::pair { IconicState, true }, std::pair { NormalState, false } })
    {
        ASSERT_NO_FATAL_FAILURE (setWindowManagerState (window, state, Notification::leftInTheQueue));
        EXPECT_EQ (window.getPeer()->isMinimised(), minimised) << "state " << state;
        EXPECT_EQ (window.isShowing(), ! minimised) << "state " << state;
    }
}

} // namespace
} // namespace pelun::sulvo::test
