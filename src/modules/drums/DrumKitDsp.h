// The ten synthesised drum voices of "drums", their per-kit constants and the master stage
// (tone, drive, level) every pad passes through. Audio thread only.
#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

namespace pelun::sulvo::drums
{

enum VoiceIndex : int { kick, snare, clap, closedHat, openHat, rim, tom, shaker, perc, sub808, numVoices };

inline constexpr int numKits = 4;   // 0 default, 1 "909", 2 "lofi", 3 "organic"

struct KitConstants
{
    float kickEnd, kickStart, kickTauBase, kickTauPerDecay, clickHz, clickWeight;
    float snareToneHz, snareNoiseHz, snareToneWeight, snareNoiseWeight;
    float clapHz;
    bool metallicHats;
    float hatFilter1Hz, hatFilter2Hz;
    float percHz;
};

inline constexpr std::array<KitConstants, numKits> kKits {{
    { 46.0f, 175.0f, 0.16f, 0.58f, 1350.0f, 0.3f,  188.0f, 2300.0f, 0.44f, 0.68f, 1280.0f, true,  7800.0f, 9200.0f,  175.0f },
    { 52.0f, 240.0f, 0.1f,  0.3f,  2400.0f, 0.52f, 205.0f, 2800.0f, 0.44f, 0.68f, 1280.0f, true,  7800.0f, 10400.0f, 175.0f },
    { 56.0f, 155.0f, 0.1f,  0.3f,  1350.0f, 0.3f,  175.0f, 1650.0f, 0.44f, 0.68f, 1050.0f, false, 5600.0f, 9200.0f,  175.0f },
    { 60.0f, 190.0f, 0.1f,  0.3f,  1350.0f, 0.3f,  225.0f, 2300.0f, 0.56f, 0.44f, 1280.0f, false, 7800.0f, 9200.0f,  215.0f },
}};

/** One pad's synthesised voice; a hit restarts it (see restart). */
struct DrumVoice
{
    bool active = false;
    bool open = false;                // hats: the long decay
    int voiceIndex = 0;
    double phase1 = 0.0, phase2 = 0.0;
    std::array<double, 4> metallic {};   // hat partials, kept across hits
    float t = 0.0f;                   // seconds since the hit
    float envA = 0.0f, envB = 0.0f, envC = 0.0f, envD = 0.0f;
    float velocity = 0.9f;
    float s1 = 0.0f, s2 = 0.0f, s3 = 0.0f, s4 = 0.0f;

    /** A new hit; the metallic phases run on. */
    void restart (int index, float v, bool openFlag) noexcept
    {
        active = true;
        voiceIndex = index;
        phase1 = phase2 = 0.0;
        t = 0.0f;
        envA = envB = envC = envD = 1.0f;
        velocity = v;
        open = openFlag || index == openHat;
        s1 = s2 = s3 = s4 = 0.0f;
    }
};

/** What a voice needs that stays fixed for a block: pitch ratio, decay and kit turned into filter
    coefficients and per-sample envelope factors. */
struct VoiceBlock
{
    float pitch = 1.0f;               // ratio
    float filter1 = 0.0f, filter2 = 0.0f;
    float decayA = 0.0f, decayB = 0.0f, decayC = 0.0f, decayD = 0.0f;
    double metallicHz = 0.0;          // 0: no metallic partials
    const KitConstants* kit = nullptr;
    float sampleRate = 48000.0f;
};

/** Chamberlin coefficient: 2 sin(pi f / sr) with f held in 40 .. 0.4 sr, at most 0.95. */
float filterCoefficient (float hz, float sampleRate) noexcept;

/** exp(-1 / (tau sr)): one sample of an exponential decay. */
float decayFactor (float tauSeconds, float sampleRate) noexcept;

/** The block settings of a voice of the given index and open flag. */
VoiceBlock makeVoiceBlock (int voiceIndex, bool open, int kit, float pitchRatio, float decay, float sampleRate) noexcept;

/** One mono sample of an active voice; clears active when it has died away. */
float renderVoiceSample (DrumVoice& voice, const VoiceBlock& block, juce::Random& noise) noexcept;

/** The master stage over the stereo sum of every pad. */
struct MasterStage
{
    float zL = 0.0f, zR = 0.0f, wL = 0.0f, wR = 0.0f;

    void reset() noexcept { zL = zR = wL = wR = 0.0f; }
    void process (float& left, float& right, float tone, float drive, float level) noexcept;
};

/** Voice name to index; any other text gives the kick. */
int voiceNameToIndex (const juce::String& name) noexcept;

} // namespace pelun::sulvo::drums
