// A full-window screenshot at 1920 x 1080 under a virtual X server: the grab alone (what every
// video frame costs on the message thread) and the grab with the picture made and PNG-encoded.
#include "capture/CapturePicture.h"
#include "capture/WebViewSnapshotter.h"
#include "support/MessagePump.h"
#include "support/VirtualDisplay.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace pelun::sulvo
{
namespace
{
/** Something like a page to encode: gradients and many small blocks, not flat colour that PNG
    packs to nothing. */
struct BusyComponent final : juce::Component
{
    void paint (juce::Graphics& g) override
    {
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff101420), 0, 0, juce::Colour (0xff304060),
                                                 (float) getWidth(), (float) getHeight(), false));
        g.fillAll();
        juce::Random random (56);
        for (int i = 0; i < 4000; ++i)
        {
            g.setColour (juce::Colour (random.nextInt()).withAlpha (1.0f));
            g.fillRect (random.nextInt (getWidth()), random.nextInt (getHeight()), 4 + random.nextInt (40), 2 + random.nextInt (12));
        }
    }
};

/** A 1920 x 1080 window shown on the process's virtual display; null view when none could start. */
struct ShownWindow
{
    ShownWindow()
    {
        if (test::startVirtualDisplay().isNotEmpty())
            return;
        view.setBounds (0, 0, 1920, 1080);
        view.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        view.setVisible (true);
        shown = test::pumpMessagesUntilOrAfter ([this]
        {
            return snapshotter->snapshot (view, view.getLocalBounds().toFloat(), true).isValid();
        }, 30000);
    }

    BusyComponent view;
    std::unique_ptr<WebViewSnapshotter> snapshotter = makeX11Snapshotter();
    bool shown = false;
};

void Capture_Grab1920x1080 (benchmark::State& state)
{
    ShownWindow window;
    if (! window.shown)
        return state.SkipWithError ("no virtual display");
    const auto area = window.view.getLocalBounds().toFloat();
    for (auto _ : state)
        benchmark::DoNotOptimize (window.snapshotter->snapshot (window.view, area, false));
}
BENCHMARK (Capture_Grab1920x1080)->Unit (benchmark::kMillisecond)->UseRealTime();

void Capture_GrabAndEncodePng1920x1080 (benchmark::State& state)
{
    ShownWindow window;
    if (! window.shown)
        return state.SkipWithError ("no virtual display");
    const auto area = window.view.getLocalBounds().toFloat();
    size_t bytes = 0;
    for (auto _ : state)
    {
        const auto snapshot = window.snapshotter->snapshot (window.view, area, true);
        bytes = encodePng (composeCapturePicture (snapshot, 1920, 1080)).getSize();
        benchmark::DoNotOptimize (bytes);
    }
    state.counters["pngBytes"] = (double) bytes;
}
BENCHMARK (Capture_GrabAndEncodePng1920x1080)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace
} // namespace pelun::sulvo
