// Compiling scripts in tests, and a checker that every program the compiler produces must pass.
#pragma once

#include "customdsp/CustomDspCompiler.h"
#include "customdsp/ScriptText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace pelun::sulvo::customdsp
{

// In the records' namespace, so that GoogleTest finds them.
inline bool operator== (const Instruction& a, const Instruction& b)
{
    // Values are compared exactly, without a tolerance, so an expected constant must be the very
    // float the compiler stores.
    return a.op == b.op && a.arg == b.arg && a.slot == b.slot && a.value == b.value;
}

inline std::ostream& operator<< (std::ostream& os, const Instruction& i)
{
    // The opcode is a scoped enum, which has no stream output of its own, hence the conversion to
    // int.
    return os << "{op " << int (i.op) << " arg " << i.arg << " slot " << i.slot << " value " << i.value << "}";
}

namespace test
{

struct Compiled
{
    CompiledProgram program;
    CompileResult result;
    bool returned = false;      // what compile() returned
};

inline Compiled compileScript (std::string_view script)
{
    Compiled c;
    // The return value is kept apart from result.ok, so that a test can check that the two agree.
    c.returned = Compiler::compile (script, c.program, c.result);
    return c;
}

/** Success when the result is a failure with exactly this message at this line. */
inline ::testing::AssertionResult failsWith (const CompileResult& r, std::string_view message, int line)
{
    // Message and line must both match exactly; a failure with the right text at another line is
    // still a mismatch.
    if (! r.ok && r.error == message && r.errorLine == line)
        return ::testing::AssertionSuccess();
    // Both messages are cut to 300 bytes, so that a script echoed in an error cannot flood the
    // test log.
    return ::testing::AssertionFailure() << "ok " << r.ok << ", line " << r.errorLine << " (wanted " << line
                                         << "), message \"" << r.error.substr (0, 300) << "\" (wanted \""
                                         << message.substr (0, 300) << "\")";
}

/** Lines joined with line feeds. */
inline std::string joinLines (std::initializer_list<std::string_view> lines)
{
    std::string s;
    // The last line gets a line feed too: joining "a" and "b" gives "a\nb\n", which countLines
    // below counts as 3 lines.
    for (const auto line : lines)
        s.append (line).append ("\n");
    return s;
}

inline std::string repeat (std::string_view s, int times)
{
    std::string out;
    // A negative count is raised to 0 before the cast, since as an unsigned size it would become a
    // huge reservation. The loop then runs zero times and the result is empty.
    out.reserve (s.size() * static_cast<std::size_t> (std::max (times, 0)));
    for (int i = 0; i < times; ++i)
        out.append (s);
    return out;
}

inline int countLines (std::string_view s)
{
    // Text after the last line feed counts as a line even when it is empty, so "" has 1 line and
    // "a\n" has 2.
    return 1 + static_cast<int> (std::count (s.begin(), s.end(), '\n'));
}

/** Shorthand for an expected instruction. */
inline Instruction ins (OpCode op, int arg = 0, int slot = 0, float value = 0.0f)
{
    // The casts keep only the low 16 bits, so arg and slot must lie between 0 and 65535 to arrive
    // unchanged.
    return { op, static_cast<std::uint16_t> (arg), static_cast<std::uint16_t> (slot), value };
}

/** "" when the program is one the interpreter can run safely: known opcodes, operands in range,
    forward jumps inside the program, a stack that never underflows and is balanced wherever
    paths meet and at the end, every state slot used once in order. Else what is wrong. */
inline std::string checkProgram (const CompiledProgram& p)
{
    const auto n = p.code.size();
    if (n > kMaxInstructions)
        return "more than 2048 instructions";
    if (p.stateTemplate.size() > kMaxStateUnits)
        return "more than 64 state units";
    if (p.numVars < kNumBuiltinVars || p.numVars > kMaxVars)
        return "numVars out of range";
    if (p.bufferMask > kAllRingBuffers)
        return "bufferMask beyond 8 buffers";
    for (const auto& init : p.stateInits)
        if (init.varId >= p.numVars)
            return "state init of an unallocated variable";
    // The template must hold reset values only, compared exactly, with no buffer allocated yet.
    // The bound on fn also matters further down, where a matching call uses the same number as an
    // index into kStateFns.
    for (const auto& slot : p.stateTemplate)
        if (slot.fn >= kStateFns.size() || slot.z1 != 0.0f || slot.z2 != 0.0f || slot.lastParam != -1.0f
            || slot.coef != 0.1f || slot.stage != 0 || slot.phase != 0.0 || ! slot.buffer.empty() || slot.writePos != 0)
            return "state slot not at its reset values";

    // Holds the stack depth before each instruction, with -1 for a place no path has reached yet.
    // The extra entry at n stands for the end of the program, which is a valid jump target.
    std::vector<int> depthAt (n + 1, -1);
    depthAt[0] = 0;
    std::size_t nextSlot = 0;
    // The first path to reach a place sets its depth, and each later path must arrive with the
    // same one.
    const auto merge = [&] (std::size_t at, int depth) {
        if (depthAt[at] == -1)
            depthAt[at] = depth;
        return depthAt[at] == depth;
    };
    // One forward pass is enough: jumps may only go forward, so all paths into an instruction have
    // been merged before it is visited.
    for (std::size_t i = 0; i < n; ++i)
    {
        const auto& in = p.code[i];
        const auto where = " at " + std::to_string (i);
        const int depth = depthAt[i];
        // Nothing falls through a Jump, so the instruction after one must be the target of an
        // earlier jump, or it ends up here.
        if (depth < 0)
            return "unreachable instruction" + where;
        const auto op = static_cast<int> (in.op);
        if (op >= kNumOpCodes)
            return "unknown opcode" + where;
        if (in.op != OpCode::PushConst && in.value != 0.0f)
            return "value set on a non-constant" + where;
        if (in.op != OpCode::CallState && in.slot != 0)
            return "slot set outside CallState" + where;

        // One pushed result is the default; the cases that leave nothing on the stack set pushes
        // to 0.
        int pops = 0, pushes = 1;
        switch (in.op)
        {
            case OpCode::PushConst:
                if (in.arg != 0 || ! std::isfinite (in.value))
                    return "bad constant" + where;
                pops = 0;
                break;
            case OpCode::LoadVar:
                if (in.arg >= p.numVars)
                    return "variable out of range" + where;
                pops = 0;
                break;
            case OpCode::StoreVar:
                if (in.arg >= p.numVars)
                    return "variable out of range" + where;
                pops = 1;
                pushes = 0;
                break;
            case OpCode::Neg:
            case OpCode::Not:
                pops = 1;
                break;
            case OpCode::Select: pops = 3; break;
            case OpCode::JumpIfFalse:
            case OpCode::Jump:
                // A jump to itself or backwards is refused, which rules out endless loops. A
                // target equal to n is allowed and ends the program.
                if (in.arg <= i || in.arg > n)
                    return "jump not forward inside the program" + where;
                // The condition is popped whether or not the jump is taken, so both paths go on
                // with the same depth.
                pops = in.op == OpCode::Jump ? 0 : 1;
                pushes = 0;
                break;
            case OpCode::CallPure1:
                if (in.arg >= kPure1.size())
                    return "unknown pure function" + where;
                pops = 1;
                break;
            case OpCode::CallPure2:
                if (in.arg >= kPure2.size())
                    return "unknown pure function" + where;
                pops = 2;
                break;
            case OpCode::CallPure3:
                if (in.arg > 1)
                    return "unknown pure function" + where;
                pops = 3;
                break;
            case OpCode::CallState:
                // Calls must take slots 0, 1, 2 and so on in code order. The size test has to
                // precede the lookup in stateTemplate, and the match with fn keeps the arity
                // lookup below in range.
                if (in.slot != nextSlot || in.slot >= p.stateTemplate.size() || p.stateTemplate[in.slot].fn != in.arg)
                    return "state slot out of order or of another function" + where;
                ++nextSlot;
                pops = kStateFns[in.arg].arity;
                break;
            // All remaining opcodes count as binary operators that pop two values and push one. An
            // opcode with another stack effect needs a case of its own.
            default:
                if (in.arg != 0)
                    return "arg set on an operator" + where;
                pops = 2;
                break;
        }
        if (depth < pops)
            return "stack underflow" + where;
        const int after = depth - pops + pushes;
        // Suppose 0 pushes a constant, 1 is JumpIfFalse to 3 and 2 pushes a constant. The jump
        // leaves depth 0 at 3, but falling through from 2 brings depth 1, so the check fails at 2.
        if (in.op != OpCode::Jump && ! merge (i + 1, after))
            return "stack depths differ where paths meet" + where;
        if ((in.op == OpCode::Jump || in.op == OpCode::JumpIfFalse) && ! merge (in.arg, after))
            return "stack depths differ at a jump target" + where;
    }
    if (depthAt[n] != 0)
        return "stack not empty at the end";
    // Calls took the slots in order without gaps, so equal counts mean that each slot has exactly
    // one call.
    if (nextSlot != p.stateTemplate.size())
        return "state slot without a call";

    if (p.post != nullptr)
    {
        // A post program may not have one of its own, so the recursive check below goes just one
        // level deep. It must be an effect, attached to a synth.
        if (p.kind != ProgramKind::Synth || p.post->kind != ProgramKind::Fx || p.post->post != nullptr || p.post->code.empty())
            return "post program on a non-synth, or nested, or empty";
        if (const auto postProblem = checkProgram (*p.post); ! postProblem.empty())
            return "post: " + postProblem;
    }
    return {};
}

/** "" when a successful result agrees with its program, else what disagrees. */
inline std::string checkResult (const CompiledProgram& p, const CompileResult& r)
{
    if (! r.ok || ! r.error.empty() || r.errorLine != 0)
        return "not a clean success";
    if (r.instructionCount != static_cast<int> (p.code.size()))
        return "instruction count";
    if (r.postInstructionCount != (p.post != nullptr ? static_cast<int> (p.post->code.size()) : 0))
        return "post instruction count";
    if (r.moduleType != programKindName (p.kind))
        return "module type";
    // Only a synth may have more than one voice or carry the heavy warning; the other kinds must
    // report exactly one voice.
    if (r.maxVoices != p.maxVoices || r.maxVoices < 1 || r.maxVoices > kMaxSynthVoices
        || (p.kind != ProgramKind::Synth && (r.maxVoices != 1 || r.heavyWarning)))
        return "voice budget";
    if (! r.writesAudio && ! r.writesCv && ! r.writesMidi)
        return "no output";
    // A text that cutToChars returns unchanged is already within the limit: 32 characters for the
    // name and 52 for the subtitle.
    if (r.name.empty() || r.subtitle.empty() || cutToChars (r.name, 32) != r.name || cutToChars (r.subtitle, 52) != r.subtitle)
        return "name or subtitle";
    if (r.params.size() < 4 || r.params.size() > 8)
        return "knob count";
    for (std::size_t i = 0; i < r.params.size(); ++i)
    {
        const auto& knob = r.params[i];
        // The range is tested as a negated "inside", so that NaN, for which both comparisons are
        // false, is rejected as well. Ids count from 1: the knob at index 0 is "p1".
        if (knob.id != "p" + std::to_string (i + 1) || knob.label.empty() || cutToChars (knob.label, 12) != knob.label
            || ! (knob.defaultVal >= 0.0f && knob.defaultVal <= 1.0f))
            return "knob " + std::to_string (i + 1);
    }
    return {};
}

} // namespace test
} // namespace pelun::sulvo::customdsp
