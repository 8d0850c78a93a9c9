// The data packets read straight from the file against the reader's demuxer: the same media
// objects (time, size, packet, every byte) in the same order, on real recordings, on FFmpeg's
// encodings, on packet loops, and on damaged copies, where the direct reading must stop with
// "unsure" at the damage, never read past it, and never end early.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "AsfPackets.h"
#include "Demuxer.h"
#include "FfmpegOwners.h"
#include "ReaderSupport.h"
#include "Source.h"
#include "support/fixtures.h"

namespace vivuruv::test {
namespace {

using Result = mf::AsfObjectReader::Result;

struct Comparison {
    bool opened = false;  // the direct reader took the file
    size_t objects = 0;   // objects both gave alike, in order
    Result ended = Result::Unsure;
    std::string mismatch;  // the first difference, if any
};

// How the direct reader reads: whole objects; or, from an object on, only each object's first
// bytes (as the index does once they alone tell), with packets read many at a time or each by
// its first bytes, or parsed ahead in parts, on threads of their own or one after the other.
struct Reading {
    const char* name;
    uint32_t kept = 0;            // bytes kept of each object, 0 for all
    uint32_t readFrontsFrom = 0;  // packet size from which packets are read by their first bytes
    size_t from = 0;              // objects read whole before
    mf::AsfObjectReader::ReadAhead ahead{};  // none unless asked
};
constexpr uint32_t kNever = UINT32_MAX;
const Reading kReadings[] = {
    {"whole objects"},
    {"first 3 bytes, packets read many at a time", 3, kNever, 3},
    // Parts of 1, 2 and 5 packets put a part's end after every packet, at every place in an
    // object that lies in fragments, and between objects that share a packet.
    {"first 3 bytes, parsed ahead on 3 threads in parts of 1 packet", 3, kNever, 3, {3, 0, 1}},
    {"first 3 bytes, parsed ahead on 2 threads in parts of 5 packets", 3, kNever, 3, {2, 0, 5}},
    {"first 8 bytes, parsed ahead here in parts of 2 packets", 8, kNever, 1, {1, 0, 2}},
    {"first 3 bytes, each packet by its first bytes", 3, 0, 3},
    // More than a small packet's payload holds: the bytes kept come from several fragments.
    {"first 300 bytes, each packet by its first bytes, from the first object", 300, 0, 0},
    // Reads of a packet's first bytes that hold the headers of several payloads but not all the
    // bytes kept of each.
    {"first 2000 bytes, each packet by its first bytes", 2000, 0, 0},
};

mf::AsfObjectReader::ReadAt ReadFrom(const std::shared_ptr<const mf::Source>& source) {
    return [source](int64_t offset, uint8_t* data, int size) {
        return source->ReadAt(offset, data, size);
    };
}

// The object's time, size, packet and the bytes it holds against the demuxer's packet.
std::string Differs(const AVPacket& p, const mf::AsfObject& o, uint32_t kept) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "demuxer pts %lld size %d pos %lld, direct pts %lld size %u (%zu held) pos %lld",
                  static_cast<long long>(p.pts), p.size, static_cast<long long>(p.pos),
                  static_cast<long long>(o.pts), o.size, o.bytes.size(),
                  static_cast<long long>(o.pos));
    // All of it, or at least the bytes kept (small objects are held whole).
    const size_t atLeast = kept == 0 ? size_t(p.size) : std::min<size_t>(kept, size_t(p.size));
    const size_t held = o.bytes.size();
    if (p.pts != o.pts || p.size != int64_t{o.size} || p.pos != o.pos || held < atLeast ||
        held > size_t(p.size)) {
        return text;
    }
    return std::memcmp(p.data, o.bytes.data(), held) == 0 ? "" : std::string("bytes: ") + text;
}

