// The engine's recording and telemetry faces: thin glue over MasterRecorder and buildTelemetry.
#include "engine/StereoWavFile.h"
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
    in.beatPhase = 0.0;   // the modulation clock's beat phase, once the engine keeps one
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
    // Modulation source states and hosted plug-in errors and notices join here through
    // in.modulatorFor, in.pluginErrors and in.pluginNotices once the engine keeps them.
    return buildTelemetry (in);
}

} // namespace pelun::sulvo
