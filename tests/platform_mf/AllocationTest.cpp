// The reader allocates nothing of its own per delivered sample: frames, samples and buffers
// are reused, and conversion goes straight into the delivered buffer. Counted by a replaced
// global operator new over a long read of each codec (FFmpeg's own allocations inside the
// demuxer and the decoders go through malloc and are not counted here).
//
// Its own program, linked with the counting operator new of test_allocation_count.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "ReaderSupport.h"
#include "support/AllocationCount.h"
#include "support/fixtures.h"

namespace vivuruv::test {
namespace {

struct Case {
    const char* label;
    const char* recording;  // from the real recordings, or
    EncodeSpec spec;        // made at run time
};

EncodeSpec Made(const char* codec, int rate, int channels) {
    EncodeSpec spec;
    spec.codec = codec;
    spec.rate = rate;
    spec.channels = channels;
    spec.seconds = 60;
    return spec;
}

const Case kCases[] = {
    {"wmav1 22.05k stereo", nullptr, Made("wmav1", 22050, 2)},
    {"wmav2 16k mono", nullptr, Made("wmav2", 16000, 1)},
    {"wmav2 superframes", "mutagen_silence-1_wma91_48k_stereo.wma", {}},
    {"wmapro", "audioscan_wma92-48k-pro_lbr.wma", {}},
    {"wmalossless", "audioscan_wma92-lossless.wma", {}},
    {"wmavoice", "audioscan_wma92-voice_22k.wma", {}},
};

class Allocations : public ::testing::TestWithParam<Case> {
  protected:
    PlatformStarted platform_;
};

TEST_P(Allocations, NoneOfTheReadersOwnPerDeliveredSample) {
    if (!AllocationsCanBeCounted()) {
        GTEST_SKIP() << "a sanitizer keeps its own allocator";
    }
    VIVURUV_REQUIRE_FFMPEG();
    const Case& c = GetParam();
    TempDir dir;
    std::filesystem::path file;
    if (c.recording != nullptr) {
        VIVURUV_REQUIRE_WMA_DIR();
        file = MakePacketLoop(dir, WmaDir() / c.recording, 60);
        ASSERT_FALSE(file.empty());
    } else {
        file = MakeEncodedFile(dir, c.spec);
    }
    wil::com_ptr<IMFSourceReader> reader;
    ASSERT_EQ(OpenReader(file, reader), S_OK);
    ASSERT_EQ(SetPcmOutput(*reader.get(), 1), S_OK);
    // What a host does with each sample: its contiguous buffer, locked, read, released.
    constexpr long kWarmUp = 20;
    long delivered = 0;
    std::optional<CountedAllocations> counted;
    for (;;) {
        if (delivered == kWarmUp) {
            counted.emplace();
        }
        DWORD flags = 0;
        LONGLONG time = 0;
        wil::com_ptr<IMFSample> sample;
        ASSERT_EQ(reader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, nullptr, &flags, &time,
                                     sample.put()),
                  S_OK);
        if ((flags & MF_SOURCE_READERF_ENDOFSTREAM) != 0) {
            break;
        }
        wil::com_ptr<IMFMediaBuffer> buffer;
        ASSERT_EQ(sample->ConvertToContiguousBuffer(buffer.put()), S_OK);
        BYTE* data = nullptr;
        ASSERT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
        buffer->Unlock();
        ++delivered;
    }
    const long allocations = counted ? counted->Count() : 0;
    counted.reset();
    ASSERT_GT(delivered, kWarmUp * 5);
    const double perSample = double(allocations) / double(delivered - kWarmUp);
    std::printf("[ figures  ] %-20s %6ld samples, %.3f of the reader's allocations a sample\n",
                c.label, delivered, perSample);
    // The queue of decoded frames grows a block now and then; nothing else allocates.
    EXPECT_LT(perSample, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Codecs, Allocations, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return CaseName(info.param.label); });

}  // namespace
}  // namespace vivuruv::test
