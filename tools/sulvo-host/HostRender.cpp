/*
 * Renders one patch offline. The patch, audio and MIDI are read first; then a processor, linked in
 * or loaded from a VST3 bundle, is prepared, given its state and run block by block over the whole
 * length. Each block goes through processBlock into a 24-bit WAV writer, a level meter and a MIDI
 * collector. The audio lands in a temporary file that replaces the output as the last step that
 * can fail, so a HostError on the way leaves the target as it was. Buses are set before the state,
 * and the state's messages are run before the first block.
 */
#include "HostRender.h"

#include "HostInputs.h"
#include "plugin/HostStateBlob.h"
#include "plugin/MessageQueueDrain.h"
#include "plugin/SulvoPluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>

#include <sys/resource.h>

namespace pelun::sulvo::host
{
namespace
{
/** The host's transport as a DAW reports it: 4/4 at a fixed tempo, advancing while it plays. */
class RenderPlayHead final : public juce::AudioPlayHead
{
public:
    RenderPlayHead (double rate, double tempo, bool isPlaying) : sampleRate (rate), bpm (tempo), playing (isPlaying) {}

    // Everything is derived from samplePosition, so time, beat and bar cannot drift apart. At 120
    // bpm and 48000 Hz, sample 120000 is 2.5 s, beat 5 and bar 1, whose start is at beat 4.
    juce::Optional<PositionInfo> getPosition() const override
    {
        const auto seconds = (double) samplePosition / sampleRate;
        const auto beat = seconds * bpm / 60.0;
        const auto bar = std::floor (beat / 4.0);

        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setIsPlaying (playing);
        info.setTimeInSamples (samplePosition);
        info.setTimeInSeconds (seconds);
        info.setPpqPosition (beat);
        info.setPpqPositionOfLastBarStart (bar * 4.0);
        info.setBarCount ((juce::int64) bar);
        return info;
    }

    /** A stopped transport stays where it is, as a DAW's does. */
    void moveTo (juce::int64 sample) noexcept
    {
        // With playing false the position keeps its initial 0 for the whole render, although the
        // blocks go on.
        if (playing)
            samplePosition = sample;
    }

private:
    const double sampleRate, bpm;
    const bool playing;
    // First sample of the block about to be processed; the render loop moves it before each
    // processBlock.
    juce::int64 samplePosition = 0;
};

std::unique_ptr<juce::AudioPluginInstance> loadVst3 (const juce::File& bundle, const RenderOptions& options,
                                                     juce::VST3PluginFormat& format)
{
    if (! bundle.exists())
        throw HostError ("cannot load VST3 bundle '" + bundle.getFullPathName() + "': no such bundle");

    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    if (types.isEmpty())
        throw HostError ("cannot load VST3 bundle '" + bundle.getFullPathName() + "': it holds no plug-in");

    // A bundle may describe several types; the first one is loaded and the others are ignored.
    const auto& type = *types.getFirst();
    // Checked from the description, before an instance is built, so the mismatch is reported
    // without loading the plug-in.
    if (options.effect && type.isInstrument)
        throw HostError ("'" + bundle.getFileName() + "' is the instrument build; leave out --fx or load the effect's bundle");

    juce::String error;
    auto instance = format.createInstanceFromDescription (type, options.sampleRate, options.blockSize, error);
    if (instance == nullptr)
        throw HostError ("cannot load VST3 bundle '" + bundle.getFullPathName() + "': " + error);
    return instance;
}

// Sets one stereo bus each way, matching the two-channel buffer that the render loop passes in and
// reads back. The layout and the offline flag come before prepareToPlay, so the processor prepares
// with both already known.
void prepareStereo (juce::AudioProcessor& instance, const RenderOptions& options)
{
    instance.enableAllBuses();
    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());
    if (! instance.setBusesLayout (stereo))
        throw HostError ("the plug-in refuses stereo input and output");

