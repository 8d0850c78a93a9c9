// The length a reader states: the container's own, for every real and encoder-made recording,
// unless the header is missing it or states far more than the file's bytes could hold; then
// the packets tell it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "ReaderSupport.h"
#include "platform/mf_testing.h"
#include "support/fixtures.h"

namespace vivuruv::test {
namespace {

// The file properties object of an ASF header, and where in it the play duration (100 ns)
// and the preroll (ms) stand.
constexpr uint8_t kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                         0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr size_t kPlayDuration = 64;
constexpr size_t kPreroll = 80;

size_t FilePropertiesAt(const std::vector<uint8_t>& bytes) {
    const auto it = std::search(bytes.begin(), bytes.end(), std::begin(kFileProperties),
                                std::end(kFileProperties));
    return it == bytes.end() || size_t(bytes.end() - it) < kPreroll + 8
               ? 0
               : size_t(it - bytes.begin());
}

uint64_t Le64(const std::vector<uint8_t>& bytes, size_t at) {
    uint64_t value = 0;
    std::memcpy(&value, bytes.data() + at, 8);
    return value;
}

// What the header states, in 100-ns units: its play duration less its preroll.
int64_t HeaderDuration(const std::vector<uint8_t>& bytes) {
    const size_t at = FilePropertiesAt(bytes);
    if (at == 0) {
        return -1;
    }
    return int64_t(Le64(bytes, at + kPlayDuration)) - int64_t(Le64(bytes, at + kPreroll)) * 10'000;
}

// The length FFmpeg's own tools give the first audio stream, in 100-ns units; -1 for none.
int64_t FfprobeDuration(const std::filesystem::path& file) {
    const std::string command =
        "ffprobe -v error -select_streams a:0 -show_entries "
        "stream=duration -of csv=p=0 '" +
        file.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char line[64] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    double seconds = 0;
    if (!got || std::sscanf(line, "%lf", &seconds) != 1) {
        return -1;
    }
    return std::llround(seconds * 1e7);
}

int64_t ReaderDuration(const std::filesystem::path& file) {
    wil::com_ptr<IMFSourceReader> reader;
    if (OpenReader(file, reader) != S_OK) {
        return -1;
    }
    PROPVARIANT value;
    PropVariantInit(&value);
    if (reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION, &value) !=
        S_OK) {
        return -1;
    }
    return int64_t(value.uhVal.QuadPart);
}

class Duration : public ::testing::Test {
  protected:
    PlatformStarted platform_;
    TempDir dir_;
};

TEST_F(Duration, EveryRecordingKeepsTheLengthItHasAlwaysHad) {
    VIVURUV_REQUIRE_FFMPEG();
    std::vector<std::filesystem::path> files;
    struct Made {
        const char* codec;
        int rate;
        int channels;
        const char* bitrate;
    };
    for (const Made& m : {Made{"wmav1", 8000, 1, ""}, Made{"wmav2", 16000, 1, ""},
                          Made{"wmav2", 44100, 2, "128k"}, Made{"wmav2", 22050, 1, "32k"}}) {
        EncodeSpec spec;
        spec.codec = m.codec;
        spec.rate = m.rate;
        spec.channels = m.channels;
        spec.bitrate = m.bitrate;
        files.push_back(MakeEncodedFile(dir_, spec));
    }
    if (!WmaDir().empty()) {
        for (const auto& entry : std::filesystem::directory_iterator(WmaDir())) {
            if (entry.path().extension() != ".md") {
                files.push_back(entry.path());
            }
        }
    }
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        // The length FFmpeg gives: the header's, or where a file is cut short, its own
        // estimate from the bytes at the bit rate, as a host has always been told.
        const int64_t stated = FfprobeDuration(file);
        const int64_t got = ReaderDuration(file);
        if (got < 0) {
            continue;  // refused
        }
        if (stated >= 0) {
            // FFmpeg's tools print whole milliseconds.
            EXPECT_NEAR(double(got), double(stated), 1e4);
        } else {
            // FFmpeg's estimate is only made by decoding; the reader's is the data's size at
            // the bit rate the header states, as it has always been.
            const std::vector<uint8_t> bytes = ReadFileBytes(file);
            EXPECT_LT(got, int64_t(bytes.size()) * 8 * 10'000'000 / 8000) << got;
        }
    }
}

