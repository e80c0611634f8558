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

/** A 16-bit mono WAV whose header claims any rate and data size, followed by `frames` real frames:
    32 frames make the 108-byte file once seen claiming 200 MHz. */
inline juce::MemoryBlock forgedWav (juce::uint32 rate, juce::uint32 claimedDataBytes, int frames)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);  out.writeInt (36 + 2 * frames);  out.write ("WAVEfmt ", 8);
    out.writeInt (16);  out.writeShort (1);  out.writeShort (1);
    out.writeInt ((int) rate);  out.writeInt ((int) (rate * 2));  out.writeShort (2);  out.writeShort (16);
    out.write ("data", 4);  out.writeInt ((int) claimedDataBytes);
    for (int i = 0; i < frames; ++i)
        out.writeShort ((short) (i * 300));
    return out.getMemoryBlock();
}

/** A 42-byte FLAC stream that is only its header block: 16-bit stereo claiming totalSamples frames
    at rate (at most 655350 Hz, the most the header can say) and holding none. */
inline juce::MemoryBlock bareFlac (juce::uint32 rate, juce::uint64 totalSamples)
{
    juce::MemoryOutputStream out;
    out.write ("fLaC", 4);
    const juce::uint8 header[] { 0x80, 0, 0, 34 };   // the last block: stream info, 34 bytes
    out.write (header, 4);
    const juce::uint8 blockSizes[] { 0x10, 0, 0x10, 0, 0, 0, 0, 0, 0, 0 };   // 4096-frame blocks, frame sizes unknown
    out.write (blockSizes, sizeof (blockSizes));
    // 20 bits of rate, 3 of channels - 1, 5 of bits - 1, 36 of length, as one 64-bit big-endian word.
    const auto packed = ((juce::uint64) (rate & 0xfffff) << 44) | ((juce::uint64) 1 << 41) | ((juce::uint64) 15 << 36)
                      | (totalSamples & 0xfffffffffULL);
    for (int shift = 56; shift >= 0; shift -= 8)
        out.writeByte ((char) (packed >> shift));
    const juce::uint8 md5[16] {};
    out.write (md5, sizeof (md5));
    return out.getMemoryBlock();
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