    // Offline, as a DAW's bounce: the plug-in finishes its restore before the first block.
    instance.setNonRealtime (true);
    // blockSize is the largest block to expect; the last one of a render may be shorter.
    instance.prepareToPlay (options.sampleRate, options.blockSize);
}

/** Runs the message loop until the patch's hosted plug-ins are in the graph or failed, as a DAW's
    bounce waits for its plug-ins; a load that takes too long fails the render, naming its module. */
void waitForHostedLoads (SulvoEngine& engine, double limitSeconds)
{
    // The loop condition reads this set again through the reference. Entries have to leave it
    // while messages are dispatched, otherwise the loop runs on to the deadline.
    const auto& loading = engine.getHostedPlugins().getLoading();
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + limitSeconds * 1000.0;
    while (! loading.empty())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            throw HostError ("the hosted plug-in of module '" + *loading.begin() + "' did not load within "
                             + juce::String (limitSeconds, 0) + " s");
        // With true the call returns at once when no message is pending; the 1 ms sleep then keeps
        // the wait from spinning on a full core.
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
}

// User plus system time of all threads since the process began, so only the difference of two
// calls is useful. It can exceed the wall time when several threads work at once.
double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec * 1.0e-6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

// Running level over both channels; renderPatch divides the sum by the number of samples at the
// end. Blocks must have at least two channels.
struct Meter
{
    float peak = 0.0f;
    double sumOfSquares = 0.0;

    void add (const juce::AudioBuffer<float>& block)
    {
        for (int channel = 0; channel < 2; ++channel)
        {
            const auto* samples = block.getReadPointer (channel);
            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                peak = std::max (peak, std::abs (samples[i]));
                // Summed in double: an hour at 192 kHz adds over a billion squares, and a float
                // total would soon stop growing from small ones.
                sumOfSquares += (double) samples[i] * samples[i];
            }
        }
    }
};
/** The plug-in's MIDI output, kept with each event's sample from the render's start. */
struct MidiOutCapture
{
    // Time stamps are in samples here; save() turns them into ticks.
    juce::MidiMessageSequence events;
    int noteOns = 0;

    // Called after processBlock, which uses one buffer for MIDI in and out, so host events the
    // plug-in leaves in it are kept too. Event positions count from the block's start, hence the
    // added blockStart.
    void add (const juce::MidiBuffer& midi, juce::int64 blockStart)
    {
        for (const auto m : midi)
        {
            auto message = m.getMessage();
            // JUCE's isNoteOn() is false for a note-on with velocity 0, which by MIDI convention
            // ends a note.
            noteOns += message.isNoteOn() ? 1 : 0;
            message.setTimeStamp ((double) (blockStart + m.samplePosition));
            events.addEvent (message);
        }
    }

    /** One track at the host's tempo, 960 ticks a beat. */
    void save (const juce::File& file, const RenderOptions& options) const
    {
        constexpr int ticksPerBeat = 960;
        // At 120 bpm and 48000 Hz this is 0.04, so sample 24000, half a second, becomes tick 960,
        // exactly one beat.
        const auto ticksPerSample = options.bpm / 60.0 / options.sampleRate * ticksPerBeat;
        juce::MidiMessageSequence track;
        // The tempo event holds microseconds per quarter note: 500000 at 120 bpm. Without it a
        // reader would assume its default tempo and play other tempos at the wrong speed.
        auto tempo = juce::MidiMessage::tempoMetaEvent ((int) std::llround (60.0e6 / options.bpm));
        tempo.setTimeStamp (0.0);
        track.addEvent (tempo);
        for (const auto* event : events)
        {
            auto message = event->message;
            message.setTimeStamp (std::round (message.getTimeStamp() * ticksPerSample));
            track.addEvent (message);
        }
        // Links note-ons to their note-offs; where a note starts again before it ended, JUCE
        // inserts the missing note-off.
        track.updateMatchedPairs();

        juce::MidiFile midi;
        midi.setTicksPerQuarterNote (ticksPerBeat);
        midi.addTrack (track);
        juce::TemporaryFile temporary (file);
        {
            // The inner scope closes the stream before the temporary file is moved over the
            // target.
            auto stream = temporary.getFile().createOutputStream();
            if (stream == nullptr || stream->failedToOpen() || ! midi.writeTo (*stream))
                throw HostError ("cannot write the MIDI output '" + file.getFullPathName() + "'");
        }
        if (! temporary.overwriteTargetFileWithTemporary())
            throw HostError ("cannot write the MIDI output '" + file.getFullPathName() + "': it cannot be replaced");
    }
};

