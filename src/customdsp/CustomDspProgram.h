// The compiled form of a custom DSP script: instruction set, function numbering, state units and
// the program image the compiler fills, and the memory a program runs in. Plain C++; JUCE only
// names the MIDI buffer that emitNote writes.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace juce
{
class MidiBuffer;
}

namespace pelun::sulvo::customdsp
{

enum class ProgramKind : std::uint8_t { Fx = 0, Synth = 1, Mod = 2, Midi = 3 };

/** "moduleType" texts by kind. */
inline constexpr std::array<std::string_view, 4> kProgramKindNames { "fx", "synth", "mod", "midi" };

inline constexpr std::string_view programKindName (ProgramKind kind) noexcept
{
    return kProgramKindNames[static_cast<std::size_t> (kind) & 3u];
}

enum class OpCode : std::uint8_t
{
    PushConst = 0, LoadVar, StoreVar,
    Add, Sub, Mul, Div, Rem, Neg, Not,
    Lt, Le, Gt, Ge, Eq, Ne, And, Or,
    Select, JumpIfFalse, Jump,
    CallPure1, CallPure2, CallPure3, CallState,
};
inline constexpr int kNumOpCodes = 25;
static_assert (static_cast<int> (OpCode::CallState) == kNumOpCodes - 1, "opcode numbering drifted");

/** One stack-machine step; fields an opcode does not use stay 0. */
struct Instruction
{
    OpCode op = OpCode::PushConst;
    std::uint16_t arg = 0;      // variable id, jump target or function id
    std::uint16_t slot = 0;     // state slot of CallState
    float value = 0.0f;         // PushConst only
};

enum class Pure1Fn : std::uint16_t { sin, cos, tanh, abs, sqrt, exp, log, floor, ceil, fract, sign, mtof, dbtoa };
enum class Pure2Fn : std::uint16_t { min, max, pow, panL, panR };
enum class Pure3Fn : std::uint16_t { clamp = 0, lerp = 1 };
enum class StateFn : std::uint16_t
{
    lp, hp, bp, delay, comb, allpass, lfo, tri, saw, sqr, env, crush, sat, fold, dcblock, smooth,
    noise, adsr, bufWrite, bufRead, emitNote,
};

/** Names by id (the index is the id). */
inline constexpr std::array<std::string_view, 13> kPure1 {
    "sin", "cos", "tanh", "abs", "sqrt", "exp", "log", "floor", "ceil", "fract", "sign", "mtof", "dbtoa",
};
inline constexpr std::array<std::string_view, 5> kPure2 { "min", "max", "pow", "panL", "panR" };

struct StateFnInfo
{
    std::string_view name;
    int arity;
    bool heavy;                 // delay lines and ring buffers count against the synth voice budget
};
inline constexpr std::array<StateFnInfo, 21> kStateFns {{
    { "lp", 3, false }, { "hp", 3, false }, { "bp", 3, false },
    { "delay", 3, true }, { "comb", 3, true }, { "allpass", 3, true },
    { "lfo", 1, false }, { "tri", 1, false }, { "saw", 1, false }, { "sqr", 1, false },
    { "env", 3, false }, { "crush", 3, false }, { "sat", 2, false }, { "fold", 2, false },
    { "dcblock", 1, false }, { "smooth", 2, false }, { "noise", 0, false }, { "adsr", 5, false },
    { "bufWrite", 2, true }, { "bufRead", 2, true }, { "emitNote", 4, false },
}};
static_assert (kStateFns[static_cast<std::size_t> (StateFn::emitNote)].name == "emitNote", "table and ids drifted apart");

/** Id of a name in one of the tables above, if it is there. */
template <typename Table>
constexpr std::optional<std::uint16_t> findName (const Table& table, std::string_view name) noexcept
{
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i] == name)
            return static_cast<std::uint16_t> (i);
    return std::nullopt;
}

inline constexpr std::optional<std::uint16_t> findStateFn (std::string_view name) noexcept
{
    for (std::size_t i = 0; i < kStateFns.size(); ++i)
        if (kStateFns[i].name == name)
            return static_cast<std::uint16_t> (i);
    return std::nullopt;
}

/** The memory of one stateful unit; these are its reset values. */
struct StateSlot
{
    std::uint16_t fn = 0;       // StateFn
    float z1 = 0.0f, z2 = 0.0f;
    float lastParam = -1.0f;
    float coef = 0.1f;
    std::int32_t stage = 0;
    double phase = 0.0;
    std::uint32_t seed = 0;
    std::vector<float> buffer;
    std::int32_t writePos = 0;
    // Set once writePos has wrapped since the last reset: until then only buffer[0, writePos) holds
    // what this unit wrote, and the rest reads as 0. A voice restarting from silence then needs no
    // clearing of its delay lines on the audio thread.
    bool wrapped = false;
};

