// The reader's samples and buffers are handed out again once their last user lets go: what a
// caller still holds is never filled again, nothing of a sample's last use shows in its next,
// and objects still out when the reader goes are freed when released.
#include <gtest/gtest.h>

#include <cstring>

#include "Sample.h"

namespace vivuruv::test {
namespace {

using mf::SampleRecycler;

// How a sample with its buffer is taken: the two apart, or the buffer with the sample, as the
// reader takes them (and then they come back together).
enum class Taken { Apart, Together };

// A sample as the reader hands it out: one buffer of bytes, a time, a duration.
wil::com_ptr<IMFSample> Filled(SampleRecycler& recycler, char fill, DWORD length = 4096,
                               Taken taken = Taken::Apart) {
    wil::com_ptr<mf::Sample> sample;
    mf::MemoryBuffer* buffer = nullptr;
    if (taken == Taken::Together) {
        sample.attach(recycler.TakeSampleWithBuffer(length, &buffer));
    } else {
        wil::com_ptr<mf::MemoryBuffer> apart;
        apart.attach(recycler.TakeBuffer(length));
        sample.attach(recycler.TakeSample());
        sample->AddBuffer(apart.get());
        buffer = apart.get();
    }
    std::memset(buffer->Bytes().data(), fill, length);
    buffer->SetCurrentLength(length);
    sample->SetSampleTime(1234);
    sample->SetSampleDuration(99);
    wil::com_ptr<IMFSample> out;
    out.attach(sample.detach());
    return out;
}

wil::com_ptr<IMFMediaBuffer> BufferOf(IMFSample& sample) {
    wil::com_ptr<IMFMediaBuffer> buffer;
    EXPECT_EQ(sample.ConvertToContiguousBuffer(buffer.put()), S_OK);
    return buffer;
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

class EitherWay : public ::testing::TestWithParam<Taken> {};
INSTANTIATE_TEST_SUITE_P(Recycler, EitherWay, ::testing::Values(Taken::Apart, Taken::Together));

TEST_P(EitherWay, ABufferACallerStillHoldsIsNeverFilledAgain) {
    const auto recycler = SampleRecycler::Make();
    wil::com_ptr<IMFMediaBuffer> kept;
    {
        wil::com_ptr<IMFSample> sample = Filled(*recycler, 'k', 4096, GetParam());
        kept = BufferOf(*sample.get());
    }  // the sample goes back, its buffer stays with the caller
    for (char fill : {'x', 'y', 'z'}) {
        wil::com_ptr<IMFSample> next = Filled(*recycler, fill, 4096, GetParam());
        wil::com_ptr<IMFMediaBuffer> buffer = BufferOf(*next.get());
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

TEST_P(EitherWay, SamplesStillOutOutliveTheReader) {
    auto recycler = SampleRecycler::Make();
    wil::com_ptr<IMFSample> out = Filled(*recycler, 'o', 4096, GetParam());
    { Filled(*recycler, 'p', 4096, GetParam()); }  // one kept by the recycler
    recycler.reset();                              // the reader is gone
    EXPECT_EQ(FirstByte(*BufferOf(*out.get()).get()), 'o');
    out = nullptr;  // freed now, with its buffer once that is released too
}

// Taken together, a sample comes back with its buffer when nobody else holds that, and is
// handed out again with it, emptied: one buffer and no time, duration or attribute of its
// last use. A buffer too small for what is asked is not handed out again.
TEST(Recycler, ASampleComesBackWithItsOwnBufferEmptied) {
    const auto recycler = SampleRecycler::Make();
    IMFSample* first = nullptr;
    IMFMediaBuffer* firstBuffer = nullptr;
    {
        wil::com_ptr<IMFSample> used = Filled(*recycler, 'a', 4096, Taken::Together);
        used->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2);
        wil::com_ptr<IMFMediaBuffer> buffer = BufferOf(*used.get());
        BYTE* data = nullptr;
        ASSERT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);  // left locked by its user
        first = used.get();
        firstBuffer = buffer.get();
    }
    mf::MemoryBuffer* buffer = nullptr;
    wil::com_ptr<mf::Sample> again;
    again.attach(recycler->TakeSampleWithBuffer(512, &buffer));
    EXPECT_EQ(static_cast<IMFSample*>(again.get()), first);
    EXPECT_EQ(static_cast<IMFMediaBuffer*>(buffer), firstBuffer);
    LONGLONG time = 0;
    EXPECT_EQ(again->GetSampleTime(&time), MF_E_NO_SAMPLE_TIMESTAMP);
    EXPECT_EQ(again->GetSampleDuration(&time), MF_E_NO_SAMPLE_DURATION);
    DWORD count = 0;
    EXPECT_EQ(again->GetBufferCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    UINT32 items = 7;
    EXPECT_EQ(again->GetCount(&items), S_OK);
    EXPECT_EQ(items, 0u);
    DWORD length = 1;
    EXPECT_EQ(buffer->GetCurrentLength(&length), S_OK);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buffer->Unlock(), MF_E_INVALIDREQUEST);  // no lock of its last use is left
    again = nullptr;

    mf::MemoryBuffer* larger = nullptr;
    again.attach(recycler->TakeSampleWithBuffer(1 << 20, &larger));
    EXPECT_NE(static_cast<IMFMediaBuffer*>(larger), firstBuffer);
    DWORD max = 0;
    EXPECT_EQ(larger->GetMaxLength(&max), S_OK);
    EXPECT_GE(max, DWORD{1} << 20);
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

}  // namespace
}  // namespace vivuruv::test
