// The attribute store, media types, samples, buffers and start-up of platform_mf.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/mf.h"
#include "platform/mf_testing.h"
#include "platform/wil.h"

namespace {

// Derives the two dependent fields, the block size first because the byte rate uses it: 2 channels
// of 16 bits make 4 bytes a frame, and at 44100 Hz 176400 bytes a second. Fields not set here stay
// zero.
WAVEFORMATEX Format(WORD tag, WORD channels, DWORD rate, WORD bits) {
    WAVEFORMATEX format{};
    format.wFormatTag = tag;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = bits;
    format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    return format;
}

// A failed lookup is recorded and gives 0, and the test goes on; ASSERT cannot be used in a
// function that returns a value.
UINT32 Uint32(IMFAttributes* attributes, REFGUID key) {
    UINT32 value = 0;
    EXPECT_EQ(attributes->GetUINT32(key, &value), S_OK);
    return value;
}

GUID Guid(IMFAttributes* attributes, REFGUID key) {
    GUID value{};
    EXPECT_EQ(attributes->GetGUID(key, &value), S_OK);
    return value;
}

TEST(MediaObjects, AttributeStoreKeepsTypesApart) {
    wil::com_ptr<IMFMediaType> type;
    ASSERT_EQ(MFCreateMediaType(type.put()), S_OK);

    UINT32 u32 = 0;
    UINT64 u64 = 0;
    GUID guid{};
    // A key that was never set has its own status, different from the one for a key held under
    // another type below.
    EXPECT_EQ(type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &u32), MF_E_ATTRIBUTENOTFOUND);

    ASSERT_EQ(type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2), S_OK);
    // Has a bit set on each side of the 32-bit boundary, so a store that cut the value to 32 bits
    // would give back 1.
    ASSERT_EQ(type->SetUINT64(MF_PD_DURATION, 0x1'0000'0001ull), S_OK);
    ASSERT_EQ(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio), S_OK);
    // Asking with the wrong type is refused even where the value would fit: the channel count 2 is
    // not widened to 64 bits.
    EXPECT_EQ(type->GetUINT64(MF_MT_AUDIO_NUM_CHANNELS, &u64), MF_E_INVALIDTYPE);
    EXPECT_EQ(type->GetUINT32(MF_PD_DURATION, &u32), MF_E_INVALIDTYPE);
    EXPECT_EQ(type->GetGUID(MF_MT_AUDIO_NUM_CHANNELS, &guid), MF_E_INVALIDTYPE);
    EXPECT_EQ(type->GetUINT64(MF_PD_DURATION, &u64), S_OK);
    EXPECT_EQ(u64, 0x1'0000'0001ull);
    EXPECT_EQ(Guid(type.get(), MF_MT_MAJOR_TYPE), MFMediaType_Audio);

    // Replacing a key keeps one item; deleting it makes it absent again.
    ASSERT_EQ(type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 1), S_OK);
    EXPECT_EQ(Uint32(type.get(), MF_MT_AUDIO_NUM_CHANNELS), 1u);
    UINT32 count = 0;
    ASSERT_EQ(type->GetCount(&count), S_OK);
    // Channel count, duration and major type; the second write of the channel count added nothing.
    EXPECT_EQ(count, 3u);
    ASSERT_EQ(type->DeleteItem(MF_MT_AUDIO_NUM_CHANNELS), S_OK);
    EXPECT_EQ(type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &u32), MF_E_ATTRIBUTENOTFOUND);
    // The key is absent by now, so this also shows that the null pointer is reported ahead of the
    // missing key.
    EXPECT_EQ(type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, nullptr), E_POINTER);
}

