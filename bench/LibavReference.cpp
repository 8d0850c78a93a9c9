/*
 * Decodes a recording's audio stream to mono 16-bit samples and counts them; the samples
 * themselves are not handed out. The constructor chains demuxer, decoder and resampler, and
 * DecodeToEnd and SeekAndRead then pull packets through that chain. Each packet goes to Feed,
 * which converts the frames it yields and reports them to the caller's lambda. Both methods share
 * the demuxer's read position and the decoder's state, so DecodeToEnd goes on from wherever the
 * last call stopped.
 */
#include "LibavReference.h"

#include <algorithm>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace vivuruv::bench {
namespace {

[[noreturn]] void Fail(const std::filesystem::path& file, const char* what) {
    throw std::runtime_error(file.string() + ": " + what);
}

}  // namespace

LibavReference::LibavReference(const std::filesystem::path& file) {
    if (avformat_open_input(&format_, file.c_str(), nullptr, nullptr) < 0) {
        Fail(file, "FFmpeg cannot open it");
    }
    // Reads ahead to fill in codec parameters a header may lack; the packets read stay queued for
    // av_read_frame.
    if (avformat_find_stream_info(format_, nullptr) < 0) {
        Fail(file, "FFmpeg finds no stream information");
    }
    const AVCodec* decoder = nullptr;
    stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream_ < 0 || decoder == nullptr) {
        Fail(file, "no audio stream FFmpeg can decode");
    }
    codec_ = avcodec_alloc_context3(decoder);
    if (codec_ == nullptr ||
        avcodec_parameters_to_context(codec_, format_->streams[stream_]->codecpar) < 0 ||
        avcodec_open2(codec_, decoder, nullptr) < 0) {
        Fail(file, "the decoder does not open");
    }
    // Input and output rate are equal, so only channels and sample format change: n samples in
    // give n out, with none held back.
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    if (swr_alloc_set_opts2(&swr_, &mono, AV_SAMPLE_FMT_S16, codec_->sample_rate,
                            &codec_->ch_layout, codec_->sample_fmt, codec_->sample_rate, 0,
                            nullptr) < 0 ||
        swr_init(swr_) < 0) {
        Fail(file, "the downmix does not initialise");
    }
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
}

LibavReference::~LibavReference() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    swr_free(&swr_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
}

int LibavReference::sampleRate() const {
    return codec_->sample_rate;
}

int64_t LibavReference::ConvertFrame() {
    const int count = frame_->nb_samples;
    // The buffer only grows, so allocation stops once the largest frame has been seen.
    if (mono_.size() < static_cast<size_t>(count)) {
        mono_.resize(static_cast<size_t>(count));
    }
    auto* out = reinterpret_cast<uint8_t*>(mono_.data());
    const int converted =
        swr_convert(swr_, &out, count, const_cast<const uint8_t**>(frame_->extended_data), count);
    // A failed conversion counts as zero samples, so a negative error code never lowers a total.
    return std::max(converted, 0);
}

template <typename OnFrame>
bool LibavReference::Feed(AVPacket* packet, OnFrame&& onFrame) {
    // A packet the decoder rejects does not end the run; only a refused drain does. The loop below
    // empties the decoder, so it has room for the next packet.
    if (avcodec_send_packet(codec_, packet) < 0 && packet == nullptr) {
        return false;
    }
    while (avcodec_receive_frame(codec_, frame_) == 0) {
        const int64_t pts = frame_->best_effort_timestamp;
        const int64_t converted = ConvertFrame();
        onFrame(pts, converted);
        av_frame_unref(frame_);
    }
    return true;
}

LibavReference::Totals LibavReference::DecodeToEnd(int64_t limit) {
    Totals totals;
    auto count = [&totals](int64_t, int64_t converted) {
        ++totals.frames;
        totals.samples += converted;
    };
    // The limit is tested between packets, so the total can pass it: with a limit of 3000 and
    // packets of 2048 samples, it stops at 4096.
    while (totals.samples < limit && av_read_frame(format_, packet_) >= 0) {
        if (packet_->stream_index == stream_) {
            Feed(packet_, count);
        }
        av_packet_unref(packet_);
    }
    if (totals.samples < limit) {
        Feed(nullptr, count);
    }
    return totals;
}

int64_t LibavReference::SeekAndRead(int64_t targetSample, int64_t count) {
    const AVStream* stream = format_->streams[stream_];
    const AVRational perSample{1, codec_->sample_rate};
    // With a time base of 1/1000, sample 24000 at 16000 Hz becomes time 1500.
    const int64_t time = av_rescale_q(targetSample, perSample, stream->time_base);
    av_seek_frame(format_, stream_, time, AVSEEK_FLAG_BACKWARD);
    // Drops what the decoder holds from the old position, and ends a drain left by DecodeToEnd,
    // after which it would take no packets.
    avcodec_flush_buffers(codec_);
    int64_t kept = 0;
    int64_t next = -1;  // where a frame without a time starts
    auto keep = [&](int64_t pts, int64_t converted) {
        const int64_t start =
            pts != AV_NOPTS_VALUE ? av_rescale_q(pts, stream->time_base, perSample) : next;
        next = (start < 0 ? targetSample : start) + converted;
        // For target 24000 and count 1000, a frame of 2048 starting at 23000 skips 1000 and keeps
        // 1000 of the remaining 1048. One starting at 20000 is skipped whole, and one past the
        // target skips nothing.
        const int64_t skip = std::clamp<int64_t>(targetSample - start, 0, converted);
        kept += std::min(converted - skip, count - kept);
    };
    while (kept < count && av_read_frame(format_, packet_) >= 0) {
        if (packet_->stream_index == stream_) {
            Feed(packet_, keep);
        }
        av_packet_unref(packet_);
    }
    if (kept < count) {
        Feed(nullptr, keep);
        // The drain put the decoder in its end state; without this flush it would refuse packets
        // in a later call.
        avcodec_flush_buffers(codec_);
    }
    return kept;
}

int64_t LibavReference::CountPackets(const std::filesystem::path& file) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) {
        Fail(file, "FFmpeg cannot open it");
    }
    // With no audio stream this is a negative error code, which matches no packet, so the count is
    // 0.
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    int64_t packets = 0;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        packets += packet->stream_index == stream ? 1 : 0;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return packets;
}

}  // namespace vivuruv::bench