TEST_F(Duration, AMissingOrImpossibleLengthIsCountedFromThePackets) {
    VIVURUV_REQUIRE_FFMPEG();
    EncodeSpec spec;
    spec.seconds = 4.0;
    const auto file = MakeEncodedFile(dir_, spec);
    ASSERT_FALSE(file.empty());
    const std::vector<uint8_t> original = ReadFileBytes(file);
    const size_t at = FilePropertiesAt(original);
    ASSERT_NE(at, 0u);
    const int64_t stated = HeaderDuration(original);

    // The format record of the stream: its byte rate follows the tag, channels and rate.
    const uint8_t format[] = {0x61, 0x01, 0x01, 0x00, 0x80, 0x3E, 0x00, 0x00};
    const auto record =
        std::search(original.begin(), original.end(), std::begin(format), std::end(format));
    ASSERT_NE(record, original.end());
    const size_t byteRate = size_t(record - original.begin()) + 8;

    enum class Length { Stated, Estimated, Counted };
    struct Case {
        const char* what;
        uint64_t playDuration;  // 100 ns, preroll included
        uint32_t byteRate;      // 0: as encoded
        Length expected;
    };
    const uint64_t preroll = Le64(original, at + kPreroll) * 10'000;
    const Case cases[] = {
        {"as encoded", uint64_t(stated) + preroll, 0, Length::Stated},
        // Several times what the bytes hold, as a recording whose audio stopped early states.
        {"ten times as long", uint64_t(stated) * 10 + preroll, 0, Length::Stated},
        // The data's size at the bit rate, as a file cut off while it was written has had.
        {"absent", 0, 0, Length::Estimated},
        // About 37 hours of 16-bit audio in a few kilobytes: 4 GiB of silence for a host.
        {"37 hours", 134'217'727ULL * 10'000'000 / 1000, 0, Length::Counted},
        {"the largest time", ~0ULL >> 1, 0, Length::Counted},
        {"absent, at a byte a second", 0, 1, Length::Counted},
    };
    const Delivered linear = [&] {
        wil::com_ptr<IMFSourceReader> reader;
        EXPECT_EQ(OpenReader(file, reader), S_OK);
        return ReadAll(*reader.get(), 1);
    }();
    const int64_t decoded = TimeOf(int64_t(linear.pcm.size()), 16000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = original;
        std::memcpy(bytes.data() + at + kPlayDuration, &c.playDuration, 8);
        if (c.byteRate != 0) {
            std::memcpy(bytes.data() + byteRate, &c.byteRate, 4);
        }
        const auto patched = dir_ / "patched.wma";
        WriteFileBytes(patched, bytes);
        const int64_t got = ReaderDuration(patched);
        switch (c.expected) {
            case Length::Stated:
                EXPECT_EQ(got, int64_t(c.playDuration - preroll));
                break;
            case Length::Estimated:
                // The header and the packets count towards the bytes: a little longer.
                EXPECT_GT(got, decoded);
                EXPECT_LT(got, decoded * 12 / 10);
                break;
            case Length::Counted:
                // The packets' times, whole milliseconds, against the decoded length (which
                // has the decoder's start-up skipped and its held-back frame added).
                EXPECT_NEAR(double(got), double(decoded), 0.15e7) << got;
                break;
        }
    }
}

