#include "io/StereoWavFile.h"

#include "io/AtomicFileWriter.h"

#include <cmath>
#include <memory>

namespace pelun::sulvo
{
namespace
{
/** The writer deletes the stream it is given; this one only passes bytes to the atomic file. */
class BorrowedStream final : public juce::OutputStream
{
public:
    explicit BorrowedStream (juce::OutputStream& target) noexcept : out (target) {}

    void flush() override { out.flush(); }
    bool setPosition (juce::int64 position) override { return out.setPosition (position); }
    juce::int64 getPosition() override { return out.getPosition(); }
    bool write (const void* data, size_t numBytes) override { return out.write (data, numBytes); }

private:
    juce::OutputStream& out;
};
} // namespace

bool writeStereoWav24 (const juce::File& target, double sampleRate, const StereoWavBody& body)
{
    const auto rate = std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : 48000.0;

    const auto result = writeFileAtomically (target, [&] (juce::OutputStream& out)
    {
        auto stream = std::make_unique<BorrowedStream> (out);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0));
        if (writer == nullptr)
            return false;
        stream.release();   // the writer owns it now

        const auto ok = body (*writer);
        writer.reset();     // completes the header; a failed header write shows on the file's stream
        return ok;
    });
    return result.wasOk();
}

bool writeStereoWav24 (const juce::File& target, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    if (buffer.getNumChannels() < 1)
        return false;
    return writeStereoWav24 (target, sampleRate, [&buffer] (juce::AudioFormatWriter& writer)
    {
        const float* channels[] { buffer.getReadPointer (0), buffer.getReadPointer (std::min (1, buffer.getNumChannels() - 1)) };
        return buffer.getNumSamples() == 0 || writer.writeFromFloatArrays (channels, 2, buffer.getNumSamples());
    });
}

} // namespace pelun::sulvo