TEST(MediaObjects, AudioMediaTypeFromFormatRecord) {
    struct Case {
        WORD tag;
        HRESULT expected;
        // Null where creation is refused; the loop moves on before it would be dereferenced.
        const GUID* subtype;
    };
    const Case cases[] = {
        {WAVE_FORMAT_PCM, S_OK, &MFAudioFormat_PCM},
        {WAVE_FORMAT_IEEE_FLOAT, S_OK, &MFAudioFormat_Float},
        {0x0161, MF_E_INVALIDMEDIATYPE, nullptr},  // a compressed tag has codec data we lack
        {0xFFFE, MF_E_INVALIDMEDIATYPE, nullptr},  // extensible
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        // Tag 3 is WAVE_FORMAT_IEEE_FLOAT, which gets 32-bit samples: two channels make 8 bytes a
        // frame and 352800 bytes a second. The other tags get 16 bits.
        const WAVEFORMATEX format = Format(c.tag, 2, 44100, c.tag == 3 ? 32 : 16);
        wil::com_ptr<IMFAudioMediaType> type;
        ASSERT_EQ(MFCreateAudioMediaType(&format, type.put()), c.expected);
        if (c.expected != S_OK) {
            EXPECT_FALSE(type);
            continue;
        }
        EXPECT_EQ(Guid(type.get(), MF_MT_MAJOR_TYPE), MFMediaType_Audio);
        EXPECT_EQ(Guid(type.get(), MF_MT_SUBTYPE), *c.subtype);
        EXPECT_EQ(Uint32(type.get(), MF_MT_AUDIO_NUM_CHANNELS), 2u);
        EXPECT_EQ(Uint32(type.get(), MF_MT_AUDIO_SAMPLES_PER_SECOND), 44100u);
        EXPECT_EQ(Uint32(type.get(), MF_MT_AUDIO_AVG_BYTES_PER_SECOND), format.nAvgBytesPerSec);
        EXPECT_EQ(Uint32(type.get(), MF_MT_AUDIO_BLOCK_ALIGNMENT), format.nBlockAlign);
        EXPECT_EQ(Uint32(type.get(), MF_MT_AUDIO_BITS_PER_SAMPLE), format.wBitsPerSample);
        // These last two are not fields of the format record; creating the type adds them.
        EXPECT_EQ(Uint32(type.get(), MF_MT_ALL_SAMPLES_INDEPENDENT), 1u);
        EXPECT_EQ(Uint32(type.get(), MF_MT_AUDIO_PREFER_WAVEFORMATEX), 1u);
    }
    EXPECT_EQ(MFCreateAudioMediaType(nullptr, nullptr), E_POINTER);
}

TEST(MediaObjects, QueryInterfaceAnswersForEachImplementedInterface) {
    const WAVEFORMATEX format = Format(WAVE_FORMAT_PCM, 1, 16000, 16);
    wil::com_ptr<IMFAudioMediaType> type;
    ASSERT_EQ(MFCreateAudioMediaType(&format, type.put()), S_OK);
    wil::com_ptr<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(sample.put()), S_OK);
    wil::com_ptr<IMFMediaBuffer> buffer;
    ASSERT_EQ(MFCreateMemoryBuffer(16, buffer.put()), S_OK);

    // The object pointers are borrowed: the com_ptrs above hold the one reference to each object,
    // which the count check in the loop relies on.
    struct Case {
        IUnknown* object;
        const IID* iid;
        HRESULT expected;
    };
    const Case cases[] = {
        {type.get(), &IID_IUnknown, S_OK},
        {type.get(), &IID_IMFAttributes, S_OK},
        {type.get(), &IID_IMFMediaType, S_OK},
        {type.get(), &IID_IMFAudioMediaType, S_OK},
        {type.get(), &IID_IMFSample, E_NOINTERFACE},
        {sample.get(), &IID_IUnknown, S_OK},
        {sample.get(), &IID_IMFAttributes, S_OK},
        {sample.get(), &IID_IMFSample, S_OK},
        {sample.get(), &IID_IMFMediaType, E_NOINTERFACE},
        {sample.get(), &IID_IMFMediaBuffer, E_NOINTERFACE},
        {buffer.get(), &IID_IUnknown, S_OK},
        {buffer.get(), &IID_IMFMediaBuffer, S_OK},
        {buffer.get(), &IID_IMFAttributes, E_NOINTERFACE},
        {buffer.get(), &IID_IMFSourceReader, E_NOINTERFACE},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // Starts as a non-null value, so the check for null after a refusal proves that the call
        // wrote it.
        void* out = reinterpret_cast<void*>(1);
        ASSERT_EQ(cases[i].object->QueryInterface(*cases[i].iid, &out), cases[i].expected);
        if (cases[i].expected == S_OK) {
            ASSERT_NE(out, nullptr);
            // The reference that QueryInterface added: one more than ours, released again.
            EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 1u);
        } else {
            EXPECT_EQ(out, nullptr);
        }
        // Run for the refused interfaces too, so a null pointer must give E_POINTER whether or not
        // the object has the interface.
        EXPECT_EQ(cases[i].object->QueryInterface(*cases[i].iid, nullptr), E_POINTER);
    }
}

