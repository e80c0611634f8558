// The master tap on its own: only the recording master's blocks reach the recorder and the page's
// tap, and the act fade reaches every master, those built later included.
#include "engine/MasterTap.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace pelun::sulvo::test
{
namespace
{

/** A master that remembers its fade and plays its tap on request. */
struct FakeMaster final : MasterBusNode
{
    void setActFade (float level, float ms) noexcept override { fadeTo = level; fadeMs = ms; }
    void resetActFade (float level) noexcept override { startLevel = level; }
    void setStereoTap (StereoTap t) override { tap = std::move (t); }

    void playBlock (int n)
    {
        std::vector<float> l ((std::size_t) n, 0.25f), r ((std::size_t) n, -0.25f);
        tap (l.data(), r.data(), n);
    }

    float fadeTo = -1.0f, fadeMs = -1.0f, startLevel = -1.0f;
    StereoTap tap;
};

/** Stands for the graph node a master is: only its address matters to the tap. */
juce::AudioProcessor* nodeId (int n) { return reinterpret_cast<juce::AudioProcessor*> (std::uintptr_t (0x1000 * n)); }

TEST (MasterTap, OnlyTheRecordingMastersBlocksAreTapped)
{
    MasterTap tap;
    FakeMaster first, second;
    tap.attach (first, nodeId (1));
    tap.attach (second, nodeId (2));
    int pageFrames = 0;
    tap.onMasterTap.set ([&] (const float*, const float*, int n) { pageFrames += n; });

    first.playBlock (64);
    EXPECT_EQ (tap.getTappedSampleCount(), 0) << "no master is wired yet";

    tap.setRecordingMaster (nodeId (1));
    first.playBlock (64);
    second.playBlock (32);
    EXPECT_EQ (tap.getTappedSampleCount(), 64);
    EXPECT_EQ (pageFrames, 64);

    tap.forget (nodeId (2));   // another master leaving changes nothing
    first.playBlock (16);
    EXPECT_EQ (tap.getTappedSampleCount(), 80);
    tap.forget (nodeId (1));
    first.playBlock (16);
    EXPECT_EQ (tap.getTappedSampleCount(), 80);
}

TEST (MasterTap, TheActFadeReachesEveryMasterAndMastersBuiltLaterStartThere)
{
    MasterTap tap;
    FakeMaster a, b, later;
    std::array<MasterBusNode*, 2> masters { &a, &b };
    tap.setActFade (0.3f, 250.0f, masters);
    EXPECT_EQ (a.fadeTo, 0.3f);
    EXPECT_EQ (b.fadeMs, 250.0f);
    tap.attach (later, nodeId (3));
    EXPECT_EQ (later.startLevel, 0.3f);

    for (const auto [given, kept] : { std::pair { 4.0f, 1.0f }, std::pair { -1.0f, 0.0f }, std::pair { NAN, 1.0f } })
    {
        tap.setActFade (given, 10.0f, masters);
        EXPECT_EQ (a.fadeTo, kept) << given;
    }
}

TEST (MasterTap, TheRecorderTakesTheTappedBlocks)
{
    MasterTap tap;
    FakeMaster master;
    tap.attach (master, nodeId (1));
    tap.setRecordingMaster (nodeId (1));
    tap.getRecorder().prepare (48000.0);
    tap.getRecorder().provideStorage();
    tap.getRecorder().start (0.0);
    for (int b = 0; b < 4; ++b)
        master.playBlock (128);
    EXPECT_GT (tap.getRecorder().stop(), 0.0);
    EXPECT_EQ (tap.getRecorder().getLastRecordingFrames(), 512);
}

} // namespace
} // namespace pelun::sulvo::test