// Both readers side by side until the direct one ends or is unsure.
Comparison Compare(const std::filesystem::path& file, const Reading& how = kReadings[0]) {
    Comparison c;
    std::shared_ptr<const mf::Source> source;
    mf::Demuxer demuxer;
    if (FAILED(mf::Source::Open(file.string(), source)) ||
        FAILED(demuxer.Open(source, file.string()))) {
        c.mismatch = "the demuxer cannot open it";
        return c;
    }
    mf::AsfObjectReader direct;
    c.opened = direct.Open(ReadFrom(source), int64_t(source->size()), demuxer.audio()->id);
    if (!c.opened) {
        return c;
    }
    mf::PacketPtr packet(av_packet_alloc());
    for (;;) {
        const bool fronts = how.kept != 0 && c.objects >= how.from;
        if (fronts && c.objects == how.from) {
            direct.KeepFronts(how.kept, how.readFrontsFrom);
            direct.SetReadAhead(how.ahead);
        }
        mf::AsfObject object;
        c.ended = direct.Next(object);
        if (c.ended == Result::Unsure) {
            return c;
        }
        const HRESULT hr = demuxer.ReadPacket(*packet);
        if (c.ended == Result::End) {
            if (hr != S_FALSE) {
                c.mismatch = "the direct reading ended before the demuxer";
            }
            return c;
        }
        if (hr != S_OK) {
            c.mismatch = "the demuxer ended first";
            return c;
        }
        c.mismatch = Differs(*packet, object, fronts ? how.kept : 0);
        if (!c.mismatch.empty()) {
            return c;
        }
        ++c.objects;
    }
}

void ExpectAlikeToTheEnd(const std::filesystem::path& file, size_t atLeast) {
    for (const Reading& how : kReadings) {
        SCOPED_TRACE(how.name);
        const Comparison c = Compare(file, how);
        ASSERT_TRUE(c.opened) << c.mismatch;
        EXPECT_EQ(c.mismatch, "") << "after " << c.objects << " objects";
        EXPECT_EQ(c.ended, Result::End) << "unsure after " << c.objects << " objects";
        EXPECT_GE(c.objects, atLeast);
    }
}

// The audio of from, copied by FFmpeg's muxer into packets smaller than the objects, so that
// every object lies in fragments.
std::filesystem::path SmallPackets(const TempDir& dir, const std::filesystem::path& from) {
    const auto made = dir / (from.stem().string() + "_small.wma");
    const int status =
        RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + from.string() +
                   "' -map 0:a:0 -packet_size 256 -c copy '" + made.string() + "'");
    EXPECT_EQ(status, 0) << from;
    return made;
}

struct RecordingCase {
    const char* file;
    bool direct;  // whether it is read directly to its end
};

// Every WMA recording the reader opens. The cut-short one ends inside a packet, whose rest
// the demuxer hands out as it is; the direct reading stops there. The one without packets
// states no length for its data, which the demuxer reads to the end of the file.
const RecordingCase kRecordings[] = {
    {"mutagen_silence-1_wma91_48k_stereo.wma", true}, {"ms_bee_wmav2-v7_8k_mono.wmv", true},
    {"audioscan_wma92-48k-pro_lbr.wma", true},        {"mutagen_silence-2_wmapro_24bit.wma", true},
    {"audioscan_wma92-lossless.wma", true},           {"audioscan_wma92-voice_22k.wma", true},
    {"taglib_real_example_headeronly.wma", false},    {"mutagen_issue_29_truncated.wma", false},
};

class AsfRecordings : public ::testing::TestWithParam<RecordingCase> {};

TEST_P(AsfRecordings, GiveTheDemuxersObjectsAsTheyAreAndTheirLoopsToo) {
    VIVURUV_REQUIRE_WMA_DIR();
    const RecordingCase& c = GetParam();
    const auto file = WmaDir() / c.file;
    const Comparison whole = Compare(file);
    EXPECT_EQ(whole.mismatch, "");
    if (!c.direct) {
        for (const Reading& how : kReadings) {
            SCOPED_TRACE(how.name);
            const Comparison got = Compare(file, how);
            EXPECT_EQ(got.mismatch, "");
            EXPECT_NE(got.ended, Result::End);
        }
        return;
    }
    ASSERT_TRUE(whole.opened);
    if (whole.objects == 0) {
        EXPECT_EQ(whole.ended, Result::End);
        return;  // a header without packets
    }
    ExpectAlikeToTheEnd(file, whole.objects);
    VIVURUV_REQUIRE_FFMPEG();
    TempDir dir;
    ExpectAlikeToTheEnd(MakePacketLoop(dir, file, 120), whole.objects * 2);
    ExpectAlikeToTheEnd(SmallPackets(dir, file), whole.objects);
}

