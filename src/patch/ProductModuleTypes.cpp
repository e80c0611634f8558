// The product's module types and what the engine needs to know of each: class, note input, traits,
// role and ports. The module catalogue adds each type's node factory.
#include "patch/ModuleTypes.h"

namespace pelun::sulvo
{
namespace
{
// Mixer inputs 2 to 4 (the first is the main pair); a hosted plug-in is offered the same ports and
// its own buses decide which exist.
constexpr AudioPort kNumberedInputs[] { { "in2", 1 }, { "in3", 2 }, { "in4", 3 } };

// The deck's direct track outputs "trk1".."trk8" follow its main pair.
constexpr NumberedPorts kTrackOutputs { .prefix = "trk", .count = 8 };

// The harmony module's note ports, naming stem routers 1 to 3.
constexpr const char* kStemPorts[] { "hrm_chords", "hrm_bass", "hrm_top" };

// A type without a factory in the catalogue belongs to a node that is not built yet: its modules
// get no node, exactly like an unknown key, but keep their class for solo and wiring.
const ModuleTypeInfo kProductTypes[] {
    { .key = "cloud", .moduleClass = ModuleClass::source, .notes = NoteInput::always },
    { .key = "orbit", .moduleClass = ModuleClass::source, .notes = NoteInput::always },
    { .key = "drone", .moduleClass = ModuleClass::source },
    { .key = "noise", .moduleClass = ModuleClass::source },
    { .key = "poly", .moduleClass = ModuleClass::source, .notes = NoteInput::always },
    { .key = "fmsynth", .moduleClass = ModuleClass::source, .notes = NoteInput::always },
    { .key = "pluck", .moduleClass = ModuleClass::source, .notes = NoteInput::always },
    { .key = "drums", .moduleClass = ModuleClass::source, .notes = NoteInput::always },
    { .key = "player", .moduleClass = ModuleClass::source, .notes = NoteInput::always, .traits = harmonyDriven | trackOutputs, .outputPorts = kTrackOutputs },
    { .key = "audioin", .moduleClass = ModuleClass::source, .role = ModuleRole::hostAudioInput },
    { .key = "plugin", .moduleClass = ModuleClass::source, .notes = NoteInput::whenInstrument, .role = ModuleRole::hostedPlugin,
      .inputPorts = kNumberedInputs, .outputPorts = kTrackOutputs },
    { .key = "fx", .moduleClass = ModuleClass::effect },
    { .key = "duck", .moduleClass = ModuleClass::effect },
    { .key = "aiact", .moduleClass = ModuleClass::effect, .notes = NoteInput::always, .role = ModuleRole::scripted },
    { .key = "master", .moduleClass = ModuleClass::effect, .role = ModuleRole::master },
    { .key = "mixer", .moduleClass = ModuleClass::effect, .inputPorts = kNumberedInputs },
    { .key = "envfol", .moduleClass = ModuleClass::effect, .traits = noDirectOutput },
    { .key = "adsr", .moduleClass = ModuleClass::effect, .notes = NoteInput::always, .traits = noDirectOutput | harmonyDriven },
    { .key = "stepseq", .moduleClass = ModuleClass::midiProcessor, .traits = noDirectOutput },
    { .key = "euclid", .moduleClass = ModuleClass::midiProcessor, .traits = noDirectOutput },
    { .key = "arp", .moduleClass = ModuleClass::midiProcessor, .notes = NoteInput::always, .traits = noDirectOutput },
    { .key = "midiin", .moduleClass = ModuleClass::none, .role = ModuleRole::midiInjector },
    { .key = "harmony", .moduleClass = ModuleClass::none, .role = ModuleRole::harmony, .routerPorts = kStemPorts },
    { .key = "chaos", .moduleClass = ModuleClass::none },
    { .key = "lfo", .moduleClass = ModuleClass::none },
    { .key = "macros", .moduleClass = ModuleClass::none },
    { .key = "xypad", .moduleClass = ModuleClass::none },
};
} // namespace

const ModuleTypeTable& ModuleTypeTable::productTypes()
{
    static const ModuleTypeTable table { { std::begin (kProductTypes), std::end (kProductTypes) } };
    return table;
}

} // namespace pelun::sulvo
