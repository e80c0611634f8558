// Where a snapshot is taken, how large its picture is and where a preset puts the window: plain
// arithmetic, checked against hand-worked cases.
#include "capture/CaptureGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pelun::sulvo::test
{
namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// One row of the table: the view, the wished rectangle and output size and the scale go in, and
// the members from area on are what planSnapshot must answer.
struct SnapshotCase
{
    const char* what;
    float viewW, viewH;
    CaptureRect rect;
    // 0 asks for no particular size on that side, which then becomes the area's side times the
    // scale; the two sides are independent. 3000 x 0 for a 500 x 300 area at scale 2 gives 3000 x
    // 600, not 3000 x 1800.
    int outW, outH;
    std::optional<double> scale;
    juce::Rectangle<float> area;
    int expectedW, expectedH;
    // The width in points to take the snapshot at. The rows fit the larger of the area's width and
    // the output width over the scale, a scale below 1 counting as 1: 3000 / 2 = 1500 for a
    // 500-point area, but 700 rather than 1400 for 700 pixels at scale 0.5.
    float snapshotWidth;
    bool withinLimit = true;
};

class SnapshotGeometry : public ::testing::TestWithParam<SnapshotCase> {};

TEST_P (SnapshotGeometry, FollowsTheRectangleAndOutputRules)
{
    const auto& c = GetParam();
    const auto plan = planSnapshot (c.viewW, c.viewH, c.rect, c.outW, c.outH, c.scale);
    // The comparison is exact, and NaN equals nothing, so a NaN that slipped through into the area
    // fails here.
    EXPECT_EQ (plan.area, c.area) << c.what;
    EXPECT_EQ (plan.outWidth, c.expectedW) << c.what;
    EXPECT_EQ (plan.outHeight, c.expectedH) << c.what;
    EXPECT_FLOAT_EQ (plan.snapshotWidth, c.snapshotWidth) << c.what;
    EXPECT_EQ (plan.withinLimit, c.withinLimit) << c.what;
}

// A rectangle with a side of 8 or less stands for the whole view. A start is held back so that 4
// points remain, as in 600 - 4 = 596, and the sides are then cut at the view's edge. Halves round
// up: 101 x 1.5 = 151.5 gives 152. Sizes derived from a huge scale or view are held at one above
// kMaxCaptureSide, which fits an int and still counts as refused.
INSTANTIATE_TEST_SUITE_P (Cases, SnapshotGeometry, ::testing::Values (
    SnapshotCase { "a width of 8 means the whole view", 600, 400, { 10, 10, 8, 100 }, 0, 0, 2.0,
                   { 0, 0, 600, 400 }, 1200, 800, 600 },
    SnapshotCase { "a height of 8 too", 600, 400, { 10, 10, 100, 8 }, 0, 0, 2.0, { 0, 0, 600, 400 }, 1200, 800, 600 },
    SnapshotCase { "9 x 9 at x -20 starts at 0", 600, 400, { -20, 5, 9, 9 }, 0, 0, 2.0, { 0, 5, 9, 9 }, 18, 18, 9 },
    SnapshotCase { "a start beyond the right edge keeps 4 points", 600, 400, { 700, 10, 100, 100 }, 0, 0, 2.0,
                   { 596, 10, 4, 100 }, 8, 200, 4 },
    SnapshotCase { "a start beyond the bottom edge too", 600, 400, { 10, 1e9f, 100, 100 }, 0, 0, 1.0,
                   { 10, 396, 100, 4 }, 100, 4, 100 },
    SnapshotCase { "a rectangle past the edges is cut at them", 600, 400, { 550, 350, 100, 100 }, 0, 0, 1.0,
                   { 550, 350, 50, 50 }, 50, 50, 50 },
    SnapshotCase { "0 x 0 at scale 2 on 600 x 400", 600, 400, {}, 0, 0, 2.0, { 0, 0, 600, 400 }, 1200, 800, 600 },
    SnapshotCase { "no window means scale 2", 600, 400, {}, 0, 0, std::nullopt, { 0, 0, 600, 400 }, 1200, 800, 600 },
    SnapshotCase { "3000 px of a 500 pt rectangle at scale 2 asks for 1500 pt", 800, 600, { 0, 0, 500, 300 }, 3000, 0, 2.0,
                   { 0, 0, 500, 300 }, 3000, 600, 1500 },
    SnapshotCase { "a scale below 1 asks for the pixels as points", 800, 600, { 0, 0, 500, 300 }, 700, 0, 0.5,
                   { 0, 0, 500, 300 }, 700, 150, 700 },
    SnapshotCase { "halves round up", 101, 51, {}, 0, 0, 1.5, { 0, 0, 101, 51 }, 152, 77, 101.333333f },
    SnapshotCase { "at least 2 pixels a side", 0.2f, 0, {}, 0, 0, 1.0, { 0, 0, 0.2f, 0 }, 2, 2, 2.0f },
    SnapshotCase { "NaN sides mean the whole view", 600, 400, { 1, 1, kNaN, 50 }, 0, 0, 1.0, { 0, 0, 600, 400 }, 600, 400, 600 },
    SnapshotCase { "a NaN start is 0", 600, 400, { kNaN, kNaN, 50, 50 }, 0, 0, 1.0, { 0, 0, 50, 50 }, 50, 50, 50 },
    SnapshotCase { "infinite starts and sides stay inside", 600, 400, { -kInf, kInf, kInf, kInf }, 0, 0, 1.0,
                   { 0, 396, 600, 4 }, 600, 4, 600 },
    SnapshotCase { "a non-finite or negative scale is taken as no window", 600, 400, {}, 0, 0, -3.0, { 0, 0, 600, 400 }, 1200, 800, 600 },
    SnapshotCase { "a NaN scale too", 600, 400, {}, 0, 0, (double) kNaN, { 0, 0, 600, 400 }, 1200, 800, 600 },
    SnapshotCase { "a view of no valid size is empty", kNaN, -5, {}, 0, 0, 2.0, { 0, 0, 0, 0 }, 2, 2, 1.0f },
    SnapshotCase { "a page's huge size is refused", 600, 400, {}, 100000, 100000, 1.0, { 0, 0, 600, 400 },
                   100000, 100000, 100000, false },
    SnapshotCase { "the limit itself is allowed", 600, 400, {}, kMaxCaptureSide, 2, 1.0, { 0, 0, 600, 400 },
                   kMaxCaptureSide, 2, (float) kMaxCaptureSide },
    SnapshotCase { "a huge scale is refused without overflow", 600, 400, {}, 0, 0, 1e300, { 0, 0, 600, 400 },
                   kMaxCaptureSide + 1, kMaxCaptureSide + 1, 600, false },
    SnapshotCase { "a huge view at scale 2 is refused", 3e38f, 3e38f, {}, 0, 0, 2.0, { 0, 0, 3e38f, 3e38f },
                   kMaxCaptureSide + 1, kMaxCaptureSide + 1, 3e38f, false }));

struct PresetCase
{
    const char* preset;
    juce::Rectangle<int> top;
    // The window's size minus this is its chrome, the title bar and borders: 1328 x 874 around
    // 1320 x 840 leaves 8 x 34.
    juce::Point<int> content;
    // Empty when no display area is known; the row without one expects the same bounds as the 1440
    // x 900 area.
    std::optional<juce::Rectangle<int>> area;
    juce::Rectangle<int> expected;
};

class AspectPresetGeometry : public ::testing::TestWithParam<PresetCase> {};

TEST_P (AspectPresetGeometry, CentresTheShapedWindowInTheUserArea)
{
    const auto& c = GetParam();
    // The current minimum of 10000 x 10000 is far above the expected sizes, so the rows also show
    // that it does not hold the bounds back.
    const auto plan = planAspectPreset (c.top, c.content, c.area, aspectPresetRatio (c.preset), { 10000, 10000 });
    EXPECT_EQ (plan.bounds, c.expected) << c.preset;
}

const juce::Rectangle<int> kLaptop { 0, 0, 1440, 900 };
const juce::Rectangle<int> kEditor { 100, 100, 1320, 840 };

// A margin of 18 a side leaves 1404 x 864 of the laptop's area. 1:1 takes 864 x 864 and starts at
// (1440 - 864) / 2 = 288; 16:9 is bound by the width, 1404 x 9 / 16 = 789.75, so 790. With 8 x 34
// of chrome the square content is 864 - 34 = 830 and the window 838 x 864.
INSTANTIATE_TEST_SUITE_P (Cases, AspectPresetGeometry, ::testing::Values (
    PresetCase { "1:1", kEditor, { 1320, 840 }, kLaptop, { 288, 18, 864, 864 } },
    PresetCase { "9:16", kEditor, { 1320, 840 }, kLaptop, { 477, 18, 486, 864 } },
    PresetCase { "4:5", kEditor, { 1320, 840 }, kLaptop, { 374, 18, 691, 864 } },
    PresetCase { "16:9", kEditor, { 1320, 840 }, kLaptop, { 18, 55, 1404, 790 } },
    PresetCase { "anything else", kEditor, { 1320, 840 }, kLaptop, { 18, 55, 1404, 790 } },
    PresetCase { "1:1", kEditor, { 1320, 840 }, std::nullopt, { 288, 18, 864, 864 } },
    // A title bar of 30 and borders of 4 each side: the content gets the ratio, the window its chrome.
    PresetCase { "1:1", { 0, 0, 1328, 874 }, { 1320, 840 }, kLaptop, { 301, 18, 838, 864 } },
    PresetCase { "1:1", kEditor, { 1320, 840 }, juce::Rectangle<int> { 1440, 30, 1920, 1050 }, { 1893, 48, 1014, 1014 } },
    // A display too small for the margins gets a 420-point content.
    PresetCase { "1:1", kEditor, { 1320, 840 }, juce::Rectangle<int> { 0, 0, 400, 300 }, { -10, -60, 420, 420 } },
    // Content larger than its window leaves no negative chrome.
    PresetCase { "16:9", { 0, 0, 100, 100 }, { 500, 500 }, kLaptop, { 18, 55, 1404, 790 } }));

TEST (AspectPresetLimits, TheMinimumIsLoweredToTheNewSizeButNeverBelow360NorRaised)
{
    // 486 x 864 under 960 x 620: the width falls to 486; the height stays, already lower.
    auto plan = planAspectPreset (kEditor, { 1320, 840 }, kLaptop, aspectPresetRatio ("9:16"), { 960, 620 });
    EXPECT_EQ (plan.minimumWidth, 486);
    EXPECT_EQ (plan.minimumHeight, 620);

    // A 420 x 420 window on a tiny display still keeps a minimum of 360.
    plan = planAspectPreset (kEditor, { 1320, 840 }, juce::Rectangle<int> { 0, 0, 400, 300 }, 1.0, { 960, 620 });
    // The new side of 420 is above the floor of 360, so the minimum falls from 960 x 620 to 420
    // itself.
    EXPECT_EQ (plan.minimumWidth, 420);
    EXPECT_EQ (plan.minimumHeight, 420);
    plan = planAspectPreset (kEditor, { 1320, 840 }, juce::Rectangle<int> { 0, 0, 400, 300 }, 1.0, { 200, 100 });
    // A minimum already below 360 stays as it is: the floor limits how far it is lowered and does
    // not lift it.
    EXPECT_EQ (plan.minimumWidth, 200);
    EXPECT_EQ (plan.minimumHeight, 100);
}

TEST (AspectPresetNames, RestoreAndWindowPutTheWindowBackOnlyWhenTheSavedOneWasReal)
{
    EXPECT_TRUE (isRestorePreset ("restore"));
    EXPECT_TRUE (isRestorePreset ("window"));
    EXPECT_FALSE (isRestorePreset ("Restore"));
    EXPECT_FALSE (isRestorePreset ("16:9"));
    // Both sides must be above 400 x 300: one more on both passes, and either side alone at its
    // limit is enough to refuse.
    EXPECT_TRUE (areRestorableBounds ({ 0, 0, 401, 301 }));
    EXPECT_FALSE (areRestorableBounds ({ 0, 0, 400, 900 }));
    EXPECT_FALSE (areRestorableBounds ({ 0, 0, 900, 300 }));
}

} // namespace
} // namespace pelun::sulvo::test
