// The register form of a proven program: how it is built from the instruction list, and the pass
// that runs it.
//
// Map: the stack's depth before every instruction is proven, so each stack place is one fixed
// variable id above those the program names (its "temporary"), and the program's constants sit in
// the ids above those. A push of a variable or a constant then only notes which id the value is in;
// an operation reads its operands' ids and writes the temporary of the place its result takes, and
// a unit call reads its arguments where they are. Nothing is copied to or from a stack.
//
// Why the bits match the instruction-by-instruction pass: every operation evaluates the same
// expression on the same values (the unit and function bodies are the same templates), results are
// sanitised exactly where that pass sanitises them, and a noted variable is copied to its
// temporary before any store to that variable, so it is read as it was when pushed. Where paths
// meet (at a jump and at the instruction it lands on), every place is first made to hold its value
// in its own temporary, so that both paths leave the same ids behind.
//
// Combined steps: an operation whose result the next one takes at once runs with it as one step
// (the chains), each result rounded as its own step rounds it. A unit's arguments and a store's
// value skip the finite check where they are proven finite: a constant, or a named variable, which
// only sanitising stores and finite declared values ever write.
//
// Dispatch: each step's handler jumps straight to the next one's through a table of label
// addresses (a GNU extension our compilers have), so that each operation has its own branch to
// predict, and each unit and function its own op: no switch over unit kinds runs per sample.
#include "customdsp/CustomDspRegisterForm.h"
#include "dsp/Finite.h"

#include <atomic>
#include <cstring>
#include <optional>
#include <vector>

