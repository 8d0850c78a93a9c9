// The FFmpeg source reader decodes as FFmpeg itself does, with times counted in frames.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ReaderSupport.h"
#include "support/fixtures.h"

namespace vivuruv::test {
namespace {

// Largest difference between two decodes over their common length, and whether the lengths
// agree.
int MaxAbsDiff(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    int worst = 0;
    // Stops at the end of the shorter decode, so a lost tail does not show in the result; the
    // caller compares the sizes itself. If either input is empty the result is 0.
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    }
    return worst;
}

// Expects a read that began at the start of the stream. Each time comes from the total of frames
// so far, not from adding up durations, so rounding to 100 ns cannot build up: at 22050 Hz one
// frame lasts about 453.5 units. A failed ASSERT leaves only this helper, and the calling test
// goes on.
void ExpectTimesFromFrameCounts(const Delivered& got, UINT32 rate) {
    int64_t frames = 0;
    for (size_t i = 0; i < got.times.size(); ++i) {
        ASSERT_EQ(got.times[i], TimeOf(frames, rate)) << "sample " << i;
        frames += static_cast<int64_t>(got.frames[i]);
        ASSERT_EQ(got.durations[i], TimeOf(frames, rate) - got.times[i]) << "sample " << i;
    }
}

struct GeneratedCase {
    const char* codec;
    int rate;
    int channels;
};

class GeneratedLinear : public ::testing::TestWithParam<GeneratedCase> {
  protected:
    // A member, so it outlives the readers that the test body creates and releases.
    PlatformStarted platform_;
};

TEST_P(GeneratedLinear, EqualsFfmpegsOwnDecodeWithTimesFromFrameCounts) {
    VIVURUV_REQUIRE_FFMPEG();
    const GeneratedCase& c = GetParam();
    TempDir dir;
    EncodeSpec spec;
    spec.codec = c.codec;
    spec.rate = c.rate;
    spec.channels = c.channels;
    spec.seconds = 2.5;
    const auto file = MakeEncodedFile(dir, spec);
    ASSERT_FALSE(file.empty());
    // First mixed down to one channel, then with the file's own count; for a mono file both passes
    // ask for the same.
    for (UINT32 channels : {1u, static_cast<UINT32>(c.channels)}) {
        SCOPED_TRACE(channels);
        wil::com_ptr<IMFSourceReader> reader;
        ASSERT_EQ(OpenReader(file, reader), S_OK);
        const NativeFormat native = GetNative(*reader.get());
        EXPECT_EQ(native.channels, static_cast<UINT32>(c.channels));
        EXPECT_EQ(native.rate, static_cast<UINT32>(c.rate));
        ASSERT_EQ(SetPcmOutput(*reader.get(), channels), S_OK);
        const Delivered got = ReadAll(*reader.get(), channels);
        ASSERT_EQ(got.status, S_OK);
        const std::vector<int16_t> expected = FfmpegDecode(file, channels == 1);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(got.pcm.size(), expected.size());
        // A sample may be off by one 16-bit step, but the number of samples may not differ.
        EXPECT_LE(MaxAbsDiff(got.pcm, expected), 1);
        ExpectTimesFromFrameCounts(got, native.rate);

        // The end stays the end: the flag, no sample, and the time where the stream ended.
        DWORD flags = 0;
        // No end time can be -1, so a call that leaves this unwritten fails the last check.
        LONGLONG timestamp = -1;
        wil::com_ptr<IMFSample> sample;
        ASSERT_EQ(reader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, nullptr, &flags,
                                     &timestamp, sample.put()),
                  S_OK);
        EXPECT_EQ(flags, MF_SOURCE_READERF_ENDOFSTREAM);
        EXPECT_FALSE(sample);
        // The samples are interleaved: 80000 of them in two channels are 40000 frames, or 2.5 s at
        // 16000 Hz.
        EXPECT_EQ(timestamp, TimeOf(int64_t(got.pcm.size() / channels), native.rate));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, GeneratedLinear,
    ::testing::Values(GeneratedCase{"wmav1", 8000, 1}, GeneratedCase{"wmav1", 22050, 2},
                      GeneratedCase{"wmav1", 44100, 1}, GeneratedCase{"wmav2", 8000, 2},
                      GeneratedCase{"wmav2", 16000, 1}, GeneratedCase{"wmav2", 16000, 2},
                      GeneratedCase{"wmav2", 22050, 1}, GeneratedCase{"wmav2", 44100, 2},
                      GeneratedCase{"wmav2", 48000, 1}),
    [](const auto& info) {
        // Gives names such as wmav2_44100_2ch. GoogleTest needs them unique within the suite, so
        // two cases may not share all three values.
        return std::string(info.param.codec) + "_" + std::to_string(info.param.rate) + "_" +
               std::to_string(info.param.channels) + "ch";
    });

}  // namespace
}  // namespace vivuruv::test