/** The recording and the rescue, as the page's buttons save them. */
void saveMasterCaptures (SulvoEngine& engine, const RenderOptions& options, RenderSummary& summary)
{
    if (options.recording != juce::File())
    {
        // Stopping comes first, as the cut-short flag read next belongs to the take that has just
        // ended. A length of zero means no audio reached the recorder.
        summary.recordedSeconds = engine.stopRecording();
        summary.recordingCutShort = engine.getRecorder().wasLastRecordingCutShort();
        if (summary.recordedSeconds <= 0.0)
            throw HostError ("nothing to record: the patch has no \"master\" module, or the render is shorter than 256 frames");
        if (! engine.saveLastRecordingToWav (options.recording))
            throw HostError ("cannot write the recording '" + options.recording.getFullPathName() + "'");
    }
    if (options.rescue != juce::File())
    {
        // Independent of the recording: the recorder's retrospective frames are checked here
        // whether or not startRecording was called.
        if (engine.getRecorder().getRetrospectiveFrames() < MasterRecorder::kMinRescueFrames)
            throw HostError ("nothing to rescue: the patch has no \"master\" module, or the render is shorter than 512 frames");
        if (! engine.saveRetrospectiveToWav (options.rescue))
            throw HostError ("cannot write the rescue '" + options.rescue.getFullPathName() + "'");
    }
}
} // namespace