namespace pelun::sulvo::customdsp
{
namespace
{
#define SULVO_REGISTER_BINARIES(X)                                                                           \
    X (Add, a + b) X (Sub, a - b) X (Mul, a * b)                                                              \
    X (Div, std::fabs (b) > 1.0e-7f ? a / b : 0.0f) X (Rem, std::fabs (b) > 1.0e-7f ? std::fmod (a, b) : 0.0f) \
    X (Lt, a < b ? 1.0f : 0.0f) X (Le, a <= b ? 1.0f : 0.0f) X (Gt, a > b ? 1.0f : 0.0f)                     \
    X (Ge, a >= b ? 1.0f : 0.0f) X (Eq, std::fabs (a - b) < 1.0e-6f ? 1.0f : 0.0f)                           \
    X (Ne, std::fabs (a - b) >= 1.0e-6f ? 1.0f : 0.0f) X (And, a != 0.0f && b != 0.0f ? 1.0f : 0.0f)          \
    X (Or, a != 0.0f || b != 0.0f ? 1.0f : 0.0f)

/** Two operations where the second takes the first's result as its left (L) or right (R) operand:
    the pairs that the example scripts chain most, such as `0.3 + p1 * 0.5` and `a * b * c`. */
#define SULVO_REGISTER_CHAINS(X) X (Mul, Add) X (Mul, Sub) X (Mul, Mul) X (Add, Mul) X (Sub, Mul)

/** Register ops; the handler table in runRegisterForm lists its labels in this order. */
enum RegisterOp : std::uint8_t
{
#define SULVO_OP_BINARY(name, expr) regOp##name,
    SULVO_REGISTER_BINARIES (SULVO_OP_BINARY)
#undef SULVO_OP_BINARY
#define SULVO_OP_STORED(name, expr) regOp##name##Stored,      // the result sanitised, as a store leaves it
    SULVO_REGISTER_BINARIES (SULVO_OP_STORED)
#undef SULVO_OP_STORED
#define SULVO_OP_PURE1(name) regOpPure1_##name,
    SULVO_PURE1_FNS (SULVO_OP_PURE1)
#undef SULVO_OP_PURE1
#define SULVO_OP_PURE2(name) regOpPure2_##name,
    SULVO_PURE2_FNS (SULVO_OP_PURE2)
#undef SULVO_OP_PURE2
#define SULVO_OP_UNIT(name) regOpUnit_##name,
    SULVO_STATE_FNS (SULVO_OP_UNIT)
#undef SULVO_OP_UNIT
#define SULVO_OP_UNIT_FIRST(name) regOpUnitFirst_##name,      // the other arguments proven finite
    SULVO_STATE_FNS (SULVO_OP_UNIT_FIRST)
#undef SULVO_OP_UNIT_FIRST
#define SULVO_OP_CHAIN(first, second) regOp##first##Then##second##L, regOp##first##Then##second##R,
    SULVO_REGISTER_CHAINS (SULVO_OP_CHAIN)
#undef SULVO_OP_CHAIN
#define SULVO_OP_CHAIN_STORED(first, second) regOp##first##Then##second##LStored, regOp##first##Then##second##RStored,
    SULVO_REGISTER_CHAINS (SULVO_OP_CHAIN_STORED)
#undef SULVO_OP_CHAIN_STORED
    regOpNeg, regOpNot, regOpClamp, regOpLerp,
    regOpFirstSanitised,        // a function id the compiler never emits: its first argument
    regOpSelect, regOpStore, regOpCopy, regOpJumpIfFalse, regOpJump, regOpEnd,
    numRegisterOps
};

/** Unit F on the arguments in ids in; only the first `checked` can be non-finite and take the unit's
    defaults, the builder having proven the others finite. */
template <StateFn F, int checked = kStateFns[static_cast<std::size_t> (F)].arity>
inline float callUnitOn (StateSlot& slot, const float* r, const std::uint8_t* in, const UnitContext& ctx) noexcept
{
    constexpr auto fn = static_cast<std::size_t> (F);
    constexpr int arity = kStateFns[fn].arity;
    std::array<float, 5> a {};
    for (int i = 0; i < arity; ++i)
    {
        const auto k = static_cast<std::size_t> (i);
        const float v = r[in[k]];
        a[k] = i >= checked || std::isfinite (v) ? v : kUnitDefaults[fn][k];
    }
    return dsp::finiteOr (runUnit<F> (slot, a.data(), true, ctx));
}

/** Each two-operand operation by its op, for the chains. */
template <RegisterOp Op>
inline float binaryOf (float a, float b) noexcept
{
#define SULVO_BINARY_OF(name, expr) if constexpr (Op == regOp##name) return (expr); else
    SULVO_REGISTER_BINARIES (SULVO_BINARY_OF)
#undef SULVO_BINARY_OF
    return a;
}

/** The stored form of an operation whose result a store takes straight away, where it has one. */
std::optional<std::uint8_t> storedOf (std::uint8_t op) noexcept
{
    if (op <= regOpOr)
        return static_cast<std::uint8_t> (op + regOpAddStored - regOpAdd);
    if (op >= regOpMulThenAddL && op < regOpMulThenAddLStored)
        return static_cast<std::uint8_t> (op + regOpMulThenAddLStored - regOpMulThenAddL);
    return std::nullopt;
}

/** The chain of first then second, in its L form (the R form follows it), where there is one. */
std::optional<std::uint8_t> chainOf (std::uint8_t first, std::uint8_t second) noexcept
{
#define SULVO_CHAIN_OF(f, g) if (first == regOp##f && second == regOp##g) return regOp##f##Then##g##L;
    SULVO_REGISTER_CHAINS (SULVO_CHAIN_OF)
#undef SULVO_CHAIN_OF
    return std::nullopt;
}

/** Ops whose result is finite whatever their operands: functions and units sanitise it. */
bool sanitisesItsResult (std::uint8_t op) noexcept
{
    return (op >= regOpPure1_sin && op < regOpMulThenAddL) || op == regOpClamp || op == regOpLerp || op == regOpFirstSanitised;
}

std::atomic<std::uint32_t> lastRegisterFormId { 0 };

/** Builds the steps, keeping for each stack place the id that holds its value. */
class RegisterFormBuilder
{
public:
    RegisterFormBuilder (const CompiledProgram& p, const std::vector<int>& depth) : program (p), depths (depth) {}

