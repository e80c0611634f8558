// The recorder's costs: the audio thread's copy of one master block into the ring, and on the
// recorder's queue the making of one 1920 x 1080 frame from a snapshot and its encoding (together
// under 33 ms for 30 fps, under 17 ms for 60).
#include "capture/VideoAudioFifo.h"
#include "capture/VideoEncoder.h"
#include "capture/VideoFigures.h"
#include "capture/VideoFrame.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <unistd.h>
#include <vector>

namespace pelun::sulvo
{
namespace
{
void Video_PushStereoAudio512 (benchmark::State& state)
{
    VideoAudioFifo fifo;
    std::vector<float> left (512, 0.25f), right (512, -0.25f), drain (512 * 2);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (fifo.push (left.data(), right.data(), 512));
        fifo.pop (drain.data(), 512);   // the reader keeps pace, as the recorder's queue does
    }
}
BENCHMARK (Video_PushStereoAudio512);

void Video_EncodeFrame1080p (benchmark::State& state)
{
    constexpr int width = 1920, height = 1080, fps = 30;
    char folderName[] = "/tmp/sulvo-video-bench-XXXXXX";
    if (::mkdtemp (folderName) == nullptr)
    {
        state.SkipWithError ("no temporary folder");
        return;
    }
    const juce::File folder (folderName);
    const auto file = folder.getChildFile ("bench.mp4");
    file.create();
    auto encoder = makeFfmpegVideoEncoder();
    juce::String error;
    if (! encoder->open ({ file, width, height, fps, 48000.0 }, error))
    {
        state.SkipWithError (error.toRawUTF8());
        folder.deleteRecursively();
        return;
    }
    // A moving pattern, so that every picture differs from the last as a live page's do.
    std::vector<std::uint8_t> picture ((size_t) width * height * 4);
    std::int64_t pts = -1;
    int n = 0;
    // libx264 encodes on threads of its own: the process's CPU time counts them too, which the
    // benchmark's own CPU column (this thread's) does not, and it holds on a loaded machine.
    std::clock_t processCpu = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                auto* p = &picture[((size_t) y * width + (size_t) x) * 4];
                p[0] = (std::uint8_t) (x + 3 * n);  p[1] = (std::uint8_t) (y ^ x);  p[2] = (std::uint8_t) (y + n);  p[3] = 255;
            }
        ++n;
        pts = videoFramePts ((double) n / fps, 0.0, pts);
        state.ResumeTiming();
        const auto before = std::clock();
        encoder->addFrame (picture.data(), width * 4, pts);
        processCpu += std::clock() - before;
    }
    const auto beforeFinish = std::clock();
    encoder->finish (error);   // the frames still in the encoder's threads
    processCpu += std::clock() - beforeFinish;
    state.counters["processCpuMs"] = 1000.0 * (double) processCpu / CLOCKS_PER_SEC / (double) state.iterations();
    folder.deleteRecursively();
}
BENCHMARK (Video_EncodeFrame1080p)->Unit (benchmark::kMillisecond)->Iterations (120);

/** A snapshot of a window at two pixels per point, its size as recorded, or scaled down to 1080p
    from a 2560 x 1440 one, with the cursor drawn in. */
void Video_ComposeFrame1080p (benchmark::State& state)
{
    const auto snapshotWidth = (int) state.range (0), snapshotHeight = snapshotWidth * 9 / 16;
    juce::Image snapshot (juce::Image::ARGB, snapshotWidth, snapshotHeight, false);
    {
        juce::Graphics g (snapshot);
        g.setGradientFill (juce::ColourGradient (juce::Colours::darkblue, 0.0f, 0.0f, juce::Colours::orange,
                                                 (float) snapshotWidth, (float) snapshotHeight, false));
        g.fillAll();
    }
    const auto cursor = placeCursor ({ 400.0f, 300.0f }, { 0.0f, 0.0f, 960.0f, 540.0f }, 1920, 1080);
    for (auto _ : state)
        benchmark::DoNotOptimize (composeVideoFrame (snapshot, 1920, 1080, cursor));
}
BENCHMARK (Video_ComposeFrame1080p)->Arg (1920)->Arg (2560)->Unit (benchmark::kMillisecond);
} // namespace
} // namespace pelun::sulvo