RenderSummary renderPatch (const RenderOptions& options)
{
    const auto patchText = readPatchText (options.patch);

    juce::AudioBuffer<float> input;
    // Without a given length the input is read up to kMaxSeconds, and what was read then sets the
    // render's length.
    if (options.input != juce::File())
        input = readInputAudio (options.input, options.sampleRate, options.seconds > 0.0 ? options.seconds : kMaxSeconds);

    std::vector<TimedMidi> midiEvents;
    if (options.midi != juce::File())
        midiEvents = readMidiFile (options.midi, options.sampleRate);

    // A given length wins, then the input's, then the default: 96000 input frames at 48000 Hz give
    // 2 s. A MIDI file does not count, so its events beyond the end are not played.
    const auto seconds = options.seconds > 0.0 ? options.seconds
                       : input.getNumSamples() > 0 ? input.getNumSamples() / options.sampleRate
                                                   : kDefaultSeconds;
    // Rounded to whole frames: 0.001 s at 22050 Hz is 22.05, so 22 frames.
    const auto totalFrames = (juce::int64) std::llround (seconds * options.sampleRate);

    if (! options.output.getParentDirectory().isDirectory())
        throw HostError ("cannot write '" + options.output.getFullPathName() + "': its folder does not exist");

    // Declared before plugin, so it is destroyed after the instance it created, also when an
    // exception unwinds.
    juce::VST3PluginFormat vst3;
    const auto throughVst3 = options.vst3Bundle != juce::File();
    std::unique_ptr<juce::AudioProcessor> plugin;
    if (throughVst3)
        plugin = loadVst3 (options.vst3Bundle, options, vst3);
    else
        plugin = std::make_unique<SulvoPluginProcessor> (options.effect);

    RenderPlayHead playHead (options.sampleRate, options.bpm, ! options.stopped);
    plugin->setPlayHead (&playHead);
    prepareStereo (*plugin, options);

    // Restored on this, the message thread; anything the restore posts runs before rendering. Through
    // VST3 the state is wrapped as JUCE's VST3 host keeps a plug-in's state.
    const auto processorState = hostStateForPatch (patchText);
    const auto state = throughVst3 ? asVst3HostState (processorState) : processorState;
    plugin->setStateInformation (state.getData(), (int) state.getSize());
    drainMessageQueue();

    // Null for a VST3 instance, which is JUCE's wrapper and not the linked class. Whatever needs
    // the engine hangs on this pointer, so through VST3 there is no wait for hosted plug-ins and
    // the summary's plug-in errors and notices stay empty.
    auto* const linked = dynamic_cast<SulvoPluginProcessor*> (plugin.get());
    if (linked != nullptr)
        waitForHostedLoads (linked->getEngine(), kPluginLoadLimitSeconds);
    const auto records = options.recording != juce::File();
    // Started once the hosted plug-ins are settled and before the first block, so the take begins
    // with the render's first frame.
    if (records && linked != nullptr)
        linked->getEngine().startRecording();

    if (options.midiOut != juce::File() && ! options.midiOut.getParentDirectory().isDirectory())
        throw HostError ("cannot write '" + options.midiOut.getFullPathName() + "': its folder does not exist");

    // Deletes its file when destroyed without having replaced the target, which cleans up after
    // any throw below.
    juce::TemporaryFile temporary (options.output);
    Meter meter;
    MidiOutCapture midiOut;
    // Both clocks start after loading and stop after the flush, so the reported speed leaves out
    // the set-up.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto cpuStarted = processCpuSeconds();
    {
        auto stream = temporary.getFile().createOutputStream();
        if (stream == nullptr || stream->failedToOpen())
            throw HostError ("cannot write '" + options.output.getFullPathName() + "': "
                             + (stream != nullptr ? stream->getStatus().getErrorMessage() : juce::String ("cannot create it")));

        juce::WavAudioFormat wav;
        // JUCE's writer takes the stream only on success. On null the unique_ptr still owns it, so
        // release() must stay below the check.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), options.sampleRate, 2, 24, {}, 0));
        if (writer == nullptr)
            throw HostError ("cannot write '" + options.output.getFullPathName() + "' as a 24-bit WAV at this rate");
        stream.release();   // the writer owns it now

        juce::AudioBuffer<float> block (2, options.blockSize);
        juce::MidiBuffer midi;
        // Moves forward once through the whole render, which relies on the list being in time
        // order.
        auto nextEvent = midiEvents.cbegin();

        for (juce::int64 start = 0; start < totalFrames; start += options.blockSize)
        {
            // The last block takes the rest: 48000 frames in blocks of 512 are 93 full blocks and
            // one of 384.
            const auto frames = (int) std::min<juce::int64> (options.blockSize, totalFrames - start);
            // The final true keeps the allocated memory when the last block shrinks.
            block.setSize (2, frames, false, false, true);
            // The buffer still holds the previous block's output; clearing it also leaves silence
            // where the input has ended.
            block.clear();
            for (int channel = 0; channel < 2; ++channel)
                if (start < input.getNumSamples())
                    block.copyFrom (channel, 0, input, channel, (int) start,
                                    (int) std::min<juce::int64> (frames, input.getNumSamples() - start));

            midi.clear();
            // The end is exclusive: with blocks of 512, an event at sample 512 goes to the second
            // block at offset 0. Events before start are passed over unplayed, so none gets a
            // negative offset.
            for (; nextEvent != midiEvents.cend() && nextEvent->sample < start + frames; ++nextEvent)
                if (nextEvent->sample >= start)
                    midi.addEvent (nextEvent->message, (int) (nextEvent->sample - start));

            playHead.moveTo (start);
            plugin->processBlock (block, midi);
            meter.add (block);
            midiOut.add (midi, start);

            if (! writer->writeFromAudioSampleBuffer (block, 0, frames))
                throw HostError ("cannot write '" + options.output.getFullPathName() + "': the disk refused the audio");
        }

        // Flushed explicitly because a write failure in the writer's destructor could not be
        // reported.
        if (! writer->flush())
            throw HostError ("cannot write '" + options.output.getFullPathName() + "': the disk refused the audio");
    }
    const auto elapsedSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    const auto cpuSeconds = processCpuSeconds() - cpuStarted;

    RenderSummary summary;
    if (linked != nullptr)
    {
        saveMasterCaptures (linked->getEngine(), options, summary);
        summary.pluginErrors = linked->getEngine().getHostedPlugins().getErrors();
        summary.pluginNotices = linked->getEngine().getHostedPlugins().getNotices();
    }
    if (options.midiOut != juce::File())
        midiOut.save (options.midiOut, options);
    // Counted in every render, also when no MIDI file was asked for.
    summary.midiOutNotes = midiOut.noteOns;

    plugin->releaseResources();
    plugin.reset();

    // Comes after the captures and the MIDI file, so a failure in those also leaves the old output
    // in place.
    if (! temporary.overwriteTargetFileWithTemporary())
        throw HostError ("cannot write '" + options.output.getFullPathName() + "': it cannot be replaced");

    summary.frames = totalFrames;
    summary.sampleRate = options.sampleRate;
    summary.peak = meter.peak;
    // The 2.0 stands for the two channels: a constant 0.5 on both over 100 frames sums to 50, and
    // 50 / 200 has the root 0.5. Zero frames give 0 instead of a division by zero.
    summary.rms = totalFrames > 0 ? std::sqrt (meter.sumOfSquares / (2.0 * (double) totalFrames)) : 0.0;
    summary.speed = seconds / std::max (elapsedSeconds, 1.0e-6);
    summary.wallSeconds = elapsedSeconds;
    summary.cpuSeconds = cpuSeconds;
    // Taken from the patch text and not from the engine, so it works through VST3 as well.
    summary.unbuiltTypes = unbuiltModuleTypes (patchText);
    return summary;
}

} // namespace pelun::sulvo::host