    RegisterForm build()
    {
        const auto& code = program.code;
        const auto n = code.size();
        std::size_t used = kNumBuiltinVars;
        int deepest = 0;
        std::vector<bool> landing (n + 1, false);
        for (std::size_t i = 0; i < n; ++i)
        {
            const auto& in = code[i];
            if (in.op == OpCode::LoadVar || in.op == OpCode::StoreVar)
                used = std::max (used, static_cast<std::size_t> (in.arg & (kNumInstanceVars - 1)) + 1);
            if (in.op == OpCode::CallState && in.slot > 0xFFu)
                return {};      // a step names its slot in one byte
            if (depths[i] < 0)
                continue;
            deepest = std::max (deepest, depths[i]);
            if ((in.op == OpCode::Jump || in.op == OpCode::JumpIfFalse) && in.arg > i && in.arg < n)
                landing[in.arg] = true;
        }
        for (const auto& init : program.stateInits)
            if (init.varId < kNumInstanceVars)
            {
                used = std::max (used, static_cast<std::size_t> (init.varId) + 1);
                if (init.varId >= kNumBuiltinVars && ! std::isfinite (init.value))
                    namedFinite = false;
            }
        // A result takes at most the place above the deepest stack before an instruction.
        temporaryBase = used;
        constantBase = used + static_cast<std::size_t> (deepest) + 1;
        if (constantBase > kNumInstanceVars)
            return {};

        std::vector<std::size_t> stepOf (n + 1, 0);
        std::vector<std::pair<std::size_t, std::size_t>> jumps;   // step, instruction it lands on
        bool fallsThrough = true;
        for (std::size_t i = 0; i < n && ok; ++i)
        {
            if (depths[i] < 0)
            {
                stepOf[i] = form.steps.size();
                fallsThrough = false;
                continue;
            }
            if (landing[i] || ! fallsThrough)
            {
                lastOperation = false;
                if (fallsThrough)
                    settleAll();
                places.clear();
                for (int k = 0; k < depths[i]; ++k)
                    places.push_back (temporary (static_cast<std::size_t> (k)));
            }
            stepOf[i] = form.steps.size();
            fallsThrough = true;
            const auto& in = code[i];
            switch (in.op)
            {
                case OpCode::PushConst: places.push_back (constant (in.value)); break;
                case OpCode::LoadVar:   places.push_back (static_cast<std::uint8_t> (in.arg & (kNumInstanceVars - 1))); break;
                case OpCode::StoreVar:
                {
                    const auto value = pop();
                    const auto id = static_cast<std::uint8_t> (in.arg & (kNumInstanceVars - 1));
                    if (! storeIntoLastOperation (value, id))
                    {
                        for (std::size_t k = 0; k < places.size(); ++k)
                            if (places[k] == id)
                                settle (k);
                        emit (provenFinite (value) ? regOpCopy : regOpStore, id, { value });
                    }
                    break;
                }
#define SULVO_BUILD_BINARY(name, expr) case OpCode::name: binaryOperation (regOp##name); break;
                SULVO_REGISTER_BINARIES (SULVO_BUILD_BINARY)
#undef SULVO_BUILD_BINARY
                case OpCode::Neg:       operation (regOpNeg, 1); break;
                case OpCode::Not:       operation (regOpNot, 1); break;
                case OpCode::Select:    operation (regOpSelect, 3); break;
                case OpCode::CallPure1:
                    if (in.arg < kPure1.size())
                        operation (static_cast<std::uint8_t> (regOpPure1_sin + in.arg), 1);
                    else
                        operation (regOpFirstSanitised, 1);
                    break;
                case OpCode::CallPure2:
                    if (in.arg < kPure2.size())
                        operation (static_cast<std::uint8_t> (regOpPure2_min + in.arg), 2);
                    else
                        operation (regOpFirstSanitised, 2);
                    break;
                case OpCode::CallPure3:
                    operation (in.arg == static_cast<std::uint16_t> (Pure3Fn::lerp) ? regOpLerp
                               : in.arg == static_cast<std::uint16_t> (Pure3Fn::clamp) ? regOpClamp : regOpFirstSanitised, 3);
                    break;
                case OpCode::CallState:
                {
                    const auto arity = static_cast<std::size_t> (kStateFns[in.arg].arity);
                    bool restFinite = arity >= 2;
                    for (std::size_t k = 1; k < arity; ++k)
                        restFinite = restFinite && provenFinite (places[places.size() - arity + k]);
                    operation (static_cast<std::uint8_t> ((restFinite ? regOpUnitFirst_lp : regOpUnit_lp) + in.arg),
                               static_cast<int> (arity), static_cast<std::uint8_t> (in.slot));
                    break;
                }
                case OpCode::JumpIfFalse:
                {
                    const auto condition = pop();
                    if (in.arg > i)
                    {
                        settleAll();
                        jumps.emplace_back (form.steps.size(), in.arg);
                        emit (regOpJumpIfFalse, 0, { condition });
                    }
                    break;
                }
                case OpCode::Jump:
                    if (in.arg > i)
                    {
                        settleAll();
                        jumps.emplace_back (form.steps.size(), in.arg);
                        emit (regOpJump, 0, {});
                        fallsThrough = false;
                    }
                    break;
            }
        }
        stepOf[n] = form.steps.size();
        emit (regOpEnd, 0, {});
        if (! ok || form.steps.size() > 0xFFFFu)
            return {};
        for (const auto& [step, to] : jumps)
            form.steps[step].target = static_cast<std::uint16_t> (stepOf[std::min (to, n)]);
        form.constantBase = static_cast<std::uint8_t> (constantBase);
        form.id = ++lastRegisterFormId;
        return std::move (form);
    }

private:
    const CompiledProgram& program;
    const std::vector<int>& depths;
    RegisterForm form;
    std::vector<std::uint8_t> places;       // the id holding each stack place's value
    std::size_t temporaryBase = 0, constantBase = 0;
    bool ok = true;
    bool lastOperation = false;             // the last step is an operation whose result was pushed
    bool namedFinite = true;                // every declared value is finite