INSTANTIATE_TEST_SUITE_P(Real, AsfRecordings, ::testing::ValuesIn(kRecordings),
                         [](const auto& info) { return CaseName(info.param.file); });

TEST(AsfPackets, FfmpegsEncodingsAndTheirLoopsAreReadAsTheDemuxerReadsThem) {
    VIVURUV_REQUIRE_FFMPEG();
    struct Case {
        const char* codec;
        int rate;
        int channels;
    };
    for (const Case& m : {Case{"wmav1", 22050, 2}, Case{"wmav2", 16000, 1}, Case{"wmav2", 44100, 2},
                          Case{"wmav2", 8000, 1}}) {
        SCOPED_TRACE(std::string(m.codec) + " " + std::to_string(m.rate));
        TempDir dir;
        EncodeSpec spec;
        spec.codec = m.codec;
        spec.rate = m.rate;
        spec.channels = m.channels;
        spec.seconds = 4;
        const auto file = MakeEncodedFile(dir, spec);
        ASSERT_FALSE(file.empty());
        ExpectAlikeToTheEnd(file, 10);
        ExpectAlikeToTheEnd(MakePacketLoop(dir, file, 30), 100);
        ExpectAlikeToTheEnd(SmallPackets(dir, file), 10);
    }
}

// The header's figures for a file, read directly.
mf::AsfLayout LayoutOf(const std::vector<uint8_t>& bytes) {
    mf::AsfLayout layout;
    EXPECT_TRUE(mf::ParseAsfLayout(bytes, layout));
    return layout;
}

size_t FilePropertiesAt(const std::vector<uint8_t>& bytes) {
    static constexpr uint8_t kGuid[] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                        0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    return size_t(std::search(bytes.begin(), bytes.end(), std::begin(kGuid), std::end(kGuid)) -
                  bytes.begin());
}

// Where the first fragment from packet first on that continues an object has its offset field,
// in a file whose objects all lie in fragments: 4 bytes before the replicated data (8 bytes,
// then with several payloads a 2-byte length).
size_t ContinuationOffsetAt(const std::vector<uint8_t>& bytes, const mf::AsfLayout& layout,
                            size_t first = 5) {
    mf::AsfPacketRules rules{layout.packetSize, layout.audioStream, -1};
    for (size_t k = first; k < layout.packets; ++k) {
        const size_t start = size_t(layout.dataStart) + k * layout.packetSize;
        mf::AsfPacket packet;
        if (!mf::ParseAsfPacket(std::span(bytes).subspan(start, layout.packetSize), rules,
                                packet)) {
            break;
        }
        const bool several = (bytes[start + 3] & 0x01) != 0;
        for (int i = 0; i < packet.count; ++i) {
            const mf::AsfPayload& p = packet.payloads[size_t(i)];
            if (p.offset != 0) {
                return start + p.at - (several ? 2 : 0) - 8 - 1 - 4;
            }
        }
    }
    ADD_FAILURE() << "no fragment continues an object";
    return 0;
}

