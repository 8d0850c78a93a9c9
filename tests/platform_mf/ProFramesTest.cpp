// The WMA Pro frame walker against FFmpeg's decoder, packet for packet: on the real Pro
// recordings, on packet loops of them (a break in the sequence numbers at every seam), and on
// packet runs with a packet lost, repeated or cut short; and the stream formats it declines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "Demuxer.h"
#include "ProFrames.h"
#include "ReaderSupport.h"
#include "support/fixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vivuruv::test {
namespace {

struct Packets {
    AVCodecParameters* stream = nullptr;  // owned
    std::vector<std::vector<uint8_t>> data;
    Packets() = default;
    Packets(const Packets&) = delete;
    Packets& operator=(const Packets&) = delete;
    Packets(Packets&& other) noexcept : stream(other.stream), data(std::move(other.data)) {
        other.stream = nullptr;
    }
    ~Packets() { avcodec_parameters_free(&stream); }
    mf::ProStreamFormat Format() const {
        return {stream->block_align, stream->sample_rate, stream->ch_layout.nb_channels,
                std::span<const uint8_t>(stream->extradata, size_t(stream->extradata_size))};
    }
};

// Every packet of the file's audio stream, as the reader's demuxer yields them.
Packets ReadPackets(const std::filesystem::path& file) {
    Packets packets;
    std::shared_ptr<const mf::Source> source;
    mf::Demuxer demuxer;
    if (FAILED(mf::Source::Open(file.string(), source)) ||
        FAILED(demuxer.Open(source, file.string()))) {
        ADD_FAILURE() << "cannot open " << file;
        return packets;
    }
    packets.stream = avcodec_parameters_alloc();
    avcodec_parameters_copy(packets.stream, demuxer.audio()->codecpar);
    mf::PacketPtr packet(av_packet_alloc());
    while (demuxer.ReadPacket(*packet) == S_OK) {
        packets.data.emplace_back(packet->data, packet->data + packet->size);
    }
    return packets;
}

// What FFmpeg's decoder puts out for each packet, fed in the order given.
std::vector<int64_t> DecodedPerPacket(const Packets& packets) {
    const AVCodec* codec = avcodec_find_decoder(packets.stream->codec_id);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(context, packets.stream);
    context->thread_count = 1;
    av_log_set_level(AV_LOG_QUIET);  // every seam is a packet loss to the decoder
    std::vector<int64_t> counts;
    if (avcodec_open2(context, codec, nullptr) < 0) {
        ADD_FAILURE() << "the decoder does not open";
        avcodec_free_context(&context);
        return counts;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (const auto& bytes : packets.data) {
        std::vector<uint8_t> padded(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::copy(bytes.begin(), bytes.end(), padded.begin());
        packet->data = padded.data();
        packet->size = int(bytes.size());
        avcodec_send_packet(context, packet);
        int64_t samples = 0;
        while (avcodec_receive_frame(context, frame) >= 0) {
            samples += frame->nb_samples;
        }
        counts.push_back(samples);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return counts;
}

struct Walked {
    size_t followed = 0;  // packets the walker counted before it stopped following
    size_t agreed = 0;    // of those, counted as the decoder put them out
    int64_t firstWrong = -1;
    int64_t samples = 0;
};

Walked WalkAgainstDecoder(const Packets& packets) {
    const std::vector<int64_t> decoded = DecodedPerPacket(packets);
    mf::ProFrameWalker walker(packets.Format());
    Walked walked;
    for (size_t k = 0; k < packets.data.size() && k < decoded.size(); ++k) {
        const int64_t counted = walker.Next(packets.data[k]);
        if (counted < 0) {
            break;
        }
        ++walked.followed;
        walked.samples += counted;
        if (counted == decoded[k]) {
            ++walked.agreed;
        } else if (walked.firstWrong < 0) {
            walked.firstWrong = int64_t(k);
            std::printf("packet %zu: the walker counts %lld, the decoder puts out %lld\n", k,
                        static_cast<long long>(counted), static_cast<long long>(decoded[k]));
        }
    }
    return walked;
}

struct RecordingCase {
    const char* label;
    const char* recording;
    int loopSeconds;  // 0: the recording as it is
};

const RecordingCase kRecordingCases[] = {
    {"pro", "audioscan_wma92-48k-pro_lbr.wma", 0},
    {"pro 24-bit", "mutagen_silence-2_wmapro_24bit.wma", 0},
    // A seam every four packets: a sequence break, a frame dropped, a last frame trimmed.
    {"pro loop", "audioscan_wma92-48k-pro_lbr.wma", 120},
    {"pro 24-bit loop", "mutagen_silence-2_wmapro_24bit.wma", 120},
};

class ProWalker : public ::testing::TestWithParam<RecordingCase> {};

TEST_P(ProWalker, CountsWhatTheDecoderPutsOutForEveryPacket) {
    VIVURUV_REQUIRE_WMA_DIR();
    const RecordingCase& c = GetParam();
    TempDir dir;
    std::filesystem::path file = WmaDir() / c.recording;
    if (c.loopSeconds > 0) {
        VIVURUV_REQUIRE_FFMPEG();
        file = MakePacketLoop(dir, file, c.loopSeconds);
    }
    const Packets packets = ReadPackets(file);
    ASSERT_FALSE(packets.data.empty());
    ASSERT_TRUE(mf::ProFrameWalker::Follows(packets.Format()));
    const Walked walked = WalkAgainstDecoder(packets);
    std::printf("[ figures  ] %-16s %5zu packets, %5zu counted as decoded, %lld samples\n", c.label,
                packets.data.size(), walked.agreed, static_cast<long long>(walked.samples));
    EXPECT_EQ(walked.followed, packets.data.size());
    EXPECT_EQ(walked.agreed, walked.followed) << "first at packet " << walked.firstWrong;
}

INSTANTIATE_TEST_SUITE_P(Recordings, ProWalker, ::testing::ValuesIn(kRecordingCases),
                         [](const auto& info) { return CaseName(info.param.label); });

// Runs of packets as a damaged or joined recording gives them: the walker either counts as the
// decoder does, or stops following, and does so where the case says.
TEST(ProWalkerRuns, FollowTheDecoderAcrossLostRepeatedAndCutPackets) {
    VIVURUV_REQUIRE_WMA_DIR();
    VIVURUV_REQUIRE_FFMPEG();
    TempDir dir;
    const Packets loop =
        ReadPackets(MakePacketLoop(dir, WmaDir() / "audioscan_wma92-48k-pro_lbr.wma", 20));
    ASSERT_GT(loop.data.size(), 40u);
    enum class Edit { Lose, Repeat, Swap, Cut, Empty };
    struct Case {
        const char* what;
        Edit edit;
        size_t count;  // of packets lost
        bool followsToTheEnd;
    };
    const Case cases[] = {
        {"a packet lost", Edit::Lose, 1, true},
        {"three packets lost", Edit::Lose, 3, true},
        // Sixteen packets on, the sequence number comes round again: no break to see.
        {"sixteen packets lost", Edit::Lose, 16, true},
        {"a packet repeated", Edit::Repeat, 0, true},
        {"two packets swapped", Edit::Swap, 0, true},
        {"a packet cut short", Edit::Cut, 0, false},
        {"an empty packet", Edit::Empty, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Packets edited;
        edited.stream = avcodec_parameters_alloc();
        avcodec_parameters_copy(edited.stream, loop.stream);
        // The edit, at the tenth packet or so.
        for (size_t k = 0; k < loop.data.size(); ++k) {
            const bool lost = c.edit == Edit::Lose && k >= 9 && k < 9 + c.count;
            const size_t from = c.edit == Edit::Swap && (k == 10 || k == 11) ? 21 - k : k;
            if (!lost) {
                edited.data.push_back(loop.data[from]);
            }
            if (c.edit == Edit::Repeat && k == 10) {
                edited.data.push_back(loop.data[k]);
            }
            if (k == 10 && (c.edit == Edit::Cut || c.edit == Edit::Empty)) {
                edited.data.back().resize(c.edit == Edit::Cut ? loop.data[k].size() / 2 : 0);
            }
        }
        const Walked walked = WalkAgainstDecoder(edited);
        EXPECT_EQ(walked.agreed, walked.followed) << "first at packet " << walked.firstWrong;
        if (c.followsToTheEnd) {
            EXPECT_EQ(walked.followed, edited.data.size());
        } else {
            EXPECT_EQ(walked.followed, 10u);
        }
    }
}

// A WMA Pro stream made bit by bit, of silent frames (each subframe sends no coefficients)
// that the decoder takes as real ones, so that frame lengths, block sizes, trims and where
// frames cross blocks can be chosen: every frame has one subframe, and a subframe's filler
// field makes it as long as wanted.
class MadeProStream {
  public:
    struct Frame {
        int fill = 0;        // bits of filler in its subframe
        int trimStart = -1;  // a trim of its start, in samples, when not negative
        int trimEnd = -1;
    };
    MadeProStream(int channels, int blockAlign, bool gain)
        : channels_(channels), blockAlign_(blockAlign), gain_(gain) {
        while ((2 << log2FrameSize_) <= blockAlign) {
            ++log2FrameSize_;
        }
        log2FrameSize_ += 4;
    }
    int log2FrameSize() const { return log2FrameSize_; }

    // The stream's parameters: 44.1 kHz (2048 samples a frame), 16 bits, length prefixes,
    // one subframe a frame, and a gain when asked.
    AVCodecParameters* Parameters() const {
        AVCodecParameters* stream = avcodec_parameters_alloc();
        stream->codec_type = AVMEDIA_TYPE_AUDIO;
        stream->codec_id = AV_CODEC_ID_WMAPRO;
        stream->sample_rate = 44100;
        av_channel_layout_default(&stream->ch_layout, channels_);
        stream->block_align = blockAlign_;
        stream->extradata = static_cast<uint8_t*>(av_mallocz(18 + AV_INPUT_BUFFER_PADDING_SIZE));
        stream->extradata_size = 18;
        stream->extradata[0] = 16;
        stream->extradata[14] = gain_ ? 0xC0 : 0x40;
        return stream;
    }

    // The frames laid out in blocks, in order: each block's header says how many of its first
    // bits complete the frame begun before, and each frame's last bit whether the next one
    // begins in the same block.
    std::vector<std::vector<uint8_t>> Blocks(const std::vector<Frame>& frames) const {
        std::vector<bool> bits;
        std::vector<size_t> starts;
        for (const Frame& frame : frames) {
            starts.push_back(bits.size());
            AppendFrame(frame, bits);
        }
        const size_t payload = size_t(blockAlign_) * 8 - 6 - size_t(log2FrameSize_);
        const auto blockOf = [&](size_t bit) { return bit / payload; };
        for (size_t i = 0; i + 1 < starts.size(); ++i) {
            bits[starts[i + 1] - 1] = blockOf(starts[i + 1]) == blockOf(starts[i + 1] - 1);
        }
        std::vector<std::vector<uint8_t>> blocks;
        for (size_t block = 0; block * payload < bits.size(); ++block) {
            // Bits of the frame begun in an earlier block: up to the next frame's start.
            const size_t from = block * payload;
            const auto next = std::lower_bound(starts.begin(), starts.end(), from);
            const size_t carried =
                std::min(next == starts.end() ? bits.size() : *next, from + payload) - from;
            std::vector<bool> out;
            Put(out, uint32_t(block & 15), 4);
            Put(out, 0, 2);
            Put(out, uint32_t(next != starts.end() && *next == from ? 0 : carried), log2FrameSize_);
            for (size_t b = from; b < std::min(from + payload, bits.size()); ++b) {
                out.push_back(bits[b]);
            }
            std::vector<uint8_t> bytes(size_t(blockAlign_), 0);
            for (size_t b = 0; b < out.size(); ++b) {
                bytes[b / 8] |= uint8_t(out[b] << (7 - b % 8));
            }
            blocks.push_back(std::move(bytes));
        }
        return blocks;
    }

  private:
    // count bits of value, most significant first; those above its 32 are zeros.
    static void Put(std::vector<bool>& bits, uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            bits.push_back(i < 32 && ((value >> i) & 1) != 0);
        }
    }
    void AppendFrame(const Frame& frame, std::vector<bool>& bits) const {
        std::vector<bool> body;  // after the length
        if (channels_ > 1) {
            Put(body, 0, 1);  // no transform after the tiles
        }
        if (gain_) {
            Put(body, 0x55, 8);
        }
        const bool trims = frame.trimStart >= 0 || frame.trimEnd >= 0;
        Put(body, trims, 1);
        for (const int trim : {frame.trimStart, frame.trimEnd}) {
            if (trims) {
                Put(body, trim >= 0, 1);
                if (trim >= 0) {
                    Put(body, uint32_t(trim), 12);
                }
            }
        }
        // The subframe: its filler, a reserved bit, the channel transform (none), and for
        // each channel that it sends no coefficients.
        Put(body, frame.fill > 0, 1);
        if (frame.fill > 0) {
            Put(body, 0, 2);
            Put(body, 12, 4);
            Put(body, uint32_t(frame.fill - 1), 12);
            Put(body, 0x2A, std::min(frame.fill, 6));
            Put(body, 0, std::max(frame.fill - 6, 0));
        }
        Put(body, 0, 1);
        if (channels_ > 1) {
            Put(body, 0b010, 3);
        }
        Put(body, 0, channels_);
        Put(body, 0, 2);  // the bit passed over and the one that says whether another follows
        Put(bits, uint32_t(log2FrameSize_ + body.size()), log2FrameSize_);
        bits.insert(bits.end(), body.begin(), body.end());
    }

    int channels_;
    int blockAlign_;
    bool gain_;
    int log2FrameSize_ = 0;
};

// Made streams whose frames cross blocks at every bit position, length fields and trims cut by
// a block's end included, checked against the decoder packet for packet.
TEST(ProWalkerMadeStreams, CountAsTheDecoderWhereverFramesCrossBlocks) {
    struct Case {
        const char* what;
        int channels;
        int blockAlign;
        bool gain;
        int packetsOfBlocks;  // blocks to each packet
        int dropBlock;        // a block lost, or -1
        int spanAt;           // a frame longer than a block at this frame, or -1
    };
    const Case cases[] = {
        {"mono, small blocks", 1, 48, false, 1, -1, -1},
        {"stereo with a gain", 2, 97, true, 1, -1, -1},
        {"stereo, two blocks a packet", 2, 64, false, 2, -1, -1},
        {"mono, a block lost", 1, 48, false, 1, 7, -1},
        {"stereo, a frame longer than a block", 2, 64, false, 1, -1, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MadeProStream made(c.channels, c.blockAlign, c.gain);
        std::vector<MadeProStream::Frame> frames;
        const int payload = c.blockAlign * 8 - 6 - made.log2FrameSize();
        for (int i = 0; i < 60; ++i) {
            MadeProStream::Frame frame;
            // Lengths that step through every offset against the block size.
            frame.fill = 7 + (i * 37) % (payload - 90);
            frame.trimStart = i == 0 ? 300 : (i == 31 ? 2100 : -1);
            frame.trimEnd = i == 59 ? 1000 : (i == 30 ? 5 : -1);
            if (i == c.spanAt) {
                frame.fill = 2 * payload - 40;
            }
            frames.push_back(frame);
        }
        std::vector<std::vector<uint8_t>> blocks = made.Blocks(frames);
        if (c.dropBlock >= 0) {
            blocks.erase(blocks.begin() + c.dropBlock);
        }
        Packets packets;
        packets.stream = made.Parameters();
        for (size_t k = 0; k < blocks.size(); k += size_t(c.packetsOfBlocks)) {
            std::vector<uint8_t> packet;
            for (size_t b = k; b < std::min(blocks.size(), k + size_t(c.packetsOfBlocks)); ++b) {
                packet.insert(packet.end(), blocks[b].begin(), blocks[b].end());
            }
            packets.data.push_back(std::move(packet));
        }
        ASSERT_TRUE(mf::ProFrameWalker::Follows(packets.Format()));
        const Walked walked = WalkAgainstDecoder(packets);
        EXPECT_EQ(walked.agreed, walked.followed) << "first at packet " << walked.firstWrong;
        if (c.spanAt < 0) {
            EXPECT_EQ(walked.followed, packets.data.size());
            // All but the first frame, less a trim of 5 samples, a trim that takes a whole
            // frame, and a trim of 1000 at the end; a lost block loses what it held.
            if (c.dropBlock < 0) {
                EXPECT_EQ(walked.samples, 59 * 2048 - 5 - 2048 - 1000);
            }
        } else {
            EXPECT_LT(walked.followed, packets.data.size());
            EXPECT_GT(walked.followed, 5u);
        }
    }
}

// The stream formats the walker follows, and those whose positions are learnt by decoding
// instead: a Pro stream whose frames carry no length prefix, or that has more than two
// channels, or a layout the decoder refuses.
TEST(ProWalkerFormats, FollowsFramesWithLengthPrefixesInOneOrTwoChannels) {
    struct Case {
        const char* what;
        int blockAlign;
        int rate;
        int channels;
        uint16_t flags;
        size_t codecDataSize;
        bool follows;
    };
    const Case cases[] = {
        {"stereo, as the shared 16-bit recording", 2230, 44100, 2, 0x0060, 18, true},
        {"stereo with a gain, as the 24-bit one", 8917, 44100, 2, 0x00e0, 18, true},
        {"mono, one subframe a frame", 1000, 16000, 1, 0x0040, 18, true},
        {"no length prefix", 2230, 44100, 2, 0x0020, 18, false},
        {"three channels", 2230, 44100, 3, 0x0060, 18, false},
        {"codec data cut short", 2230, 44100, 2, 0x0060, 17, false},
        {"no block size", 0, 44100, 2, 0x0060, 18, false},
        {"64 subframes a frame", 2230, 44100, 2, 0x0070, 18, false},
        {"subframes shorter than 64 samples", 2230, 16000, 2, 0x0066, 18, false},
        {"frames longer than 8192 samples", 2230, 192000, 2, 0x0042, 18, false},
        {"a block too small for its header", 1, 44100, 2, 0x0060, 18, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> codecData(c.codecDataSize, 0);
        codecData[0] = 16;
        if (codecData.size() >= 16) {
            codecData[14] = uint8_t(c.flags);
            codecData[15] = uint8_t(c.flags >> 8);
        }
        const mf::ProStreamFormat format{c.blockAlign, c.rate, c.channels, codecData};
        EXPECT_EQ(mf::ProFrameWalker::Follows(format), c.follows);
        mf::ProFrameWalker walker(format);
        const std::vector<uint8_t> block(size_t(std::max(c.blockAlign, 1)), 0);
        // A block of zeros: no frame ends in it, so the decoder puts out nothing.
        EXPECT_EQ(walker.Next(block), c.follows ? 0 : -1);
    }
}

}  // namespace
}  // namespace vivuruv::test