    /** Whether the value in id is finite whenever a step reads it: a finite constant, or a named
        variable, which only sanitising stores and finite declared values write. */
    bool provenFinite (std::uint8_t id) const noexcept
    {
        if (id >= constantBase)
            return id - constantBase < form.constants.size() && std::isfinite (form.constants[id - constantBase]);
        return id >= kNumBuiltinVars && id < temporaryBase && namedFinite;
    }

    std::uint8_t temporary (std::size_t place) const noexcept { return static_cast<std::uint8_t> (temporaryBase + place); }

    std::uint8_t constant (float value)
    {
        for (std::size_t j = 0; j < form.constants.size(); ++j)
            if (std::memcmp (&form.constants[j], &value, sizeof value) == 0)
                return static_cast<std::uint8_t> (constantBase + j);
        if (constantBase + form.constants.size() >= kNumInstanceVars)
        {
            ok = false;
            return 0;
        }
        form.constants.push_back (value);
        return static_cast<std::uint8_t> (constantBase + form.constants.size() - 1);
    }

    std::uint8_t pop()
    {
        const auto id = places.back();
        places.pop_back();
        return id;
    }

    void emit (std::uint8_t op, std::uint8_t dst, std::initializer_list<std::uint8_t> reads)
    {
        lastOperation = false;
        RegisterStep step;
        step.op = op;
        step.dst = dst;
        std::copy (reads.begin(), reads.end(), step.in.begin());
        form.steps.push_back (step);
    }

    /** Pops count operands (the first argument deepest) and pushes the result into its place's temporary. */
    void operation (std::uint8_t op, int count, std::uint8_t slot = 0)
    {
        RegisterStep step;
        step.op = op;
        step.slot = slot;
        const auto first = places.size() - static_cast<std::size_t> (count);
        for (int k = 0; k < count; ++k)
            step.in[static_cast<std::size_t> (k)] = places[first + static_cast<std::size_t> (k)];
        places.resize (first);
        step.dst = temporary (first);
        places.push_back (step.dst);
        form.steps.push_back (step);
        lastOperation = true;
    }

    /** A two-operand operation; where one operand is the result of the step just emitted, and that
        step's operation chains with this one, the two become one step. */
    void binaryOperation (std::uint8_t op)
    {
        if (lastOperation && places.size() >= 2)
        {
            auto& last = form.steps.back();
            const auto chain = chainOf (last.op, op);
            const auto left = places[places.size() - 2], right = places.back();
            if (chain.has_value() && (left == last.dst || right == last.dst))
            {
                const bool onLeft = left == last.dst;
                last.op = static_cast<std::uint8_t> (*chain + (onLeft ? 0 : 1));
                last.in[2] = onLeft ? right : left;
                places.resize (places.size() - 2);
                last.dst = temporary (places.size());
                places.push_back (last.dst);
                return;
            }
        }
        operation (op, 2);
    }

    /** A store of the value the last step just computed: that step writes the variable itself,
        sanitising as the store would, where no stack place still waits to read the variable. */
    bool storeIntoLastOperation (std::uint8_t value, std::uint8_t id)
    {
        if (! lastOperation || value != temporary (places.size()))
            return false;
        for (const auto place : places)
            if (place == id)
                return false;
        auto& step = form.steps.back();
        if (const auto stored = storedOf (step.op))
            step.op = *stored;
        else if (! sanitisesItsResult (step.op))
            return false;   // a result that may not be finite
        step.dst = id;
        lastOperation = false;
        return true;
    }