TEST(AsfPackets, DamageStopsTheDirectReadingWhereItIsNeverPastIt) {
    VIVURUV_REQUIRE_FFMPEG();
    TempDir dir;
    EncodeSpec spec;
    spec.seconds = 3;
    const auto file = MakeEncodedFile(dir, spec);
    ASSERT_FALSE(file.empty());
    const std::vector<uint8_t> original = ReadFileBytes(file);
    const mf::AsfLayout layout = LayoutOf(original);
    ASSERT_GT(layout.packets, 8u);
    const std::vector<uint8_t> small = ReadFileBytes(SmallPackets(dir, file));
    const mf::AsfLayout smallLayout = LayoutOf(small);
    const size_t fragment = ContinuationOffsetAt(small, smallLayout);
    ASSERT_NE(fragment, 0u);
    // One half way, where the objects are kept by their first bytes and parsed ahead.
    const size_t laterFragment = ContinuationOffsetAt(small, smallLayout, smallLayout.packets / 2);
    ASSERT_NE(laterFragment, 0u);
    // Packet 5 of FFmpeg's packets: error correction (3 bytes), flags, properties, padding,
    // times (6), the payload count; then the first payload: stream, object number, offset (4),
    // replicated data length, object size (4), time (4), payload length (2).
    const size_t packet = size_t(layout.dataStart) + 5 * layout.packetSize;
    const size_t minimum = FilePropertiesAt(original) + 92;
    ASSERT_LT(minimum, size_t(layout.dataStart));
    // The third byte of the first object's time (its payload's header as above).
    const size_t firstTime = size_t(layout.dataStart) + 24 + 2;
    struct Case {
        const char* what;
        bool fragments;  // in the file whose objects lie in fragments
        size_t at;       // the byte patched
        uint8_t value;
        size_t keep = 0;  // bytes of the file kept, 0 for all
        size_t most = 0;  // objects given at most: those of the packets before the damage
    };
    // Every packet of the small copy holds at most one object's start.
    const size_t beforeLater =
        (laterFragment - size_t(smallLayout.dataStart)) / smallLayout.packetSize + 1;
    const Case cases[] = {
        {"no error correction where the first packet had it", false, packet, 0x00},
        {"a packet length field that disagrees with the packet", false, packet + 3, 0x69},
        {"a payload without its object's size and time", false, packet + 19, 0},
        {"a payload longer than its packet", false, packet + 29, 0xFF},
        {"the file ends inside a packet", false, 0, 0, packet + layout.packetSize / 2},
        {"packet sizes that vary", false, minimum, uint8_t(original[minimum] - 1)},
        // FFmpeg takes every later time for one that wrapped round 32 bits, and moves it.
        {"a first object over a minute later than the next", false, firstTime, 0x10},
        {"a fragment that does not go on where the last one ended", true, fragment,
         uint8_t(small[fragment] + 1)},
        {"the same half way", true, laterFragment, uint8_t(small[laterFragment] + 1), 0,
         beforeLater},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = c.fragments ? small : original;
        if (c.at != 0) {
            bytes[c.at] = c.value;
        }
        if (c.keep != 0) {
            bytes.resize(c.keep);
        }
        const auto damaged = dir / "damaged.wma";
        WriteFileBytes(damaged, bytes);
        for (const Reading& how : kReadings) {
            SCOPED_TRACE(how.name);
            const Comparison got = Compare(damaged, how);
            EXPECT_EQ(got.mismatch, "");
            EXPECT_NE(got.ended, Result::End);
            // At most the objects of the packets before the damage.
            EXPECT_LE(got.objects, c.most != 0 ? c.most : c.fragments ? 5u : 5u * 8u);
        }
    }
}

