// What the packet headers say a packet's decode puts out, against FFmpeg's decoder on the same
// packets: the WMA Pro frame walker, the WMA Lossless packet counter and the WMA Voice
// superframe count. The packets are those of a real recording of each codec (from
// VIVURUV_WMA_DIR, demuxed as the reader demuxes them), run through the edits that damaged and
// joined recordings show: packets lost, repeated, jumps elsewhere in the recording (the seams
// of a joined one), with times that run on, and a last packet cut short. The input is the
// recording's choice and the edits. The frames' own bits stay intact, so the decoder's output
// is what the counts must tell (for Voice, on packets that follow on from the one before); a
// count of -1 is always allowed, one the decoder contradicts fails.
//
// The reader trusts the counts as the planner does: the first packets carry the decoder's
// start-up, so anchoring starts at the fifth packet or later, once the decoder has put out
// something; there a Pro or Lossless count that does not add up to what the decoder put out so
// far makes the planner decline the stream. From there on every packet's count must be what
// the decoder puts out for it, up to the first packet the decoder rejects or finds damaged
// (it says so in its log), which the reader conceals.
#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "platform/mf/CodecRules.h"
#include "platform/mf/Demuxer.h"
#include "platform/mf/LosslessPackets.h"
#include "platform/mf/ProFrames.h"
#include "platform/mf/Source.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace {

using vivuruv::mf::CodecRules;

// The count of one of the three kinds, packet after packet.
class Counter {
  public:
    Counter(const AVStream& stream, const CodecRules& rules) : stream_(stream), rules_(rules) {
        const AVCodecParameters& p = *stream.codecpar;
        if (rules.id() == AV_CODEC_ID_WMAPRO) {
            pro_.emplace(vivuruv::mf::ProFormatOf(p));
        } else if (rules.id() == AV_CODEC_ID_WMALOSSLESS) {
            lossless_.emplace(stream);
        }
    }
    int64_t Next(const AVPacket& packet) {
        if (pro_) {
            return pro_->Next({packet.data, size_t(packet.size)});
        }
        if (lossless_) {
            return lossless_->Next(packet);
        }
        return rules_.PacketSamples(*stream_.codecpar, packet);
    }
    bool addsUp() const { return pro_ || lossless_; }

  private:
    const AVStream& stream_;
    const CodecRules& rules_;
    std::optional<vivuruv::mf::ProFrameWalker> pro_;
    std::optional<vivuruv::mf::LosslessPacketCounter> lossless_;
};

struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// The decoder of the stream as the reader opens it (one thread); none where it does not open.
std::unique_ptr<AVCodecContext, CodecFree> OpenDecoder(const AVCodecParameters& stream) {
    const AVCodec* codec = avcodec_find_decoder(stream.codec_id);
    std::unique_ptr<AVCodecContext, CodecFree> context(avcodec_alloc_context3(codec));
    if (codec == nullptr || !context || avcodec_parameters_to_context(context.get(), &stream) < 0) {
        return nullptr;
    }
    context->thread_count = 1;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        return nullptr;
    }
    return context;
}

// Whether FFmpeg complained (a warning or worse) since the last look.
std::atomic<bool> complained{false};
void NoteComplaints(void*, int level, const char*, va_list) {
    if (level <= AV_LOG_WARNING) {
        complained = true;
    }
}

// What the decoder puts out for packet, or -1 where it rejects it or finds it damaged.
int64_t Decode(AVCodecContext& decoder, AVFrame& frame, const AVPacket& packet) {
    complained = false;
    if (avcodec_send_packet(&decoder, &packet) < 0) {
        return -1;
    }
    int64_t samples = 0;
    for (;;) {
        const int error = avcodec_receive_frame(&decoder, &frame);
        if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) {
            return complained ? -1 : samples;
        }
        if (error < 0) {
            return -1;
        }
        samples += frame.nb_samples;
        av_frame_unref(&frame);
    }
}

[[noreturn]] void Differ(const char* codec, int64_t k, int64_t counted, int64_t decoded) {
    std::fprintf(stderr,
                 "counters_against_decoder: %s packet %" PRId64 ": counted %" PRId64
                 ", the decoder put out %" PRId64 "\n",
                 codec, k, counted, decoded);
    __builtin_trap();
}

// A recording's audio stream and its packets, read once.
struct Recording {
    std::shared_ptr<const vivuruv::mf::Source> source;
    std::unique_ptr<vivuruv::mf::Demuxer> demuxer;
    std::vector<vivuruv::mf::PacketPtr> packets;
};

