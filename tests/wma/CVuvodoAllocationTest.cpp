// CVuvodo's reads allocate nothing of their own: reading through the object costs exactly the
// allocations of the source reader's own samples, read straight from a reader of the same
// script, counted by a replaced global operator new (support/AllocationCount.h; hence a
// program of its own). Nothing captures the log, so that no line is made. Under a sanitizer
// the test skips.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "WmaFixture.h"
#include "support/AllocationCount.h"

namespace vivuruv::test::wma {
namespace {

// The allocations of reading `samples` samples straight from a new reader of the script, as
// the media reader reads each one.
long StraightFromTheReader(int samples) {
    wil::com_ptr<IMFSourceReader> reader;
    EXPECT_EQ(MFCreateSourceReaderFromURL(L"/recordings/memo.wma", nullptr, reader.put()), S_OK);
    const CountedAllocations counted;
    for (int i = 0; i < samples; ++i) {
        DWORD flags = 0;
        LONGLONG time = 0;
        wil::com_ptr<IMFSample> sample;
        EXPECT_EQ(reader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, nullptr, &flags, &time,
                                     sample.put()),
                  S_OK);
        wil::com_ptr<IMFMediaBuffer> buffer;
        EXPECT_EQ(sample->ConvertToContiguousBuffer(buffer.put()), S_OK);
        BYTE* data = nullptr;
        DWORD length = 0;
        EXPECT_EQ(buffer->Lock(&data, nullptr, &length), S_OK);
        EXPECT_EQ(buffer->Unlock(), S_OK);
    }
    return counted.Count();
}

TEST(CVuvodoAllocations, NoneOfItsOwnPerRead) {
    if (!AllocationsCanBeCounted()) {
        GTEST_SKIP() << "a sanitizer's allocator cannot be counted by replacing operator new";
    }
    // Plans of 6144 bytes: over chunks of 4096 every other read splits one and copies its
    // rest into the overflow; over chunks of 32 KiB the rest stays in the reader's buffer.
    const struct {
        size_t chunkBytes;
        int reads;  // of 6144 bytes, ending where a chunk ends
        int chunks;
    } cases[] = {{4096, 40, 60}, {32768, 64, 12}};
    MFStartup(MF_VERSION, MFSTARTUP_FULL);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chunkBytes);
        auto script = std::make_shared<ScriptedReader>();
        script->channels = 1;
        script->rate = 16000;
        script->pcm = ScriptedPcm::FromSamples(Ramp(600000), 16000, 1, c.chunkBytes);
        script->duration = DurationOfBytes(1200000, 16000);
        ScriptedReaderInstallation installed(script);
        auto vuvodo = std::make_unique<CVuvodo>();
        FFD_RESULT error = FFD_INTERNAL_ERROR;
        ASSERT_EQ(vuvodo->FFDCreateFile(kScriptedPath, FFD_ACCESS_READ, FFD_OPEN_EXISTING, nullptr,
                                        CallbackParams(), &error, nullptr),
                  FFD_NOERROR);
        ASSERT_EQ(error, FFD_NOERROR);
        std::vector<uint8_t> buffer(6144);
        const auto read = [&] {
            FFD_READ_STRUCT* plan = nullptr;
            ASSERT_EQ(vuvodo->FFDGetSizeOfData(6144, &plan), FFD_NOERROR);
            ASSERT_EQ(vuvodo->FFDReadData(plan, 6144, buffer.data()), FFD_NOERROR);
        };
        // Until a chunk ends with a read: the overflow's array is made on the way.
        for (int i = 0; i < 16; ++i) {
            read();
        }
        long measured = 0;
        {
            const CountedAllocations counted;
            for (int i = 0; i < c.reads; ++i) {
                read();
            }
            measured = counted.Count();
        }
        EXPECT_EQ(measured, StraightFromTheReader(c.chunks))
            << "allocations over " << c.reads << " reads of " << c.chunks << " chunks";
    }
    MFShutdown();
}

}  // namespace
}  // namespace vivuruv::test::wma