// Packet 5 of an FFmpeg encoding made into one compressed payload of two small objects, the
// second of `second` bytes, that fill the packet. Past its first object, the demuxer leaves a
// packet where fewer bytes are left than a payload's header takes (6), with what they hold:
// the direct reading reads the second object only where the demuxer does, and is unsure
// where it does not.
TEST(AsfPackets, ACompressedPayloadIsReadAsFarAsTheDemuxerReadsIt) {
    VIVURUV_REQUIRE_FFMPEG();
    TempDir dir;
    EncodeSpec spec;
    spec.seconds = 3;
    const auto file = MakeEncodedFile(dir, spec);
    ASSERT_FALSE(file.empty());
    const std::vector<uint8_t> original = ReadFileBytes(file);
    const mf::AsfLayout layout = LayoutOf(original);
    ASSERT_GT(layout.packets, 8u);
    const size_t packet = size_t(layout.dataStart) + 5 * layout.packetSize;
    mf::AsfPacketRules rules{layout.packetSize, layout.audioStream, -1};
    mf::AsfPacket fifth;
    ASSERT_TRUE(
        mf::ParseAsfPacket(std::span(original).subspan(packet, layout.packetSize), rules, fifth));
    ASSERT_GE(fifth.count, 1);
    const uint32_t time = fifth.payloads[0].time;
    struct Case {
        const char* what;
        uint8_t second;  // bytes of the second object
        bool toTheEnd;   // read directly to the end of the file
    };
    const Case cases[] = {
        {"the second object begins where a payload header's room is left", 5, true},
        {"the second object begins where less than that is left", 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = original;
        // Error correction; one payload, a 2-byte padding length; the stream number, a byte of
        // object number, 4 bytes of offset and a byte of replicated data length; the padding
        // (all but the 21 bytes of headers and the two objects), send time and duration.
        constexpr size_t kFirst = 100;
        const size_t padding = layout.packetSize - 21 - (1 + kFirst) - (1 + c.second);
        std::vector<uint8_t> made = {
            0x82, 0x00, 0x00, 0x10, 0x5D, uint8_t(padding), uint8_t(padding >> 8), 0,
            0,    0,    0,    0,    0};
        // The payload: its stream, object 9, the time of its first object, compressed (a
        // replicated data length of 1), 23 ms between its objects.
        made.insert(made.end(), {uint8_t(0x80 | layout.audioStream), 9});
        for (int i = 0; i < 4; ++i) {
            made.push_back(uint8_t(time >> (8 * i)));
        }
        made.insert(made.end(), {1, 23});
        made.push_back(kFirst);
        made.resize(made.size() + kFirst, 0x11);
        made.push_back(c.second);
        made.resize(made.size() + c.second, 0x22);
        made.resize(layout.packetSize, 0);
        ASSERT_EQ(made.size() - padding, 21 + (1 + kFirst) + (1 + c.second));
        std::copy(made.begin(), made.end(), bytes.begin() + long(packet));
        const auto damaged = dir / "compressed.wma";
        WriteFileBytes(damaged, bytes);
        for (const Reading& how : kReadings) {
            SCOPED_TRACE(how.name);
            const Comparison got = Compare(damaged, how);
            EXPECT_EQ(got.mismatch, "");
            EXPECT_EQ(got.ended == Result::End, c.toTheEnd);
        }
    }
}

// A header whose packet size no packet of the file could have (the smallest and largest agree,
// so the sizes do not vary): the direct reading declines at its open, before it sets aside
// room for packets of that size.
TEST(AsfPackets, APacketSizeLargerThanTheFileIsDeclinedAtOnce) {
    VIVURUV_REQUIRE_FFMPEG();
    TempDir dir;
    EncodeSpec spec;
    spec.seconds = 3;
    const auto file = MakeEncodedFile(dir, spec);
    ASSERT_FALSE(file.empty());
    std::vector<uint8_t> bytes = ReadFileBytes(file);
    const size_t minimum = FilePropertiesAt(bytes) + 92;
    bytes[minimum + 3] = 0x10;  // 256 MiB more, in the smallest and the largest packet size
    bytes[minimum + 7] = 0x10;
    const auto damaged = dir / "damaged.wma";
    WriteFileBytes(damaged, bytes);
    for (const Reading& how : kReadings) {
        SCOPED_TRACE(how.name);
        const Comparison got = Compare(damaged, how);
        EXPECT_EQ(got.mismatch, "");  // the demuxer opens it
        EXPECT_FALSE(got.opened);
    }
}

// Two audio streams of FFmpeg's, the second renumbered as the first: the demuxer gives that
// number's payloads to the second stream, which the reader does not read, so the direct reading
// of the first declines at its open instead of handing them out as the first's.
TEST(AsfPackets, TwoStreamsOfOneNumberAreDeclinedAtOnce) {
    VIVURUV_REQUIRE_FFMPEG();
    TempDir dir;
    const auto file = dir / "two.wma";
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                         "sine=frequency=440:sample_rate=16000:duration=2 -map 0 -map 0 "
                         "-c:a wmav2 -b:a 32k '" +
                         file.string() + "'"),
              0);
    std::vector<uint8_t> bytes = ReadFileBytes(file);
    static constexpr uint8_t kStreamProperties[] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                                    0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    std::vector<size_t> numbers;  // where each stream's number lies, after 72 bytes of fields
    for (auto at = bytes.begin();;) {
        at = std::search(at, bytes.end(), std::begin(kStreamProperties),
                         std::end(kStreamProperties));
        if (at == bytes.end()) {
            break;
        }
        numbers.push_back(size_t(at - bytes.begin()) + 72);
        ++at;
    }
    ASSERT_EQ(numbers.size(), 2u);
    ASSERT_EQ(bytes[numbers[0]] & 0x7F, 1);
    ASSERT_EQ(bytes[numbers[1]] & 0x7F, 2);
    EXPECT_TRUE(Compare(file).opened);
    bytes[numbers[1]] = uint8_t((bytes[numbers[1]] & 0x80) | 1);
    const auto damaged = dir / "damaged.wma";
    WriteFileBytes(damaged, bytes);
    for (const Reading& how : kReadings) {
        SCOPED_TRACE(how.name);
        const Comparison got = Compare(damaged, how);
        EXPECT_EQ(got.mismatch, "");  // the demuxer opens it
        EXPECT_FALSE(got.opened);
    }
}