// Counting the packets reads the whole recording; a read of it that fails part way must not
// make what was counted so far the length the host is told, for the rest of the recording
// would then lie beyond its end for good. The length is answered as the read fault, as long
// as the fault lasts, and counted whole once the file reads; seeks stay exact throughout, or
// answer the fault while it lasts.
TEST_F(Duration, ACountThatAReadFaultStopsIsAnsweredAsTheFault) {
    VIVURUV_REQUIRE_FFMPEG();
    constexpr UINT32 kRate = 44100;
    EncodeSpec spec;
    spec.rate = int(kRate);
    spec.channels = 2;
    spec.bitrate = "128k";
    spec.seconds = 30.0;  // some 480 KB: many reads of the file and packets for the count
    const auto encoded = MakeEncodedFile(dir_, spec);
    ASSERT_FALSE(encoded.empty());
    std::vector<uint8_t> bytes = ReadFileBytes(encoded);
    const size_t at = FilePropertiesAt(bytes);
    ASSERT_NE(at, 0u);
    const uint64_t impossible = ~0ULL >> 1;  // the packets are counted instead
    std::memcpy(bytes.data() + at + kPlayDuration, &impossible, 8);
    const auto file = dir_ / "impossible.wma";
    WriteFileBytes(file, bytes);
    const int64_t counted = ReaderDuration(file);
    ASSERT_GT(counted, 29 * 10'000'000LL);
    ASSERT_LT(counted, 31 * 10'000'000LL);
    std::vector<int16_t> linear;
    {
        wil::com_ptr<IMFSourceReader> reader;
        ASSERT_EQ(OpenReader(file, reader), S_OK);
        ASSERT_EQ(SetPcmOutput(*reader.get(), 1), S_OK);
        linear = ReadAll(*reader.get(), 1).pcm;
    }
    const HRESULT kReadFault = HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    struct Case {
        const char* what;
        bool packet;  // the nth packet read fails, else file reads from the nth on
        int nth;
        int count;  // file reads that fail; -1: all of them
    };
    const Case cases[] = {
        {"the count's first read of the file", false, 1, 1},
        {"a read of the file half way", false, 8, 1},
        {"a packet half way", true, 300, 1},
        {"every read from half way", false, 8, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wil::com_ptr<IMFSourceReader> reader;
        ASSERT_EQ(OpenReader(file, reader), S_OK);
        ASSERT_EQ(SetPcmOutput(*reader.get(), 1), S_OK);
        const auto length = [&](LONGLONG& value) {
            PROPVARIANT got;
            PropVariantInit(&got);
            const HRESULT hr = reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE,
                                                                MF_PD_DURATION, &got);
            value = LONGLONG(got.uhVal.QuadPart);
            return hr;
        };
        const size_t target = size_t(kRate) * 25 + 123;  // past where the count stopped
        LONGLONG value = -1;
        if (c.packet) {
            vivuruv::testing::FailPacketRead(c.nth);
        } else {
            vivuruv::testing::FailFileRead(c.nth, c.count, EIO);
        }
        EXPECT_EQ(length(value), kReadFault) << value;
        if (c.count < 0) {
            EXPECT_EQ(length(value), kReadFault) << value;
            ASSERT_EQ(SeekTo(*reader.get(), TimeOf(int64_t(target), kRate)), S_OK);
            EXPECT_EQ(ReadAll(*reader.get(), 1, 4096).status, kReadFault);
        }
        vivuruv::testing::FailPacketRead(0);
        vivuruv::testing::FailFileRead(0, 0, 0);
        ASSERT_EQ(SeekTo(*reader.get(), TimeOf(int64_t(target), kRate)), S_OK);
        const Delivered got = ReadAll(*reader.get(), 1);
        EXPECT_EQ(got.status, S_OK);
        ASSERT_FALSE(got.times.empty());
        EXPECT_EQ(got.times.front(), TimeOf(int64_t(target), kRate));
        ASSERT_EQ(target + got.pcm.size(), linear.size());
        EXPECT_TRUE(std::equal(got.pcm.begin(), got.pcm.end(), linear.begin() + long(target)));
        EXPECT_EQ(length(value), S_OK);
        EXPECT_EQ(value, counted);
    }
}

}  // namespace
}  // namespace vivuruv::test