/** A `state` declaration: the value the variable takes at reset and when a voice starts. */
struct StateVarInit
{
    std::uint16_t varId = 0;
    float value = 0.0f;
};

/** Limits of one program (section). */
inline constexpr std::size_t kMaxInstructions = 2048;
inline constexpr std::size_t kMaxStateUnits = 64;
inline constexpr std::uint32_t kNumBuiltinVars = 26;
inline constexpr std::uint32_t kMaxUserVars = 96;
inline constexpr std::uint32_t kMaxVars = kNumBuiltinVars + kMaxUserVars;   // variable ids stay below this
inline constexpr int kNumRingBuffers = 8;
inline constexpr std::uint32_t kAllRingBuffers = 255;
inline constexpr int kMaxSynthVoices = 12;

/** Built-in variable ids. */
enum BuiltinVar : std::uint16_t
{
    varInL = 0, varInR = 1, varP1 = 2, varP4 = 5, varP8 = 9, varSr = 10, varDt, varBpm, varBeatPhase,
    varRootHz, varT, varNoteHz, varNoteMidi, varGate, varVel, varVoiceAge, varVoiceIdx, varPlaying,
    varOutL = 23, varOutR = 24, varOutCV = 25,
};
static_assert (varOutCV + 1 == kNumBuiltinVars, "built-in ids drifted apart");

struct BuiltinVarName
{
    std::string_view name;
    std::uint16_t id;
};
/** The names a compiler knows from the start; "mix" is a second name of knob 4. */
inline constexpr std::array<BuiltinVarName, 27> kBuiltinVars {{
    { "inL", varInL }, { "inR", varInR },
    { "p1", 2 }, { "p2", 3 }, { "p3", 4 }, { "p4", 5 }, { "p5", 6 }, { "p6", 7 }, { "p7", 8 }, { "p8", 9 },
    { "mix", varP4 },
    { "sr", varSr }, { "dt", varDt }, { "bpm", varBpm }, { "beatPhase", varBeatPhase }, { "rootHz", varRootHz },
    { "t", varT }, { "noteHz", varNoteHz }, { "noteMidi", varNoteMidi }, { "gate", varGate }, { "vel", varVel },
    { "voiceAge", varVoiceAge }, { "voiceIdx", varVoiceIdx }, { "playing", varPlaying },
    { "outL", varOutL }, { "outR", varOutR }, { "outCV", varOutCV },
}};

/** A note that emitNote started and the node is to end after samplesLeft samples. */
struct PendingNoteOff
{
    std::int32_t note = 0;
    std::int32_t samplesLeft = 0;
};

inline constexpr std::size_t kMaxPendingNoteOffs = 48;

/** The node's pending note-offs: a fixed-capacity list, so that appending never allocates. */
class PendingNoteOffList
{
public:
    std::size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    bool full() const noexcept { return count == kMaxPendingNoteOffs; }
    PendingNoteOff& operator[] (std::size_t i) noexcept { return items[i]; }
    const PendingNoteOff& operator[] (std::size_t i) const noexcept { return items[i]; }
    PendingNoteOff* begin() noexcept { return items.data(); }
    PendingNoteOff* end() noexcept { return items.data() + count; }

    /** True while a note may start: the list has room, and so has this block's MIDI buffer. */
    bool mayStartNote() const noexcept { return ! full() && noteOnsLeft > 0; }

    /** How many more notes this block's MIDI buffer has room for (the node sets it each block). */
    void allowNoteOns (int notes) noexcept { noteOnsLeft = notes; }

    /** False, and nothing added, when no note may start. */
    bool add (PendingNoteOff off) noexcept
    {
        if (! mayStartNote())
            return false;
        items[count++] = off;
        --noteOnsLeft;
        return true;
    }
    /** Removes entry i, keeping the order of the others. */
    void erase (std::size_t i) noexcept
    {
        if (i >= count)
            return;
        for (auto j = i + 1; j < count; ++j)
            items[j - 1] = items[j];
        --count;
    }
    void clear() noexcept { count = 0; }

private:
    std::array<PendingNoteOff, kMaxPendingNoteOffs> items {};
    std::size_t count = 0;
    int noteOnsLeft = std::numeric_limits<int>::max();
};

/** One step of a program's fused form: an instruction as it is (op below kNumOpCodes), or a pair
    of them taken in one dispatch (see FusedOp). */
struct FusedStep
{
    std::uint8_t op = 0;
    std::uint16_t arg = 0;      // the instruction's arg; the variable written by a fused store
    std::uint16_t slot = 0;     // CallState's slot; the variable read by a fused load
    float value = 0.0f;         // the constant of a fused push
};

/** The pairs the fused form takes in one step, numbered from kNumOpCodes: each operation on two
    values with a pushed constant or a loaded variable as its second operand, a store followed by a
    load of the same variable, and a load or a constant stored straight into a variable. */
