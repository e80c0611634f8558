// The module catalogue: every module type of the product, one row per key, with its node factory
// and the facts the engine reads about it. The engine sees these rows and the node base only, so a
// new module type is its folder and one row here.
#include "engine/ModuleTypes.h"

#include "customdsp/CustomDspNode.h"
#include "effects/registry/FxRegistry.h"
#include "effects/slot/EffectSlotNode.h"
#include "engine/MasterOutputNode.h"
#include "modules/adsr/AdsrEnvelopeNode.h"
#include "modules/arp/MidiArpeggiatorNode.h"
#include "modules/audioin/AudioInputNode.h"
#include "modules/cloud/HarmonicCloudNode.h"
#include "modules/drone/DeepDroneNode.h"
#include "modules/drums/AnalogDrumsNode.h"
#include "modules/envfol/EnvelopeFollowerNode.h"
#include "modules/euclid/EuclideanSequencerNode.h"
#include "modules/fmsynth/FmKeysNode.h"
#include "modules/mixer/StereoMixerNode.h"
#include "modules/noise/NoiseLabNode.h"
#include "modules/orbit/OrbitPulseNode.h"
#include "modules/pluck/KarplusStringNode.h"
#include "modules/poly/PolyAnalogNode.h"
#include "modules/stepseq/StepSequencerNode.h"

namespace pelun::sulvo
{
namespace
{
// The effect node starts on the module's algorithm ("duck" modules always run the duck).
std::unique_ptr<juce::AudioProcessor> makeEffectSlotNode (const NodeBuildContext& build)
{
    if (build.seed != 0)
        return std::make_unique<EffectSlotNode> (build.context, fx::fxEffectName (build.desc), build.seed);
    return std::make_unique<EffectSlotNode> (build.context, fx::fxEffectName (build.desc));
}

// Mixer inputs 2 to 4 (the first is the main pair); a hosted plug-in is offered the same ports and
// its own buses decide which exist.
constexpr AudioPort kNumberedInputs[] { { "in2", 1 }, { "in3", 2 }, { "in4", 3 } };

// The deck's direct track outputs "trk1".."trk8" follow its main pair.
constexpr NumberedPorts kTrackOutputs { .prefix = "trk", .count = 8 };

// The harmony module's note ports, naming stem routers 1 to 3.
constexpr const char* kStemPorts[] { "hrm_chords", "hrm_bass", "hrm_top" };

// A row without a factory belongs to a node that is not built yet: its modules get no node,
// exactly like an unknown key, but keep their class for solo and wiring.
const ModuleTypeInfo kModuleTypes[] {
    { .key = "cloud", .moduleClass = ModuleClass::source, .notes = NoteInput::always, .factory = &makeNode<HarmonicCloudNode> },
    { .key = "orbit", .moduleClass = ModuleClass::source, .notes = NoteInput::always, .factory = &makeNode<OrbitPulseNode> },
    { .key = "drone", .moduleClass = ModuleClass::source, .factory = &makeNode<DeepDroneNode> },
    { .key = "noise", .moduleClass = ModuleClass::source, .factory = &makeNode<NoiseLabNode> },
    { .key = "poly", .moduleClass = ModuleClass::source, .notes = NoteInput::always, .factory = &makeNode<PolyAnalogNode> },
    { .key = "fmsynth", .moduleClass = ModuleClass::source, .notes = NoteInput::always, .factory = &makeNode<FmKeysNode> },
    { .key = "pluck", .moduleClass = ModuleClass::source, .notes = NoteInput::always, .factory = &makeNode<KarplusStringNode> },
    { .key = "drums", .moduleClass = ModuleClass::source, .notes = NoteInput::always, .factory = &makeNode<AnalogDrumsNode> },
    { .key = "player", .moduleClass = ModuleClass::source, .notes = NoteInput::always, .traits = harmonyDriven | trackOutputs, .outputPorts = kTrackOutputs },
    { .key = "audioin", .moduleClass = ModuleClass::source, .factory = &makeNode<AudioInputNode>, .role = ModuleRole::hostAudioInput },
    { .key = "plugin", .moduleClass = ModuleClass::source, .notes = NoteInput::whenInstrument, .role = ModuleRole::hostedPlugin,
      .inputPorts = kNumberedInputs, .outputPorts = kTrackOutputs },
    { .key = "fx", .moduleClass = ModuleClass::effect, .factory = &makeEffectSlotNode },
    { .key = "duck", .moduleClass = ModuleClass::effect, .factory = &makeEffectSlotNode },
    { .key = "aiact", .moduleClass = ModuleClass::effect, .notes = NoteInput::always, .factory = &makeNode<CustomDspNode>, .role = ModuleRole::scripted },
    { .key = "master", .moduleClass = ModuleClass::effect, .factory = &makeNode<MasterOutputNode>, .role = ModuleRole::master },
    { .key = "mixer", .moduleClass = ModuleClass::effect, .factory = &makeNode<StereoMixerNode>, .inputPorts = kNumberedInputs },
    { .key = "envfol", .moduleClass = ModuleClass::effect, .traits = noDirectOutput, .factory = &makeNode<EnvelopeFollowerNode> },
    { .key = "adsr", .moduleClass = ModuleClass::effect, .notes = NoteInput::always, .traits = noDirectOutput | harmonyDriven, .factory = &makeNode<AdsrEnvelopeNode> },
    { .key = "stepseq", .moduleClass = ModuleClass::midiProcessor, .traits = noDirectOutput, .factory = &makeNode<StepSequencerNode> },
    { .key = "euclid", .moduleClass = ModuleClass::midiProcessor, .traits = noDirectOutput, .factory = &makeNode<EuclideanSequencerNode> },
    { .key = "arp", .moduleClass = ModuleClass::midiProcessor, .notes = NoteInput::always, .traits = noDirectOutput, .factory = &makeNode<MidiArpeggiatorNode> },
    { .key = "midiin", .moduleClass = ModuleClass::none, .role = ModuleRole::midiInjector },
    { .key = "harmony", .moduleClass = ModuleClass::none, .role = ModuleRole::harmony, .routerPorts = kStemPorts },
    { .key = "chaos", .moduleClass = ModuleClass::none },
    { .key = "lfo", .moduleClass = ModuleClass::none },
    { .key = "macros", .moduleClass = ModuleClass::none },
    { .key = "xypad", .moduleClass = ModuleClass::none },
};
} // namespace

const ModuleTypeTable& ModuleTypeTable::builtin()
{
    static const ModuleTypeTable table { { std::begin (kModuleTypes), std::end (kModuleTypes) } };
    return table;
}

} // namespace pelun::sulvo
