// The engine's recording and telemetry faces: thin glue over MasterRecorder and buildTelemetry.
#include "io/StereoWavFile.h"
#include "engine/SulvoEngine.h"
#include "engine/Telemetry.h"

namespace pelun::sulvo
{

void SulvoEngine::startRecording()
{
    recorder.start (juce::Time::getMillisecondCounterHiRes());
}

double SulvoEngine::stopRecording()
{
    return recorder.stop();
}

bool SulvoEngine::writeStereoWav24 (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    return pelun::sulvo::writeStereoWav24 (file, buffer, sampleRate);
}

bool SulvoEngine::saveLastRecordingToWav (const juce::File& file) const
{
    return recorder.saveLastRecording (file);
}

bool SulvoEngine::saveRetrospectiveToWav (const juce::File& file) const
{
    return recorder.saveRetrospective (file);
}

juce::var SulvoEngine::buildTelemetryVar() const
{
    TelemetryInputs in;
    in.beatPhase = beatPhase;
    in.playing = context.playing.load();
    in.recording = recorder.isRecording();
    if (in.recording)
        in.recElapsedSeconds = (juce::Time::getMillisecondCounterHiRes() - recorder.getStartMs()) * 0.001;
    in.bpm = context.bpm.load();
    in.cpu = getCpuLoad();
    in.sampleRate = getCurrentSampleRate();
    in.bufferSize = getCurrentBlockSize();
    in.modules = &modules;
    in.types = &moduleTypes;
    in.nodeFor = [this] (const juce::String& id) -> juce::AudioProcessor*
    {
        const auto found = moduleNodes.find (id);
        return found != moduleNodes.end() && found->second != nullptr ? found->second->getProcessor() : nullptr;
    };
    in.harmony = harmonyNode != nullptr ? harmonyNode->getProcessor() : nullptr;
    in.modulatorFor = [this] (const juce::String& id) -> juce::var
    {
        const auto found = modRuntimes.find (id);
        return found != modRuntimes.end() ? modulatorTelemetry (found->second) : juce::var();
    };
    // Hosted plug-ins' errors and notices join through in.pluginErrors and in.pluginNotices once
    // the engine keeps them.
    return buildTelemetry (in);
}

} // namespace pelun::sulvo