#define SULVO_FUSED_BINARIES(X) X (Add) X (Sub) X (Mul) X (Div) X (Rem) X (Lt) X (Le) X (Gt) X (Ge) X (Eq) X (Ne) \
                                X (And) X (Or) X (CallPure2)
enum class FusedOp : std::uint8_t
{
    first = kNumOpCodes - 1,
#define SULVO_FUSED_PAIR(name) name##Const, name##Var,
    SULVO_FUSED_BINARIES (SULVO_FUSED_PAIR)
#undef SULVO_FUSED_PAIR
    StoreKeep, CopyVar, StoreConst,
};

/** The fused form of a list whose stack depths are proven (firstUnprovenStackStep): the same
    results in fewer steps. A pair is fused only where no jump lands on its second instruction,
    and jump targets are renumbered. */
std::vector<FusedStep> fuseInstructions (const std::vector<Instruction>& code);

inline constexpr std::size_t kNumInstanceVars = 128;
inline constexpr std::size_t kStackSize = 128;
inline constexpr std::size_t kMaxStackDepth = 124;

struct CompiledProgram;
struct UnitContext;

/** How a proven program is run: instruction by instruction, in its fused form or in its register form. */
enum class Dispatch : std::uint8_t { stepByStep, fused, registers };

/** One step of a program's register form: each operand is a variable id. The ids no instruction
    names hold the stack's places and the program's constants, so a value never moves through a
    stack and a variable or constant is read where it is used. */
struct RegisterStep
{
    std::uint8_t op = 0;                        // RegisterOp (CustomDspRegisterForm.cpp)
    std::uint8_t dst = 0;                       // the id written
    std::uint8_t slot = 0;                      // a unit's slot
    std::array<std::uint8_t, 5> in {};          // the ids read, in argument order
    std::uint16_t target = 0;                   // a jump's step
};

/** A proven list as register steps, with the constants they read. */
struct RegisterForm
{
    std::vector<RegisterStep> steps;            // the last one ends the pass; empty when none was built
    std::vector<float> constants;               // their values, held from id constantBase on
    std::uint8_t constantBase = 0;
    std::uint32_t id = 0;                       // which build the constants in an instance belong to
};

/** The register form of a proven list, or an empty one where the variables the list names, its
    deepest stack and its constants do not fit the kNumInstanceVars ids together. */
RegisterForm buildRegisterForm (const CompiledProgram& program);

/** The stack depth before each instruction (-1 where no path leads) when every depth is proven
    (see firstUnprovenStackStep); none otherwise. */
std::optional<std::vector<int>> provenStackDepths (const CompiledProgram& program);

/** The first reachable instruction whose stack depth is not one known value within kMaxStackDepth,
    or that names an unknown unit or slot; none when the depth of every instruction is proven, so
    that the interpreter's stack checks can never fire. */
std::optional<std::size_t> firstUnprovenStackStep (const CompiledProgram& program);

/** The memory of one running copy of a program. */
struct ExecInstance
{
    std::array<float, kNumInstanceVars> vars {};   // by variable id; 0..25 are the built-ins
    std::array<float, kStackSize> stack {};        // at most kMaxStackDepth in use
    std::vector<StateSlot> slots;                  // copies of the program's template
    std::array<std::vector<float>, kNumRingBuffers> buffers;   // shared by bufWrite/bufRead
    std::array<std::int32_t, kNumRingBuffers> bufferPos {};
    std::uint32_t registerFormId = 0;              // the register form whose constants vars holds

    /** Sizes and zeroes everything for rate r (message thread); s makes the noise seeds differ per instance. */
    void initFromTemplate (const std::vector<StateSlot>& slotTemplate, const std::vector<StateVarInit>& inits,
                           std::uint32_t mask, double r, std::uint32_t s);
};

struct SynthVoice
{
    bool active = false;
    std::int32_t note = 60;
    float noteHz = 261.625f;
    float gate = 0.0f;              // 0 or 1
    float velocity = 0.8f;          // 0..1
    float age = 0.0f;               // seconds since the note started
    float releaseTime = 0.0f;       // seconds since the gate fell
    float peak = 0.0f;              // decaying peak of the voice's output
    ExecInstance instance;
};

/** The most samples the node runs a voice through between two beginVoiceRun calls. */
inline constexpr int kVoiceSpan = 64;

/** A synth voice's built-ins that hold over a run of samples besides its note: the block's knobs
    and clock settings. */
struct VoiceRun
{
    const float* params = nullptr;                 // the eight knobs
    float sr = 48000.0f, dt = 1.0f / 48000.0f, bpm = 120.0f, rootHz = 130.8f;
    bool playing = false;
};

