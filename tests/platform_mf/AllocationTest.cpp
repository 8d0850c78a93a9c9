// The reader allocates nothing of its own per delivered sample: frames, samples and buffers
// are reused, and conversion goes straight into the delivered buffer. Counted by a replaced
// global operator new over a long read of each codec (FFmpeg's own allocations inside the
// demuxer and the decoders go through malloc and are not counted here).
//
// Its own program: the replaced operator new would count for every suite linked with it.
// Under a sanitizer, whose allocator must stay in place, the test skips.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "ReaderSupport.h"
#include "support/fixtures.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define VIVURUV_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VIVURUV_SANITIZED 1
#endif

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

}  // namespace

#if !defined(VIVURUV_SANITIZED)

namespace {

void* Allocate(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

#endif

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
#if defined(VIVURUV_SANITIZED)
    GTEST_SKIP() << "a sanitizer keeps its own allocator";
#endif
    VIVURUV_REQUIRE_FFMPEG();
    const Case& c = GetParam();
    TempDir dir;
    std::filesystem::path file;
    if (c.recording != nullptr) {
        VIVURUV_REQUIRE_WMA_DIR();
        file = dir / "looped.wma";
        ASSERT_EQ(
            RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -stream_loop -1 -i '" +
                       (WmaDir() / c.recording).string() + "' -map 0:a:0 -t 60 -c copy '" +
                       file.string() + "'"),
            0);
    } else {
        file = MakeEncodedFile(dir, c.spec);
    }
    wil::com_ptr<IMFSourceReader> reader;
    ASSERT_EQ(OpenReader(file, reader), S_OK);
    ASSERT_EQ(SetPcmOutput(*reader.get(), 1), S_OK);
    // What a host does with each sample: its contiguous buffer, locked, read, released.
    constexpr long kWarmUp = 20;
    long delivered = 0;
    for (;;) {
        if (delivered == kWarmUp) {
            g_allocations = 0;
            g_counting = true;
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
    g_counting = false;
    ASSERT_GT(delivered, kWarmUp * 5);
    const double perSample = double(g_allocations.load()) / double(delivered - kWarmUp);
    std::printf("[ figures  ] %-20s %6ld samples, %.3f of the reader's allocations a sample\n",
                c.label, delivered, perSample);
    // The queue of decoded frames grows a block now and then; nothing else allocates.
    EXPECT_LT(perSample, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Codecs, Allocations, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.label;
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    return name;
});

}  // namespace
}  // namespace vivuruv::test
