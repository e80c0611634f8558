// The run-time side of compiled programs: resets for a sample rate, voice allocation and the
// interpreter that runs the instruction list once per sample on the audio thread.
#include "customdsp/CustomDspRegisterForm.h"
#include "customdsp/CustomDspUnits.h"
#include "dsp/Finite.h"
#include "dsp/Pitch.h"

#include <algorithm>
#include <optional>
#include <cmath>
#include <cstdint>
#include <vector>

namespace pelun::sulvo::customdsp
{
namespace
{
// Above this the rate only sizes buffers no interface could fill; it keeps lengths and memory bounded.
constexpr double kMaxBufferRate = 768000.0;

/** Samples of a delay line or ring buffer of about `seconds` at rate r, at least 2048. */
std::size_t bufferLength (double seconds, double r)
{
    // 0.16 seconds at 48000 is 7680 samples and gives a length of 7688. At 8000 it is 1280, which
    // is raised to 2048.
    const auto n = static_cast<std::int64_t> (seconds * std::min (r, kMaxBufferRate));   // truncates
    return n <= 2040 ? 2048u : static_cast<std::size_t> (n + 8);
}

std::uint32_t noiseSeed (std::size_t slotIndex, std::uint32_t instanceIndex) noexcept
{
    // Slot and instance both enter the seed, so that units of one program and the same unit in
    // different voices start differently. The unsigned products may wrap, which is well defined.
    // Instance 0 is the main one and voice k uses k + 1, so voice 0 does not share the main seed.
    const std::uint32_t x = static_cast<std::uint32_t> (slotIndex + 1) * 0x9E3779B1u - instanceIndex * 0x7E50EB3Fu;
    return x == 0x9E3779B9u ? x : x ^ 0x9E3779B9u;   // never a zero seed, which xorshift would keep
}

/** A slot back at its reset values; its buffer reads as zero until written again. */
void restartSlot (StateSlot& s) noexcept
{
    // The function number, the seed and the buffer memory are left alone. Nothing is allocated or
    // freed, so a voice can be restarted from triggerSynthVoice without touching the heap.
    s.z1 = 0.0f;
    s.z2 = 0.0f;
    s.lastParam = -1.0f;
    s.coef = 0.1f;
    s.stage = 0;
    s.phase = 0.0;
    s.writePos = 0;
    s.wrapped = false;
}

void applyInits (ExecInstance& instance, const std::vector<StateVarInit>& inits) noexcept
{
    // Entries are applied in order, so the last one for an id wins. An id outside the variable
    // array is skipped rather than written past its end.
    for (const auto& init : inits)
        if (init.varId < kNumInstanceVars)
            instance.vars[init.varId] = init.value;
}

struct StackEffect
{
    int pops, pushes;
};

StackEffect stackEffect (const Instruction& in) noexcept
{
    // The default covers the two-operand operations, CallPure2 among them. An unknown opcode would
    // land there too, so walkStackDepths rejects those before it asks for the effect.
    switch (in.op)
    {
        case OpCode::PushConst:
        case OpCode::LoadVar:      return { 0, 1 };
        case OpCode::StoreVar:
        case OpCode::JumpIfFalse:  return { 1, 0 };
        case OpCode::Jump:         return { 0, 0 };
        case OpCode::Neg:
        case OpCode::Not:
        case OpCode::CallPure1:    return { 1, 1 };
        case OpCode::Select:
        case OpCode::CallPure3:    return { 3, 1 };
        case OpCode::CallState:    return { in.arg < kStateFns.size() ? kStateFns[in.arg].arity : 0, 1 };
        default:                   return { 2, 1 };
    }
}

} // namespace

namespace
{
// Jumps only go forward, so one pass in order sees every path. Fills depth (-1 where no path leads).
std::optional<std::size_t> walkStackDepths (const CompiledProgram& p, std::vector<int>& depth)
{
    const auto n = p.code.size();
    depth.assign (n, -1);
    if (n > 0)
        depth[0] = 0;
    // The first path to reach a step fixes its depth, and each later one must arrive with the same
    // depth. If one branch left a value and the other did not, the step where they meet would be
    // reached with 1 and 0, and the proof fails.
    const auto reach = [&] (std::size_t at, int d) {
        if (at >= n)
            return true;        // leaves the program
        if (depth[at] == -1)
            depth[at] = d;
        return depth[at] == d;
    };
    for (std::size_t i = 0; i < n; ++i)
    {
        const auto& in = p.code[i];
        const int d = depth[i];
        if (d < 0)
            continue;           // no path leads here
        if (static_cast<int> (in.op) >= kNumOpCodes)
            return i;
        // The unchecked passes use arg and slot as indices without a test, so both must be proven
        // in range here along with the stack depth.
        if (in.op == OpCode::CallState && (in.arg >= kStateFns.size() || in.slot >= p.stateTemplate.size()))
            return i;
        const auto [pops, pushes] = stackEffect (in);
        const int after = d - pops + pushes;
        // Values are popped before the result is pushed, so the depth before, already proven, and
        // the depth after are the two extremes; no step goes higher in between.
        if (d < pops || after > static_cast<int> (kMaxStackDepth))
            return i;
        // The interpreter ignores a jump to itself or backwards, so the walk treats such a jump as
        // a step that runs on to the next one.
        const bool taken = in.arg > i;
        if (in.op == OpCode::Jump && taken)
        {
            if (! reach (in.arg, after))
                return i;
            continue;
        }
        // A conditional jump has two successors: its target is recorded here and the next step
        // below. An unconditional one that is taken skips the second.
        if (in.op == OpCode::JumpIfFalse && taken && ! reach (in.arg, after))
            return i;
        if (! reach (i + 1, after))
            return i;
    }
    return std::nullopt;
}
} // namespace

// Returns the index of the first step that breaks a stack rule, or nothing when the whole list is
// proven. Steps that no path reaches are not judged.
std::optional<std::size_t> firstUnprovenStackStep (const CompiledProgram& p)
{
    std::vector<int> depth;
    return walkStackDepths (p, depth);
}

std::optional<std::vector<int>> provenStackDepths (const CompiledProgram& p)
{
    std::vector<int> depth;
    if (walkStackDepths (p, depth).has_value())
        return std::nullopt;
    return depth;
}

namespace
{
/** One pass over the program. Checked runs the stack rules for any instruction list; unchecked is
    for lists whose depths were proven, and gives the same results without the checks. */
template <bool Checked>
[[gnu::noinline]] void runProgram (const Instruction* code, std::size_t n, ExecInstance& instance, UnitContext& ctx) noexcept
{
    float* const vars = instance.vars.data();
    float* const base = instance.stack.data();
    StateSlot* const slots = instance.slots.data();
    const std::size_t numSlots = instance.slots.size();
    float* sp = base;   // next free place

    for (std::size_t pc = 0; pc < n; ++pc)
    {
        const Instruction& in = code[pc];
        [[maybe_unused]] const auto depth = sp - base;

// The break leaves the switch, so an operation with too few values is skipped and the pass goes
// on. With Checked false the condition is constant and the test vanishes.
#define SULVO_NEEDS(k) if (Checked && depth < (k)) break
// The right operand is on top. For 5 - 3, a is 5 and b is 3; the result replaces a, and the stack
// is one shorter.
#define SULVO_BINARY(expr) { SULVO_NEEDS (2); const float a = sp[-2], b = sp[-1]; --sp; sp[-1] = (expr); break; }
        switch (in.op)
        {
            case OpCode::PushConst:
                if (! Checked || depth < static_cast<std::ptrdiff_t> (kMaxStackDepth))
                    *sp++ = in.value;
                break;
            case OpCode::LoadVar:
                if (! Checked || depth < static_cast<std::ptrdiff_t> (kMaxStackDepth))
                    *sp++ = vars[in.arg & (kNumInstanceVars - 1)];
                break;
            case OpCode::StoreVar:
                SULVO_NEEDS (1);
                --sp;
                // Variables keep their values from one sample to the next, so a NaN or infinity
                // stored here would come back in later samples; the value is filtered first.
                vars[in.arg & (kNumInstanceVars - 1)] = dsp::finiteOr (*sp);
                break;
            // Div and Rem give 0 when the divisor's magnitude is at most 1e-7. Sums and products
            // may still overflow on the stack, and those values are filtered at the next store or
            // function call.
            case OpCode::Add: SULVO_BINARY (a + b)
            case OpCode::Sub: SULVO_BINARY (a - b)
            case OpCode::Mul: SULVO_BINARY (a * b)
            case OpCode::Div: SULVO_BINARY (std::fabs (b) > 1.0e-7f ? a / b : 0.0f)
            case OpCode::Rem: SULVO_BINARY (std::fabs (b) > 1.0e-7f ? std::fmod (a, b) : 0.0f)
            case OpCode::Neg:
                SULVO_NEEDS (1);
                sp[-1] = -sp[-1];
                break;
            case OpCode::Not:
                SULVO_NEEDS (1);
                sp[-1] = sp[-1] == 0.0f ? 1.0f : 0.0f;
                break;
            // The ordering tests are exact, whereas Eq and Ne allow a difference below 1e-6, so
            // that 0.1 + 0.2 equals 0.3 in spite of rounding.
            case OpCode::Lt: SULVO_BINARY (a < b ? 1.0f : 0.0f)
            case OpCode::Le: SULVO_BINARY (a <= b ? 1.0f : 0.0f)
            case OpCode::Gt: SULVO_BINARY (a > b ? 1.0f : 0.0f)
            case OpCode::Ge: SULVO_BINARY (a >= b ? 1.0f : 0.0f)
            case OpCode::Eq: SULVO_BINARY (std::fabs (a - b) < 1.0e-6f ? 1.0f : 0.0f)
            case OpCode::Ne: SULVO_BINARY (std::fabs (a - b) >= 1.0e-6f ? 1.0f : 0.0f)
            case OpCode::And: SULVO_BINARY (a != 0.0f && b != 0.0f ? 1.0f : 0.0f)
            case OpCode::Or: SULVO_BINARY (a != 0.0f || b != 0.0f ? 1.0f : 0.0f)
            case OpCode::Select:
                SULVO_NEEDS (3);
                // After the move sp[-1] is the condition, sp[0] the value for true and sp[1] the
                // value for false. The two lie above the new top but have not been overwritten
                // yet.
                sp -= 2;
                sp[-1] = sp[-1] != 0.0f ? sp[0] : sp[1];
                break;
            case OpCode::JumpIfFalse:
                SULVO_NEEDS (1);
                --sp;
                // The loop adds 1 after the step, so a target of 7 sets pc to 6. Only forward
                // targets are followed, which means that a pass takes at most n steps and always
                // ends.
                if (*sp == 0.0f && in.arg > pc)
                    pc = in.arg - 1u;
                break;
            case OpCode::Jump:
                if (in.arg > pc)
                    pc = in.arg - 1u;
                break;
            case OpCode::CallPure1:
                SULVO_NEEDS (1);
                sp[-1] = dsp::finiteOr (pure1 (in.arg, sp[-1]));
                break;
            case OpCode::CallPure2: SULVO_BINARY (dsp::finiteOr (pure2 (in.arg, a, b)))
            case OpCode::CallPure3:
                SULVO_NEEDS (3);
                sp -= 2;
                sp[-1] = dsp::finiteOr (pure3 (in.arg, sp[-1], sp[0], sp[1]));
                break;
            case OpCode::CallState:
            {
                if (Checked && (in.arg >= kStateFns.size() || in.slot >= numSlots))
                    break;
                const int arity = kStateFns[in.arg].arity;
                // Fewer values than the arity (only after an overflow) are the last arguments.
                const int count = Checked ? std::min (arity, static_cast<int> (depth)) : arity;
                // sp now points at the first argument, so the unit reads its values in the order
                // they were written in the script, and the result goes into that same place.
                sp -= count;
                const float result = dsp::finiteOr (runStateUnit (in.arg, slots[in.slot], sp, count, ctx));
                // Room for the result is certain when at least one value was popped. The test
                // matters for a call without arguments on a full stack.
                if (! Checked || sp - base < static_cast<std::ptrdiff_t> (kMaxStackDepth))
                    *sp++ = result;
                break;
            }
            default:
                break;  // an opcode this interpreter does not know
        }
#undef SULVO_BINARY
#undef SULVO_NEEDS
    }
}
} // namespace

//==============================================================================
std::vector<FusedStep> fuseInstructions (const std::vector<Instruction>& code)
{
    const auto n = code.size();
    // Marks the instructions that jumps lead to, with one extra entry because a jump may aim at
    // the end. A marked instruction must not become the second half of a pair, or the jump would
    // also run the first half.
    std::vector<bool> target (n + 1, false);
    for (std::size_t i = 0; i < n; ++i)
        if ((code[i].op == OpCode::Jump || code[i].op == OpCode::JumpIfFalse) && code[i].arg > i && code[i].arg <= n)
            target[code[i].arg] = true;

    // The result is the operation's position in the SULVO_FUSED_BINARIES list, or -1 for
    // operations that have no fused form.
    const auto binary = [] (OpCode op) -> int {
        int index = 0;
#define SULVO_FUSED_INDEX(name) if (op == OpCode::name) return index; ++index;
        SULVO_FUSED_BINARIES (SULVO_FUSED_INDEX)
#undef SULVO_FUSED_INDEX
        return -1;
    };
    const auto fusedOp = [] (int binaryIndex, bool fromVar) {
        // Fused numbers follow directly after the plain opcodes, constant and variable forms in
        // turn: list position 1 with a variable gives kNumOpCodes + 3. The order of FusedOp must
        // match this formula.
        return static_cast<std::uint8_t> (kNumOpCodes + 2 * binaryIndex + (fromVar ? 1 : 0));
    };

    std::vector<FusedStep> out;
    std::vector<std::size_t> newIndex (n + 1, 0), oldOf;   // old index to step, step to old index
    for (std::size_t i = 0; i < n; ++i)
    {
        newIndex[i] = out.size();
        const auto& in = code[i];
        // An opcode this interpreter does not know does nothing, whatever number it has.
        const auto op = static_cast<int> (in.op) < kNumOpCodes ? static_cast<std::uint8_t> (in.op) : std::uint8_t { 255 };
        FusedStep step { op, in.arg, in.slot, in.value };
        // Each turn of the loop adds exactly one step, single or paired, so oldOf gets one entry
        // per step and holds the first instruction of a pair.
        oldOf.push_back (i);
        if (i + 1 < n && ! target[i + 1])
        {
            const auto& next = code[i + 1];
            const bool push = in.op == OpCode::PushConst, load = in.op == OpCode::LoadVar;
            std::optional<FusedStep> pair;
            // "x * 2" is load x, push 2, Mul and becomes load x followed by one multiply by a
            // constant. The pair keeps the operation's own arg, which CallPure2 needs as its
            // function number, so the source variable moves to slot.
            if ((push || load) && binary (next.op) >= 0)
                pair = FusedStep { fusedOp (binary (next.op), load), next.arg, in.arg, in.value };
            else if (in.op == OpCode::StoreVar && next.op == OpCode::LoadVar
                     && (in.arg & (kNumInstanceVars - 1)) == (next.arg & (kNumInstanceVars - 1)))
                pair = FusedStep { static_cast<std::uint8_t> (FusedOp::StoreKeep), in.arg, 0, 0.0f };
            else if (load && next.op == OpCode::StoreVar)
                pair = FusedStep { static_cast<std::uint8_t> (FusedOp::CopyVar), next.arg, in.arg, 0.0f };
            else if (push && next.op == OpCode::StoreVar)
                pair = FusedStep { static_cast<std::uint8_t> (FusedOp::StoreConst), next.arg, 0, in.value };
            if (pair.has_value())
            {
                out.push_back (*pair);
                // Both instructions of the pair map to the same step, and the increment keeps the
                // second from being handled again.
                newIndex[++i] = out.size() - 1;
                continue;
            }
        }
        out.push_back (step);
    }
    newIndex[n] = out.size();

    // A forward jump lands on the first step of its target; one that goes nowhere stays so.
    for (std::size_t k = 0; k < out.size(); ++k)
    {
        auto& step = out[k];
        const auto op = static_cast<OpCode> (step.op);
        if (step.op < kNumOpCodes && (op == OpCode::Jump || op == OpCode::JumpIfFalse))
        {
            const std::size_t from = oldOf[k];
            // Whether a jump goes forward is decided with the old indices, before renumbering. If
            // instructions 2 and 3 merge into step 2, a jump to 4 becomes a jump to 3. A jump that
            // is not followed gets 0, which is never greater than pc.
            step.arg = step.arg > from ? static_cast<std::uint16_t> (step.arg <= n ? newIndex[step.arg] : out.size()) : 0;
        }
    }
    return out;
}

namespace
{
/** The fused form's pass, for proven lists only: runProgram<false>'s results, pairs in one step. */
[[gnu::noinline]] void runFused (const FusedStep* code, std::size_t n, ExecInstance& instance, UnitContext& ctx) noexcept
{
    float* const vars = instance.vars.data();
    StateSlot* const slots = instance.slots.data();
    float* sp = instance.stack.data();   // next free place
    constexpr std::size_t varMask = kNumInstanceVars - 1;

    for (std::size_t pc = 0; pc < n; ++pc)
    {
        const FusedStep& in = code[pc];
// There is no depth test here: the pass relies on stackVerified, and an unproven list could run
// off either end of the stack.
#define SULVO_BINARY(expr) { const float a = sp[-2], b = sp[-1]; --sp; sp[-1] = (expr); break; }
// For pairs whose right operand comes from the step or a variable. The left operand is replaced in
// place, so the stack pointer does not move.
#define SULVO_ON_TOP(expr) { const float a = sp[-1]; sp[-1] = (expr); break; }
        switch (in.op)
        {
            case (int) OpCode::PushConst: *sp++ = in.value; break;
            case (int) OpCode::LoadVar:   *sp++ = vars[in.arg & varMask]; break;
            case (int) OpCode::StoreVar:  --sp; vars[in.arg & varMask] = dsp::finiteOr (*sp); break;
            case (int) OpCode::Neg:       sp[-1] = -sp[-1]; break;
            case (int) OpCode::Not:       sp[-1] = sp[-1] == 0.0f ? 1.0f : 0.0f; break;
            case (int) OpCode::Select:
                sp -= 2;
                sp[-1] = sp[-1] != 0.0f ? sp[0] : sp[1];
                break;
            case (int) OpCode::JumpIfFalse:
                --sp;
                if (*sp == 0.0f && in.arg > pc)
                    pc = in.arg - 1u;
                break;
            case (int) OpCode::Jump:
                if (in.arg > pc)
                    pc = in.arg - 1u;
                break;
            case (int) OpCode::CallPure1: sp[-1] = dsp::finiteOr (pure1 (in.arg, sp[-1])); break;
            case (int) OpCode::CallPure3:
                sp -= 2;
                sp[-1] = dsp::finiteOr (pure3 (in.arg, sp[-1], sp[0], sp[1]));
                break;
            case (int) OpCode::CallState:
            {
                const int arity = kStateFns[in.arg].arity;
                // The result overwrites the first argument. With arity 0 it goes to the next free
                // place, for which the proof has already found room.
                sp -= arity;
                *sp = dsp::finiteOr (runStateUnit (in.arg, slots[in.slot], sp, arity, ctx));
                ++sp;
                break;
            }
// One expression expands to three cases: both operands on the stack, a constant on the right, or a
// variable on the right. Sharing the text keeps their results equal, so a change belongs in the
// expression and not in one form.
#define SULVO_BINARY_CASES(name, expr)                                                                  \
            case (int) OpCode::name: SULVO_BINARY (expr)                                                 \
            case (int) FusedOp::name##Const: { const float b = in.value; SULVO_ON_TOP (expr) }          \
            case (int) FusedOp::name##Var: { const float b = vars[in.slot & varMask]; SULVO_ON_TOP (expr) }
            SULVO_BINARY_CASES (Add, a + b)
            SULVO_BINARY_CASES (Sub, a - b)
            SULVO_BINARY_CASES (Mul, a * b)
            SULVO_BINARY_CASES (Div, std::fabs (b) > 1.0e-7f ? a / b : 0.0f)
            SULVO_BINARY_CASES (Rem, std::fabs (b) > 1.0e-7f ? std::fmod (a, b) : 0.0f)
            SULVO_BINARY_CASES (Lt, a < b ? 1.0f : 0.0f)
            SULVO_BINARY_CASES (Le, a <= b ? 1.0f : 0.0f)
            SULVO_BINARY_CASES (Gt, a > b ? 1.0f : 0.0f)
            SULVO_BINARY_CASES (Ge, a >= b ? 1.0f : 0.0f)
            SULVO_BINARY_CASES (Eq, std::fabs (a - b) < 1.0e-6f ? 1.0f : 0.0f)
            SULVO_BINARY_CASES (Ne, std::fabs (a - b) >= 1.0e-6f ? 1.0f : 0.0f)
            SULVO_BINARY_CASES (And, a != 0.0f && b != 0.0f ? 1.0f : 0.0f)
            SULVO_BINARY_CASES (Or, a != 0.0f || b != 0.0f ? 1.0f : 0.0f)
            SULVO_BINARY_CASES (CallPure2, dsp::finiteOr (pure2 (in.arg, a, b)))
#undef SULVO_BINARY_CASES
            case (int) FusedOp::StoreKeep:
                // The filtered value is read back to the stack, as a separate store and load would
                // do; keeping the raw value would make the fused pass differ for NaN or infinity.
                vars[in.arg & varMask] = dsp::finiteOr (sp[-1]);
                sp[-1] = vars[in.arg & varMask];
                break;
            case (int) FusedOp::CopyVar:    vars[in.arg & varMask] = dsp::finiteOr (vars[in.slot & varMask]); break;
            case (int) FusedOp::StoreConst: vars[in.arg & varMask] = dsp::finiteOr (in.value); break;
            default: break;
        }
#undef SULVO_ON_TOP
#undef SULVO_BINARY
    }
}
} // namespace

//==============================================================================
void ExecInstance::initFromTemplate (const std::vector<StateSlot>& slotTemplate, const std::vector<StateVarInit>& inits,
                                     std::uint32_t mask, double r, std::uint32_t s)
{
    // Variables are cleared first, since applyInits sets only the declared ones. The whole call
    // may allocate memory, so it belongs in a reset and not in the per-sample path.
    vars.fill (0.0f);
    stack.fill (0.0f);
    // Marks the instance as not prepared for the register form. runsRegisterForm refuses it until
    // resetForSampleRate has called holdRegisterConstants.
    registerFormId = 0;
    applyInits (*this, inits);

    slots.resize (slotTemplate.size());
    for (std::size_t i = 0; i < slots.size(); ++i)
    {
        auto& slot = slots[i];
        // Only the function number is taken from the template; all other state is set here, so old
        // contents of a reused slot cannot leak through.
        slot.fn = slotTemplate[i].fn;
        restartSlot (slot);
        slot.seed = noiseSeed (i, s);
        const auto fn = static_cast<StateFn> (slot.fn);
        // Only these three functions get sample memory. For the others the swap with an empty
        // vector releases what an earlier program left behind, which clear() would keep reserved.
        if (fn == StateFn::delay)
            slot.buffer.assign (bufferLength (2.05, r), 0.0f);
        else if (fn == StateFn::comb || fn == StateFn::allpass)
            slot.buffer.assign (bufferLength (0.16, r), 0.0f);
        else
            std::vector<float>().swap (slot.buffer);
    }

    for (std::size_t b = 0; b < buffers.size(); ++b)
    {
        // Bit b stands for buffer b, so a mask of 10 allocates buffers 1 and 3 and empties the
        // rest.
        if ((mask >> b) & 1u)
            buffers[b].assign (bufferLength (2.02, r), 0.0f);
        else
            std::vector<float>().swap (buffers[b]);
        bufferPos[b] = 0;
    }
}

int CompiledProgram::voiceBudget() const noexcept
{
    // The budget is at least one voice even if maxVoices is 0, and never exceeds kMaxSynthVoices.
    return std::max (1, std::min (static_cast<int> (maxVoices), kMaxSynthVoices));
}

void CompiledProgram::resetForSampleRate (double newSampleRate)
{
    // Zero, negative, infinite and NaN rates fall back to 48000; NaN fails the first comparison.
    sampleRate = newSampleRate > 0.0 && std::isfinite (newSampleRate) ? newSampleRate : 48000.0;
    main.initFromTemplate (stateTemplate, stateInits, bufferMask, sampleRate, 0);
    for (std::size_t k = 0; k < voices.size(); ++k)
    {
        auto& voice = voices[k];
        voice.active = false;
        voice.gate = 0.0f;
        // The same rule as voiceBudget: voice 0 always counts and the others only below maxVoices.
        // triggerSynthVoice therefore picks no voice that was left unprepared here.
        if (kind == ProgramKind::Synth && (k == 0 || static_cast<std::int64_t> (k) < maxVoices))
            voice.instance.initFromTemplate (stateTemplate, stateInits, bufferMask, sampleRate, static_cast<std::uint32_t> (k + 1));
    }
    // This has to come before the fused and register forms, because both are built only for a list
    // whose stack depths are proven.
    stackVerified = ! firstUnprovenStackStep (*this).has_value();
    // True when no instruction stores to a variable below varOutL. beginVoiceRun sets its inputs
    // once for many samples, so a script that changed one of them would see its own value in the
    // next sample.
    voicesRunInRuns = std::none_of (code.begin(), code.end(), [] (const Instruction& in) {
        return in.op == OpCode::StoreVar && (in.arg & (kNumInstanceVars - 1)) < varOutL;
    });
    fused = stackVerified ? fuseInstructions (code) : std::vector<FusedStep> {};
    // Only the instances reset from this template above hold the constants, so that a matching
    // form id also says the instance's slots are the template's.
    registers = stackVerified ? buildRegisterForm (*this) : RegisterForm {};
    holdRegisterConstants (registers, main);
    for (std::size_t k = 0; k < voices.size(); ++k)
        if (kind == ProgramKind::Synth && (k == 0 || static_cast<std::int64_t> (k) < maxVoices))
            holdRegisterConstants (registers, voices[k].instance);
    // The chained program gets the rate after correction, so both run at the same one.
    if (post != nullptr)
        post->resetForSampleRate (sampleRate);
}

// Picks a voice in three rounds: a free one, then a released one, then any. Each round runs only
// when the one before found nothing.
void CompiledProgram::triggerSynthVoice (int note, float velocity) noexcept
{
    const int budget = voiceBudget();
    const auto at = [this] (int k) -> const SynthVoice& { return voices[static_cast<std::size_t> (k)]; };
    int chosen = -1;
    for (int k = 0; k < budget && chosen < 0; ++k)
        if (! at (k).active)
            chosen = k;
    if (chosen < 0)                      // else the quietest released voice, the lower on a tie
        for (int k = 0; k < budget; ++k)
            if (at (k).gate < 0.5f && (chosen < 0 || at (k).peak < at (chosen).peak))
                chosen = k;
    if (chosen < 0)                      // else the oldest, the lower on a tie
    {
        chosen = 0;
        for (int k = 1; k < budget; ++k)
            if (at (k).age > at (chosen).age)
                chosen = k;
    }

    auto& voice = voices[static_cast<std::size_t> (chosen)];
    // Read before active is set below, as it decides whether the voice starts fresh or continues.
    const bool wasActive = voice.active;
    voice.active = true;
    voice.note = note;
    voice.noteHz = dsp::noteHz (note);
    voice.velocity = velocity;
    voice.gate = 1.0f;
    voice.age = 0.0f;
    voice.releaseTime = 0.0f;
    voice.peak = 1.0f;
    if (! wasActive)
    {
        // A voice starting from silence: declared values and fresh units. A stolen one keeps both,
        // so its sound runs on into the new note.
        applyInits (voice.instance, stateInits);
        for (auto& slot : voice.instance.slots)
            restartSlot (slot);
    }
}

void CompiledProgram::executeInstance (ExecInstance& instance, float inL, float inR, const float* params, float sr,
                                       float dt, float bpm, float beatPhase, float rootHz, float t, float noteHz,
                                       float noteMidi, float gate, float vel, float voiceAge, float voiceIdx,
                                       bool playing, float& outL, float& outR, float& outCV,
                                       juce::MidiBuffer* midiOut, int sampleOffset,
                                       PendingNoteOffList* pendingNoteOffs) noexcept
{
    auto& v = instance.vars;
    v[varInL] = inL;
    v[varInR] = inR;
    // Without a parameter array the eight knobs read as 0.
    for (int i = 0; i < 8; ++i)
        v[static_cast<std::size_t> (varP1 + i)] = params != nullptr ? params[i] : 0.0f;
    v[varSr] = sr;
    v[varDt] = dt;
    v[varBpm] = bpm;
    v[varBeatPhase] = beatPhase;
    v[varRootHz] = rootHz;
    v[varT] = t;
    v[varNoteHz] = noteHz;
    v[varNoteMidi] = noteMidi;
    v[varGate] = gate;
    v[varVel] = vel;
    v[varVoiceAge] = voiceAge;
    v[varVoiceIdx] = voiceIdx;
    v[varPlaying] = playing ? 1.0f : 0.0f;
    const bool synth = kind == ProgramKind::Synth;
    // Outside synths the outputs start as the inputs, so a script that writes only outL passes the
    // right channel through. A synth voice starts from silence instead.
    v[varOutL] = synth ? 0.0f : inL;
    v[varOutR] = synth ? 0.0f : inR;
    v[varOutCV] = 0.0f;

    // The MIDI buffer and the note-off list are handed on together or not at all, and only during
    // playback.
    const bool canEmit = midiOut != nullptr && pendingNoteOffs != nullptr && playing;
    UnitContext ctx { instance, sampleRate, canEmit ? midiOut : nullptr, canEmit ? pendingNoteOffs : nullptr, sampleOffset };
    runPass (instance, ctx);
    outL = v[varOutL];
    outR = v[varOutR];
    outCV = v[varOutCV];
}

// Writes the inputs that hold for a whole run of samples; time, beat phase and voice age are left
// to startVoiceSample. The gate is among the fixed ones, so a run must not extend across a gate
// change.
void CompiledProgram::beginVoiceRun (int k, const VoiceRun& run) noexcept
{
    auto& voice = voices[static_cast<std::size_t> (k)];
    auto& v = voice.instance.vars;
    v[varInL] = 0.0f;
    v[varInR] = 0.0f;
    for (int i = 0; i < 8; ++i)
        v[static_cast<std::size_t> (varP1 + i)] = run.params != nullptr ? run.params[i] : 0.0f;
    v[varSr] = run.sr;
    v[varDt] = run.dt;
    v[varBpm] = run.bpm;
    v[varRootHz] = run.rootHz;
    v[varNoteHz] = voice.noteHz;
    v[varNoteMidi] = static_cast<float> (voice.note);
    v[varGate] = voice.gate;
    v[varVel] = voice.velocity;
    v[varVoiceIdx] = static_cast<float> (k);
    v[varPlaying] = run.playing ? 1.0f : 0.0f;
}

void CompiledProgram::runVoiceSample (ExecInstance& instance, float t, float beatPhase, float voiceAge, float& outL,
                                      float& outR) noexcept
{
    startVoiceSample (instance.vars.data(), t, beatPhase, voiceAge);
    UnitContext ctx { instance, sampleRate, nullptr, nullptr, 0 };
    runPass (instance, ctx);
    outL = instance.vars[varOutL];
    outR = instance.vars[varOutR];
}

void CompiledProgram::runVoiceSpan (ExecInstance& instance, const VoiceSpan& span, float& age) noexcept
{
    // Needed because the register path below reads element 0 of the span's arrays.
    if (span.n <= 0)
        return;
    // The register form handles the whole span in one call. Only the first sample's inputs are set
    // here; the span and the age are passed along for the rest.
    if (runsRegisterForm (instance))
    {
        startVoiceSample (instance.vars.data(), span.t[0], span.beatPhase[0], age);
        UnitContext ctx { instance, sampleRate, nullptr, nullptr, 0 };
        runRegisterForm (registers.steps.data(), instance, ctx, &span, &age);
        return;
    }
    for (int i = 0; i < span.n; ++i)
    {
        runVoiceSample (instance, span.t[i], span.beatPhase[i], age, span.outL[i], span.outR[i]);
        // The age moves on after the sample, so the first one sees the age passed in and the next
        // one sees it plus dt.
        age += span.dt;
    }
}

bool CompiledProgram::runsRegisterForm (const ExecInstance& instance) const noexcept
{
    // An instance that the last reset did not prepare lacks the register form's constants.
    return dispatch == Dispatch::registers && registers.id != 0 && instance.registerFormId == registers.id;
}

void CompiledProgram::runPass (ExecInstance& instance, UnitContext& ctx) noexcept
{
    if (runsRegisterForm (instance))
        runRegisterForm (registers.steps.data(), instance, ctx);
    else if (stackVerified && instance.slots.size() == stateTemplate.size())
    {
        // An empty fused list falls through to the plain unchecked pass, which gives the same
        // results one instruction at a time.
        if (dispatch != Dispatch::stepByStep && ! fused.empty())
            runFused (fused.data(), fused.size(), instance, ctx);
        else
            runProgram<false> (code.data(), code.size(), instance, ctx);
    }
    else
        runProgram<true> (code.data(), code.size(), instance, ctx);
}

} // namespace pelun::sulvo::customdsp
