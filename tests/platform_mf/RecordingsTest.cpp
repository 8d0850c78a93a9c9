// Real recordings made by other encoders: which open, with which status, and what they
// decode to.
#include <gtest/gtest.h>

#include <cstdio>

#include "ReaderSupport.h"
#include "support/fixtures.h"

namespace vivuruv::test {
namespace {

struct Recording {
    const char* name;
    HRESULT open;     // the status of MFCreateSourceReaderFromURL
    UINT32 channels;  // native, when it opens
    UINT32 rate;
};

// A refused recording has zeros for its native format, which the test never reads because it
// returns first.
const Recording kRecordings[] = {
    {"mutagen_silence-1_wma91_48k_stereo.wma", S_OK, 2, 48000},
    {"ms_bee_wmav2-v7_8k_mono.wmv", S_OK, 1, 8000},
    {"audioscan_wma92-48k-pro_lbr.wma", S_OK, 2, 44100},
    {"mutagen_silence-2_wmapro_24bit.wma", S_OK, 2, 44100},
    {"audioscan_wma92-lossless.wma", S_OK, 2, 44100},
    {"audioscan_wma92-voice_22k.wma", S_OK, 1, 22050},
    {"audioscan_jfif_mp3-in-asf.wma", S_OK, 1, 16000},
    {"mutagen_issue_29_truncated.wma", S_OK, 2, 44100},
    {"audioscan_drm_rhapsody.wma", MF_E_DRM_UNSUPPORTED, 0, 0},
    {"taglib_real_example_headeronly.wma", S_OK, 2, 44100},
};

class Recordings : public ::testing::TestWithParam<Recording> {
  protected:
    // Constructed before the test body and destroyed after it, so the reader local to the body is
    // released before MFShutdown.
    PlatformStarted platform_;
};

TEST_P(Recordings, OpenAndDecodeAsFfmpegDoes) {
    VIVURUV_REQUIRE_WMA_DIR();
    const Recording& r = GetParam();
    const auto file = WmaDir() / r.name;
    wil::com_ptr<IMFSourceReader> reader;
    // The exact status is compared, so a refusal with a different error code fails too.
    ASSERT_EQ(OpenReader(file, reader), r.open);
    if (r.open != S_OK) {
        EXPECT_FALSE(reader);
        std::printf("[ figures  ] %-40s refused 0x%08X\n", r.name, static_cast<unsigned>(r.open));
        return;
    }
    const NativeFormat native = GetNative(*reader.get());
    EXPECT_EQ(native.channels, r.channels);
    EXPECT_EQ(native.rate, r.rate);

    PROPVARIANT value;
    PropVariantInit(&value);
    ASSERT_EQ(reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_TOTAL_FILE_SIZE,
                                               &value),
              S_OK);
    EXPECT_EQ(value.vt, VT_UI8);
    EXPECT_EQ(value.uhVal.QuadPart, std::filesystem::file_size(file));
    // Clearing resets the variant to empty, which lets the same one receive the duration next.
    PropVariantClear(&value);
    ASSERT_EQ(
        reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION, &value),
        S_OK);
    EXPECT_EQ(value.vt, VT_UI8);
    const ULONGLONG duration = value.uhVal.QuadPart;
    PropVariantClear(&value);

    // One output channel even for stereo recordings, so each value in got.pcm is one frame and the
    // sizes below count frames.
    ASSERT_EQ(SetPcmOutput(*reader.get(), 1), S_OK);
    const Delivered got = ReadAll(*reader.get(), 1);
    EXPECT_EQ(got.status, S_OK);
    const std::vector<int16_t> expected = FfmpegDecode(file, true);
    // A length mismatch is reported without stopping the test, hence the loop's bound by the
    // shorter of the two.
    EXPECT_EQ(got.pcm.size(), expected.size());
    int worst = 0;
    for (size_t i = 0; i < std::min(got.pcm.size(), expected.size()); ++i) {
        // Widened to int because two 16-bit values can differ by up to 65535.
        const int d = std::abs(int(got.pcm[i]) - int(expected[i]));
        worst = std::max(worst, d);
    }
    // Allows a difference of one 16-bit step per value, enough for rounding but not for a shifted
    // or wrong signal.
    EXPECT_LE(worst, 1);
    // The header's duration is in 100-ns units, so 1e7 of them make a second. It is printed beside
    // the decoded length for comparison and is not asserted to match it.
    std::printf("[ figures  ] %-40s opens; header %8.3f s, decoded %8.3f s (%zu frames)\n", r.name,
                duration / 1e7, got.pcm.size() / double(native.rate), got.pcm.size());
}

// Test names may not hold '-' or '.', so CaseName turns "mutagen_silence-1_wma91_48k_stereo.wma"
// into "mutagen_silence_1_wma91_48k_stereo_wma". Names in the table must stay distinct after that
// replacement.
INSTANTIATE_TEST_SUITE_P(Shared, Recordings, ::testing::ValuesIn(kRecordings),
                         [](const auto& info) { return CaseName(info.param.name); });

}  // namespace
}  // namespace vivuruv::test
