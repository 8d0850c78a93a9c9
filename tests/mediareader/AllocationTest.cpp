// The media reader allocates nothing per delivered sample: a read through MFSourceFile, with
// the stereo mixdown, the front cut after a seek and the cut at the range end, makes exactly
// the allocations that the same reads straight from the reader make (the reader's own
// samples and buffers), counted by a replaced global operator new (support/AllocationCount.h;
// hence a program of its own). Under a sanitizer the test skips.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mediareader/MediaFoundationOperations.h"
#include "platform/mf.h"
#include "support/AllocationCount.h"
#include "support/ScriptedReader.h"

namespace vivuruv::test {
namespace {

namespace mfo = MediaFoundationOperations;

// 16 kHz: one frame lasts 625 units of 100 ns.
constexpr int64_t kFrame = 625;
constexpr int64_t kSeekTime = 1000 * kFrame;
constexpr int kSamples = 20;

// Stereo samples of 100 frames from 10 frames before the seek time, then one that crosses
// the range end.
void QueueReads(ScriptedReader& script) {
    for (int i = 0; i <= kSamples; ++i) {
        const int64_t start = kSeekTime + (100 * i - 10) * kFrame;
        script.reads.push_back(ScriptedRead::Chunk(start, 100 * kFrame, CountingBytes(400)));
    }
}

TEST(MediaReaderAllocations, NonePerDeliveredSample) {
    if (!AllocationsCanBeCounted()) {
        GTEST_SKIP() << "a sanitizer's allocator cannot be counted by replacing operator new";
    }
    MFStartup(MF_VERSION, MFSTARTUP_FULL);
    auto script = std::make_shared<ScriptedReader>();
    script->channels = 2;
    script->typeRule = RefuseChannelsOtherThan(2);  // mono is then mixed down here
    {
        ScriptedReaderInstallation installed(script);
        mfo::MFSourceFile file("/recordings/dictation.wma", mfo::OpenMode::Pcm);
        ASSERT_EQ(file.Open(), mfo::ZunResult::Ok);
        WAVEFORMATEX mono{};
        mono.wFormatTag = WAVE_FORMAT_PCM;
        mono.nChannels = 1;
        mono.nSamplesPerSec = 16000;
        mono.nAvgBytesPerSec = 32000;
        mono.nBlockAlign = 2;
        mono.wBitsPerSample = 16;
        ASSERT_EQ(file.SetOutputPCMFormat(mono), mfo::ZunResult::Ok);

        uint64_t bytes = 0;
        const mfo::ChunkProcessor processor = [&bytes](const mfo::ChunkProcessorCallbackArgs& a) {
            bytes += a.ByteCount;
            return mfo::ChunkProcessorResult::Continue;
        };
        // Once before counting, so that the mixdown buffer has grown to a sample's size.
        script->reads.push_back(ScriptedRead::Chunk(0, 100 * kFrame, CountingBytes(400)));
        ASSERT_EQ(file.ReadNextAudioChunk(processor).ErrorCode, mfo::ZunResult::Ok);

        // The same reads straight from the reader, as the media reader makes them.
        QueueReads(*script);
        long reference = 0;
        {
            const CountedAllocations counted;
            for (int i = 0; i <= kSamples; ++i) {
                DWORD flags = 0;
                LONGLONG time = 0;
                wil::com_ptr<IMFSample> sample;
                ASSERT_EQ(file.SourceReader_->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0,
                                                         nullptr, &flags, &time, sample.put()),
                          S_OK);
                LONGLONG sampleTime = 0;
                LONGLONG sampleDuration = 0;
                sample->GetSampleTime(&sampleTime);
                sample->GetSampleDuration(&sampleDuration);
                wil::com_ptr<IMFMediaBuffer> buffer;
                ASSERT_EQ(sample->ConvertToContiguousBuffer(buffer.put()), S_OK);
                BYTE* data = nullptr;
                DWORD maxLength = 0;
                DWORD length = 0;
                ASSERT_EQ(buffer->Lock(&data, &maxLength, &length), S_OK);
                ASSERT_EQ(buffer->Unlock(), S_OK);
            }
            reference = counted.Count();
        }

        QueueReads(*script);
        constexpr int64_t kRangeFrames = 100 * kSamples - 50;  // ends inside the last but one
        ASSERT_EQ(file.SetReadRange(kSeekTime, kRangeFrames * kFrame), mfo::ZunResult::Ok);
        bytes = 0;
        long measured = 0;
        {
            const CountedAllocations counted;
            for (int i = 0; i <= kSamples; ++i) {
                ASSERT_EQ(file.ReadNextAudioChunk(processor).ErrorCode, mfo::ZunResult::Ok);
            }
            measured = counted.Count();
        }
        // Both cuts were made: what was delivered is the range, in mono bytes.
        EXPECT_EQ(bytes, static_cast<uint64_t>(kRangeFrames * 2));
        EXPECT_EQ(measured, reference) << "allocations by the media reader over " << kSamples + 1
                                       << " samples (the reader's own: " << reference << ")";
    }
    MFShutdown();
}

}  // namespace
}  // namespace vivuruv::test
