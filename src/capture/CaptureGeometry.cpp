#include "capture/CaptureGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace pelun::sulvo
{
namespace
{
/** A size or position from outside: NaN becomes fallback, infinities stay for the clamps below. */
float orIfNaN (float v, float fallback) noexcept { return std::isnan (v) ? fallback : v; }

float viewSide (float v) noexcept { return std::isfinite (v) ? std::max (0.0f, v) : 0.0f; }

/** ⌊v + 0.5⌋ as a picture side: at least 2, and one past the limit at most, so that any value
    converts to an int without overflow and a side over the limit is still seen as such. */
int pictureSide (double v) noexcept
{
    if (! (v >= 2.0))   // NaN too
        return 2;
    return (int) std::min (std::floor (v + 0.5), (double) kMaxCaptureSide + 1.0);
}

/** rect's start on one axis of a view side points long, and its length there. */
std::pair<float, float> spanInside (float start, float length, float side) noexcept
{
    start = orIfNaN (start, 0.0f);
    const auto from = start < 0.0f ? 0.0f : std::min (start, std::max (0.0f, side - 4.0f));
    return { from, std::min (side - from, length) };
}

int nearestInt (double v) noexcept
{
    return (int) std::clamp (std::floor (v + 0.5), (double) std::numeric_limits<int>::min() / 2,
                             (double) std::numeric_limits<int>::max() / 2);
}
} // namespace

juce::Rectangle<float> snapshotArea (float viewWidth, float viewHeight, CaptureRect rect)
{
    const auto bw = viewSide (viewWidth), bh = viewSide (viewHeight);
    // NaN compares false: a rectangle with a NaN side is no rectangle, so the whole view.
    if (! (rect.w > 8.0f && rect.h > 8.0f))
        return { 0.0f, 0.0f, bw, bh };
    const auto [x, w] = spanInside (rect.x, rect.w, bw);
    const auto [y, h] = spanInside (rect.y, rect.h, bh);
    return { x, y, w, h };
}

SnapshotPlan planSnapshot (float viewWidth, float viewHeight, CaptureRect rect, int outWidth, int outHeight,
                           std::optional<double> windowScale)
{
    SnapshotPlan plan;
    plan.area = snapshotArea (viewWidth, viewHeight, rect);

    auto scale = windowScale.value_or (kWindowlessCaptureScale);
    if (! (std::isfinite (scale) && scale > 0.0))
        scale = kWindowlessCaptureScale;

    plan.outWidth = outWidth < 1 ? pictureSide ((double) plan.area.getWidth() * scale) : outWidth;
    plan.outHeight = outHeight < 1 ? pictureSide ((double) plan.area.getHeight() * scale) : outHeight;
    plan.withinLimit = plan.outWidth <= kMaxCaptureSide && plan.outHeight <= kMaxCaptureSide;
    plan.snapshotWidth = (float) std::max ((double) plan.outWidth / std::max (scale, 1.0), (double) plan.area.getWidth());
    return plan;
}

double aspectPresetRatio (const juce::String& preset)
{
    if (preset == "9:16")
        return 0.5625;
    if (preset == "4:5")
        return 0.8;
    if (preset == "1:1")
        return 1.0;
    return 16.0 / 9.0;
}

bool isRestorePreset (const juce::String& preset)
{
    return preset == "window" || preset == "restore";
}

AspectPresetPlan planAspectPreset (juce::Rectangle<int> topBounds, juce::Point<int> contentSize,
                                   std::optional<juce::Rectangle<int>> userArea, double ratio,
                                   juce::Point<int> minimumSize)
{
    const auto area = userArea.value_or (juce::Rectangle<int> { 0, 0, 1440, 900 });
    const auto chromeW = std::max (0, topBounds.getWidth() - contentSize.x);
    const auto chromeH = std::max (0, topBounds.getHeight() - contentSize.y);

    // A margin of 18 on each side; a display too small for that gets a fixed small window.
    const auto available = [] (int areaSide, int chrome) { return areaSide - chrome < 457 ? 420 : areaSide - chrome - 36; };
    const auto availW = available (area.getWidth(), chromeW);
    const auto availH = available (area.getHeight(), chromeH);

    auto contentW = availW;
    auto contentH = nearestInt (availW / ratio);
    if (contentH > availH)
    {
        contentH = availH;
        contentW = nearestInt (ratio * availH);
    }

    AspectPresetPlan plan;
    const auto newW = chromeW + contentW, newH = chromeH + contentH;
    plan.bounds = { area.getX() + (area.getWidth() - newW) / 2, area.getY() + (area.getHeight() - newH) / 2, newW, newH };
    plan.minimumWidth = std::min (minimumSize.x, std::max (360, newW));
    plan.minimumHeight = std::min (minimumSize.y, std::max (360, newH));
    return plan;
}

bool areRestorableBounds (juce::Rectangle<int> saved)
{
    return saved.getWidth() > 400 && saved.getHeight() > 300;
}

} // namespace pelun::sulvo
