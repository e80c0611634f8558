// The MP4 writer on FFmpeg's libraries: libx264 for the pictures, FFmpeg's own AAC encoder for the
// sound, libswscale from BGRA to 4:2:0 and libswresample from interleaved floats to the encoder's
// planar frames (and to 48 kHz where AAC refuses the host's rate).
#include "capture/VideoEncoder.h"
#include "capture/VideoFigures.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace pelun::sulvo
{
namespace
{
// Free functions that want a pointer's address get that of the deleter's own parameter; nulling it
// there is harmless, as unique_ptr has already let go.
struct CodecContextFree { void operator() (AVCodecContext* c) const noexcept { avcodec_free_context (&c); } };
struct FrameFree { void operator() (AVFrame* f) const noexcept { av_frame_free (&f); } };
struct PacketFree { void operator() (AVPacket* p) const noexcept { av_packet_free (&p); } };
struct SwsFree { void operator() (SwsContext* s) const noexcept { sws_freeContext (s); } };
struct SwrFree { void operator() (SwrContext* s) const noexcept { swr_free (&s); } };
struct AudioFifoFree { void operator() (AVAudioFifo* f) const noexcept { av_audio_fifo_free (f); } };

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

/** Keeps the 8 × 8 transform (which "ultrafast" drops, making the stream Constrained Baseline) at a
    speed that keeps up with 1080p at 60 fps on two cores. */
constexpr const char* kX264Preset = "veryfast";

// Calls run open, then addFrame and addAudio in any mix, then finish. Pictures pass through scaler
// into picture; sound passes through resampler, scratch and pending into sound, because the AAC
// encoder wants frames of a fixed length. Both paths meet in encode, which writes to the one
// muxer.
class FfmpegVideoEncoder final : public VideoEncoder
{
public:
    ~FfmpegVideoEncoder() override { closeFile(); }

    bool open (const VideoEncoderSettings& s, juce::String& error) override
    {
        settings = s;
        const auto path = s.file.getFullPathName();
        if (avformat_alloc_output_context2 (&format, nullptr, "mp4", path.toRawUTF8()) < 0 || format == nullptr)
            return fail (error, kVideoWriterNotCreated);
        if (! openVideo() || ! openAudio())
            return fail (error, kVideoInputsRejected);
        // The file is opened only once both encoders have accepted their settings, so refused
        // settings leave it untouched.
        if (avio_open (&format->pb, path.toRawUTF8(), AVIO_FLAG_WRITE) < 0)
            return fail (error, kVideoWriterNotCreated);
        AVDictionary* options = nullptr;
        av_dict_set (&options, "movflags", "+faststart", 0);   // the index before the data: plays while it loads
        // Writing the header may replace the streams' time bases, which is why encode rescales
        // each packet.
        const auto started = avformat_write_header (format, &options) >= 0;
        av_dict_free (&options);
        if (! started)
            return fail (error, kVideoWriterNotStarted);
        // Made last: encode and finish both test packet, so after an open that failed earlier
        // neither writes anything.
        packet.reset (av_packet_alloc());
        return packet != nullptr || fail (error, kVideoWriterNotStarted);
    }

    bool addFrame (const std::uint8_t* bgra, int strideBytes, std::int64_t pts) override
    {
        // The encoder may still refer to the last picture's buffer; in that case picture gets a
        // new one here, so scaling doesn't overwrite pixels in use.
        if (video == nullptr || bgra == nullptr || av_frame_make_writable (picture.get()) < 0)
            return false;
        const std::uint8_t* const src[1] = { bgra };
        const int srcStride[1] = { strideBytes };
        // The sides are equal at both ends, so this converts colour and halves the chroma planes
        // without resizing.
        sws_scale (scaler.get(), src, srcStride, 0, settings.height, picture->data, picture->linesize);
        picture->pts = pts;
        return encode (video.get(), videoStream, picture.get());
    }

    bool addAudio (const float* interleaved, int numFrames) override
    {
        if (audio == nullptr || interleaved == nullptr || numFrames <= 0)
            return true;
        return resampleIntoFifo ((const std::uint8_t*) interleaved, numFrames) && encodeWholeAudioFrames (false);
    }

    bool finish (juce::String& error) override
    {
        // The order matters: the resampler's held-back samples join the queue, the queue's short
        // remainder is encoded, null frames drain both encoders, and the trailer follows the last
        // packet. The chain stops at the first failure.
        const auto ok = format != nullptr && format->pb != nullptr && packet != nullptr
                     && resampleIntoFifo (nullptr, 0) && encodeWholeAudioFrames (true)
                     && encode (video.get(), videoStream, nullptr) && encode (audio.get(), audioStream, nullptr)
                     && av_write_trailer (format) >= 0;
        // Runs even when the chain failed, and before the size is read, so that buffered bytes
        // have left for the file. It nulls format, so a second finish reports failure.
        const auto closed = closeFile();
        return (ok && closed && settings.file.getSize() > 0) || fail (error, kVideoNotFinalised);
    }

private:
    /** The encoder named codecName and the stream it feeds, set up by configure and opened; false
        when the library lacks it or refuses the settings. */
    template <typename Configure>
    bool openStream (const char* codecName, AVStream*& stream, CodecContextPtr& context, Configure&& configure)
    {
        const auto* codec = avcodec_find_encoder_by_name (codecName);
        stream = codec != nullptr ? avformat_new_stream (format, nullptr) : nullptr;
        if (stream == nullptr)
            return false;
        context.reset (avcodec_alloc_context3 (codec));
        if (context == nullptr)
            return false;
        configure (*context);
        // Has to be set before avcodec_open2: MP4 keeps the codec's header data once for the
        // stream, and the encoder prepares it while opening.
        if (format->oformat->flags & AVFMT_GLOBALHEADER)
            context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2 (context.get(), codec, nullptr) < 0
            || avcodec_parameters_from_context (stream->codecpar, context.get()) < 0)
            return false;
        stream->time_base = context->time_base;
        return true;
    }

    bool openVideo()
    {
        const auto opened = openStream ("libx264", videoStream, video, [this] (AVCodecContext& c)
        {
            c.width = settings.width;
            c.height = settings.height;
            // Picture times count in these ticks: at 30 fps, pictures lie about 600 / 30 = 20
            // apart.
            c.time_base = { 1, kVideoTicksPerSecond };
            c.framerate = { settings.fps, 1 };
            c.pix_fmt = AV_PIX_FMT_YUV420P;
            c.gop_size = videoKeyFrameInterval (settings.fps);
            c.max_b_frames = 0;   // pictures leave in the order they came, as a live source needs
            // For 1280 × 720 this is 921600 × 5.8 = 5345280 bits per second, inside the limits of
            // 4 to 18 Mb/s.
            c.bit_rate = videoBitRate (settings.width, settings.height);
            c.profile = FF_PROFILE_H264_HIGH;
            av_opt_set (c.priv_data, "preset", kX264Preset, 0);
            av_opt_set (c.priv_data, "profile", "high", 0);
        });
        if (! opened)
            return false;
        const auto& c = *video;
        picture.reset (av_frame_alloc());
        if (picture == nullptr)
            return false;
        picture->format = c.pix_fmt;
        picture->width = c.width;
        picture->height = c.height;
        scaler.reset (sws_getContext (c.width, c.height, AV_PIX_FMT_BGRA, c.width, c.height, AV_PIX_FMT_YUV420P,
                                      SWS_BILINEAR, nullptr, nullptr, nullptr));
        return av_frame_get_buffer (picture.get(), 0) >= 0 && scaler != nullptr;
    }

    bool openAudio()
    {
        // A 44100 Hz source keeps its rate, while a 192000 Hz one gets a 48000 Hz track. The
        // resampler is needed either way, since it also splits interleaved samples into planes.
        const auto trackRate = aacTrackRate (settings.audioRate);
        const auto opened = openStream ("aac", audioStream, audio, [trackRate] (AVCodecContext& c)
        {
            c.sample_fmt = AV_SAMPLE_FMT_FLTP;
            c.sample_rate = trackRate;
            av_channel_layout_default (&c.ch_layout, 2);
            c.bit_rate = kVideoAudioBitRate;
            c.time_base = { 1, trackRate };
        });
        if (! opened)
            return false;

        AVChannelLayout stereo {};
        av_channel_layout_default (&stereo, 2);
        SwrContext* swr = nullptr;
        if (swr_alloc_set_opts2 (&swr, &stereo, AV_SAMPLE_FMT_FLTP, trackRate,
                                 &stereo, AV_SAMPLE_FMT_FLT, (int) std::lround (settings.audioRate), 0, nullptr) < 0)
            return false;
        // Owned before swr_init, so that a refused initialisation still frees it.
        resampler.reset (swr);
        if (swr_init (swr) < 0)
            return false;
        pending.reset (av_audio_fifo_alloc (AV_SAMPLE_FMT_FLTP, 2, audio->frame_size * 4));
        sound.reset (av_frame_alloc());
        return pending != nullptr && sound != nullptr;
    }

    /** Converts (or, given nothing, drains the resampler's tail) into the queue of planar samples. */
    bool resampleIntoFifo (const std::uint8_t* interleaved, int numFrames)
    {
        if (audio == nullptr)
            return true;
        // An upper bound that counts the samples the resampler still holds as well as the new
        // ones, so scratch has room for the whole conversion.
        const auto room = swr_get_out_samples (resampler.get(), numFrames);
        if (room < 0)
            return false;
        if (room == 0)
            return true;
        if (! ensureScratch (room))
            return false;
        const std::uint8_t* in[1] = { interleaved };
        // A null input pointer, rather than an array holding null, tells the resampler to flush.
        // It may make 0 samples while it holds input back.
        const auto made = swr_convert (resampler.get(), scratch, room, interleaved != nullptr ? in : nullptr, numFrames);
        return made >= 0 && (made == 0 || av_audio_fifo_write (pending.get(), (void**) scratch, made) == made);
    }

    bool ensureScratch (int frames)
    {
        if (frames <= scratchFrames)
            return true;
        // Both planes come from one allocation starting at scratch[0], so this frees both. The
        // count drops to 0 before the new allocation, so a failed one isn't later taken for usable
        // room.
        av_freep (&scratch[0]);
        scratchFrames = 0;
        if (av_samples_alloc (scratch, nullptr, 2, frames, AV_SAMPLE_FMT_FLTP, 0) < 0)
            return false;
        scratchFrames = frames;
        return true;
    }

    /** Hands the queue to the encoder in its own frame length, stamped in samples; the last, shorter
        frame only at the end. */
    bool encodeWholeAudioFrames (bool includingTail)
    {
        if (audio == nullptr)
            return true;
        const auto frameSize = audio->frame_size;
        // With 2500 samples queued and a frame size of 1024, this sends two frames and keeps 452;
        // with includingTail a third frame carries those 452.
        while (av_audio_fifo_size (pending.get()) >= frameSize
               || (includingTail && av_audio_fifo_size (pending.get()) > 0))
        {
            const auto n = std::min (frameSize, av_audio_fifo_size (pending.get()));
            // Drops the previous buffer, which the encoder may still refer to, so each pass fills
            // a fresh one. It also resets the frame's fields, hence they are set again below.
            av_frame_unref (sound.get());
            sound->nb_samples = n;
            sound->format = AV_SAMPLE_FMT_FLTP;
            sound->sample_rate = audio->sample_rate;
            if (av_channel_layout_copy (&sound->ch_layout, &audio->ch_layout) < 0)
                return false;
            if (av_frame_get_buffer (sound.get(), 0) < 0
                || av_audio_fifo_read (pending.get(), (void**) sound->data, n) != n)
                return false;
            // The codec's time base is one sample, so the running count is the time stamp: 0,
            // 1024, 2048 for frames of 1024.
            sound->pts = audioSamplesEncoded;
            audioSamplesEncoded += n;
            if (! encode (audio.get(), audioStream, sound.get()))
                return false;
        }
        return true;
    }

    /** Sends one frame (nothing to drain) and writes every packet the encoder has ready. */
    bool encode (AVCodecContext* codec, AVStream* stream, const AVFrame* frame)
    {
        if (codec == nullptr || packet == nullptr || avcodec_send_frame (codec, frame) < 0)
            return false;
        for (;;)
        {
            // EAGAIN means the encoder wants more input, EOF that a drain is complete. Emptying
            // the encoder after each send keeps the next send from being refused for waiting
            // output.
            const auto got = avcodec_receive_packet (codec, packet.get());
            if (got == AVERROR (EAGAIN) || got == AVERROR_EOF)
                return true;
            if (got < 0)
                return false;
            // x264 leaves a picture's duration unknown, and MP4 takes the last picture's length from
            // it: a take's last picture would last one tick, and a take of one picture would have
            // none that a player shows.
            if (codec == video.get() && packet->duration <= 0)
                packet->duration = std::max<std::int64_t> (1, av_rescale_q (1, av_inv_q (codec->framerate), codec->time_base));
            // Were the stream to count in 1/1200 s, a picture at codec tick 20 would be written at
            // 40.
            av_packet_rescale_ts (packet.get(), codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // Takes over the packet's data and leaves packet blank for the next round.
            if (av_interleaved_write_frame (format, packet.get()) < 0)
                return false;
        }
    }

    // May run twice, from finish and then the destructor, because pointers are nulled as they are
    // released. The output is closed before the context that holds it, and the result tells
    // whether that close succeeded.
    bool closeFile()
    {
        auto ok = true;
        if (format != nullptr)
        {
            if (format->pb != nullptr)
                ok = avio_closep (&format->pb) >= 0;
            avformat_free_context (format);
            format = nullptr;
        }
        av_freep (&scratch[0]);
        scratchFrames = 0;
        return ok;
    }

    static bool fail (juce::String& error, const char* text)
    {
        error = text;
        return false;
    }

    VideoEncoderSettings settings;
    AVFormatContext* format = nullptr;
    // Both streams belong to format and are freed with it, so they must not be used after
    // closeFile.
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    CodecContextPtr video, audio;
    FramePtr picture, sound;
    std::unique_ptr<AVPacket, PacketFree> packet;
    std::unique_ptr<SwsContext, SwsFree> scaler;
    std::unique_ptr<SwrContext, SwrFree> resampler;
    std::unique_ptr<AVAudioFifo, AudioFifoFree> pending;
    std::uint8_t* scratch[2] {};
    int scratchFrames = 0;
    // Counted at the track's rate, not the source's.
    std::int64_t audioSamplesEncoded = 0;
};
} // namespace

std::unique_ptr<VideoEncoder> makeFfmpegVideoEncoder()
{
    return std::make_unique<FfmpegVideoEncoder>();
}

} // namespace pelun::sulvo
