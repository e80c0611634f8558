// The script compiler's emitter: instructions and variables appended to the program, and each
// function call resolved to its table entry, its arity checked and its state unit allocated.
#include "customdsp/CustomDspCompiler.h"

#include "customdsp/CustomDspCompilerParts.h"

#include <string>
#include <utility>

namespace pelun::sulvo::customdsp
{
// Appends stack instructions to the program and turns names into variable ids and calls, so that
// the parser can emit code while it reads. Arguments are parsed and emitted before their call, so
// their values already lie on the stack when the call instruction runs. The emitter keeps
// program.code and instructionLines the same length, which lets an instruction index be traced
// back to its script line. Limits are tested before anything is appended, and a failure is
// reported through fail and passed up by the callers.
bool Compiler::emit (Instruction instruction, int line)
{
    if (program.code.size() >= kMaxInstructions)
        return fail (line, "Script exceeds maximum 2048 DSP instructions");
    program.code.push_back (instruction);
    instructionLines.push_back (line);
    return true;
}

// Ids are handed out in order of creation, so a new name gets the old value of numVars. Callers
// must compare the result with kNoVar before they emit, because that value is no usable variable.
std::uint16_t Compiler::getOrCreateVar (std::string_view name, int line)
{
    if (const auto found = vars.find (name); found != vars.end())
        return found->second;
    if (program.numVars >= kMaxVars)
    {
        fail (line, "Too many variables (max 96)");
        return compiler::kNoVar;
    }
    const auto id = static_cast<std::uint16_t> (program.numVars++);
    vars.emplace (name, id);
    return id;
}

bool Compiler::parseCall (const Token& nameToken)
{
    const std::string name (nameToken.text);
    const auto line = nameToken.line;
    const auto& open = consume();

    // A first argument that starts with a literal 0..7 names the ring buffer of bufWrite and
    // bufRead; any other start (another literal, a name) may reach every buffer.
    int literalIndex = -1;
    int argCount = 0;
    if (! currentIs (TokKind::RParen))
    {
        // bufRead(2.7) yields index 2 by truncation. A negative number starts with a Minus token
        // and so leaves literalIndex at -1.
        if (currentIs (TokKind::Number) && current().value >= 0.0f && current().value < float (kNumRingBuffers))
            literalIndex = static_cast<int> (current().value);
        for (;;)
        {
            if (! parseNestedTernary (open.line))
                return false;
            ++argCount;
            if (! currentIs (TokKind::Comma))
                break;
            consume();
        }
    }
    if (! currentIs (TokKind::RParen))
        return fail (current().line, "Missing ')' after arguments to " + name + "()");
    consume();

    const auto checkArity = [&] (int expected) {
        if (argCount == expected)
            return true;
        return fail (line, name + "() expects " + std::to_string (expected) + " argument" + (expected != 1 ? "s" : "")
                               + ", got " + std::to_string (argCount));
    };

    // The arity test stands left of &&, so a call with the wrong number of arguments appends no
    // call instruction.
    if (const auto id = findName (kPure1, name))
        return checkArity (1) && emit ({ OpCode::CallPure1, *id, 0, 0.0f }, line);
    if (const auto id = findName (kPure2, name))
        return checkArity (2) && emit ({ OpCode::CallPure2, *id, 0, 0.0f }, line);
    if (name == "clamp")
        return checkArity (3) && emit ({ OpCode::CallPure3, static_cast<std::uint16_t> (Pure3Fn::clamp), 0, 0.0f }, line);
    if (name == "lerp" || name == "mix")
        return checkArity (3) && emit ({ OpCode::CallPure3, static_cast<std::uint16_t> (Pure3Fn::lerp), 0, 0.0f }, line);

    if (const auto fn = findStateFn (name))
    {
        const auto stateFn = static_cast<StateFn> (*fn);
        // Literal accesses to buffers 1 and 3 give the mask 2 | 8 = 10. Since bits are only added,
        // a single access with an open index keeps the full mask for good; initFromTemplate
        // allocates just the buffers in it.
        if (stateFn == StateFn::bufWrite || stateFn == StateFn::bufRead)
            program.bufferMask = literalIndex >= 0 ? (program.bufferMask | (1u << literalIndex)) : kAllRingBuffers;
        if (stateFn == StateFn::emitNote)
            writesMidi = true;
        if (! checkArity (kStateFns[*fn].arity))
            return false;
        if (program.stateTemplate.size() >= kMaxStateUnits)
            return fail (line, "Too many stateful DSP units (max 64)");
        // The slot number is the size before the push, which is the index the new unit gets. Each
        // call in the script thus owns its own state, even when two calls name the same function.
        const auto slot = static_cast<std::uint16_t> (program.stateTemplate.size());
        StateSlot unit;
        unit.fn = *fn;
        program.stateTemplate.push_back (std::move (unit));
        return emit ({ OpCode::CallState, *fn, slot, 0.0f }, line);
    }

    return fail (line, "Unknown function '" + name + "()' \xE2\x80\x94 click Guide for supported DSP functions");
}

} // namespace pelun::sulvo::customdsp
