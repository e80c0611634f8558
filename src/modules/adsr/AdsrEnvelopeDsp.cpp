// The envelope of "adsr": block settings, stages, triggers and the amplifier.
#include "modules/adsr/AdsrEnvelopeDsp.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::adsr
{
namespace
{
// Detector and trigger thresholds, in linear full scale.
constexpr float kGateOpenLevel = 0.018f;
// The gate opens at 0.018 on the fast detector but closes only when both detectors sit below these
// lower levels, so an input hovering around one threshold does not flap the gate.
constexpr float kGateQuietFast = 0.014f, kGateQuietSlow = 0.011f;
constexpr float kGateReopenBelow = 0.25f;          // a releasing envelope reopens only once this low
constexpr float kOneShotMinLevel = 0.02f, kOneShotIdleLevel = 0.026f;
// An onset is a fast level well above the slow one. With the slow level at 0.1 the fast one must
// pass 1.65 * 0.1 + 0.014 = 0.179; the margin keeps tiny changes near silence from counting.
constexpr float kOnsetRatio = 1.65f, kOnsetMargin = 0.014f;
constexpr float kLoopStartLevel = 0.005f;
constexpr float kRetriggerCeiling = 0.08f;         // a retrigger restarts the attack from at most this

int samplesOf (double seconds, float sampleRate) noexcept { return (int) (seconds * sampleRate); }

// One step of a follower that closes a fixed share of the distance to x, with a separate share for
// rising and falling. Steps between 0 and 1 cannot overshoot x.
float riseOrFall (float level, float x, float riseStep, float fallStep) noexcept
{
    return level + (x - level) * (x > level ? riseStep : fallStep);
}
} // namespace

// Turns knobs and times into per-sample numbers once per block, so the sample loop needs no exp or
// pow. Every duration scales with sr, which must be above zero.
AdsrBlock makeAdsrBlock (const AdsrInputs& in, float sr) noexcept
{
    const auto blockMode = in.mode;
    const float attackTime = attackSeconds (in.attack);
    const float decayTime = decaySeconds (in.decay);
    const float releaseTime = releaseSeconds (in.release);
    const float sustain = in.sustain;
    // The share of the distance a follower covers per sample so that about 63% is covered after
    // the given time. For 4 ms at 48 kHz that is 1 - exp(-1/192), about 0.0052.
    const auto step = [sr] (float seconds) { return 1.0f - std::exp (-1.0f / (seconds * sr)); };

    AdsrBlock b {};
    b.mode = blockMode;
    b.retrigger = in.retrigger;
    b.harmonyDriven = in.harmonyDriven;
    b.playing = in.playing;
    b.sustain = sustain;
    b.floor = std::clamp (in.floor, 0.0f, 1.0f);
    // A one-shot decays to silence whatever the sustain knob says; the other modes decay towards
    // the knob.
    b.decayTarget = blockMode == Mode::oneshot ? 0.0f : sustain;
    // The attack is a straight ramp: 2 ms at 48 kHz is 96 samples, so about 0.0104 per sample. The
    // lower bound of 12 samples limits the slope and rules out a division by zero.
    b.attackStep = 1.0f / std::max (12.0f, attackTime * sr);
    // After the decay time exp(-3.8), about 2%, of the distance to the target is left. The knob
    // time is therefore nearly the audible length, not a time constant.
    b.decayCoeff = std::exp (-3.8f / std::max (48.0f, decayTime * sr));
    // After the release time 1.5% of the level is left. A release from 1.0 reaches the 0.0015
    // cutoff in runStage after about 1.55 times the knob time.
    b.releaseCoeff = std::exp (-4.2f / std::max (48.0f, releaseTime * sr));
    b.fastRiseStep = step (0.004f);
    b.fastFallStep = step (0.045f);
    b.slowRiseStep = step (0.085f);
    b.slowFallStep = step (0.22f);
    b.retriggerGuard = samplesOf (0.135, sr);
    b.loopMinimum = samplesOf (0.095, sr);
    b.quietTime = samplesOf (0.115, sr);
    b.gateHoldoff = samplesOf (0.14, sr);
    // The input cannot fire a one-shot again until the attack and just over half the decay are
    // through, and not within 0.24 s in any case.
    b.oneShotHoldoff = samplesOf (std::max (0.55f * decayTime + attackTime, 0.24f), sr);
    b.counterLimit = samplesOf (10.0, sr);
    b.decayLength = (int) (decayTime * sr);
    // Compared with a countdown, so this is the time left: at 65% remaining, 35% of the decay has
    // passed.
    b.decayEarly = (int) (0.65f * (float) b.decayLength);
    return b;
}

//==================================================================================================
void AdsrEnvelopeDsp::reset (double sampleRate) noexcept
{
    env = vcaGain = 0.0f;
    stage = Stage::idle;
    heldNotes = 0;
    manualGate = false;
    oneShotSamples = 0;
    audioGateOpen = false;
    audioQuietSamples = holdoffSamples = decayCountdown = stageSamples = 0;
    // One second since the last trigger, well past the 0.135 s retrigger guard, so a reset does
    // not hold back a retrigger.
    triggerSamples = (int) sampleRate;
    fastLevel = slowLevel = 0.0f;
    lastPlaying = false;
}

// Only a sustain is released at once. An attack or decay runs on, and in gate mode runStage
// releases it on reaching sustain if nothing else holds it.
void AdsrEnvelopeDsp::releaseHeldNotes() noexcept
{
    heldNotes = 0;
    if (stage == Stage::sustain)
        stage = Stage::release;
}

void AdsrEnvelopeDsp::followTransport (const AdsrBlock& b) noexcept
{
    // Acts only on the change from playing to stopped, so a transport that stays stopped does not
    // cut off notes played later. A manual gate or a running manual one-shot keeps its envelope.
    if (lastPlaying && ! b.playing)
    {
        heldNotes = 0;
        audioGateOpen = false;
        audioQuietSamples = 0;
        if (stage != Stage::idle && ! manualGate && oneShotSamples == 0)
            stage = Stage::release;
    }
    lastPlaying = b.playing;
}

// Leaves stageSamples and triggerSamples alone; callers that need the loop minimum or the
// retrigger guard to count from here zero them themselves.
void AdsrEnvelopeDsp::startAttack (float fromLevel, float peakLevel) noexcept
{
    env = fromLevel;
    peak = peakLevel;
    stage = Stage::attack;
}

// Runs before process, so a command acts from the block's first sample. Gate on and one-shot
// cancel each other, which leaves one manual source at a time.
void AdsrEnvelopeDsp::takeCommand (Command next, Mode blockMode, double sampleRate) noexcept
{
    switch (next)
    {
        case Command::gateOn:
            manualGate = true;
            oneShotSamples = 0;
            startAttack (0.0f, 1.0f);
            stageSamples = triggerSamples = 0;
            break;
        case Command::oneShot:
            manualGate = false;
            startAttack (0.0f, 1.0f);
            stageSamples = triggerSamples = 0;
            // Counted down one per sample in runDriveCheck, which starts the release at zero. At
            // 48 kHz this is 16800 samples.
            oneShotSamples = (int) (kOneShotSeconds * sampleRate);
            break;
        case Command::release:
            manualGate = false;
            // Held notes outlast a manual release, and in one-shot mode the envelope finishes its
            // own decay to zero.
            if (heldNotes == 0 && blockMode != Mode::oneshot && stage != Stage::idle)
                stage = Stage::release;
            break;
        case Command::none:
        default:
            break;
    }
}

void AdsrEnvelopeDsp::applyMidiEvent (const MidiEvent& e, const AdsrBlock& b) noexcept
{
    if (e.on)
    {
        // Notes are counted, not told apart by pitch, so the same key struck twice needs two
        // note-offs.
        const bool first = heldNotes == 0;
        ++heldNotes;
        if (first || (b.retrigger && triggerSamples > b.retriggerGuard))
        {
            // The first note starts from zero. A retrigger keeps the level if it is already below
            // 0.08 and otherwise drops to it, so the new attack can be heard.
            env = first ? 0.0f : std::min (env, kRetriggerCeiling);
            stage = Stage::attack;
            stageSamples = triggerSamples = 0;
        }
        // Applies even when the note does not restart the envelope, so a legato note rescales the
        // running level. Velocity 64 gives 0.42 * 0.504 + 0.58, about 0.79.
        peak = 0.42f * e.value + 0.58f;
        return;
    }
    // Covers all notes off, the last held note and a stray note-off with nothing held; zeroing
    // here keeps the count from going negative.
    if (e.value < 0.0f || heldNotes < 2)
    {
        heldNotes = 0;
        if (! manualGate && oneShotSamples == 0 && b.mode != Mode::oneshot && stage != Stage::idle)
            stage = Stage::release;
        return;
    }
    --heldNotes;
}

bool AdsrEnvelopeDsp::somethingHoldsTheGate() const noexcept
{
    return heldNotes > 0 || manualGate || oneShotSamples > 0 || audioGateOpen;
}

void AdsrEnvelopeDsp::runDriveCheck (const AdsrBlock& b) noexcept
{
    // Notes, harmony and manual triggers take precedence over the input: while one is present the
    // audio gate is closed and its detectors cannot start anything.
    if (b.harmonyDriven || heldNotes > 0 || oneShotSamples > 0 || manualGate)
    {
        audioGateOpen = false;
        audioQuietSamples = 0;
        // The first test guards the decrement, so the counter stops at zero and the release is
        // requested on just the one sample where it runs out.
        if (oneShotSamples > 0 && --oneShotSamples == 0 && heldNotes == 0 && b.mode != Mode::oneshot
            && ! manualGate && stage != Stage::idle)
            stage = Stage::release;
        return;
    }

    switch (b.mode)
    {
        case Mode::gate:
            if (audioGateOpen)
            {
                if (fastLevel < kGateQuietFast && slowLevel < kGateQuietSlow)
                {
                    // The input must stay quiet for 0.115 s without a break; one sample above
                    // either threshold starts the count again, which bridges short gaps.
                    if (++audioQuietSamples >= b.quietTime)
                    {
                        audioGateOpen = false;
                        audioQuietSamples = 0;
                        if (stage != Stage::idle)
                            stage = Stage::release;
                    }
                }
                else
                {
                    audioQuietSamples = 0;
                }
            }
            else if (holdoffSamples == 0 && fastLevel > kGateOpenLevel
                     && (stage == Stage::idle || (stage == Stage::release && env < kGateReopenBelow)))
            {
                audioGateOpen = true;
                audioQuietSamples = 0;
                // Starts from the current level, so reopening during a release, below 0.25,
                // continues upwards without a drop to zero.
                startAttack (env, 1.0f);
                holdoffSamples = b.gateHoldoff;
            }
            break;

        case Mode::oneshot:
            // Clears a gate left open by a switch from gate mode, which would otherwise still
            // count as holding the envelope.
            audioGateOpen = false;
            if (holdoffSamples == 0 && fastLevel > kOneShotMinLevel
                && (fastLevel > kOnsetRatio * slowLevel + kOnsetMargin
                    || (stage == Stage::idle && fastLevel > kOneShotIdleLevel)))
            {
                startAttack (0.0f, 1.0f);
                holdoffSamples = b.oneShotHoldoff;
            }
            break;

        case Mode::loop:
            // Starts only the first round. Later rounds restart from the release stage in
            // runStage, without passing through idle.
            if (stage == Stage::idle && (fastLevel > kLoopStartLevel || b.playing))
            {
                startAttack (0.0f, 1.0f);
                stageSamples = 0;
            }
            break;
    }
}

// Advances env by one sample and changes stage at most once per call. Velocity and floor are
// applied later in process, so the thresholds here work on the unscaled 0..1 level.
void AdsrEnvelopeDsp::runStage (const AdsrBlock& b) noexcept
{
    switch (stage)
    {
        case Stage::attack:
            env += b.attackStep;
            if (env >= 1.0f)
            {
                env = 1.0f;
                stage = Stage::decay;
                decayCountdown = b.decayLength;
            }
            break;

        case Stage::decay:
            env = b.decayTarget + (env - b.decayTarget) * b.decayCoeff;
            if (decayCountdown > 0)
                --decayCountdown;
            if (b.mode == Mode::oneshot)
            {
                // An exponential decay never quite reaches zero, so it is cut at 0.002. From 1.0
                // that takes about 1.64 times the decay time.
                if (env <= 0.002f)
                {
                    env = 0.0f;
                    stage = Stage::idle;
                }
            }
            else if (b.mode == Mode::gate)
            {
                if (std::abs (env - b.sustain) < 0.004f)
                {
                    env = b.sustain;
                    stage = Stage::sustain;
                }
            }
            else if (b.sustain < 0.94f ? std::abs (env - b.sustain) < 0.018f && decayCountdown <= b.decayEarly
                                       : decayCountdown == 0)
            {
                // Loop mode has no sustain. It releases once the level is within 0.018 of the
                // knob, though a knob moved onto the level cannot end the decay before 35% has
                // passed. From 0.94 up the level starts too close to the target for that test, so
                // the full decay time counts instead.
                stage = Stage::release;
            }
            break;

        case Stage::sustain:
            // Glides to a moved sustain knob with a time constant of about 200 samples.
            env += (b.sustain - env) * 0.005f;
            // Gate mode sustains only while something holds it: a release request that came during
            // the attack or decay, or a mode change, would otherwise leave it sustaining for good.
            if (b.mode != Mode::gate || ! somethingHoldsTheGate())
                stage = Stage::release;
            break;

        case Stage::release:
            env *= b.releaseCoeff;
            if (env <= 0.0015f)
            {
                env = 0.0f;
                if (b.mode != Mode::loop)
                {
                    stage = Stage::idle;
                }
                else if (stageSamples >= b.loopMinimum)
                {
                    // Held notes and the manual gate restart the loop under any drive. Under
                    // harmony the transport and the input do not count, unless a manual one-shot
                    // is still running.
                    const bool restart = heldNotes > 0 || manualGate
                                      || (! (b.harmonyDriven && oneShotSamples == 0)
                                          && (oneShotSamples > 0 || b.playing || fastLevel > kLoopStartLevel));
                    if (restart)
                    {
                        stage = Stage::attack;
                        // The loop minimum runs from one attack to the next, so each restart has
                        // to zero it.
                        stageSamples = 0;
                    }
                    else
                    {
                        stage = Stage::idle;
                    }
                }
                // A loop that comes round before its minimum waits at zero rather than stopping, so
                // that notes or the manual gate holding it restart it once the minimum is reached.
            }
            break;

        case Stage::idle:
            break;
    }
}

void AdsrEnvelopeDsp::process (float* left, float* right, int n, const MidiEvent* events, int numEvents,
                               const AdsrBlock& b, bool muted) noexcept
{
    int nextEvent = 0;
    float gain = vcaGain;
    for (int i = 0; i < n; ++i)
    {
        float l = left[i], r = right[i];
        if (! std::isfinite (l))
            l = 0.0f;
        if (! std::isfinite (r))
            r = 0.0f;
        // The louder channel drives the detectors. It is taken before the gain is applied, so the
        // envelope's own output never feeds its trigger.
        const float x = std::max (std::abs (l), std::abs (r));

        if (triggerSamples < b.counterLimit)
            ++triggerSamples;
        if (stageSamples < b.counterLimit)
            ++stageSamples;

        // Events come before the drive check, so a note takes over from the audio gate on its own
        // sample. Using <= lets several events share one sample.
        while (nextEvent < numEvents && events[nextEvent].offset <= i)
            applyMidiEvent (events[nextEvent++], b);

        fastLevel = riseOrFall (fastLevel, x, b.fastRiseStep, b.fastFallStep);
        slowLevel = riseOrFall (slowLevel, x, b.slowRiseStep, b.slowFallStep);
        if (holdoffSamples > 0)
            --holdoffSamples;

        runDriveCheck (b);
        runStage (b);

        // While muted the gain glides to 1 and the input passes at full level; the envelope keeps
        // running underneath, though level() reports 0.
        float g = 1.0f;
        if (! muted)
        {
            g = std::clamp (env * peak, 0.0f, 1.0f);
            // Squeezes the level into floor..1: a level of 0.5 with a floor of 0.2 gives 0.5 * 0.8
            // + 0.2 = 0.6.
            g = std::clamp (g * (1.0f - b.floor) + b.floor, 0.0f, 1.0f);
        }
        // Softens the envelope's jumps, such as a restart from zero, which would otherwise click.
        gain += (g - gain) * 0.035f;   // about 28 samples
        left[i] = l * gain;
        right[i] = r * gain;
    }
    vcaGain = gain;
}

float AdsrEnvelopeDsp::level (bool muted) const noexcept
{
    return muted ? 0.0f : std::clamp (env * peak, 0.0f, 1.0f);
}

} // namespace pelun::sulvo::adsr
