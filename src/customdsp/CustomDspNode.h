// The graph node of "aiact": compiles the module's script on the message thread, hands the program
// to the audio thread under a spin lock, and runs it as an effect, a synth, a control source or a
// note generator.
#pragma once

#include "customdsp/CustomDspCompiler.h"
#include "customdsp/CustomDspProgram.h"
#include "node/SulvoNodeBase.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pelun::sulvo
{

/** The eight knobs; the defaults are those of the default script. */
inline constexpr std::array<ParamInfo, 8> kCustomDspParams {{
    { "p1", 0.65f }, { "p2", 0.25f }, { "p3", 0.40f }, { "p4", 1.0f },
    { "p5", 0.5f }, { "p6", 0.5f }, { "p7", 0.5f }, { "p8", 0.5f },
}};

class CustomDspNode final : public SulvoNodeBase, public SoundMakingQuery, public ScriptedNode,
                            public ControlSourceNode
{
public:
    using CompiledProgram = customdsp::CompiledProgram;
    using CompileResult = customdsp::CompileResult;

    /** Note events a block takes from its MIDI; the rest of the block's MIDI is ignored. */
    static constexpr int maxNoteEvents = 48;

    /** Compiles the default script. */
    explicit CustomDspNode (SharedMusicalContext& context);
    ~CustomDspNode() override;

    /** Message thread. A success becomes the pending program (the audio thread adopts it at its next
        block, fading in) and the adopted script text; a failure changes nothing. */
    CompileResult compileCode (std::string_view code);

    /** The common settings and the eight knobs (knob 4 falls back to "mix", then 0.72); then a
        compile when "customDspCode" is not empty and differs from the adopted script. */
    void syncFromDesc (const ModuleDesc& desc, bool forceMute) override;
    /** The common settings and the knobs only. */
    void syncModulatedParams (const ModuleDesc& desc, bool forceMute) override;

    bool producesMidi() const override { return true; }
    NodeRoles roles() noexcept override;

    // SoundMakingQuery: the pending program is a synth.
    bool makesSoundOfItsOwn() const noexcept override { return isSynth.load(); }
    // ScriptedNode
    juce::var compileScript (const juce::String& code) override;
    float getOutputCv() const noexcept override { return outCV.load(); }
    NodeControlReading readControlValue() const noexcept override { return { getOutputCv(), std::nullopt }; }

    /** The script text last adopted (also a failing one from a descriptor). Message thread. */
    const std::string& getScript() const noexcept { return script; }
    /** Programs replaced but still held, freed on the message thread once the audio thread has let
        go of them. */
    std::size_t retainedProgramCount();

    //==============================================================================
    std::atomic<bool> isSynth { false };    // the pending program is a synth
    std::atomic<float> outCV { 0.0f };      // the last block's control value, -1..1

    /** Held by the message thread while it publishes; exposed so that a test can stand for a
        busy message thread. */
    juce::SpinLock& programLockForTests() noexcept { return programLock; }
    /** Audio thread only, or while no block runs (tests). */
    const CompiledProgram* runningProgram() const noexcept { return current.get(); }
    float fadeGain() const noexcept { return fade; }

private:
    struct NoteEvent
    {
        int position = 0;
        bool on = false;
        int note = 0;             // -1: all notes off
        float velocity = 0.0f;    // 0..1
    };
    struct BlockValues;

    void prepareDsp (double sampleRate, int maxBlockSize) override;
    void renderBlock (BlockIO& io) noexcept override;

    void syncKnobs (const ModuleDesc& desc);
    /** Compiles code, resets the program for the node's rate and publishes it; false, with nothing
        changed, when it does not compile. */
    bool compileAndPublish (std::string_view code, CompileResult& result);
    /** Publishes a compiled, reset program; the one it replaces waits in retired. */
    void publish (std::shared_ptr<CompiledProgram> program, std::string_view code);
    void releaseRetired();
    void releaseRetiredLocked();

    /** The sample's t and beat phase, then one sample on: counter, note age, fade. */
    float advanceClock (CompiledProgram& program, const BlockValues& b, float& beatPhase) noexcept;
    int collectNoteEvents (const juce::MidiBuffer& midi, int numSamples) noexcept;
    void renderSynth (CompiledProgram& program, BlockIO& io, const BlockValues& b, int numEvents, float& cv) noexcept;
    void renderSingle (CompiledProgram& program, BlockIO& io, const BlockValues& b, int numEvents, float& cv) noexcept;
    /** Note-offs for every pending note at sample 0 of out; the list empties. */
    void flushNoteOffs (juce::MidiBuffer& out) noexcept;

    // Message thread writes (spinning), the audio thread tries once per block.
    juce::SpinLock programLock;
    std::shared_ptr<CompiledProgram> pending;     // guarded by programLock

    // Audio thread.
    std::shared_ptr<CompiledProgram> current;
    float fade = 1.0f;                            // 0..1
    std::uint64_t sampleCounter = 0;              // samples since the last prepare: drives t
    customdsp::PendingNoteOffList pendingNoteOffs;
    std::array<NoteEvent, maxNoteEvents> events {};
    juce::MidiBuffer midiOut;                     // the block's generated MIDI, sized at prepare
    int noteOnsPerBlock = 0;                      // the notes midiOut has room for, with their ends

    // A prepare restarts t at the next block; the audio thread applies it.
    std::atomic<bool> restartRequested { false };

    // Message thread.
    std::string script;                           // last script text adopted
    std::string pendingScript;                    // the text of pending, compiled again at a prepare
    std::mutex retiredLock;                       // compiles and prepares may come from two threads
    // Every program ever published and replaced is held here until no block holds it, so that the
    // audio thread never frees one (delay lines may be hundreds of megabytes).
    std::vector<std::shared_ptr<CompiledProgram>> retired;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomDspNode)
};

} // namespace pelun::sulvo
