// The bass stem: one note per slot (anchor, pedal), a walk into the next chord, or a pulse.
#include "harmony/PerformanceRender.h"

#include <algorithm>
#include <array>

namespace Qord
{
namespace
{
constexpr double kBassTailBeats = 0.02;     // gap left before the next note of the stem

void playWalking (PerformanceRender& r, const RenderSlot& slot, int vB)
{
    const double s = slot.start, D = slot.duration;
    const int b = slot.bass;
    const bool nextVoiced = ! slot.following.voicing.empty();
    const int c = nextVoiced ? slot.following.voicing.front().midiNote : b;
    if (! nextVoiced || D < 2.0 || c == b)
    {
        r.emit (StemType::bass, slot.index, b, vB, s, D - kBassTailBeats);
        return;
    }
    const double approach = D >= 3.5 && r.motion < 0.6f ? 1.0 : 0.5;
    r.emit (StemType::bass, slot.index, b, vB, s, D - approach - kBassTailBeats);
    // Approach the next bass note from the side the line comes from.
    const int note = stepInScale (c, c <= b ? 1 : -1, r.scale);
    const int vel = r.velocity (78, slot.energy);
    r.emit (StemType::bass, slot.index, note, vel, r.swung (s + D - approach), approach - kBassTailBeats);
}

void playPulse (PerformanceRender& r, const RenderSlot& slot, int vB)
{
    const double s = slot.start, D = slot.duration;
    if (! (D > 0.25))
        return;
    constexpr std::array<double, 4> offsets { 0.0, 1.5, 2.5, 3.5 };
    const std::size_t used = r.motion < 0.35f ? 2 : r.motion >= 0.72f ? 4 : 3;
    for (std::size_t k = 0; k < used; ++k)
    {
        const double offset = offsets[k];
        if (offset >= D - 0.25)
            continue;
        const double onset = r.swung (s + offset);
        if (k == 0)
        {
            r.emit (StemType::bass, slot.index, slot.bass, vB, onset, std::max (std::min (D, 1.5) * 0.85, 0.25));
            continue;
        }
        const double next = k + 1 < used && offsets[k + 1] < D ? offsets[k + 1] : D;
        const int vel = r.velocity (74, slot.energy);
        // A low bass jumps up an octave on the off-beat hits when the groove is busy.
        const bool lift = slot.bass < 44 && r.motion > 0.45f && (k == 1 || k == 3);
        r.emit (StemType::bass, slot.index, lift ? slot.bass + 12 : slot.bass, vel, onset,
                std::max ((next - offset) * 0.85, 0.25));
    }
}
} // namespace

void renderBassStem (PerformanceRender& r, const RenderSlot& slot)
{
    // Drawn for every style, even for a pulse that plays nothing in a very short slot.
    const int vB = r.velocity (92, slot.energy);
    switch (r.params.bassStyle)
    {
        case BassStyle::pedalPoint:
        {
            const int tonic = r.scale[0];
            r.emit (StemType::bass, slot.index, tonic < 10 ? tonic + 36 : tonic + 24, vB, slot.start,
                    slot.duration - kBassTailBeats);
            break;
        }
        case BassStyle::walking:
            playWalking (r, slot, vB);
            break;
        case BassStyle::pulse:
            playPulse (r, slot, vB);
            break;
        case BassStyle::anchor:
        default:
            r.emit (StemType::bass, slot.index, slot.bass, vB, slot.start, slot.duration - kBassTailBeats);
            break;
    }
}

} // namespace Qord
