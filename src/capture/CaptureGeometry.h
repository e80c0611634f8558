// Where a snapshot of the web view is taken and how large its picture is, and where an aspect
// preset puts the window: plain arithmetic on sizes, shared by screenshots and video frames.
#pragma once

#include "capture/CaptureTypes.h"

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace pelun::sulvo
{

/** The largest side of a picture we make, in pixels: more than any display, far less than what
    would exhaust memory (16384 × 16384 × 4 bytes is 1 GiB). */
inline constexpr int kMaxCaptureSide = 16384;

/** Pixels per point when the view has no window to ask. */
inline constexpr double kWindowlessCaptureScale = 2.0;

/** What one snapshot is made of. */
struct SnapshotPlan
{
    juce::Rectangle<float> area;   // in the view's points, inside the view
    int outWidth = 0, outHeight = 0;   // the picture's size in pixels, as asked or from the area
    float snapshotWidth = 0.0f;    // points wide the view is asked to render the area at
    bool withinLimit = true;       // false when a side exceeds kMaxCaptureSide
};

/** The part of a view of viewWidth × viewHeight points that rect asks for: a rectangle wider and
    taller than 8 points, pulled inside the view so that at least 4 points of width (height) are
    left; anything else, the whole view. Non-finite and negative values are clamped first. */
juce::Rectangle<float> snapshotArea (float viewWidth, float viewHeight, CaptureRect rect);

/** The snapshot of rect in the view: output sides below 1 come from the area at windowScale
    pixels per point (kWindowlessCaptureScale when the view has no window), at least 2. */
SnapshotPlan planSnapshot (float viewWidth, float viewHeight, CaptureRect rect, int outWidth, int outHeight,
                           std::optional<double> windowScale);

/** The content's width over its height for a preset's name: "9:16", "4:5", "1:1", else 16:9. */
double aspectPresetRatio (const juce::String& preset);

/** Whether the preset puts the saved window back instead of shaping it. */
bool isRestorePreset (const juce::String& preset);

/** Where a shaping preset puts the window. */
struct AspectPresetPlan
{
    juce::Rectangle<int> bounds;               // the top-level window's new bounds, screen coordinates
    int minimumWidth = 0, minimumHeight = 0;   // a size limit lowered so that the bounds fit
};

/** The window of topBounds around content of contentSize, shaped to ratio and centred in the
    display's user area (1440 × 900 at the origin when there is none); minimumSize is the window's
    current lower size limit, lowered (never raised) so that the new size is allowed. */
AspectPresetPlan planAspectPreset (juce::Rectangle<int> topBounds, juce::Point<int> contentSize,
                                   std::optional<juce::Rectangle<int>> userArea, double ratio,
                                   juce::Point<int> minimumSize);

/** Saved bounds this small are not put back: they are no real window. */
bool areRestorableBounds (juce::Rectangle<int> saved);

} // namespace pelun::sulvo
