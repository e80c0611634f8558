// The engine's recording and telemetry faces: thin glue over MasterRecorder and buildTelemetry.
#include "engine/SulvoEngine.h"

#include "engine/Telemetry.h"
#include "io/StereoWavFile.h"

namespace pelun::sulvo
{

void SulvoEngine::startRecording()
{
    getRecorder().start (juce::Time::getMillisecondCounterHiRes());
}

bool SulvoEngine::writeStereoWav24 (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    return pelun::sulvo::writeStereoWav24 (file, buffer, sampleRate);
}

juce::var SulvoEngine::buildTelemetryVar() const
{
    TelemetryInputs in;
    const auto& recorder = getRecorder();
    in.beatPhase = getBeatPhase();
    in.playing = context.playing.load();
    in.recording = recorder.isRecording();
    if (in.recording)
        in.recElapsedSeconds = (juce::Time::getMillisecondCounterHiRes() - recorder.getStartMs()) * 0.001;
    in.bpm = context.bpm.load();
    in.cpu = getCpuLoad();
    in.sampleRate = getCurrentSampleRate();
    in.bufferSize = getCurrentBlockSize();
    in.modules = &patch.getModules();
    in.types = &moduleTypes;
    in.nodeFor = [this] (const juce::String& id) { return patch.processorOf (id); };
    in.harmony = harmonyNode != nullptr ? harmonyNode->getProcessor() : nullptr;
    in.modulatorFor = [this] (const juce::String& id) -> juce::var
    {
        const auto& runtimes = controlTick.getRuntimes();
        const auto found = runtimes.find (id);
        return found != runtimes.end() ? modulatorTelemetry (found->second) : juce::var();
    };
    in.pluginErrors = &hostedPlugins.getErrors();
    in.pluginNotices = &hostedPlugins.getNotices();
    return buildTelemetry (in);
}

} // namespace pelun::sulvo