/** A held voice's span: the values that change each sample, and where its outputs go. */
struct VoiceSpan
{
    const float* t = nullptr;                      // n times in seconds
    const float* beatPhase = nullptr;              // n beat phases
    float dt = 1.0f / 48000.0f;                    // the voice's age grows by this each sample
    int n = 0;
    float* outL = nullptr;                         // n outputs each
    float* outR = nullptr;
};

/** Writes the built-ins of a voice's sample that beginVoiceRun leaves to each sample: its time,
    beat phase and age, and cleared outputs. */
inline void startVoiceSample (float* vars, float t, float beatPhase, float voiceAge) noexcept
{
    vars[varBeatPhase] = beatPhase;
    vars[varT] = t;
    vars[varVoiceAge] = voiceAge;
    vars[varOutL] = 0.0f;
    vars[varOutR] = 0.0f;
    vars[varOutCV] = 0.0f;
}

/** The compiled program with the memory it runs in. */
struct CompiledProgram
{
    ProgramKind kind = ProgramKind::Fx;
    std::vector<Instruction> code;
    std::vector<StateSlot> stateTemplate;          // one per stateful call site, in text order
    std::vector<StateVarInit> stateInits;          // one per `state` declaration, in text order
    std::uint32_t bufferMask = 0;                  // bit b: ring buffer b is used
    std::uint32_t numVars = kNumBuiltinVars;       // next free variable id
    double sampleRate = 48000.0;                   // rate of the last reset
    std::int32_t maxVoices = kMaxSynthVoices;      // voice budget
    std::unique_ptr<CompiledProgram> post;         // a synth's post section, run on the voice sum
    ExecInstance main;                             // non-synth programs and post programs
    std::array<SynthVoice, kMaxSynthVoices> voices;
    std::int32_t lastNote = 60;                    // the last note outside voices, kept by the node
    float lastNoteHz = 261.625f;
    float lastVelocity = 0.8f;
    float lastGate = 0.0f;
    std::int32_t heldNotes = 0;
    float lastNoteAge = 0.0f;
    // Set by the reset when the stack depth of every instruction is known in advance, within the
    // limits, and every CallState names a known unit and slot: the interpreter then runs without
    // per-instruction stack checks, with the same results.
    bool stackVerified = false;
    // The code's fused and register forms, built by the reset when the stack is proven; empty otherwise.
    std::vector<FusedStep> fused;
    RegisterForm registers;
    // The form a proven program runs: the register form where it was built, else the fused form.
    // Tests and benchmarks choose another to hold the dispatches against each other.
    Dispatch dispatch = Dispatch::registers;
    // Set by the reset when no instruction stores into a built-in but the three outputs: a voice's
    // built-ins then keep the values beginVoiceRun wrote, and runVoiceSample need not write them again.
    bool voicesRunInRuns = false;

    /** Re-initialises every instance, voice and unit, the post program's too (message thread). */
    void resetForSampleRate (double newSampleRate);

    /** Starts a note on a free, the quietest released or the oldest voice (audio thread). */
    void triggerSynthVoice (int note, float velocity) noexcept;

    /** Runs the program once, for one sample (audio thread). midiOut and pendingNoteOffs may be null;
        the caller keeps room in midiOut for the notes a block may add. */
    void executeInstance (ExecInstance& instance, float inL, float inR, const float* params, float sr, float dt,
                          float bpm, float beatPhase, float rootHz, float t, float noteHz, float noteMidi, float gate,
                          float vel, float voiceAge, float voiceIdx, bool playing, float& outL, float& outR,
                          float& outCV, juce::MidiBuffer* midiOut, int sampleOffset,
                          PendingNoteOffList* pendingNoteOffs) noexcept;

    /** Writes the built-ins of voice k that hold until its note, gate or the block changes (audio
        thread); only where voicesRunInRuns is set. */
    void beginVoiceRun (int k, const VoiceRun& run) noexcept;

    /** One sample of a voice after beginVoiceRun, with the results executeInstance gives for the
        same values (audio thread). */
    void runVoiceSample (ExecInstance& instance, float t, float beatPhase, float voiceAge, float& outL,
                         float& outR) noexcept;

    /** span.n samples of a voice after beginVoiceRun, age its voiceAge at the first and advanced
        by span.dt after each: the results of runVoiceSample sample by sample (audio thread). */
    void runVoiceSpan (ExecInstance& instance, const VoiceSpan& span, float& age) noexcept;

    /** The voices that notes may use: max(1, min(maxVoices, 12)). */
    int voiceBudget() const noexcept;

private:
    bool runsRegisterForm (const ExecInstance& instance) const noexcept;

    /** The pass of the form this program runs on an instance whose built-ins are written. */
    void runPass (ExecInstance& instance, UnitContext& ctx) noexcept;
};

} // namespace pelun::sulvo::customdsp
