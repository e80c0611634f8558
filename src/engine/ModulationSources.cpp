/*
 * Computes the control value of each kind of modulation source, which sumModulationCables later
 * reads from ModRuntime. The chaos and LFO ticks advance a phase or an attractor, shape a raw
 * signal, smooth it, then apply depth and clamp it into rt.value. Macro panels and XY pads are
 * read straight from their knobs and keep no state, while node-backed sources pass through
 * readNodeControlValue and takeNodeReading. A ModRuntime must stay with its module between ticks,
 * because phase, smoothing and random steps carry over.
 */
#include "engine/ModulationSources.h"

#include "dsp/Finite.h"
#include "node/GraphNodeProcessor.h"
#include "patch/SyncDivisions.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo
{
namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

// Truncation keeps the sign, so the result is in 0..1 only for the non-negative phases used here.
double frac (double v) noexcept { return v - std::trunc (v); }

float clampUnit (double v) noexcept { return (float) std::clamp (v, -1.0, 1.0); }

/** The page's knob value, or def when the key is missing (or not a number). */
float knob (const ModuleDesc& module, const ParamInfo& info)
{
    const auto found = module.params.find (juce::String (info.key.data(), info.key.size()));
    return found != module.params.end() && std::isfinite (found->second) ? found->second : info.def;
}

// Lets a caller tell a missing knob from one that sits at its default.
std::optional<float> knobIfPresent (const ModuleDesc& module, const char* key)
{
    const auto found = module.params.find (key);
    if (found == module.params.end() || ! std::isfinite (found->second))
        return std::nullopt;
    return found->second;
}

double beatSeconds (double bpm) noexcept
{
    // At 120 BPM a beat is 0.5 s. The floor of 40 BPM caps it at 1.5 s and also prevents a
    // division by zero.
    return 60.0 / std::max (std::isfinite (bpm) ? bpm : 120.0, 40.0);
}

/** Unsynced speeds grow with the square of the rate; synced ones follow the tempo. */
double cyclesPerSecond (const ModuleDesc& module, float rate, double bpm, double scale, double floor) noexcept
{
    // An unsynced LFO at rate 0.5 runs at 5 * 0.25 + 0.06 = 1.31 cycles per second; the floor
    // keeps it moving at rate 0.
    return module.synced ? syncedCyclesPerSecond (rate, bpm) : scale * rate * rate + floor;
}

template <typename T>
void pushBounded (std::deque<T>& trail, T value, std::size_t length)
{
    trail.push_back (value);
    while (trail.size() > length)
        trail.pop_front();
}

float draw (juce::Random& random) { return random.nextFloat(); }
float drawBipolar (juce::Random& random) { return 2.0f * random.nextFloat() - 1.0f; }

//==============================================================================================
struct ChaosOutputs { double x = 0, y = 0, z = 0; };

// Sets the attractor state only: phase, smoothing and the woggle walkers carry over. The last
// branch serves "sineerr", "woggle" and unknown modes.
void resetChaosState (ModRuntime& rt, const juce::String& mode)
{
    if (mode == "lorenz")        { rt.x = 1.2; rt.y = 0.8; rt.z = 24.0; }
    else if (mode == "rossler")  { rt.x = 1.5; rt.y = 0.4; rt.z = 0.2; }
    else if (mode == "pendulum") { rt.x = 0.8; rt.y = 0.1; rt.z = 0.0; }
    else                         { rt.x = 1.0; rt.y = 0.6; rt.z = 22.0; }
}

// Throws the state to another place without a reset, so the motion continues from there. The size
// of each push suits the range of its own system.
void kickChaos (ModRuntime& rt, const juce::String& mode, juce::Random& random)
{
    const double r = drawBipolar (random);
    if (mode == "lorenz")
    {
        rt.x = 8.0 * r - rt.x;
        rt.y += 8.0 * drawBipolar (random);
    }
    else if (mode == "rossler")
    {
        rt.x += 4.5 * r;
        rt.y -= 3.5 * r;
        rt.z += 2.5;
    }
    else if (mode == "pendulum")
    {
        rt.x = 0.9 * r - rt.x;
        rt.y += 1.4 * drawBipolar (random);
    }
    else if (mode == "woggle")
    {
        // Both walkers jump at once and stay there until stepWoggle reaches its next quarter of
        // the cycle.
        rt.target = drawBipolar (random);
        rt.held = drawBipolar (random);
    }
    else
    {
        rt.x += 9.0 * r;
        // Moves the phase on by 0.25 to 0.75 of a cycle, so the sine part jumps along with the
        // attractor.
        rt.phase = frac (rt.phase + 0.25 + 0.5 * draw (random));
    }
}

/** Four explicit Euler substeps of the Lorenz system; a diverged state restarts at reset. */
void lorenzSteps (ModRuntime& rt, double rho, double m, double rx, double ry, double rz)
{
    constexpr double sigma = 10.0, beta = 8.0 / 3.0;
    for (int i = 0; i < 4; ++i)
    {
        // All three slopes are taken from the same state before it is changed; updating x first
        // would alter the other two equations.
        const double dx = sigma * (rt.y - rt.x);
        const double dy = rt.x * (rho - rt.z) - rt.y;
        const double dz = rt.x * rt.y - beta * rt.z;
        rt.x += m * dx;
        rt.y += m * dy;
        rt.z += m * dz;
    }
    if (! std::isfinite (rt.x) || ! std::isfinite (rt.y) || ! std::isfinite (rt.z) || std::abs (rt.x) > 90.0)
    {
        rt.x = rx;
        rt.y = ry;
        rt.z = rz;
    }
}

// Chaos raises rho from 26 to 44. The attractor's centre in z rises with it, so z is measured from
// rho - 2.5 before tanh squeezes it into -1..1.
ChaosOutputs integrateLorenz (ModRuntime& rt, float rate, float chaos, double speed, bool synced, float dt)
{
    const double rho = 26.0 + 18.0 * chaos;
    const double h = synced ? 0.95 * speed + 0.45 : 2.15 * rate + 0.28;
    // The factor 0.25 shares the tick among four substeps. The cap of 0.012 makes a long tick slow
    // the motion down instead of making the integration unstable: at rate 0.34 unsynced, h is
    // 1.011 and the cap acts from a dt of about 0.047 s.
    lorenzSteps (rt, rho, std::min (0.25 * h * dt, 0.012), 1.2, 0.8, 24.0);
    return { std::tanh (rt.x / 13.0), std::tanh (rt.y / 17.0), std::tanh ((rt.z - (rho - 2.5)) / 11.5) };
}

ChaosOutputs integrateRossler (ModRuntime& rt, float rate, float chaos, double speed, bool synced, float dt)
{
    constexpr double a = 0.2, b = 0.2;
    // Chaos moves c from 2.6 to 7, which widens the orbit; the divisors in the return grow with
    // chaos to keep the outputs in a similar range.
    const double c = 2.6 + 4.4 * chaos;
    const double h = synced ? 3.8 * speed + 1.4 : 6.4 * rate + 0.95;
    const double m = std::min (0.25 * h * dt, 0.035);
    for (int i = 0; i < 4; ++i)
    {
        const double dx = -rt.y - rt.z;
        const double dy = rt.x + a * rt.y;
        const double dz = b + rt.z * (rt.x - c);
        rt.x += m * dx;
        rt.y += m * dy;
        rt.z += m * dz;
    }
    if (! std::isfinite (rt.x) || ! std::isfinite (rt.y) || ! std::isfinite (rt.z) || std::abs (rt.x) > 45.0)
    {
        rt.x = 1.5;
        rt.y = 0.4;
        rt.z = 0.2;
    }
    const double s = 4.2 + 4.5 * chaos;
    return { std::tanh (rt.x / s), std::tanh (rt.y / s), std::tanh ((rt.z - 2.2) / (3.0 + 4.0 * chaos)) };
}

// A sine and cosine pair whose phase and shape are bent by a hidden Lorenz system. At chaos 0 the
// bending vanishes and x is tanh (sin), y is tanh (cos) of the phase. The phase follows the tempo
// when synced, but the Lorenz part follows the rate knob alone.
ChaosOutputs integrateSineError (ModRuntime& rt, float rate, float chaos, float dt)
{
    lorenzSteps (rt, 28.0 + 14.0 * chaos, std::min (0.25 * (1.85 * rate + 0.45) * dt, 0.012), 1.0, 0.6, 22.0);
    const double lx = std::tanh (rt.x / 14.0), ly = std::tanh (rt.y / 18.0);
    const double p = rt.phase;
    const double k = 1.0 - 0.28 * chaos, j = 0.58 * chaos, g = 1.0 + 0.45 * chaos;
    const double s1 = std::sin (twoPi * (p + 0.42 * chaos * lx));
    const double c1 = std::cos (twoPi * (p - 0.3 * chaos * ly));
    const double s3 = std::sin (3.0 * twoPi * p + 2.8 * ly);
    const double x = std::tanh (g * (k * s1 + j * lx + 0.34 * chaos * s3));
    const double y = std::tanh (g * (k * c1 + j * ly));
    return { x, y, std::tanh (1.75 * x * y) };
}

// Reflects a step that overshoots back into -1..1: 1.3 becomes 0.7. One reflection is enough for
// stepWoggle, whose largest value at full chaos is 0.15 + 1.73 = 1.88.
double fold (double t) noexcept
{
    if (t > 1.0)
        t = 2.0 - t;
    if (t < -1.0)
        t = -2.0 - t;
    return t;
}

/** A random walk that steps four times per cycle and holds between steps. */
ChaosOutputs stepWoggle (ModRuntime& rt, float chaos, juce::Random& random)
{
    const int n = (int) std::floor (4.0 * rt.phase);
    // The initial step of -1 matches no quarter, so a fresh state draws on its first tick.
    // Crossing several quarters in one tick still makes a single step.
    if (n == rt.step)
        return { rt.target, rt.held, rt.z };

    rt.step = n;
    const double before = rt.target, heldBefore = rt.held;
    const double g = 1.45 * chaos + 0.28;
    const double u1 = draw (random), u2 = draw (random);
    double b = fold ((1.0 - 0.85 * chaos) * before + g * (2.0 * u1 - 1.0));
    // High chaos adds a 32% chance of a leap to near either edge, at a magnitude of 0.85 to 1. The
    // extra random numbers are drawn only in this case.
    if (chaos > 0.65 && draw (random) < 0.32f)
    {
        const bool positive = random.nextBool();
        const double magnitude = 0.85 + 0.15 * draw (random);
        b = positive ? magnitude : -magnitude;
    }
    double a = (1.0 - 0.8 * chaos) * heldBefore + g * (2.0 * u2 - 1.0);
    a = std::clamp (a, -1.0, 1.0);
    b = std::clamp (b, -1.0, 1.0);
    rt.target = (float) b;
    rt.held = (float) a;
    // The third output follows the change of the x walker: a step from 0.2 to 0.6 gives 0.5.
    const double z = std::clamp (1.25 * ((double) rt.target - before), -1.0, 1.0);
    rt.z = z;
    return { rt.target, rt.held, z };
}

/** A driven double-well oscillator: position x, velocity y, drive angle z. */
ChaosOutputs integratePendulum (ModRuntime& rt, float rate, float chaos, double speed, bool synced, float dt)
{
    const double force = 0.24 + 0.42 * chaos;
    const double h = synced ? 3.4 * speed + 1.2 : 5.2 * rate + 0.85;
    const double m = std::min (0.25 * h * dt, 0.03);
    for (int i = 0; i < 4; ++i)
    {
        rt.z += 1.2 * m;
        // The terms x - x^3 pull towards rest points at -1 and 1, -0.25 * y is the damping, and
        // the cosine drive pushes the state from one well to the other.
        const double acc = -0.25 * rt.y + rt.x - rt.x * rt.x * rt.x + force * std::cos (rt.z);
        rt.x += m * rt.y;
        rt.y += m * acc;
    }
    if (! std::isfinite (rt.x) || ! std::isfinite (rt.y) || ! std::isfinite (rt.z) || std::abs (rt.x) > 12.0)
    {
        rt.x = 0.8;
        rt.y = 0.1;
        rt.z = 0.0;
    }
    // The third output tells the wells from the centre: about 0.25 at x = 1 or -1, and about -0.71
    // at x = 0.
    return { std::tanh (0.85 * rt.x), std::tanh (0.98 * rt.y), std::tanh (1.15 * (rt.x * rt.x - 0.78)) };
}

double pickAxis (const ChaosOutputs& o, const juce::String& axis) noexcept
{
    if (axis == "y")   return o.y;
    if (axis == "z")   return o.z;
    // The weights add up to 1.55, so tanh is needed to keep the mix within -1..1.
    if (axis == "mix") return std::tanh (1.18 * (0.65 * o.x + 0.55 * o.y + 0.35 * o.z));
    return o.x;
}
} // namespace

