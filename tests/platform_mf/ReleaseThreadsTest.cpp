// Samples the reader hands out, let go of on another thread while the reader reads on: the
// samples and buffers go back to the reader's recycler from that thread while the reader takes
// others from it, some buffers are kept past their sample, and the reader is closed while the
// other thread still holds what it read last. Every byte the other thread reads is what one
// thread reads alone, and the ThreadSanitizer stage (ci/tsan.sh) runs this program to find any
// race in the recycler or in the reader's references to its buffers.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "ReaderSupport.h"
#include "support/fixtures.h"

namespace vivuruv::test {
namespace {

// Samples passed from the reading thread to the releasing one, at most a few at once, so that
// the reader reads on while the others are still out.
class Handover {
  public:
    void Put(wil::com_ptr<IMFSample> sample) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [this] { return queue_.size() < kAtMost; });
        queue_.push_back(std::move(sample));
        ready_.notify_one();
    }
    void End() {
        std::lock_guard lock(mutex_);
        ended_ = true;
        ready_.notify_one();
    }
    // The next sample, or none after the end.
    wil::com_ptr<IMFSample> Take() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty() || ended_; });
        if (queue_.empty()) {
            return nullptr;
        }
        wil::com_ptr<IMFSample> sample = std::move(queue_.front());
        queue_.pop_front();
        room_.notify_one();
        return sample;
    }

  private:
    static constexpr size_t kAtMost = 4;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<wil::com_ptr<IMFSample>> queue_;
    bool ended_ = false;
};

void Append(IMFMediaBuffer& buffer, std::vector<int16_t>& pcm) {
    BYTE* data = nullptr;
    DWORD length = 0;
    ASSERT_EQ(buffer.Lock(&data, nullptr, &length), S_OK);
    const size_t old = pcm.size();
    pcm.resize(old + length / 2);
    std::memcpy(pcm.data() + old, data, length / 2 * 2);
    buffer.Unlock();
}

// Takes the samples as they come and lets go of them: every third one's buffer only after the
// next sample, and the last few only once the reader has been closed.
std::vector<int16_t> Release(Handover& handover, const bool& closed, std::mutex& closing) {
    std::vector<int16_t> pcm;
    std::deque<wil::com_ptr<IMFMediaBuffer>> kept;
    size_t taken = 0;
    while (wil::com_ptr<IMFSample> sample = handover.Take()) {
        wil::com_ptr<IMFMediaBuffer> buffer;
        EXPECT_EQ(sample->ConvertToContiguousBuffer(buffer.put()), S_OK);
        if (!buffer) {
            break;
        }
        Append(*buffer.get(), pcm);
        sample = nullptr;  // the buffer alone is held now, or not at all
        if (++taken % 3 == 0) {
            kept.push_back(std::move(buffer));
        }
        while (kept.size() > 1) {
            kept.pop_front();
        }
    }
    {
        std::lock_guard lock(closing);
        EXPECT_TRUE(closed);
    }
    return pcm;
}

struct Recording {
    const char* label;
    std::filesystem::path file;
};

void ReadOnOneThreadReleaseOnAnother(const std::filesystem::path& file) {
    PlatformStarted platform;
    wil::com_ptr<IMFSourceReader> reader;
    ASSERT_EQ(OpenReader(file, reader), S_OK);
    ASSERT_EQ(SetPcmOutput(*reader.get(), 1), S_OK);
    const Delivered alone = ReadAll(*reader.get(), 1);
    ASSERT_EQ(alone.status, S_OK);
    ASSERT_GT(alone.pcm.size(), 1000u);
    reader = nullptr;

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(OpenReader(file, reader), S_OK);
        ASSERT_EQ(SetPcmOutput(*reader.get(), 1), S_OK);
        Handover handover;
        std::mutex closing;
        bool closed = false;
        std::vector<int16_t> released;
        std::thread releaser([&] { released = Release(handover, closed, closing); });
        for (;;) {
            DWORD flags = 0;
            LONGLONG time = 0;
            wil::com_ptr<IMFSample> sample;
            const HRESULT hr = reader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, nullptr,
                                                  &flags, &time, sample.put());
            EXPECT_EQ(hr, S_OK);
            if (FAILED(hr) || (flags & MF_SOURCE_READERF_ENDOFSTREAM) != 0 || !sample) {
                break;
            }
            handover.Put(std::move(sample));
        }
        // Closed while the other thread still holds the last samples and buffers.
        {
            std::lock_guard lock(closing);
            reader = nullptr;
            closed = true;
        }
        handover.End();
        releaser.join();
        EXPECT_TRUE(released == alone.pcm);
    }
}

TEST(ReaderThreads, SamplesLetGoOfOnAnotherThreadWhileTheReaderReadsOn) {
    ReadOnOneThreadReleaseOnAnother(VIVURUV_SAMPLE_RECORDING);
}

// The other codecs' decoders hand out frames of other lengths, and Lossless and Pro several per
// packet.
TEST(ReaderThreads, RealRecordingsLetGoOfOnAnotherThread) {
    VIVURUV_REQUIRE_WMA_DIR();
    for (const char* name : {"audioscan_wma92-48k-pro_lbr.wma", "audioscan_wma92-lossless.wma",
                             "audioscan_wma92-voice_22k.wma"}) {
        SCOPED_TRACE(name);
        ReadOnOneThreadReleaseOnAnother(WmaDir() / name);
    }
}

}  // namespace
}  // namespace vivuruv::test