// Ten seconds of WMA v2 at 22.05 kHz and 32 kbit/s: without noise coding, so that a seek
// decodes from near its target, placed by the index.
EncodeSpec WithoutNoiseCoding() {
    EncodeSpec spec;
    spec.rate = 22050;
    spec.bitrate = "32k";
    spec.seconds = 10;
    return spec;
}

// Where the direct reading of the index stops at damage, the demuxer reads on after the last
// packet known, found by its time and size or, where an earlier packet has both, by reading
// from the start again: either way, a seek past the damage lands where the linear read puts
// that audio.
TEST(AsfPackets, AnIndexThatMeetsDamageReadsOnAsTheLinearReadDoes) {
    VIVURUV_REQUIRE_FFMPEG();
    PlatformStarted platform;
    TempDir dir;
    const auto file = MakeEncodedFile(dir, WithoutNoiseCoding());
    ASSERT_FALSE(file.empty());
    const std::vector<uint8_t> original = ReadFileBytes(file);
    const mf::AsfLayout layout = LayoutOf(original);
    ASSERT_GT(layout.packets, 12u);
    const auto packetAt = [&](size_t k) {
        return std::span(original).subspan(size_t(layout.dataStart) + k * layout.packetSize,
                                           layout.packetSize);
    };
    mf::AsfPacketRules rules{layout.packetSize, layout.audioStream, -1};
    mf::AsfPacket fourth;
    ASSERT_TRUE(mf::ParseAsfPacket(packetAt(4), rules, fourth));
    ASSERT_GE(fourth.count, 2);
    // FFmpeg's payloads end their headers with the object's time and a 2-byte length.
    const mf::AsfPayload& last = fourth.payloads[size_t(fourth.count - 1)];
    const mf::AsfPayload& before = fourth.payloads[size_t(fourth.count - 2)];
    const size_t lastTime = size_t(layout.dataStart) + 4 * layout.packetSize + last.at - 6;
    ASSERT_EQ(last.objectSize, before.objectSize);

    for (const bool repeated : {false, true}) {
        SCOPED_TRACE(repeated ? "the last packet before it has the time and size of the one before"
                              : "the last packet before it is found by its time and size");
        std::vector<uint8_t> bytes = original;
        bytes[size_t(layout.dataStart) + 5 * layout.packetSize] = 0;  // packet 5's first byte
        if (repeated) {
            for (size_t i = 0; i < 4; ++i) {
                bytes[lastTime + i] = uint8_t(before.time >> (8 * i));
            }
        }
        const auto damaged = dir / "damaged.wma";
        WriteFileBytes(damaged, bytes);
        wil::com_ptr<IMFSourceReader> reader;
        ASSERT_EQ(OpenReader(damaged, reader), S_OK);
        ASSERT_EQ(SetPcmOutput(*reader.get(), 1), S_OK);
        const std::vector<int16_t> linear = ReadAll(*reader.get(), 1).pcm;
        const size_t n = linear.size();
        ASSERT_GT(n, 22050u * 2);
        // Targets well after the damage: a seek that lands on one of two packets of one time
        // and size is not what this shows.
        for (const size_t target : {n / 2, n - 3000, 2 * n / 3 + 101}) {
            SCOPED_TRACE(target);
            reader = nullptr;
            ASSERT_EQ(OpenReader(damaged, reader), S_OK);
            ASSERT_EQ(SetPcmOutput(*reader.get(), 1), S_OK);
            ASSERT_EQ(SeekTo(*reader.get(), TimeOf(int64_t(target), 22050)), S_OK);
            const std::vector<int16_t> got = ReadAll(*reader.get(), 1, 2048).pcm;
            const size_t count = std::min<size_t>(2048, n - target);
            ASSERT_GE(got.size(), count);
            EXPECT_TRUE(
                std::equal(got.begin(), got.begin() + long(count), linear.begin() + long(target)));
        }
    }
}