//==============================================================================================
ModSourceKind modSourceKindOf (const juce::String& type) noexcept
{
    if (type == "chaos")  return ModSourceKind::chaos;
    if (type == "lfo")    return ModSourceKind::lfo;
    if (type == "macros") return ModSourceKind::macros;
    if (type == "xypad")  return ModSourceKind::xypad;
    if (type == "envfol" || type == "adsr" || type == "aiact")
        return ModSourceKind::nodeBacked;
    return ModSourceKind::none;
}

double advanceBeatPhase (double phase, float dt, double bpm) noexcept
{
    // At 120 BPM a tick of 0.1 s advances the phase by 0.2.
    return frac (phase + dt / beatSeconds (bpm));
}

double syncedCyclesPerSecond (float rate, double bpm) noexcept
{
    // Rate 0.5 picks row 4. Rate 1 would give row 9, so the clamp brings it back to the last row,
    // 8.
    const auto row = (std::size_t) std::clamp ((int) std::floor (9.0 * dsp::finiteOr (rate)), 0, 8);
    return 1.0 / (kSyncDivisions[row].beats * beatSeconds (bpm));
}

void tickChaos (ModRuntime& rt, const ModuleDesc& module, float dt, double bpm, juce::Random& random)
{
    const float rate = knob (module, kChaosKnobs[chaosRate]);
    const float chaos = knob (module, kChaosKnobs[chaosAmount]);
    const float depth = knob (module, kChaosKnobs[chaosDepth]);
    const float smooth = knob (module, kChaosKnobs[chaosSmooth]);
    const float bias = knobIfPresent (module, "bias").value_or (0.5f) - 0.5f;
    const auto mode = module.chaosMode.isEmpty() ? juce::String ("lorenz") : module.chaosMode;
    const auto axis = module.chaosAxis.isEmpty() ? juce::String ("x") : module.chaosAxis;

    // A fresh runtime has an empty mode, so the first tick also passes here. The smoothed value is
    // kept, which lets the output glide into the new mode.
    if (rt.mode != mode)
    {
        rt.mode = mode;
        rt.chaosTrail.clear();
        resetChaosState (rt, mode);
    }

    // Runs after the mode reset, so the kick acts on the new mode's state. The counter is
    // compared, not counted: several increments between two ticks give one kick.
    if (module.chaosKick != rt.lastKick)
    {
        rt.lastKick = module.chaosKick;
        kickChaos (rt, mode, random);
    }

    // Freezing holds the phase, the state and the smoothed value; depth and bias below still act,
    // and the value trail still grows.
    if (! module.frozen)
    {
        const double speed = cyclesPerSecond (module, rate, bpm, 4.8, 0.08);
        rt.phase = frac (rt.phase + dt * speed);

        ChaosOutputs out;
        if (mode == "lorenz")        out = integrateLorenz (rt, rate, chaos, speed, module.synced, dt);
        else if (mode == "rossler")  out = integrateRossler (rt, rate, chaos, speed, module.synced, dt);
        else if (mode == "sineerr")  out = integrateSineError (rt, rate, chaos, dt);
        else if (mode == "woggle")   out = stepWoggle (rt, chaos, random);
        else                         out = integratePendulum (rt, rate, chaos, speed, module.synced, dt);

        double v = pickAxis (out, axis);
        if (! module.bipolar)
            v = 0.5 * v + 0.5;

        const double a = smooth < 0.0f ? 1.0 : 1.0 - std::min (smooth, 0.96f);
        // The share of the remaining distance covered per tick, whatever dt is. Smooth 0.32 gives
        // 0.68^2.2, about 0.43; from about 0.78 upwards the floor of 0.035 applies, so the value
        // never stops moving.
        const double coefficient = std::clamp (std::pow (a, 2.2), 0.035, 1.0);
        rt.smoothed = (float) (rt.smoothed + (v - rt.smoothed) * coefficient);

        pushBounded (rt.chaosTrail, std::make_pair ((float) out.x, (float) out.y), kChaosTrailLength);
    }

    // Depth and bias come after the smoothing, so turning them acts at once. A bias knob at 0.75
    // adds 0.25.
    rt.value = clampUnit ((double) depth * rt.smoothed + bias);
    pushBounded (rt.trail, rt.value, kChaosTrailLength);
}

