// The effect node's stutter.
#include "effects/stutter/StutterFx.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::fx
{

// At 48000 Hz each buffer holds 57600 samples. The 4096 floor matches the test in process(), which
// returns early until this has run.
void StutterFx::prepare (double sampleRate)
{
    const auto r = sampleRate > 0.0 ? sampleRate : 48000.0;
    length = std::max (static_cast<int> (1.2 * r), 4096);
    bufferL.assignZeroed (static_cast<std::size_t> (length));
    bufferR.assignZeroed (static_cast<std::size_t> (length));
    writeIndex = readIndex = 0;
    stuttering = false;
}

// With rate at 0.28, synced mode picks index 1, an eighth of a beat: 3000 samples at 120 bpm and
// 48000 Hz. Unsynced, it gives 0.0922 s, or 4425 samples. A rate of 1 would floor to index 5,
// hence the clamp to 4.
int StutterFx::sliceSamples (const FxBlock& block, int bufferLength) noexcept
{
    const auto index = static_cast<std::size_t> (std::clamp (static_cast<int> (std::floor (5.0f * block.knob (Knob::rate))), 0, 4));
    const auto seconds = block.synced ? 60.0 / std::max (block.bpm, 40.0) * sliceBeats[index] : 0.025 + 0.24 * block.knob (Knob::rate);
    const auto c = static_cast<int> (seconds * block.sampleRate);
    // The cap keeps every index below the slice length inside the buffers, whatever the tempo or
    // sample rate.
    return c < 256 ? 256 : std::min (c, bufferLength - 16);
}

void StutterFx::process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept
{
    if (numSamples < 1 || length < 4096)
        return;

    const auto S = sliceSamples (block, length);
    const auto chance = block.knob (Knob::chance);
    const auto fade = 24.0f + 320.0f * block.knob (Knob::smooth);
    const auto mode = static_cast<StutterMode> (block.subMode);
    const auto start = mode == StutterMode::reverse ? S - 1 : 0;
    const auto half = S / 2;
    const auto wet = block.knob (Knob::mix), dry = 1.0f - wet;
    const auto last = S - 1;

    // Indices are compared with >=: a slice that shrank since the last block would otherwise run
    // past its end and never come round again.
    for (int i = 0; i < numSamples; ++i)
    {
        const auto xl = left[i], xr = right[i];
        if (! stuttering)
        {
            // Recording runs only while the input passes, so a stutter, and others following it
            // directly, replay the same held audio.
            if (writeIndex >= S)
                writeIndex = 0;
            bufferL[static_cast<std::size_t> (writeIndex)] = xl;
            bufferR[static_cast<std::size_t> (writeIndex)] = xr;
            if (++writeIndex >= S)
                writeIndex = 0;
        }

        counter += 1.0;
        if (counter >= S)
        {
            counter = 0.0;
            // Decided once per slice, after the current sample has been recorded. A chance of 0.04
            // or less never stutters and draws no random number.
            stuttering = chance > 0.04f && shared.stutterRandom.nextFloat() < chance;
            if (stuttering)
                readIndex = start;
        }

        if (! stuttering)
            continue;   // the input passes

        // readIndex may date from a block with a longer slice, so it is brought back into the
        // present one before use.
        const auto j = std::clamp (readIndex, 0, last);
        float wl, wr;
        if (mode == StutterMode::chop)
        {
            // Chop reads the live input, not the buffer: full level for the first half of the
            // slice, 5% for the second.
            const auto gate = j < half ? 1.0f : 0.05f;
            wl = xl * gate;
            wr = xr * gate;
            if (++readIndex >= S)
                readIndex = 0;
        }
        else
        {
            // The gain follows the distance to the nearer end, reaching zero at both so the loop
            // point doesn't click. With smooth at 0.24 the ramp is 100.8 samples, so j = 50 gives
            // about 0.5. A slice shorter than two ramps never reaches full level.
            const auto env = std::clamp (static_cast<float> (std::min (last - j, j)) / fade, 0.0f, 1.0f);
            wl = bufferL[static_cast<std::size_t> (j)] * env;
            wr = bufferR[static_cast<std::size_t> (j)] * env;
            if (mode == StutterMode::reverse)
                readIndex = readIndex <= 0 ? last : readIndex - 1;
            else if (++readIndex >= S)
                readIndex = 0;
        }
        left[i] = wl * wet + xl * dry;
        right[i] = wr * wet + xr * dry;
    }
}

} // namespace pelun::sulvo::fx