// Where each media object's time lies in the file, in order, for a file of FFmpeg's whose
// objects each lie whole in one payload that ends its header with the time and a 2-byte length.
std::vector<size_t> ObjectTimesAt(const std::vector<uint8_t>& bytes, const mf::AsfLayout& layout) {
    mf::AsfPacketRules rules{layout.packetSize, layout.audioStream, -1};
    std::vector<size_t> at;
    for (size_t k = 0; k < layout.packets; ++k) {
        const size_t start = size_t(layout.dataStart) + k * layout.packetSize;
        mf::AsfPacket packet;
        EXPECT_TRUE(
            mf::ParseAsfPacket(std::span(bytes).subspan(start, layout.packetSize), rules, packet));
        for (int i = 0; i < packet.count; ++i) {
            const mf::AsfPayload& p = packet.payloads[size_t(i)];
            const size_t time = start + p.at - 6;
            uint32_t there = 0;
            std::memcpy(&there, &bytes[time], 4);  // little-endian, as the host
            EXPECT_EQ(there, p.time);
            EXPECT_EQ(p.offset, 0u);
            at.push_back(time);
        }
    }
    return at;
}

// An object whose time falls back to the first object's is damage, not a restart of the
// timeline: its audio stays where it is, and the return to the times of the objects around it
// is no hole. The linear read gives what the intact file gives, and a seek anywhere, into that
// object too (whose time and size another object has), lands where the linear read has it.
TEST(AsfPackets, AnObjectWhoseTimeFallsBackReadsAndSeeksAsTheIntactFile) {
    VIVURUV_REQUIRE_FFMPEG();
    PlatformStarted platform;
    TempDir dir;
    const auto file = MakeEncodedFile(dir, WithoutNoiseCoding());
    ASSERT_FALSE(file.empty());
    const std::vector<uint8_t> original = ReadFileBytes(file);
    const std::vector<size_t> times = ObjectTimesAt(original, LayoutOf(original));
    ASSERT_GT(times.size(), 200u);
    wil::com_ptr<IMFSourceReader> reader;
    ASSERT_EQ(OpenReader(file, reader), S_OK);
    ASSERT_EQ(SetPcmOutput(*reader.get(), 1), S_OK);
    const std::vector<int16_t> intact = ReadAll(*reader.get(), 1).pcm;
    const size_t n = intact.size();
    constexpr size_t kFrame = 1024;  // each object's audio at this rate
    ASSERT_NEAR(double(n), double(times.size() * kFrame), 2.0 * kFrame);

    // Two frames back, and back by half the file.
    for (const size_t object : {size_t(2), times.size() / 2}) {
        SCOPED_TRACE(object);
        std::vector<uint8_t> bytes = original;
        std::copy_n(original.begin() + long(times[0]), 4, bytes.begin() + long(times[object]));
        const auto damaged = dir / "damaged.wma";
        WriteFileBytes(damaged, bytes);
        reader = nullptr;
        ASSERT_EQ(OpenReader(damaged, reader), S_OK);
        ASSERT_EQ(SetPcmOutput(*reader.get(), 1), S_OK);
        const Delivered linear = ReadAll(*reader.get(), 1);
        EXPECT_EQ(linear.status, S_OK);
        EXPECT_EQ(linear.pcm.size(), n);
        EXPECT_TRUE(linear.pcm == intact);
        // Into the damaged object, just before it, and well after it.
        for (const size_t target :
             {object * kFrame + 300, object * kFrame - 700, n / 2 + 77, n - 3000}) {
            SCOPED_TRACE(target);
            reader = nullptr;
            ASSERT_EQ(OpenReader(damaged, reader), S_OK);
            ASSERT_EQ(SetPcmOutput(*reader.get(), 1), S_OK);
            ASSERT_EQ(SeekTo(*reader.get(), TimeOf(int64_t(target), 22050)), S_OK);
            const Delivered got = ReadAll(*reader.get(), 1, 2048);
            EXPECT_EQ(got.status, S_OK);
            ASSERT_GE(got.pcm.size(), 2048u);
            EXPECT_TRUE(
                std::equal(got.pcm.begin(), got.pcm.begin() + 2048, intact.begin() + long(target)));
        }
    }
}