    /** Place k's value into its own temporary. */
    void settle (std::size_t k)
    {
        if (places[k] == temporary (k))
            return;
        emit (regOpCopy, temporary (k), { places[k] });
        places[k] = temporary (k);
    }

    void settleAll()
    {
        for (std::size_t k = 0; k < places.size(); ++k)
            settle (k);
    }
};
} // namespace

RegisterForm buildRegisterForm (const CompiledProgram& program)
{
    const auto depths = provenStackDepths (program);
    if (! depths.has_value() || program.code.empty())
        return {};
    return RegisterFormBuilder (program, *depths).build();
}

void holdRegisterConstants (const RegisterForm& form, ExecInstance& instance) noexcept
{
    if (form.steps.empty())
        return;
    for (std::size_t j = 0; j < form.constants.size(); ++j)
        instance.vars[form.constantBase + j] = form.constants[j];
    instance.registerFormId = form.id;
}

void runRegisterForm (const RegisterStep* steps, ExecInstance& instance, UnitContext& ctx, const VoiceSpan* span,
                      float* age) noexcept
{
    float* const r = instance.vars.data();
    int sample = 0;
    StateSlot* const slots = instance.slots.data();
    static const void* const handlers[] = {
#define SULVO_LABEL_BINARY(name, expr) &&on##name,
        SULVO_REGISTER_BINARIES (SULVO_LABEL_BINARY)
#undef SULVO_LABEL_BINARY
#define SULVO_LABEL_STORED(name, expr) &&on##name##Stored,
        SULVO_REGISTER_BINARIES (SULVO_LABEL_STORED)
#undef SULVO_LABEL_STORED
#define SULVO_LABEL_PURE1(name) &&onPure1_##name,
        SULVO_PURE1_FNS (SULVO_LABEL_PURE1)
#undef SULVO_LABEL_PURE1
#define SULVO_LABEL_PURE2(name) &&onPure2_##name,
        SULVO_PURE2_FNS (SULVO_LABEL_PURE2)
#undef SULVO_LABEL_PURE2
#define SULVO_LABEL_UNIT(name) &&onUnit_##name,
        SULVO_STATE_FNS (SULVO_LABEL_UNIT)
#undef SULVO_LABEL_UNIT
#define SULVO_LABEL_UNIT_FIRST(name) &&onUnitFirst_##name,
        SULVO_STATE_FNS (SULVO_LABEL_UNIT_FIRST)
#undef SULVO_LABEL_UNIT_FIRST
#define SULVO_LABEL_CHAIN(f, g) &&on##f##Then##g##L, &&on##f##Then##g##R,
        SULVO_REGISTER_CHAINS (SULVO_LABEL_CHAIN)
#undef SULVO_LABEL_CHAIN
#define SULVO_LABEL_CHAIN_STORED(f, g) &&on##f##Then##g##LStored, &&on##f##Then##g##RStored,
        SULVO_REGISTER_CHAINS (SULVO_LABEL_CHAIN_STORED)
#undef SULVO_LABEL_CHAIN_STORED
        &&onNeg, &&onNot, &&onClamp, &&onLerp, &&onFirstSanitised,
        &&onSelect, &&onStore, &&onCopy, &&onJumpIfFalse, &&onJump, &&onEnd,
    };
    static_assert (sizeof (handlers) / sizeof (handlers[0]) == numRegisterOps, "ops and handlers drifted apart");

    const RegisterStep* s = steps;
#define SULVO_DISPATCH goto* handlers[s->op]
#define SULVO_NEXT { ++s; SULVO_DISPATCH; }
#define SULVO_A r[s->in[0]]
#define SULVO_B r[s->in[1]]
#define SULVO_C r[s->in[2]]
    SULVO_DISPATCH;

#define SULVO_ON_BINARY(name, expr) on##name: { const float a = SULVO_A, b = SULVO_B; r[s->dst] = (expr); } SULVO_NEXT
    SULVO_REGISTER_BINARIES (SULVO_ON_BINARY)
#undef SULVO_ON_BINARY
#define SULVO_ON_STORED(name, expr) on##name##Stored: { const float a = SULVO_A, b = SULVO_B; r[s->dst] = dsp::finiteOr (expr); } SULVO_NEXT
    SULVO_REGISTER_BINARIES (SULVO_ON_STORED)
#undef SULVO_ON_STORED
#define SULVO_ON_PURE1(name) onPure1_##name: r[s->dst] = dsp::finiteOr (pure1Of<Pure1Fn::name> (SULVO_A)); SULVO_NEXT
    SULVO_PURE1_FNS (SULVO_ON_PURE1)
#undef SULVO_ON_PURE1
#define SULVO_ON_PURE2(name) onPure2_##name: r[s->dst] = dsp::finiteOr (pure2Of<Pure2Fn::name> (SULVO_A, SULVO_B)); SULVO_NEXT
    SULVO_PURE2_FNS (SULVO_ON_PURE2)
#undef SULVO_ON_PURE2
#define SULVO_ON_UNIT(name) onUnit_##name: r[s->dst] = callUnitOn<StateFn::name> (slots[s->slot], r, s->in.data(), ctx); SULVO_NEXT
    SULVO_STATE_FNS (SULVO_ON_UNIT)
#undef SULVO_ON_UNIT
#define SULVO_ON_UNIT_FIRST(name) onUnitFirst_##name: r[s->dst] = callUnitOn<StateFn::name, 1> (slots[s->slot], r, s->in.data(), ctx); SULVO_NEXT
    SULVO_STATE_FNS (SULVO_ON_UNIT_FIRST)
#undef SULVO_ON_UNIT_FIRST
#define SULVO_ON_CHAIN(f, g)                                                                                              \
    on##f##Then##g##L: r[s->dst] = binaryOf<regOp##g> (binaryOf<regOp##f> (SULVO_A, SULVO_B), SULVO_C); SULVO_NEXT       \
    on##f##Then##g##R: r[s->dst] = binaryOf<regOp##g> (SULVO_C, binaryOf<regOp##f> (SULVO_A, SULVO_B)); SULVO_NEXT
    SULVO_REGISTER_CHAINS (SULVO_ON_CHAIN)
#undef SULVO_ON_CHAIN
#define SULVO_ON_CHAIN_STORED(f, g)                                                                                                  \
    on##f##Then##g##LStored: r[s->dst] = dsp::finiteOr (binaryOf<regOp##g> (binaryOf<regOp##f> (SULVO_A, SULVO_B), SULVO_C)); SULVO_NEXT \
    on##f##Then##g##RStored: r[s->dst] = dsp::finiteOr (binaryOf<regOp##g> (SULVO_C, binaryOf<regOp##f> (SULVO_A, SULVO_B))); SULVO_NEXT
    SULVO_REGISTER_CHAINS (SULVO_ON_CHAIN_STORED)
#undef SULVO_ON_CHAIN_STORED
onNeg:            r[s->dst] = -SULVO_A; SULVO_NEXT
onNot:            r[s->dst] = SULVO_A == 0.0f ? 1.0f : 0.0f; SULVO_NEXT
onClamp:          r[s->dst] = dsp::finiteOr (pure3 (static_cast<std::uint16_t> (Pure3Fn::clamp), SULVO_A, SULVO_B, SULVO_C)); SULVO_NEXT
onLerp:           r[s->dst] = dsp::finiteOr (pure3 (static_cast<std::uint16_t> (Pure3Fn::lerp), SULVO_A, SULVO_B, SULVO_C)); SULVO_NEXT
onFirstSanitised: r[s->dst] = dsp::finiteOr (SULVO_A); SULVO_NEXT
onSelect:         r[s->dst] = SULVO_A != 0.0f ? SULVO_B : SULVO_C; SULVO_NEXT
onStore:          r[s->dst] = dsp::finiteOr (SULVO_A); SULVO_NEXT
onCopy:           r[s->dst] = SULVO_A; SULVO_NEXT
onJumpIfFalse:
    if (SULVO_A == 0.0f)
    {
        s = steps + s->target;
        SULVO_DISPATCH;
    }
    SULVO_NEXT
onJump:
    s = steps + s->target;
    SULVO_DISPATCH;
onEnd:
    if (span != nullptr)
    {
        span->outL[sample] = r[varOutL];
        span->outR[sample] = r[varOutR];
        *age += span->dt;
        if (++sample < span->n)
        {
            startVoiceSample (r, span->t[sample], span->beatPhase[sample], *age);
            s = steps;
            SULVO_DISPATCH;
        }
    }
    return;
#undef SULVO_C
#undef SULVO_B
#undef SULVO_A
#undef SULVO_NEXT
#undef SULVO_DISPATCH
}

} // namespace pelun::sulvo::customdsp