void tickLfo (ModRuntime& rt, const ModuleDesc& module, float dt, double bpm, juce::Random& random)
{
    const float rate = knob (module, kLfoKnobs[lfoRate]);
    const double speed = cyclesPerSecond (module, rate, bpm, 5.0, 0.06);
    rt.phase = frac (rt.phase + dt * speed);

    // The phase knob shifts only the point that is read; the running phase stays untouched, so
    // turning the knob back restores the timing.
    const double p = frac (rt.phase + knob (module, kLfoKnobs[lfoPhase]));
    const auto& shape = module.lfoShape;
    double v;
    if (shape == "sin")
        v = std::sin (twoPi * p);
    else if (shape == "tri")
    {
        // The quarter shift makes the triangle start like a sine: 0 at p = 0, 1 at p = 0.25 and -1
        // at p = 0.75.
        const double q = p - 0.25;
        v = 1.0 - 4.0 * std::abs (q - std::round (q));
    }
    else if (shape == "saw")
        v = 1.0 - 2.0 * p;
    else if (shape == "ramp")
        v = 2.0 * p - 1.0;
    else if (shape == "sqr")
        v = p < 0.5 ? 1.0 : -1.0;
    else if (shape == "sh")
    {
        // Four held values per cycle, with a new draw only when the quarter changes.
        const int n = (int) std::floor (4.0 * p);
        if (n != rt.step)
        {
            rt.step = n;
            rt.held = drawBipolar (random);
        }
        v = rt.held;
    }
    else
    {
        // A smooth random glide towards two new targets per cycle.
        const int n = (int) std::floor (2.0 * p);
        if (n != rt.step)
        {
            rt.step = n;
            rt.target = drawBipolar (random);
        }
        // The glide speeds up with the LFO. Capping the share at 1 lets a long tick land on the
        // target without overshooting it.
        rt.held += (float) std::min ((2.5 * speed + 1.2) * dt, 1.0) * (rt.target - rt.held);
        v = rt.held;
    }

    if (! module.bipolar)
        v = 0.5 * v + 0.5;

    const float s = knob (module, kLfoKnobs[lfoSmooth]);
    // Smooth 0 gives e = 1, which follows the shape directly. The limit of 0.94 leaves e at about
    // 0.135, so the output still moves.
    const double e = 1.0 - 0.92 * (s < 0.0f ? 0.0 : std::min (s, 0.94f));
    rt.smoothed = (float) ((1.0 - e) * rt.smoothed + e * v);

    rt.value = clampUnit ((double) knob (module, kLfoKnobs[lfoDepth]) * rt.smoothed);
    pushBounded (rt.trail, rt.value, kTrailLength);
}

float macrosValue (const ModuleDesc& module)
{
    if (const auto tension = knobIfPresent (module, "tension"))
        return clampUnit (1.8 * (*tension - 0.5));
    // Equals 1.8 * (0.36 - 0.5), the value of the tension default in kMacrosKnobs; change the two
    // together.
    return -0.252f;
}

float xypadValue (const ModuleDesc& module)
{
    // Only the x knob feeds the value: 0.75 gives 0.5, and the centre gives the same 0 as a
    // missing knob.
    if (const auto x = knobIfPresent (module, "x"))
        return clampUnit (2.0 * (*x - 0.5));
    return 0.0f;
}

NodeControlReading readNodeControlValue (juce::AudioProcessor* processor) noexcept
{
    // The role the processor offers decides here, not the module's type.
    if (const auto* source = rolesOf (processor).controlSource)
        return source->readControlValue();
    return {};
}

void takeNodeReading (ModRuntime& rt, const NodeControlReading& reading)
{
    rt.value = reading.value;
    // A reading without a phase leaves the last one in place.
    if (reading.phase.has_value())
        rt.phase = *reading.phase;
    pushBounded (rt.trail, rt.value, kTrailLength);
}

} // namespace pelun::sulvo
