// A node's place in the stereo field: an equal-power pan, a distance gain and tone, and the far
// ear's delay, whose followers glide to a moved position. No JUCE here.
#pragma once

#include "dsp/DelayLine.h"
#include "dsp/OnePoleBlock.h"

#include <array>

namespace pelun::sulvo::dsp
{

/** One node's placement state. Three forms place its frames with the same bits: the block form
    (place), the frame-by-frame form it runs while the position moves (placeEachFrame), and the
    inline form, a frame at a time inside a node's own sample loop (beginInline, Inline::place,
    endInline). The state is never reset, so a moved source keeps its memory. The caller's
    floating-point mode holds throughout (the node base flushes denormals). */
class SpatialPlacer
{
public:
    static constexpr int lineLength = 64;

    /** Where the source sits, read once per run. */
    struct Input
    {
        float intensity = 0.0f;       // 0..1, clamped (non-finite counts as 0); up to 0.001 places nothing
        float x = 0.0f;               // left to right, clamped to -0.95..0.95
        float y = 0.0f;               // near to far, clamped to -0.95..0.95
        double sampleRate = 48000.0;  // sets the far ear's delay, 0.55 ms, at most 60 samples
    };

    /** The block form: places n frames in place. While the followers rest it runs the settled
        two-tap form over the run, else the frame-by-frame form. Nothing changes when the input
        places nothing. */
    void place (const Input& input, float* left, float* right, int n) noexcept;

    /** The frame-by-frame form: the followers take a step every frame. The same bits as place(). */
    void placeEachFrame (const Input& input, float* left, float* right, int n) noexcept;

    /** Whether the input places anything and the followers rest at it, where one more step leaves
        them: place() then runs the settled form, and beginInline() succeeds. */
    bool isSettled (const Input& input) const noexcept;

    /** A settled placement run one frame at a time inside a node's own sample loop, so that its
        one-poles' chains overlap the node's instead of following them. A plain value: a local copy
        whose address never escapes stays in registers across the loop. */
    class Inline
    {
    public:
        /** Places the next frame, in order. Frames must be finite. */
        void place (float& left, float& right) noexcept
        {
            (*lineL)[(std::size_t) w] = left;
            (*lineR)[(std::size_t) w] = right;
            // The ear away from the source hears it later. Centred, both reads are the frame itself
            // (plus a zero, whose sign the one-poles below cannot show).
            const auto vl = centred ? left : readBehind (*lineL, w, delayL);
            const auto vr = centred ? right : readBehind (*lineR, w, delayR);
            fl += (vl - fl) * c;
            fr += (vr - fr) * c;
            left = fl * gainL;
            right = fr * gainR;
            w = (w + 1) & (lineLength - 1);
        }

        /** Whether the source sits in the centre: no ear hears it later. */
        bool isCentred() const noexcept { return centred; }

        /** Centred only: placeFour() on groups of four frames, between beginFours() and endFours()
            (which keep the one-poles' state in lanes between groups); place() after endFours(). The
            tone's one-poles take their block form (dsp/OnePoleBlock.h: within 1e-6 of full scale of
            place() on each frame). */
        void beginFours() noexcept
        {
            tone4 = OnePoleLanes::forCoefficient (c);
            fl4 = simd::broadcast<4> (fl);
            fr4 = simd::broadcast<4> (fr);
        }
        void placeFour (float* left, float* right) noexcept
        {
            const auto l = simd::load<4> (left), r = simd::load<4> (right);
            if ((w & 3) == 0)   // the line keeps the frames, for a position that moves later
            {
                simd::store (lineL->data() + w, l);
                simd::store (lineR->data() + w, r);
            }
            else
                for (int i = 0; i < 4; ++i)
                {
                    (*lineL)[(std::size_t) ((w + i) & (lineLength - 1))] = l[i];
                    (*lineR)[(std::size_t) ((w + i) & (lineLength - 1))] = r[i];
                }
            w = (w + 4) & (lineLength - 1);
            simd::store (left, onePoleStep (tone4, fl4, l) * gainL);
            simd::store (right, onePoleStep (tone4, fr4, r) * gainR);
        }
        void endFours() noexcept
        {
            fl = fl4[0];
            fr = fr4[0];
        }

    private:
        friend class SpatialPlacer;
        std::array<float, lineLength>* lineL = nullptr;
        std::array<float, lineLength>* lineR = nullptr;
        int w = 0;
        bool centred = false;
        float delayL = 0.0f, delayR = 0.0f, c = 0.0f, gainL = 0.0f, gainR = 0.0f, fl = 0.0f, fr = 0.0f;
        OnePoleLanes tone4;
        simd::Lanes<float, 4> fl4 {}, fr4 {};
    };

    /** The inline form: when the input is settled, takes the followers' step and readies `frames`
        for Inline::place on every frame of the run; false (nothing changed) otherwise. */
    bool beginInline (const Input& input, Inline& frames) noexcept;
    /** Keeps the state of an inline run, after its last frame. */
    void endInline (const Inline& frames) noexcept;

    /** Puts the position followers where a new source stands, so that it starts there instead of
        gliding in from the centre. */
    void startFollowersAt (float x, float distance) noexcept
    {
        smoothedPan = x;
        smoothedDist = distance;
    }

private:
    /** The input in the units the forms use. */
    struct Targets
    {
        float a = 0.0f;               // intensity
        float x = 0.0f, d = 0.0f;     // the pan and distance the followers glide to
        float maxDelay = 0.0f;        // samples
    };
    /** False when the input places nothing. */
    static bool targetsFor (const Input& input, Targets& t) noexcept;
    void placeSettled (const Targets& t, float* left, float* right, int n) noexcept;
    void placeMoving (const Targets& t, float* left, float* right, int n) noexcept;

    float filterL = 0.0f, filterR = 0.0f;
    float smoothedPan = 0.0f, smoothedDist = 0.0f;
    std::array<float, lineLength> delayL {}, delayR {};
    int writeIndex = 0;
};

} // namespace pelun::sulvo::dsp
