// The WMA Pro frame walker against FFmpeg's decoder, packet for packet: on the real Pro
// recordings, on packet loops of them (a break in the sequence numbers at every seam), and on
// packet runs with a packet lost, repeated or cut short; and the stream formats it declines.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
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

std::filesystem::path Loop(const TempDir& dir, const std::filesystem::path& from, int seconds) {
    const auto out = dir / (from.stem().string() + "_loop.wma");
    const int status = RunCommand(
        "ffmpeg -nostdin -hide_banner -loglevel error -y -stream_loop -1 -i '" + from.string() +
        "' -map 0:a:0 -t " + std::to_string(seconds) + " -c copy '" + out.string() + "'");
    EXPECT_EQ(status, 0) << from;
    return out;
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
        file = Loop(dir, file, c.loopSeconds);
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
    const Packets loop = ReadPackets(Loop(dir, WmaDir() / "audioscan_wma92-48k-pro_lbr.wma", 20));
    ASSERT_GT(loop.data.size(), 40u);
    using Edit = std::function<void(std::vector<std::vector<uint8_t>>&)>;
    struct Case {
        const char* what;
        Edit edit;
        bool followsToTheEnd;
    };
    const Case cases[] = {
        {"a packet lost", [](auto& d) { d.erase(d.begin() + 9); }, true},
        {"three packets lost", [](auto& d) { d.erase(d.begin() + 9, d.begin() + 12); }, true},
        {"a packet repeated", [](auto& d) { d.insert(d.begin() + 10, d[10]); }, true},
        {"two packets swapped", [](auto& d) { std::swap(d[10], d[11]); }, true},
        // Sixteen packets on, the sequence number comes round again: no break to see.
        {"sixteen packets lost", [](auto& d) { d.erase(d.begin() + 9, d.begin() + 25); }, true},
        {"a packet cut short", [](auto& d) { d[10].resize(d[10].size() / 2); }, false},
        {"an empty packet", [](auto& d) { d[10].clear(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Packets edited;
        edited.stream = avcodec_parameters_alloc();
        avcodec_parameters_copy(edited.stream, loop.stream);
        edited.data = loop.data;
        c.edit(edited.data);
        const Walked walked = WalkAgainstDecoder(edited);
        EXPECT_EQ(walked.agreed, walked.followed) << "first at packet " << walked.firstWrong;
        if (c.followsToTheEnd) {
            EXPECT_EQ(walked.followed, edited.data.size());
        } else {
            EXPECT_EQ(walked.followed, 10u);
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