TEST(MediaObjects, ReferenceCountStartsAtOneAndFreesAtZero) {
    // A raw pointer keeps the count in the test's hands; a com_ptr would release once more after
    // the last Release here.
    IMFSample* sample = nullptr;
    ASSERT_EQ(MFCreateSample(&sample), S_OK);
    EXPECT_EQ(sample->AddRef(), 2u);
    EXPECT_EQ(sample->Release(), 1u);
    // The last release frees the object; AddressSanitizer reports a leak otherwise.
    EXPECT_EQ(sample->Release(), 0u);
}

TEST(MediaObjects, SampleTimesAndContiguousBuffer) {
    wil::com_ptr<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(sample.put()), S_OK);
    LONGLONG value = 0;
    EXPECT_EQ(sample->GetSampleTime(&value), MF_E_NO_SAMPLE_TIMESTAMP);
    EXPECT_EQ(sample->GetSampleDuration(&value), MF_E_NO_SAMPLE_DURATION);
    wil::com_ptr<IMFMediaBuffer> none;
    // A sample without buffers has nothing to join. Any failure code will do.
    EXPECT_TRUE(FAILED(sample->ConvertToContiguousBuffer(none.put())));

    // Times are signed, and one before zero must come back unchanged.
    ASSERT_EQ(sample->SetSampleTime(-5), S_OK);
    ASSERT_EQ(sample->SetSampleDuration(640000), S_OK);
    ASSERT_EQ(sample->GetSampleTime(&value), S_OK);
    EXPECT_EQ(value, -5);
    ASSERT_EQ(sample->GetSampleDuration(&value), S_OK);
    EXPECT_EQ(value, 640000);

    // Two buffers become one holding both, in order.
    for (const char* text : {"abc", "defg"}) {
        wil::com_ptr<IMFMediaBuffer> buffer;
        ASSERT_EQ(MFCreateMemoryBuffer(8, buffer.put()), S_OK);
        BYTE* data = nullptr;
        DWORD max = 0;
        // Starts at 99 so that the 0 expected below can only come from Lock.
        DWORD current = 99;
        ASSERT_EQ(buffer->Lock(&data, &max, &current), S_OK);
        EXPECT_EQ(max, 8u);
        EXPECT_EQ(current, 0u);
        std::memcpy(data, text, std::strlen(text));
        ASSERT_EQ(buffer->Unlock(), S_OK);
        // Writing through the pointer does not tell the buffer how much of it is in use. Without
        // this call its length would stay 0 and the joined buffer would miss the text.
        ASSERT_EQ(buffer->SetCurrentLength(static_cast<DWORD>(std::strlen(text))), S_OK);
        // The local com_ptr lets go at the end of each pass, so the sample has to keep a reference
        // of its own for the conversion below.
        ASSERT_EQ(sample->AddBuffer(buffer.get()), S_OK);
    }
    wil::com_ptr<IMFMediaBuffer> joined;
    ASSERT_EQ(sample->ConvertToContiguousBuffer(joined.put()), S_OK);
    BYTE* data = nullptr;
    DWORD current = 0;
    ASSERT_EQ(joined->Lock(&data, nullptr, &current), S_OK);
    // The used lengths are joined, 3 + 4 bytes, and not the two capacities of 8.
    ASSERT_EQ(current, 7u);
    EXPECT_EQ(std::memcmp(data, "abcdefg", 7), 0);
    ASSERT_EQ(joined->Unlock(), S_OK);
    DWORD count = 0;
    ASSERT_EQ(sample->GetBufferCount(&count), S_OK);
    // The conversion also changes the sample: the joined buffer takes the place of the two that
    // were added.
    EXPECT_EQ(count, 1u);

    // A second conversion hands out the same memory.
    wil::com_ptr<IMFMediaBuffer> again;
    ASSERT_EQ(sample->ConvertToContiguousBuffer(again.put()), S_OK);
    EXPECT_EQ(again.get(), joined.get());
}