// A WMA Pro recording whose first block says the frame before it is longer than the block: the
// frames cannot be followed from the start, so the index places no packet and learns only from
// a decode from the start, of which nothing is learnt yet when the first seek comes after a
// read. Such a seek decodes from the stream's start and gives what the linear read gives.
TEST(AsfPackets, ASeekBeforeAnIndexThatLearnsKnowsAnyPacketDecodesFromTheStart) {
    VIVURUV_REQUIRE_WMA_DIR();
    PlatformStarted platform;
    TempDir dir;
    std::vector<uint8_t> bytes = ReadFileBytes(WmaDir() / "audioscan_wma92-48k-pro_lbr.wma");
    const mf::AsfLayout layout = LayoutOf(bytes);
    mf::AsfPacketRules rules{layout.packetSize, layout.audioStream, -1};
    mf::AsfPacket first;
    ASSERT_TRUE(mf::ParseAsfPacket(
        std::span(bytes).subspan(size_t(layout.dataStart), layout.packetSize), rules, first));
    ASSERT_GE(first.count, 1);
    // After the block's sequence number (4 bits) and 2 bits more: the length of the frame
    // before, all ones.
    const size_t block = size_t(layout.dataStart) + first.payloads[0].at;
    bytes[block] |= 0x03;
    bytes[block + 1] = 0xFF;
    bytes[block + 2] = 0xFF;
    const auto damaged = dir / "damaged.wma";
    WriteFileBytes(damaged, bytes);
    wil::com_ptr<IMFSourceReader> reader;
    ASSERT_EQ(OpenReader(damaged, reader), S_OK);
    ASSERT_EQ(SetPcmOutput(*reader.get(), 1), S_OK);
    const Delivered linear = ReadAll(*reader.get(), 1);
    ASSERT_EQ(linear.status, S_OK);
    ASSERT_GT(linear.pcm.size(), 20000u);

    struct Case {
        const char* what;
        size_t readBefore;  // sample frames read before the seek
        size_t target;
    };
    const Case cases[] = {{"back to the start after the whole stream", SIZE_MAX, 0},
                          {"back after the whole stream", SIZE_MAX, 5000},
                          {"back after part of it", 4096, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reader = nullptr;
        ASSERT_EQ(OpenReader(damaged, reader), S_OK);
        ASSERT_EQ(SetPcmOutput(*reader.get(), 1), S_OK);
        ASSERT_EQ(ReadAll(*reader.get(), 1, c.readBefore).status, S_OK);
        ASSERT_EQ(SeekTo(*reader.get(), TimeOf(int64_t(c.target), 44100)), S_OK);
        const Delivered got = ReadAll(*reader.get(), 1, 2048);
        EXPECT_EQ(got.status, S_OK);
        ASSERT_GE(got.pcm.size(), 2048u);
        EXPECT_TRUE(std::equal(got.pcm.begin(), got.pcm.begin() + 2048,
                               linear.pcm.begin() + long(c.target)));
    }
}

}  // namespace
}  // namespace vivuruv::test
