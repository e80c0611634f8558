// The engine's recording and telemetry faces: thin glue over MasterRecorder and buildTelemetry.
#include "engine/SulvoEngine.h"

#include "engine/Telemetry.h"
#include "io/StereoWavFile.h"

namespace pelun::sulvo
{

void SulvoEngine::startRecording()
{
    // The start time is in milliseconds on the same clock that buildTelemetryVar reads; another
    // clock would make the elapsed time meaningless.
    masterTap.getRecorder().start (juce::Time::getMillisecondCounterHiRes());
}

juce::var SulvoEngine::buildTelemetryVar() const
{
    TelemetryInputs in;
    const auto& recorder = masterTap.getRecorder();
    in.beatPhase = controlTick.getBeatPhase();
    in.playing = context.playing.load();
    in.recording = recorder.isRecording();
    // A start at 10000 ms read at 12500 ms gives 2.5 s.
    if (in.recording)
        in.recElapsedSeconds = (juce::Time::getMillisecondCounterHiRes() - recorder.getStartMs()) * 0.001;
    in.bpm = context.bpm.load();
    in.cpu = hostIo.getCpuLoad();
    in.sampleRate = getCurrentSampleRate();
    in.bufferSize = getCurrentBlockSize();
    // From here on the inputs borrow pointers into the engine, and the lambdas capture this, so
    // they are meant for this one call and must not be kept.
    in.modules = &patch.getModules();
    in.types = &moduleTypes;
    in.nodeFor = [this] (const juce::String& id) { return patch.processorOf (id); };
    in.harmony = fixedNodes.harmony != nullptr ? fixedNodes.harmony->getProcessor() : nullptr;
    in.modulatorFor = [this] (const juce::String& id) -> juce::var
    {
        const auto& runtimes = controlTick.getRuntimes();
        const auto found = runtimes.find (id);
        // Void makes buildTelemetry leave the module out of "mods".
        return found != runtimes.end() ? modulatorTelemetry (found->second) : juce::var();
    };
    in.pluginErrors = &hostedPlugins.getErrors();
    in.pluginNotices = &hostedPlugins.getNotices();
    return buildTelemetry (in);
}

} // namespace pelun::sulvo