TEST(MediaObjects, MemoryBufferLengthsAndLocking) {
    wil::com_ptr<IMFMediaBuffer> buffer;
    ASSERT_EQ(MFCreateMemoryBuffer(4, buffer.put()), S_OK);
    // The length may reach the capacity but not pass it: 5 is refused for a buffer of 4 bytes, and
    // 4 is accepted next.
    EXPECT_EQ(buffer->SetCurrentLength(5), E_INVALIDARG);
    ASSERT_EQ(buffer->SetCurrentLength(4), S_OK);
    DWORD value = 0;
    ASSERT_EQ(buffer->GetCurrentLength(&value), S_OK);
    EXPECT_EQ(value, 4u);
    ASSERT_EQ(buffer->GetMaxLength(&value), S_OK);
    EXPECT_EQ(value, 4u);
    // Nothing is locked yet, so an unlock without its lock is an error and not ignored.
    EXPECT_EQ(buffer->Unlock(), MF_E_INVALIDREQUEST);
    BYTE* data = nullptr;
    // Both length pointers may be null when the caller wants only the data.
    ASSERT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
    EXPECT_EQ(data[0], 0);  // a new buffer holds zeros, never stale memory
    EXPECT_EQ(buffer->Unlock(), S_OK);
}

class Startup : public ::testing::Test {
  protected:
    // The forced status outlives the test that sets it. TearDown also runs when an ASSERT ends a
    // test early, so later tests can start the platform again.
    void TearDown() override { vivuruv::testing::SetStartupStatus(S_OK); }
};

// Needs the platform to be down on entry, so a start left open by an earlier test would break the
// first reader check.
TEST_F(Startup, ChecksVersionAndCountsStarts) {
    // A refused version must not count as a start; the reader creation that follows still finds
    // the platform down.
    EXPECT_EQ(MFStartup(0x10070, MFSTARTUP_FULL), MF_E_BAD_STARTUP_VERSION);
    wil::com_ptr<IMFSourceReader> reader;
    // The file does not exist, yet the answer is about the platform: that check comes before the
    // file is opened.
    EXPECT_EQ(MFCreateSourceReaderFromURL(L"/nonexistent.wma", nullptr, reader.put()),
              MF_E_PLATFORM_NOT_INITIALIZED);

    // Two starts need two shutdowns before the platform is down again.
    ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
    ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_LITE), S_OK);
    ASSERT_EQ(MFShutdown(), S_OK);
    // One start is still open, so the call gets past the platform check. It fails for the missing
    // file, and with which status does not matter here.
    EXPECT_NE(MFCreateSourceReaderFromURL(L"/nonexistent.wma", nullptr, reader.put()),
              MF_E_PLATFORM_NOT_INITIALIZED);
    ASSERT_EQ(MFShutdown(), S_OK);
    EXPECT_EQ(MFCreateSourceReaderFromURL(L"/nonexistent.wma", nullptr, reader.put()),
              MF_E_PLATFORM_NOT_INITIALIZED);
}

TEST_F(Startup, ForcedStatusFailsTheStartUntilRestored) {
    vivuruv::testing::SetStartupStatus(E_OUTOFMEMORY);
    EXPECT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), E_OUTOFMEMORY);
    wil::com_ptr<IMFSourceReader> reader;
    // The failed start left nothing counted, so there is no shutdown to pair with it.
    EXPECT_EQ(MFCreateSourceReaderFromURL(L"/nonexistent.wma", nullptr, reader.put()),
              MF_E_PLATFORM_NOT_INITIALIZED);
    vivuruv::testing::SetStartupStatus(S_OK);
    EXPECT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
    // Pairs with the successful start, leaving the platform down for the tests that follow.
    EXPECT_EQ(MFShutdown(), S_OK);
}

}  // namespace
