/*
 * Synthesises the drum voices one mono sample at a time and shapes the stereo sum. makeVoiceBlock
 * turns pitch, decay and kit into filter coefficients and envelope factors; renderVoiceSample
 * reads them for each sample while phases, filter states and envelopes advance inside the
 * DrumVoice. Both switch on the voice index, so a block must be made for the index the voice was
 * restarted with: factors another voice needs may still be zero, which ends an envelope after one
 * sample.
 */
#include "modules/drums/DrumKitDsp.h"

#include "dsp/Constants.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::drums
{
namespace
{
// About -66 dB. An envelope that starts at 1 gets here after ln(2000) = 7.6 time constants, so a
// 0.45 s decay keeps its voice active for about 3.4 s.
constexpr float kSilent = 0.0005f;

// Chamberlin state-variable step; the states are held in -4..4 so a wild input cannot run away.
struct SvfOut { float hp, band; };
// A larger q damps more. The order matters: hp takes both states from the previous sample, while
// low takes the band just updated.
inline SvfOut svf (float x, float& low, float& band, float q, float f) noexcept
{
    const float hp = x - low - q * band;
    band = std::clamp (band + f * hp, -4.0f, 4.0f);
    low = std::clamp (low + f * band, -4.0f, 4.0f);
    return { hp, band };
}

// The phase counts cycles in 0..1 and advances before it is read. One subtraction is enough to
// wrap it because hz stays below the sample rate.
inline float oscillator (double& phase, double hz, float sampleRate) noexcept
{
    phase += hz / (double) sampleRate;
    if (phase >= 1.0)
        phase -= 1.0;
    return std::sin (dsp::kTwoPiF * (float) phase);
}

inline float white (juce::Random& noise) noexcept { return 2.0f * noise.nextFloat() - 1.0f; }

// Uneven ratios keep the partials from fusing into one note: from 3350 Hz they lie near 3350,
// 4848, 5417 and 6878 Hz.
constexpr std::array<double, 4> kMetallicRatios { 1.0, 1.4471, 1.617, 2.0531 };
} // namespace

float filterCoefficient (float hz, float sampleRate) noexcept
{
    const float f = hz < 40.0f ? 40.0f : std::min (hz, 0.4f * sampleRate);
    // At 48 kHz the 0.95 cap is met near 7.56 kHz, so 7800 Hz and 9200 Hz give the same
    // coefficient there.
    return std::min (2.0f * std::sin (dsp::kPiF * f / sampleRate), 0.95f);
}

float decayFactor (float tauSeconds, float sampleRate) noexcept
{
    // A tau of 0.025 s at 48 kHz is 1200 samples: the factor is about 0.99917, and 1200
    // multiplications bring 1 down to 0.37.
    return std::exp (-1.0f / (tauSeconds * sampleRate));
}

VoiceBlock makeVoiceBlock (int voiceIndex, bool open, int kitIndex, float p, float d, float sr) noexcept
{
    const auto& k = kKits[(std::size_t) std::clamp (kitIndex, 0, numKits - 1)];
    // Fields a voice doesn't use keep their zero defaults. A term added to renderVoiceSample that
    // reads another filter or decay needs it set in the matching case here.
    VoiceBlock b;
    b.pitch = p;
    b.kit = &k;
    b.sampleRate = sr;
    switch (voiceIndex)
    {
        case kick:
            // The click filter ignores the pitch ratio; only the kick's tone follows it.
            b.filter1 = filterCoefficient (k.clickHz, sr);
            b.decayA = decayFactor (k.kickTauBase + k.kickTauPerDecay * d, sr);
            b.decayB = decayFactor (0.025f, sr);
            b.decayD = decayFactor (0.0035f, sr);
            break;
        case snare:
            b.filter1 = filterCoefficient (k.snareNoiseHz * p, sr);
            b.filter2 = filterCoefficient (780.0f, sr);
            b.decayA = decayFactor (0.038f + 0.045f * d, sr);
            b.decayC = decayFactor (0.065f + 0.22f * d, sr);
            break;
        case clap:
            b.filter1 = filterCoefficient (k.clapHz * p, sr);
            b.decayA = decayFactor (0.075f + 0.2f * d, sr);
            break;
        case closedHat:
        case openHat:
            // The limits hold the hats in a bright range under extreme pitch: 7800 Hz at ratio 2
            // would be 15600 and is held at 12500.
            b.filter1 = filterCoefficient (std::clamp (k.hatFilter1Hz * p, 4200.0f, 12500.0f), sr);
            b.filter2 = filterCoefficient (std::clamp (k.hatFilter2Hz * p, 5500.0f, 14000.0f), sr);
            // The open flag picks the decay, not the case label, so a closed hat hit as open rings
            // long. With d = 0.5 the time constants are 0.32 s open and 0.0505 s closed.
            b.decayA = decayFactor (open ? 0.14f + 0.36f * d : 0.018f + 0.065f * d, sr);
            b.metallicHz = k.metallicHats ? 3350.0 * (double) p : 0.0;
            break;
        case rim:
            b.filter1 = filterCoefficient (1680.0f * p, sr);
            b.decayA = decayFactor (0.018f + 0.055f * d, sr);
            b.decayB = decayFactor (0.014f, sr);
            break;
        case tom:
            b.decayA = decayFactor (0.08f + 0.32f * d, sr);
            b.decayB = decayFactor (0.032f, sr);
            break;
        case shaker:
            b.filter1 = filterCoefficient (5400.0f * p, sr);
            b.decayA = decayFactor (0.035f + 0.14f * d, sr);
            break;
        case perc:
            b.decayA = decayFactor (0.04f + 0.24f * d, sr);
            b.decayB = decayFactor (0.022f, sr);
            break;
        case sub808:
        default:
            b.decayA = decayFactor (0.28f + 1.35f * d, sr);
            b.decayB = decayFactor (0.02f, sr);
            break;
    }
    return b;
}

float renderVoiceSample (DrumVoice& v, const VoiceBlock& b, juce::Random& noise) noexcept
{
    // The block must come from makeVoiceBlock, since a default one has a null kit. Envelopes are
    // used before they are decayed, so the first sample of a hit has them at full value.
    const auto& k = *b.kit;
    const float p = b.pitch, sr = b.sampleRate;
    float y = 0.0f;
    switch (v.voiceIndex)
    {
        case kick:
        {
            // The pitch sweeps down with envB: in kit 0 at ratio 1 it starts at 175 Hz, is near 93
            // Hz after 25 ms and settles at 46 Hz.
            const float f = (k.kickEnd + v.envB * (k.kickStart - k.kickEnd)) * p;
            const float s = oscillator (v.phase1, f, sr);
            const float click = svf (white (noise) * v.envD, v.s1, v.s2, 0.9f, b.filter1).band;
            y = std::tanh ((1.15f * s + k.clickWeight * click) * 1.1f) * v.envA * v.velocity * 0.76f;
            v.envA *= b.decayA;
            v.envB *= b.decayB;
            v.envD *= b.decayD;
            v.active = v.envA >= kSilent;
            break;
        }
        case snare:
        {
            const float s = oscillator (v.phase1, k.snareToneHz * p * (1.0f + 0.35f * v.envA), sr);
            // High-pass first, then band-pass, each with its own pair of states. The snare keeps
            // filter2 in s3/s4 and filter1 in s1/s2; sharing a pair would mix the two filters.
            const float h = svf (white (noise), v.s3, v.s4, 0.85f, b.filter2).hp;
            const float band = svf (h, v.s1, v.s2, 0.72f, b.filter1).band;
            y = (k.snareToneWeight * s * v.envA + k.snareNoiseWeight * band * v.envC) * v.velocity * 0.66f;
            v.envA *= b.decayA;
            v.envC *= b.decayC;
            // The noise usually outlasts the tone, so both envelopes must fade before the voice
            // may stop.
            v.active = v.envA >= kSilent || v.envC >= kSilent;
            break;
        }
        case clap:
        {
            v.t += 1.0f / sr;
            float a;
            // Three times 9.5 ms. envA isn't decayed during the bursts, so the tail starts from
            // nearly 0.78 whatever the decay setting. Each burst falls to about 0.08 before the
            // next one restarts it.
            const bool bursts = v.t < 0.0285f;
            if (bursts)
            {
                a = std::exp (-260.0f * std::fmod (v.t, 0.0095f));   // three 9.5 ms bursts
            }
            else
            {
                v.envA *= b.decayA;
                a = 0.78f * v.envA;
            }
            const float band = svf (white (noise), v.s1, v.s2, 0.58f, b.filter1).band;
            y = band * a * v.velocity * 0.68f;
            v.active = bursts || v.envA >= kSilent;
            break;
        }
        case closedHat:
        case openHat:
        {
            float x = 0.72f * white (noise);
            if (b.metallicHz > 0.0)
            {
                float m = 0.0f;
                for (std::size_t i = 0; i < v.metallic.size(); ++i)
                {
                    auto& ph = v.metallic[i];
                    ph += b.metallicHz * kMetallicRatios[i] / (double) sr;
                    if (ph >= 1.0)
                        ph -= 1.0;
                    // Square partials of 0.14 each, so the four together stay within 0.56.
                    m += ph < 0.5 ? 0.14f : -0.14f;
                }
                x = 0.58f * x + 0.42f * m;
            }
            const float h = svf (x, v.s1, v.s2, 0.75f, b.filter1).hp;
            const float band = svf (h, v.s3, v.s4, 0.85f, b.filter2).band;
            y = (0.55f * band + 0.55f * h) * v.envA * v.velocity * 0.52f;
            v.envA *= b.decayA;
            v.active = v.envA >= kSilent;
            break;
        }
        case rim:
        {
            const float s = oscillator (v.phase1, 465.0f * p, sr);
            const float band = svf (white (noise), v.s1, v.s2, 0.4f, b.filter1).band;
            y = (0.55f * s * v.envB + 0.7f * band * v.envA) * v.velocity * 0.62f;
            v.envA *= b.decayA;
            v.envB *= b.decayB;
            v.active = v.envA >= kSilent;
            break;
        }
        case tom:
        {
            // The tom starts 55 % sharp, near 178 Hz at ratio 1, and drops to 115 Hz.
            const float s = oscillator (v.phase1, 115.0f * p * (1.0f + 0.55f * v.envB), sr);
            y = s * v.envA * v.velocity * 0.64f;
            v.envA *= b.decayA;
            v.envB *= b.decayB;
            v.active = v.envA >= kSilent;
            break;
        }
        case shaker:
        {
            v.t += 1.0f / sr;
            // A linear rise over 14 ms. envA already decays meanwhile, so short settings peak
            // below full level.
            const float attack = std::min (v.t / 0.014f, 1.0f);
            const float band = svf (white (noise), v.s1, v.s2, 0.52f, b.filter1).band;
            y = band * attack * v.envA * v.velocity * 0.54f;
            v.envA *= b.decayA;
            v.active = v.envA >= kSilent;
            break;
        }
        case perc:
        {
            const float f = k.percHz * p * (1.0f + 0.42f * v.envB);
            const float s1 = oscillator (v.phase1, f, sr);
            // The octave partial has its own phase and is weighted by envB, so it colours only the
            // onset.
            const float s2 = oscillator (v.phase2, 2.0 * (double) f, sr);
            y = (0.8f * s1 + 0.24f * v.envB * s2) * v.envA * v.velocity * 0.58f;
            v.envA *= b.decayA;
            v.envB *= b.decayB;
            v.active = v.envA >= kSilent;
            break;
        }
        case sub808:
        // An index outside the enum sounds as sub808, here as in makeVoiceBlock.
        default:
        {
            const float s = oscillator (v.phase1, 48.0f * p * (1.0f + 1.15f * v.envB), sr);
            // Saturating before the envelope keeps the distortion the same while the hit fades.
            y = std::tanh (1.45f * s) * v.envA * v.velocity * 0.72f;
            v.envA *= b.decayA;
            v.envB *= b.decayB;
            v.active = v.envA >= kSilent;
            break;
        }
    }
    return y;
}

// Tone from 0.46 to 0.56 passes unfiltered. A branch that isn't taken leaves its filter states as
// they were.
void MasterStage::process (float& left, float& right, float tone, float drive, float level) noexcept
{
    if (tone < 0.46f)
    {
        // A darkening one-pole low-pass.
        const float c = tone / 0.46f * 0.62f + 0.28f;
        // c runs from 0.28 at tone 0 to nearly 0.9 just below 0.46; a smaller c is darker.
        zL += (left - zL) * c;
        zR += (right - zR) * c;
        left = zL;
        right = zR;
    }
    else if (tone > 0.56f)
    {
        // A presence lift: the signal plus its part above a one-pole low-pass.
        wL += (left - wL) * 0.28f;
        wR += (right - wR) * 0.28f;
        const float lift = (tone - 0.56f) * 0.85f;
        left += (left - wL) * lift;
        right += (right - wR) * lift;
    }
    // Drive acts before the tanh and level after it, so level changes loudness without changing
    // saturation. The output stays within 0.92 times level.
    const float g = 1.0f + 1.45f * drive;
    left = std::tanh (g * left) * 0.92f * level;
    right = std::tanh (g * right) * 0.92f * level;
}

int voiceNameToIndex (const juce::String& name) noexcept
{
    // The order must match VoiceIndex, as the position found is returned as the index. The
    // comparison is exact, so "Snare" gives the kick.
    static constexpr std::array<const char*, numVoices> kNames {
        "kick", "snare", "clap", "chat", "ohat", "rim", "tom", "shaker", "perc", "sub808"
    };
    for (int i = 0; i < numVoices; ++i)
        if (name == kNames[(std::size_t) i])
            return i;
    return kick;
}

} // namespace pelun::sulvo::drums
