// The reader's samples and buffers are handed out again once their last user lets go: what a
// caller still holds is never filled again, nothing of a sample's last use shows in its next,
// and objects still out when the reader goes are freed when released.
#include <gtest/gtest.h>

#include <cstring>

#include "Sample.h"

namespace vivuruv::test {
namespace {

using mf::SampleRecycler;

// A sample as the reader hands it out: one buffer of bytes, a time, a duration.
wil::com_ptr<IMFSample> Filled(SampleRecycler& recycler, char fill, DWORD length = 4096) {
    wil::com_ptr<mf::MemoryBuffer> buffer;
    buffer.attach(recycler.TakeBuffer(length));
    std::memset(buffer->Bytes().data(), fill, length);
    buffer->SetCurrentLength(length);
    wil::com_ptr<mf::Sample> sample;
    sample.attach(recycler.TakeSample());
    sample->AddBuffer(buffer.get());
    sample->SetSampleTime(1234);
    sample->SetSampleDuration(99);
    wil::com_ptr<IMFSample> out;
    out.attach(sample.detach());
    return out;
}

char FirstByte(IMFMediaBuffer& buffer) {
    BYTE* data = nullptr;
    EXPECT_EQ(buffer.Lock(&data, nullptr, nullptr), S_OK);
    const char first = static_cast<char>(data[0]);
    buffer.Unlock();
    return first;
}

TEST(Recycler, ASampleHandedOutAgainStartsEmpty) {
    const auto recycler = SampleRecycler::Make();
    IMFSample* first = nullptr;
    {
        wil::com_ptr<IMFSample> used = Filled(*recycler, 'a');
        used->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2);
        first = used.get();
    }
    wil::com_ptr<mf::Sample> again;
    again.attach(recycler->TakeSample());
    EXPECT_EQ(static_cast<IMFSample*>(again.get()), first);  // the same object, reused
    LONGLONG time = 0;
    EXPECT_EQ(again->GetSampleTime(&time), MF_E_NO_SAMPLE_TIMESTAMP);
    EXPECT_EQ(again->GetSampleDuration(&time), MF_E_NO_SAMPLE_DURATION);
    DWORD buffers = 7;
    EXPECT_EQ(again->GetBufferCount(&buffers), S_OK);
    EXPECT_EQ(buffers, 0u);
    UINT32 items = 7;
    EXPECT_EQ(again->GetCount(&items), S_OK);
    EXPECT_EQ(items, 0u);
}

TEST(Recycler, ABufferACallerStillHoldsIsNeverFilledAgain) {
    const auto recycler = SampleRecycler::Make();
    wil::com_ptr<IMFMediaBuffer> kept;
    {
        wil::com_ptr<IMFSample> sample = Filled(*recycler, 'k');
        ASSERT_EQ(sample->ConvertToContiguousBuffer(kept.put()), S_OK);
    }  // the sample goes back, its buffer stays with the caller
    for (char fill : {'x', 'y', 'z'}) {
        wil::com_ptr<IMFSample> next = Filled(*recycler, fill);
        wil::com_ptr<IMFMediaBuffer> buffer;
        ASSERT_EQ(next->ConvertToContiguousBuffer(buffer.put()), S_OK);
        EXPECT_NE(buffer.get(), kept.get());
        EXPECT_EQ(FirstByte(*buffer.get()), fill);
    }
    EXPECT_EQ(FirstByte(*kept.get()), 'k');
    // Once let go, it serves again, emptied.
    kept = nullptr;
    wil::com_ptr<mf::MemoryBuffer> reused;
    reused.attach(recycler->TakeBuffer(16));
    DWORD length = 1;
    EXPECT_EQ(reused->GetCurrentLength(&length), S_OK);
    EXPECT_EQ(length, 0u);
}

TEST(Recycler, ALargerBufferThanAnyKeptIsMadeAnew) {
    const auto recycler = SampleRecycler::Make();
    { Filled(*recycler, 'a'); }
    wil::com_ptr<mf::MemoryBuffer> large;
    large.attach(recycler->TakeBuffer(1 << 20));
    DWORD max = 0;
    EXPECT_EQ(large->GetMaxLength(&max), S_OK);
    EXPECT_GE(max, DWORD{1} << 20);
}

TEST(Recycler, SamplesStillOutOutliveTheReader) {
    auto recycler = SampleRecycler::Make();
    wil::com_ptr<IMFSample> out = Filled(*recycler, 'o');
    { Filled(*recycler, 'p'); }  // one kept by the recycler
    recycler.reset();            // the reader is gone
    wil::com_ptr<IMFMediaBuffer> buffer;
    ASSERT_EQ(out->ConvertToContiguousBuffer(buffer.put()), S_OK);
    EXPECT_EQ(FirstByte(*buffer.get()), 'o');
    out = nullptr;  // freed now, with its buffer once that is released too
}

}  // namespace
}  // namespace vivuruv::test