std::vector<Recording> ReadRecordings() {
    const char* dir = std::getenv("VIVURUV_WMA_DIR");
    const std::string folder = dir != nullptr && *dir != '\0' ? dir : VIVURUV_WMA_DIR_DEFAULT;
    std::vector<Recording> recordings;
    for (const char* name :
         {"audioscan_wma92-48k-pro_lbr.wma", "mutagen_silence-2_wmapro_24bit.wma",
          "audioscan_wma92-lossless.wma", "audioscan_wma92-voice_22k.wma"}) {
        Recording r;
        r.demuxer = std::make_unique<vivuruv::mf::Demuxer>();
        const std::string path = folder + "/" + name;
        if (FAILED(vivuruv::mf::Source::Open(path, r.source)) ||
            FAILED(r.demuxer->Open(r.source, path))) {
            continue;
        }
        for (;;) {
            vivuruv::mf::PacketPtr packet(av_packet_alloc());
            if (r.demuxer->ReadPacket(*packet) != S_OK) {
                break;
            }
            r.packets.push_back(std::move(packet));
        }
        if (r.packets.size() > 1) {
            recordings.push_back(std::move(r));
        }
    }
    if (recordings.empty()) {
        std::fprintf(stderr, "counters_against_decoder: no recordings in %s (VIVURUV_WMA_DIR)\n",
                     folder.c_str());
    }
    return recordings;
}

// The packets of a recording after the edits of input, one by one, with times that run on.
class Edited {
  public:
    Edited(const Recording& r, FuzzedDataProvider& input) : r_(r), input_(input) {}
    // The next packet, or none at the end.
    const AVPacket* Next() {
        const size_t n = r_.packets.size();
        if (input_.remaining_bytes() == 0 || made_ >= kMostPackets || cut_) {
            return nullptr;
        }
        size_t take = at_;
        const uint8_t edit = input_.ConsumeIntegral<uint8_t>();
        switch (edit % 8) {
            case 0:  // lost: one to four packets
                take = at_ + 1 + (edit >> 3) % 4;
                break;
            case 1:  // the last one again
                take = at_ == 0 ? 0 : at_ - 1;
                break;
            case 2:  // a jump, as at a seam
                take = input_.ConsumeIntegralInRange<size_t>(0, n - 1);
                break;
            default:  // on, most of the time
                break;
        }
        const AVPacket& from = *r_.packets[take % n];
        follows_ = made_ > 0 && take % n == at_;
        at_ = take % n + 1;
        av_packet_unref(out_.get());
        av_packet_ref(out_.get(), &from);
        if (edit % 8 == 3 && (edit >> 3) != 0) {
            // Cut short, as the last packet of a file that ends inside it.
            out_->size = std::max(1, out_->size * ((edit >> 3) % 8) / 8);
            cut_ = true;
        }
        // Times run on by the recording's step between its first packets.
        const int64_t step = r_.packets[1]->pts - r_.packets[0]->pts;
        if (made_ > 0 && from.pts != AV_NOPTS_VALUE && from.pts + shift_ <= lastPts_) {
            shift_ = lastPts_ + step - from.pts;
        }
        if (from.pts != AV_NOPTS_VALUE) {
            out_->pts = out_->dts = from.pts + shift_;
            lastPts_ = out_->pts;
        }
        ++made_;
        return out_.get();
    }

    // Whether the last packet is the one after the packet before it in the recording.
    bool follows() const { return follows_; }

  private:
    static constexpr int kMostPackets = 512;
    const Recording& r_;
    FuzzedDataProvider& input_;
    vivuruv::mf::PacketPtr out_{av_packet_alloc()};
    size_t at_ = 0;
    int made_ = 0;
    int64_t shift_ = 0;
    int64_t lastPts_ = AV_NOPTS_VALUE;
    bool follows_ = false;
    bool cut_ = false;
};

void CountAgainstDecoder(const Recording& r, FuzzedDataProvider& input) {
    const AVStream& stream = *r.demuxer->audio();
    const AVCodecParameters& parameters = *stream.codecpar;
    const CodecRules* rules = CodecRules::For(parameters.codec_id);
    if (rules == nullptr || !rules->HasPacketLengths(parameters)) {
        return;
    }
    auto decoder = OpenDecoder(parameters);
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (!decoder || !frame) {
        return;
    }
    Counter counter(stream, *rules);
    Edited edited(r, input);
    constexpr int64_t kStartupPackets = 4;
    int64_t counted = 0;  // before the packet at hand, while anchoring has not started
    int64_t decoded = 0;
    bool anchored = false;
    int64_t k = 0;
    for (const AVPacket* packet = edited.Next(); packet != nullptr; packet = edited.Next(), ++k) {
        const int64_t count = counter.Next(*packet);
        if (count < 0) {
            return;  // the headers no longer tell
        }
        if (!anchored && k >= kStartupPackets && decoded > 0) {
            if (counter.addsUp() && counted != decoded) {
                return;  // the planner declines the stream
            }
            anchored = true;
        }
        const int64_t out = Decode(*decoder, *frame, *packet);
        if (out < 0) {
            return;
        }
        // A Voice count is what the packet adds to the recording as it was made: where a
        // superframe that began before an edit is lost, the decoder puts out less, and the
        // reader fills the hole. Pro and Lossless counts are the decoder's across edits too.
        const bool told = counter.addsUp() || edited.follows();
        if (anchored && told && count != out) {
            Differ(avcodec_get_name(parameters.codec_id), k, count, out);
        }
        counted += count;
        decoded += out;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_callback(NoteComplaints);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<Recording> recordings = ReadRecordings();
    if (recordings.empty() || size == 0) {
        return 0;
    }
    FuzzedDataProvider input(data, size);
    const Recording& r = recordings[input.ConsumeIntegralInRange<size_t>(0, recordings.size() - 1)];
    CountAgainstDecoder(r, input);
    return 0;
}
