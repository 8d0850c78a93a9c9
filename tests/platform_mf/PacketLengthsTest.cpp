// The sample positions that packet headers give without decoding, against a decode from the
// start: the header parser on synthetic blocks, then every packet of long recordings made by
// looping real ones, codec by codec, and the streams whose headers cannot tell.
#include <gtest/gtest.h>

#include <cstdio>

#include "CodecRules.h"
#include "Demuxer.h"
#include "LosslessPackets.h"
#include "PacketHeaders.h"
#include "PacketIndex.h"
#include "PacketTable.h"
#include "ReaderSupport.h"
#include "StreamDecoder.h"
#include "support/fixtures.h"

namespace vivuruv::test {
namespace {

using mf::VoiceSuperframesIn;

// Bits written most significant first, as the decoders read them.
class BitWriter {
  public:
    void Put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (bits_ % 8 == 0) {
                bytes_.push_back(0);
            }
            bytes_.back() |= ((value >> i) & 1) << (7 - bits_ % 8);
            ++bits_;
        }
    }
    std::vector<uint8_t> Block(size_t size) {
        bytes_.resize(size);
        return bytes_;
    }

  private:
    std::vector<uint8_t> bytes_;
    int bits_ = 0;
};

TEST(PacketHeaders, VoiceSuperframeCounts) {
    const int spillover = mf::VoiceSpilloverBits(2000);  // 3 + 11
    EXPECT_EQ(spillover, 14);
    EXPECT_EQ(mf::VoiceSpilloverBits(2048), 14);
    EXPECT_EQ(mf::VoiceSpilloverBits(2049), 15);
    struct Case {
        const char* what;
        std::vector<uint32_t> steps;  // 6-bit count fields
        size_t size;
        int expected;
    };
    const Case cases[] = {
        {"three", {3}, 64, 3},
        {"none", {0}, 64, 0},
        {"63 goes on into the next field", {63, 2}, 64, 65},
        {"twice", {63, 63, 1}, 64, 127},
        {"cut inside the spill-over bits", {3}, 2, -1},
        {"cut inside the count", {63}, 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BitWriter w;
        w.Put(0x9, 4);
        w.Put(1, 1);
        for (uint32_t step : c.steps) {
            w.Put(step, 6);
        }
        w.Put(0x1234, spillover);
        EXPECT_EQ(VoiceSuperframesIn(w.Block(c.size), spillover), c.expected);
    }
}

// A WMA Lossless stream as its container states it: 44.1 kHz stereo, decode flags as the codec
// data holds them, packets of blockAlign bytes, times in milliseconds.
struct LosslessStream {
    explicit LosslessStream(int flags, int rate = 44100, int blockAlign = 64) {
        extradata.assign(18 + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        extradata[14] = uint8_t(flags & 0xFF);
        extradata[15] = uint8_t(flags >> 8);
        parameters.codec_type = AVMEDIA_TYPE_AUDIO;
        parameters.codec_id = AV_CODEC_ID_WMALOSSLESS;
        parameters.sample_rate = rate;
        parameters.block_align = blockAlign;
        parameters.extradata = extradata.data();
        parameters.extradata_size = 18;
        stream.codecpar = &parameters;
        stream.time_base = AVRational{1, 1000};
    }
    std::vector<uint8_t> extradata;
    AVCodecParameters parameters{};
    AVStream stream{};
};

// A packet header of a 64-byte block: the field after the flags is log2(64) + 4 = 10 bits.
std::vector<uint8_t> LosslessBlock(int sequence, bool seekable, bool spliced, uint32_t previous,
                                   size_t size = 64) {
    BitWriter w;
    w.Put(uint32_t(sequence), 4);
    w.Put(seekable, 1);
    w.Put(spliced, 1);
    w.Put(previous, 10);
    return w.Block(size);
}

// Where WMA v1/v2 frames may carry bits over into the next packet, a seek decodes one frame
// more before its target. The codec data of the real recordings (Microsoft's encoders with
// superframes, a v7 file) and of FFmpeg's encoder, and data too short to tell.
TEST(PacketHeaders, WmaBitReservoirFromTheCodecData) {
    struct Case {
        const char* what;
        AVCodecID codec;
        std::vector<uint8_t> data;
        bool reservoir;
    };
    const Case cases[] = {
        {"v2 with superframes",
         AV_CODEC_ID_WMAV2,
         {0x00, 0x88, 0, 0, 0x0f, 0x00, 0xad, 0x2a, 0, 0},
         true},
        {"v2 by FFmpeg", AV_CODEC_ID_WMAV2, {0, 0, 0, 0, 0x01, 0x00, 0, 0, 0, 0}, false},
        {"v2 v7", AV_CODEC_ID_WMAV2, {0x00, 0x22, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {"v1 by FFmpeg", AV_CODEC_ID_WMAV1, {0, 0, 0x01, 0x00}, false},
        {"v1 with it", AV_CODEC_ID_WMAV1, {0, 0, 0x03, 0x00}, true},
        {"v2 too short", AV_CODEC_ID_WMAV2, {0, 0, 0, 0, 0x01}, true},
        {"none", AV_CODEC_ID_WMAV2, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> data = c.data;
        AVCodecParameters stream{};
        stream.codec_id = c.codec;
        stream.extradata = data.empty() ? nullptr : data.data();
        stream.extradata_size = int(data.size());
        EXPECT_EQ(mf::UsesBitReservoir(stream), c.reservoir);
    }
}

TEST(PacketHeaders, LosslessPacketHeaderAndFrameLength) {
    mf::LosslessPacketHeader h;
    ASSERT_TRUE(mf::ReadLosslessPacketHeader(LosslessBlock(9, true, false, 300), 64, h));
    EXPECT_EQ(h.sequence, 9);
    EXPECT_TRUE(h.seekable);
    EXPECT_FALSE(h.spliced);
    EXPECT_EQ(h.previousFrameBits, 300);
    EXPECT_TRUE(h.framesBegin);  // 300 of the 496 bits after the header
    ASSERT_TRUE(mf::ReadLosslessPacketHeader(LosslessBlock(0, false, true, 496), 64, h));
    EXPECT_TRUE(h.spliced);
    EXPECT_FALSE(h.framesBegin);  // the frame before fills the packet
    EXPECT_TRUE(mf::ReadLosslessPacketHeader(LosslessBlock(0, false, false, 495), 64, h));
    EXPECT_TRUE(h.framesBegin);
    // A block of another size than the stream's, and one too short for its header.
    EXPECT_FALSE(mf::ReadLosslessPacketHeader(LosslessBlock(0, true, false, 0, 63), 64, h));
    EXPECT_FALSE(mf::ReadLosslessPacketHeader(LosslessBlock(0, true, false, 0, 1), 1, h));
    EXPECT_FALSE(mf::ReadLosslessPacketHeader({}, 0, h));

    struct Case {
        int flags;
        int rate;
        int frameLength;
    };
    for (const Case c :
         {Case{0x01a1, 44100, 2048}, Case{0x0002, 44100, 4096}, Case{0x0004, 96000, 2048},
          Case{0x0000, 16000, 512}, Case{0x0006, 22050, 256}, Case{0x0000, 192000, 8192}}) {
        SCOPED_TRACE(c.flags);
        LosslessStream s(c.flags, c.rate);
        EXPECT_EQ(mf::LosslessFrameLength(s.parameters), c.frameLength);
        EXPECT_FALSE(mf::LosslessFramesPrefixed(s.parameters));
    }
    LosslessStream prefixed(0x01e1);
    EXPECT_TRUE(mf::LosslessFramesPrefixed(prefixed.parameters));
    LosslessStream bare(0x01a1);
    bare.parameters.extradata_size = 10;
    EXPECT_EQ(mf::LosslessFrameLength(bare.parameters), 0);
    EXPECT_TRUE(mf::LosslessFramesPrefixed(bare.parameters));
}

TEST(PacketHeaders, LosslessPacketCountsFollowTheDecoder) {
    // At 44.1 kHz a frame of 2048 lasts 46.44 ms; the times are those of the first frame that
    // begins in each packet, truncated to milliseconds, as the real recording's are.
    struct Packet {
        int sequence;
        bool seekable;
        uint32_t previous;
        int64_t pts;
        int64_t expected;  // what its decode adds, or -1
        bool spliced = false;
        size_t size = 64;
    };
    struct Case {
        const char* what;
        std::vector<Packet> packets;
    };
    const Case cases[] = {
        {"runs on: each packet gives the frames begun in the one before",
         {{0, true, 0, 0, 0},
          {1, false, 90, 185, 4 * 2048},
          {2, true, 310, 371, 4 * 2048},
          {3, false, 20, 510, 3 * 2048}}},
        {"a break onto a fresh packet drops the frames begun before it",
         {{4, true, 0, 650, 0},
          {5, true, 29, 882, 5 * 2048},
          {0, true, 0, 883, 0},
          {1, false, 91, 1068, 4 * 2048}}},
        {"the sequence wraps", {{15, true, 0, 0, 0}, {0, false, 1, 92, 2 * 2048}}},
        {"a break onto a packet whose first frame starts afresh after the frame before",
         {{0, true, 0, 0, 0},
          {1, false, 90, 185, 4 * 2048},
          {3, true, 20, 510, 0},
          {4, false, 9, 650, 3 * 2048}}},
        {"a break onto a packet whose first frame no decode can start from",
         {{0, true, 0, 0, 0},
          {1, false, 90, 185, 4 * 2048},
          {3, false, 20, 510, -1},
          {4, true, 0, 650, -1}}},
        {"a break onto a packet that the frame before fills",
         {{0, true, 0, 0, 0}, {3, true, 496, 510, -1}}},
        {"a first packet whose first frame starts afresh after the frame before",
         {{2, true, 310, 371, 0}, {3, false, 20, 510, 3 * 2048}}},
        {"a first packet that no decode can start from",
         {{1, false, 90, 185, -1}, {2, true, 0, 371, -1}}},
        {"a spliced packet", {{0, true, 0, 0, 0}, {1, false, 90, 185, -1, true}}},
        {"a rise of a frame and a half", {{0, true, 0, 0, 0}, {1, false, 9, 70, -1}}},
        {"no rise", {{0, true, 0, 0, 0}, {1, false, 9, 0, -1}}},
        {"a packet in which no frame begins",
         {{0, true, 0, 0, 0}, {1, false, 496, 185, 4 * 2048}, {2, false, 9, 232, -1}}},
        {"a block of another size", {{0, true, 0, 0, 0}, {1, false, 9, 185, -1, false, 128}}},
        {"no time", {{0, true, 0, 0, 0}, {1, false, 9, AV_NOPTS_VALUE, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LosslessStream s(0x01a1);
        mf::LosslessPacketCounter counter(s.stream);
        mf::PacketPtr packet(av_packet_alloc());
        for (size_t k = 0; k < c.packets.size(); ++k) {
            const Packet& p = c.packets[k];
            std::vector<uint8_t> block =
                LosslessBlock(p.sequence, p.seekable, p.spliced, p.previous, p.size);
            packet->data = block.data();
            packet->size = int(block.size());
            packet->pts = p.pts;
            EXPECT_EQ(counter.Next(*packet), p.expected) << "packet " << k;
            EXPECT_EQ(counter.broken(), p.expected < 0) << "packet " << k;
        }
        packet->data = nullptr;
        packet->size = 0;
    }
}

// The planner follows the Lossless count only where the decode of the stream's first packets
// bears it out: a decoder that put out less at its start (a skipped start) is not followed.
TEST(PacketHeaders, LosslessCountIsFollowedWhereTheStartUpDecodeBearsItOut) {
    struct Packet {
        int sequence;
        bool seekable;
        uint32_t previous;
        int64_t pts;
    };
    const Packet packets[] = {{0, true, 0, 0},     {1, false, 90, 185}, {2, true, 310, 371},
                              {3, false, 20, 510}, {4, false, 11, 650}, {5, true, 29, 882}};
    const int64_t ends[] = {0, 4 * 2048, 8 * 2048, 11 * 2048, 14 * 2048, 19 * 2048};
    for (const int64_t skipped : {int64_t{0}, int64_t{1024}}) {
        SCOPED_TRACE(skipped);
        LosslessStream s(0x01a1);
        const mf::CodecRules& rules = *mf::CodecRules::For(AV_CODEC_ID_WMALOSSLESS);
        ASSERT_TRUE(rules.HasPacketLengths(s.parameters));
        mf::LinearPlanner planner(rules, s.stream);
        mf::PacketPtr packet(av_packet_alloc());
        std::optional<int64_t> anchor;
        for (size_t k = 0; k < std::size(packets); ++k) {
            std::vector<uint8_t> block =
                LosslessBlock(packets[k].sequence, packets[k].seekable, false, packets[k].previous);
            packet->data = block.data();
            packet->size = int(block.size());
            packet->pts = packets[k].pts;
            // What a decode from the start has put out before this packet.
            const std::optional<int64_t> decoded =
                k == 0 ? std::nullopt : std::optional<int64_t>(ends[k - 1] - skipped);
            anchor = planner.Next(*packet, -1, decoded);
        }
        packet->data = nullptr;
        packet->size = 0;
        if (skipped == 0) {
            EXPECT_EQ(anchor, ends[5]);
            EXPECT_FALSE(planner.broken());
        } else {
            EXPECT_FALSE(anchor.has_value());
            EXPECT_TRUE(planner.broken());
        }
    }
}

// Where WMA v2 packets are placed when their times do not follow on: packets lost on the way
// (the demuxer drops payloads it cannot read) leave a hole of their length, found by the time
// of the packet after them; a time that falls back alone is damage and leaves none; times set
// back for good are followed, and a hole after them is still found. Every packet that comes is
// placed where the intact stream places it.
TEST(PacketHeaders, WmaPacketsArePlacedAsIntactOverTimesThatDoNotFollowOn) {
    VIVURUV_REQUIRE_FFMPEG();
    TempDir dir;
    EncodeSpec spec;
    spec.rate = 22050;
    spec.bitrate = "32k";
    const auto file = MakeEncodedFile(dir, spec);
    ASSERT_FALSE(file.empty());
    std::shared_ptr<const mf::Source> source;
    mf::Demuxer demuxer;
    std::unique_ptr<mf::StreamDecoder> decoder;
    ASSERT_EQ(mf::Source::Open(file.string(), source), S_OK);
    ASSERT_EQ(demuxer.Open(source, file.string()), S_OK);
    ASSERT_EQ(mf::StreamDecoder::Open(*demuxer.audio(), decoder), S_OK);
    const AVCodecParameters& stream = *demuxer.audio()->codecpar;
    ASSERT_TRUE(decoder->rules().HasPacketLengths(stream));
    // The packets and, before each, where a decode from the start has ended.
    std::vector<mf::PacketPtr> packets;
    std::vector<std::optional<int64_t>> decodedBefore;
    for (mf::PacketPtr packet(av_packet_alloc()); demuxer.ReadPacket(*packet) == S_OK;) {
        decodedBefore.push_back(decoder->end());
        mf::ChunkQueue out;
        ASSERT_EQ(decoder->DecodePacket(*packet, std::nullopt,
                                        decoder->rules().PacketSamples(stream, *packet), out),
                  S_OK);
        packets.emplace_back(av_packet_clone(packet.get()));
    }
    ASSERT_GT(packets.size(), 50u);
    const int64_t first = packets[0]->pts;

    struct Case {
        const char* what;
        size_t back = 0;                // a packet whose time falls back, 0 for none
        int64_t by = 0;                 // by so much, 0 to the first packet's
        bool forGood = false;           // and the times after it with it
        size_t lostFrom = 0, lost = 0;  // packets that never come
    };
    const Case cases[] = {
        {"intact"},
        {"packets lost", 0, 0, false, 30, 5},
        {"one time falls back to the first's", 20},
        {"one time falls back a little", 20, 120},
        {"one time falls back, then packets are lost", 20, 0, false, 30, 5},
        {"times set back for good", 20, 500, true},
        {"times set back for good, then packets are lost", 20, 500, true, 30, 5},
    };
    std::vector<std::optional<int64_t>> intact;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mf::LinearPlanner planner(decoder->rules(), *demuxer.audio());
        std::vector<std::optional<int64_t>> placed;
        for (size_t k = 0; k < packets.size(); ++k) {
            if (k >= c.lostFrom && k < c.lostFrom + c.lost) {
                placed.emplace_back();
                continue;
            }
            AVPacket& packet = *packets[k];
            const int64_t pts = packet.pts;
            if (c.back != 0 && (k == c.back || (c.forGood && k > c.back))) {
                packet.pts = c.by == 0 ? first : pts - c.by;
            }
            const int64_t nominal = decoder->rules().PacketSamples(stream, packet);
            placed.push_back(planner.Next(packet, nominal, decodedBefore[k]));
            packet.pts = pts;
        }
        ASSERT_TRUE(placed.back().has_value());
        if (intact.empty()) {
            intact = placed;
            continue;
        }
        for (size_t k = 0; k < packets.size(); ++k) {
            if (placed[k] && placed[k] != intact[k]) {
                ADD_FAILURE() << "packet " << k << " placed at " << *placed[k] << ", intact at "
                              << intact[k].value_or(-1);
                break;
            }
        }
    }
}

TEST(PacketTable, KeepsEveryPacketAndFindsItByTimeAndByPosition) {
    // Times that rise, repeat (payloads sharing a time) and, in the second case, fall; sizes
    // and lengths that change now and then; more than one group of 64.
    struct Case {
        const char* what;
        int64_t fallAt;  // index of a packet whose time runs backwards, or -1
        int period;      // packets after which times, lengths and sizes repeat, or 0
    };
    const Case cases[] = {
        {"rising", -1, 0},
        {"one time runs backwards", 150, 0},
        // As the seams of joined recordings give them: each change repeats the one a few
        // packets before (here also across the anchors, which start afresh), but now and then.
        {"repeating every 2", -1, 2},
        {"repeating every 4", -1, 4},
        {"repeating every 5", 150, 5},
        {"repeating every 6", -1, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mf::PacketTable table;
        std::vector<mf::PacketTable::Entry> expected;
        int64_t pts = 1000;
        int64_t end = 0;
        for (int k = 0; k < 300; ++k) {
            // Each of a period's changes differs from the others; every 23rd breaks the pattern.
            const int n = k % 23 == 0 ? k : k % std::max(c.period, 1);
            if (c.period > 0) {
                pts += 500 + 37 * n;
                end += 2048 * (n + 1) - 5 * n;
            } else {
                pts += k % 7 == 3 ? 0 : (k % 5 == 0 ? 33 : 32);
                end += k % 11 == 0 ? 0 : (k % 13 == 0 ? 4096 : 2048);
            }
            if (k == c.fallAt) {
                pts -= 500;
            }
            const int size = c.period > 0 ? 2230 - n : (k % 17 == 0 ? 400 + k : 2230);
            expected.push_back({pts, size, end});
            table.Append(expected.back());
        }
        ASSERT_EQ(table.size(), expected.size());
        for (size_t k = 0; k < expected.size(); ++k) {
            const auto got = table[k];
            ASSERT_EQ(got.pts, expected[k].pts) << k;
            ASSERT_EQ(got.size, expected[k].size) << k;
            ASSERT_EQ(got.end, expected[k].end) << k;
            const std::optional<size_t> found = table.Find(expected[k].pts, expected[k].size);
            ASSERT_TRUE(found.has_value()) << k;
            EXPECT_EQ(table[*found].pts, expected[k].pts);
            EXPECT_EQ(table[*found].size, expected[k].size);
            // The first packet whose output ends after a position.
            const size_t after = table.FirstEndingAfter(expected[k].end - 1);
            EXPECT_LE(after, k);
            EXPECT_GE(table[after].end, expected[k].end);
        }
        EXPECT_EQ(table.FirstEndingAfter(end), table.size());
        EXPECT_FALSE(table.Find(pts + 1, 2230).has_value());
        if (c.period > 0 && c.period <= 5) {
            // A repeated change costs a byte, against six or so for one written out; the
            // anchors, the first changes after each and the breaks come on top.
            table.ShrinkToFit();
            EXPECT_LT(double(table.MemoryBytes()) / double(table.size()), 3.0);
        }
        EXPECT_FALSE(table.Find(expected[10].pts, 9999).has_value());
    }
    // An end that would fall stays where it was: placement never runs backwards.
    mf::PacketTable table;
    table.Append({0, 10, 5000});
    table.Append({32, 10, 4000});
    EXPECT_EQ(table[1].end, 5000);
}

// For every packet of a decode from the start: where its output ends as decoded, and where the
// headers alone place it.
struct Derivation {
    bool derivable = false;
    size_t packets = 0;
    size_t placed = 0;     // packets the headers place (all but the decoder's start-up)
    size_t misplaced = 0;  // of those, placed elsewhere than the decode put them
    int64_t firstWrong = -1;
    double indexBytesPerPacket = 0;  // what the index holds for these packets
    double seconds = 0;
};

Derivation DeriveAgainstDecode(const std::filesystem::path& file) {
    Derivation result;
    std::shared_ptr<const mf::Source> source;
    mf::Demuxer demuxer;
    std::unique_ptr<mf::StreamDecoder> decoder;
    if (FAILED(mf::Source::Open(file.string(), source)) ||
        FAILED(demuxer.Open(source, file.string())) ||
        FAILED(mf::StreamDecoder::Open(*demuxer.audio(), decoder))) {
        ADD_FAILURE() << "cannot open " << file;
        return result;
    }
    const AVCodecParameters& stream = *demuxer.audio()->codecpar;
    result.derivable = decoder->rules().HasPacketLengths(stream);
    mf::LinearPlanner planner(decoder->rules(), *demuxer.audio());
    mf::PacketPtr packet(av_packet_alloc());
    mf::ChunkQueue out;
    mf::PacketTable table;
    while (demuxer.ReadPacket(*packet) == S_OK) {
        const int64_t nominal = decoder->rules().PacketSamples(stream, *packet);
        const std::optional<int64_t> anchor = planner.Next(*packet, nominal, decoder->end());
        EXPECT_EQ(decoder->DecodePacket(*packet, std::nullopt, nominal, out), S_OK);
        out.clear();
        const int64_t decoded = decoder->end().value_or(0);
        table.Append({packet->pts, packet->size, decoded});
        if (anchor) {
            ++result.placed;
            if (*anchor != decoded) {
                if (result.misplaced++ == 0) {
                    result.firstWrong = int64_t(result.packets);
                    std::printf("packet %zu: headers place its end at %lld, the decode at %lld\n",
                                result.packets, static_cast<long long>(*anchor),
                                static_cast<long long>(decoded));
                }
            }
        }
        ++result.packets;
    }
    // Where the headers stopped telling part way, only a decode places the packets.
    result.derivable = result.derivable && !planner.broken();
    table.ShrinkToFit();
    result.indexBytesPerPacket =
        double(table.MemoryBytes()) / double(std::max<size_t>(1, table.size()));
    result.seconds = double(table.empty() ? 0 : table.back().end) / stream.sample_rate;
    return result;
}

// The recording less its first seconds (whole packets, copied as they are), for loops whose
// every seam runs into the packet the cut begins with.
std::filesystem::path CutFront(const TempDir& dir, const std::filesystem::path& from,
                               const std::string& seconds) {
    const auto out = dir / (from.stem().string() + "_cut.wma");
    const int status =
        RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -ss " + seconds + " -i '" +
                   from.string() + "' -map 0:a:0 -c copy '" + out.string() + "'");
    EXPECT_EQ(status, 0) << from;
    return out;
}

struct LoopCase {
    const char* label;
    const char* recording;  // from the real recordings, or
    EncodeSpec spec;        // made at run time
    bool derivable;         // whether the headers can place its packets
    const char* cut = "";   // seconds cut from the recording's front before it is looped
};

EncodeSpec Made(const char* codec, int rate, int channels) {
    EncodeSpec spec;
    spec.codec = codec;
    spec.rate = rate;
    spec.channels = channels;
    spec.seconds = 20;
    return spec;
}

const LoopCase kLoopCases[] = {
    {"wmav1 22.05k stereo", nullptr, Made("wmav1", 22050, 2), true},
    {"wmav2 16k mono", nullptr, Made("wmav2", 16000, 1), true},
    {"wmav2 v7 8k", "ms_bee_wmav2-v7_8k_mono.wmv", {}, true},
    {"wmav2 superframes 48k", "mutagen_silence-1_wma91_48k_stereo.wma", {}, true},
    {"wmavoice", "audioscan_wma92-voice_22k.wma", {}, true},
    // The frames of WMA Pro state their lengths, and what the decoder makes of them (the first
    // frame dropped, the frame a break in the packet sequence cuts dropped at every seam, the
    // trims of the first and last frame of each encoding) follows from their headers.
    {"wmapro", "audioscan_wma92-48k-pro_lbr.wma", {}, true},
    {"wmapro 24-bit", "mutagen_silence-2_wmapro_24bit.wma", {}, true},
    // Every seam runs into a packet whose first bits complete a frame begun before it.
    {"wmapro cut mid-stream", "audioscan_wma92-48k-pro_lbr.wma", {}, true, "0.6"},
    // Its frames carry no length at all, but a packet's time is that of the first frame that
    // begins in it, and the frames come out with the next packet: at every seam of this loop
    // the frames of the last packet are dropped, and the next packet's first frame starts a
    // decode afresh.
    {"wmalossless", "audioscan_wma92-lossless.wma", {}, true},
    // Cut to begin with a packet whose first frame starts a decode afresh, after the end of a
    // frame begun before: every seam drops that part, and the frames run on from there.
    {"wmalossless cut to a fresh frame", "audioscan_wma92-lossless.wma", {}, true, "0.4"},
    // Cut to begin with a packet whose frames need the frames before: at every seam the decoder
    // gives what only decoding shows (fewer frames, parts of frames).
    {"wmalossless cut mid-stream", "audioscan_wma92-lossless.wma", {}, false, "0.2"},
};

class HeaderPositions : public ::testing::TestWithParam<LoopCase> {};

TEST_P(HeaderPositions, EqualTheDecodeOfEveryPacketOfALongLoop) {
    VIVURUV_REQUIRE_FFMPEG();
    const LoopCase& c = GetParam();
    TempDir dir;
    std::filesystem::path from;
    if (c.recording != nullptr) {
        VIVURUV_REQUIRE_WMA_DIR();
        from = WmaDir() / c.recording;
    } else {
        from = MakeEncodedFile(dir, c.spec);
    }
    if (*c.cut != 0) {
        from = CutFront(dir, from, c.cut);
    }
    const auto looped = MakePacketLoop(dir, from, 150);
    const Derivation d = DeriveAgainstDecode(looped);
    std::printf(
        "[ figures  ] %-24s %6zu packets, %6zu placed by their headers, %zu elsewhere; "
        "index %.2f bytes a packet, %.0f KiB an hour\n",
        c.label, d.packets, d.placed, d.misplaced, d.indexBytesPerPacket,
        d.indexBytesPerPacket * double(d.packets) / d.seconds * 3600 / 1024);
    // One to three bytes for steady streams; the loops of a four-packet WMA Pro recording,
    // whose every packet differs from the one before in time and length, take a little more.
    EXPECT_LE(d.indexBytesPerPacket, 5.0);
    EXPECT_EQ(d.derivable, c.derivable);
    EXPECT_EQ(d.misplaced, 0u) << "first at packet " << d.firstWrong;
    if (c.derivable) {
        EXPECT_GE(d.placed + 8, d.packets);
    } else {
        EXPECT_EQ(d.placed, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Loops, HeaderPositions, ::testing::ValuesIn(kLoopCases),
                         [](const auto& info) { return CaseName(info.param.label); });

}  // namespace
}  // namespace vivuruv::test
