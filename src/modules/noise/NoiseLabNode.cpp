// The graph node of "noise".
#include "modules/noise/NoiseLabNode.h"
#include "dsp/FreshSeeds.h"

#include "dsp/FastSine.h"
#include "modules/shared/SynthNodeSupport.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo
{

// Renders coloured noise block by block: one mono noise source feeds a left and a right filter,
// whose cutoff follows the mode, the color knob and a slow sine. The mode crosses from the message
// thread through an atomic and is loaded once per block, so a block keeps a single filter setting
// and mix. Noise poles, drift phase and random sequence carry on from block to block, and
// preparing clears only the filters.
noise::FilterSetting noise::filterSetting (Mode mode, float color, float reso, double drift) noexcept
{
    double base;
    switch (mode)
    {
        case Mode::rain:    base = 900.0 + 4400.0 * color; break;
        case Mode::wind:    base = 260.0 + 2400.0 * color * color; break;
        case Mode::crackle:
        case Mode::pink:
        default:            base = 320.0 + 7200.0 * color * color; break;
    }
    const bool bandPass = mode == Mode::rain || mode == Mode::wind;
    // Wind gets a much sharper band: reso 0.24 gives 4.12 there and 1.37 in the other modes.
    const double resonance = mode == Mode::wind ? 2.2 + 8.0 * reso : 0.65 + 3.0 * reso;
    return { std::clamp (drift * base, 140.0, 14000.0), resonance, bandPass };
}

NoiseLabNode::NoiseLabNode (SharedMusicalContext& context)
    : NoiseLabNode (context, dsp::freshSeed())
{
}

NoiseLabNode::NoiseLabNode (SharedMusicalContext& context, std::uint64_t seed)
    : SulvoNodeBase ("Noise Lab", context, false, noise::kParams, BlockEnd::full), random (seed)
{
}

NoiseLabNode::~NoiseLabNode() = default;

void NoiseLabNode::prepareDsp (double, int)
{
    filterL = {};
    filterR = {};
}

void NoiseLabNode::syncFromDesc (const ModuleDesc& desc, bool forceMute)   // message thread
{
    SulvoNodeBase::syncFromDesc (desc, forceMute);
    mode.exchange (synth::modeIndex (noise::kModeNames, desc.noiseMode.toStdString()));
}

void NoiseLabNode::renderBlock (BlockIO& io) noexcept
{
    // Leaving before any state moves freezes drift, filters and random sequence, which resume
    // where they stopped.
    if (! context.playing.load() || io.muted)
        return;

    const auto sr = currentSampleRate;
    const auto color = currentParam (noise::colorSlot);
    const auto reso = currentParam (noise::resoSlot);
    const auto d = currentParam (noise::driftSlot);
    const auto v = currentParam (noise::levelSlot);
    const auto blockMode = noise::Mode (std::clamp (mode.load(), 0, 3));

    // Drift advances once per block, by block duration, so its speed doesn't depend on the block
    // size. At d = 0.48 it runs at about 0.36 Hz, and the cutoff stays constant within the block.
    driftPhase = dsp::wrapCycles (driftPhase + (0.18 + 0.38 * d) * io.numSamples / sr);
    const auto m = 1.0 + 0.42 * d * dsp::sinCycles (driftPhase);
    const auto setting = noise::filterSetting (blockMode, color, reso, m);
    // The coefficients clamp the cutoff below Nyquist, so low rates stay stable.
    const auto coeffs = dsp::SvfCoeffs::make (setting.cutoffHz, setting.resonance, sr);
    lastCutoff = dsp::clampBelowNyquist (setting.cutoffHz, sr);

    const auto gain = 0.55f * v;
    for (int i = 0; i < io.numSamples; ++i)
    {
        const auto u = 2.0f * random.nextFloat() - 1.0f;
        pink1 = 0.997f * pink1 + 0.029f * u;
        pink2 = 0.985f * pink2 + 0.032f * u;
        brown = 0.95f * brown + 0.048f * u;
        const auto s = 0.45f * (pink1 + pink2 + brown);

        // Both draws happen in every mode, so a given seed yields the same sequence whatever the
        // mode. A click passes on about one sample in a thousand.
        const auto crackleDraw = 2.0f * random.nextFloat() - 1.0f;
        const auto crackle = random.nextFloat() > 0.999f ? crackleDraw * 0.55f : 0.0f;

        const auto outL = filterL.tick (coeffs, s);
        // A little independent noise on the right alone keeps the two channels from being
        // identical.
        const auto outR = filterR.tick (coeffs, s + 0.08f * (2.0f * random.nextFloat() - 1.0f));
        auto yL = setting.bandPass ? outL.bp : outL.lp;
        auto yR = setting.bandPass ? outR.bp : outR.lp;

        switch (blockMode)
        {
            // Clicks join after the filters, so the cutoff doesn't dull them.
            case noise::Mode::crackle: yL = 0.25f * yL + crackle; yR = 0.25f * yR + 0.8f * crackle; break;
            case noise::Mode::rain:    yL += 0.14f * crackle; yR += 0.14f * crackle; break;
            case noise::Mode::pink:
            case noise::Mode::wind:
            default:                   break;
        }
        io.left[i] = gain * yL;
        io.right[i] = gain * yR;
    }
}

} // namespace pelun::sulvo
