// Audio files for the sample loads' tests: any JUCE format written in memory, a temporary folder,
// and the committed MP3 fixture (nothing in the build writes MP3).
#pragma once

#include <cstdlib>

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

namespace pelun::sulvo::test
{

/** A sample file of the given format in memory, frames from gen (frame, channel). */
inline juce::MemoryBlock encodeAudio (juce::AudioFormat& format, double rate, int channels, int frames,
                                      const std::function<float (int, int)>& gen, int bits = 16)
{
    juce::MemoryBlock block;
    {
        auto* stream = new juce::MemoryOutputStream (block, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (stream, rate, (unsigned) channels, bits, {}, format.getQualityOptions().size() > 2 ? 2 : 0));
        if (writer == nullptr)
        {
            delete stream;
            return {};
        }
        juce::AudioBuffer<float> audio (channels, frames);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                audio.setSample (c, i, gen (i, c));
        writer->writeFromAudioSampleBuffer (audio, 0, frames);
    }
    return block;
}

inline juce::MemoryBlock wavOf (double rate, int channels, int frames, const std::function<float (int, int)>& gen)
{
    juce::WavAudioFormat wav;
    return encodeAudio (wav, rate, channels, frames, gen, 24);
}

/** Half a second of stereo MP3 at 44.1 kHz, 64 kbit/s: a 440 Hz sine at 0.5 left, 660 Hz at 0.25 right. */
inline juce::MemoryBlock mp3Fixture()
{
    auto root = juce::SystemStats::getEnvironmentVariable ("SULVO_SOURCE_DIR", {});
    const auto tree = root.isNotEmpty() ? juce::File (root) : juce::File::getCurrentWorkingDirectory();
    juce::MemoryBlock block;
    tree.getChildFile ("tests/fixtures/audio/tone-stereo-440-660.mp3").loadFileAsData (block);
    return block;
}

/** A fresh folder under the temporary folder, removed with everything in it at the end of scope. */
struct TemporaryFolder
{
    // Made by mkdtemp: a name that is merely free when asked for can be taken by a test process
    // running beside this one, and then each deletes the other's files.
    juce::File root = makeUniqueFolder();

    TemporaryFolder() = default;
    ~TemporaryFolder() { root.deleteRecursively(); }
    TemporaryFolder (const TemporaryFolder&) = delete;
    TemporaryFolder& operator= (const TemporaryFolder&) = delete;

    /** Writes data to a file below the root (folders made as needed). */
    juce::File write (const juce::String& relativePath, const juce::MemoryBlock& data) const
    {
        const auto file = root.getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        file.replaceWithData (data.getData(), data.getSize());
        return file;
    }

    static juce::File makeUniqueFolder()
    {
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("sulvo-test-XXXXXX").getFullPathName().toStdString();
        if (::mkdtemp (pattern.data()) == nullptr)
            return juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("sulvo-test", "", false);
        return juce::File (juce::String (pattern));
    }
};

} // namespace pelun::sulvo::test
