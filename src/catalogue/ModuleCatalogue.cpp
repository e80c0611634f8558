// The module catalogue: every module type of the product, one row per key, with its node factory
// and the facts the engine reads about it. The engine sees these rows and the node base only, so a
// new module type is its folder and one row here.
#include "patch/ModuleTypes.h"

#include "customdsp/CompileResultVar.h"
#include "deck/DeckTrackKnobs.h"
#include "customdsp/CustomDspNode.h"
#include "effects/registry/FxRegistry.h"
#include "effects/slot/EffectSlotNode.h"
#include "modules/master/MasterOutputNode.h"
#include "modules/adsr/AdsrEnvelopeNode.h"
#include "modules/arp/MidiArpeggiatorNode.h"
#include "modules/audioin/AudioInputNode.h"
#include "modules/cloud/HarmonicCloudNode.h"
#include "modules/deck/AudioDeckNode.h"
#include "modules/drone/DeepDroneNode.h"
#include "modules/drums/AnalogDrumsNode.h"
#include "modules/envfol/EnvelopeFollowerNode.h"
#include "modules/euclid/EuclideanSequencerNode.h"
#include "modules/fmsynth/FmKeysNode.h"
#include "modules/harmony/QordHarmonyNode.h"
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

juce::var noScriptCompile() { return customdsp::compileResultToVar ({}); }

const ModuleTypeTable::Factories kFactories[] {
    { "cloud", &makeNode<HarmonicCloudNode> },
    { "orbit", &makeNode<OrbitPulseNode> },
    { "drone", &makeNode<DeepDroneNode> },
    { "noise", &makeNode<NoiseLabNode> },
    { "poly", &makeNode<PolyAnalogNode> },
    { "fmsynth", &makeNode<FmKeysNode> },
    { "pluck", &makeNode<KarplusStringNode> },
    { "drums", &makeNode<AnalogDrumsNode> },
    { .key = "player", .factory = &makeNode<AudioDeckNode>, .trackKnobs = { .selectedTrack = &selectedDeckTrack, .store = &applyDeckTrackKnob } },
    { "audioin", &makeNode<AudioInputNode> },
    { "fx", &makeEffectSlotNode },
    { "duck", &makeEffectSlotNode },
    { .key = "aiact", .factory = &makeNode<CustomDspNode>,
      .scripts = { .validate = &customdsp::validateScriptToVar, .noCompile = &noScriptCompile } },
    { "master", &makeNode<MasterOutputNode> },
    { "mixer", &makeNode<StereoMixerNode> },
    { "envfol", &makeNode<EnvelopeFollowerNode> },
    { "adsr", &makeNode<AdsrEnvelopeNode> },
    { "stepseq", &makeNode<StepSequencerNode> },
    { "euclid", &makeNode<EuclideanSequencerNode> },
    { "arp", &makeNode<MidiArpeggiatorNode> },
    { "harmony", nullptr, &makeNode<QordHarmonyNode> },
};
} // namespace

const ModuleTypeTable& builtinModuleTypes()
{
    static const ModuleTypeTable table = ModuleTypeTable::productTypes().withFactories (kFactories);
    return table;
}

} // namespace pelun::sulvo
