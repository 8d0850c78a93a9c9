// Readers that refuse the output type the real platform takes: the retry without
// MF_MT_AUDIO_PREFER_WAVEFORMATEX, and mono made here from the native channels.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ScriptedFixture.h"
#include "support/fixtures.h"

namespace vivuruv::test {
namespace {

using ::testing::Contains;
using ::testing::IsSupersetOf;

// Passed to log.TextsFrom to narrow the log to what one function wrote, so a line logged by
// another function cannot satisfy the check. Both must match the name the log records, letter for
// letter.
constexpr char kOpen[] = "MediaFoundationOperations::MFSourceFile::Open";
constexpr char kSetFormat[] = "MediaFoundationOperations::MFSourceFile::SetOutputPCMFormat";
// Contains and IsSupersetOf compare whole entries, so this text, with its level prefix and error
// name, has to change together with the message that is logged.
constexpr char kRetryLine[] =
    "INFO Output type refused with MF_E_TOPO_CODEC_NOT_FOUND, retrying without "
    "MF_MT_AUDIO_PREFER_WAVEFORMATEX";
constexpr char kDownmixLine[] =
    "INFO Mono output type refused, decoding the native channels and mixing them down to mono";

// A reader shaped on Wine's: no decoder for a type that prefers WAVEFORMATEX, and no change
// of the channel count.
void BehaveLikeWine(ScriptedReader& script) {
    // The native channel count is read when this is called, not when a type is offered.
    // script.channels therefore has to be set first, or the rule is built for 0 channels.
    script.typeRule =
        RefuseAny({RefusePreferWaveFormatEx, RefuseChannelsOtherThan(script.channels.value_or(0))});
}

// With the channel count left native, the preference is the only ground for refusal, so the second
// offer must succeed. The identity check shows that the type kept in OutputMediaType_ is the one
// the reader took, not the refused one.
TEST_F(ScriptedFileTest, TypeRefusedForItsPreferenceIsOfferedOnceMoreWithoutIt) {
    script->channels = 2;
    script->rate = 44100;
    script->typeRule = RefusePreferWaveFormatEx;

    OpenFile(mfo::OpenMode::Pcm);

    ASSERT_EQ(script->typeRequests.size(), 2u);
    EXPECT_TRUE(script->typeRequests[0].preferWaveFormatEx);
    EXPECT_FALSE(script->typeRequests[1].preferWaveFormatEx);
    EXPECT_EQ(script->typeRequests[1].identity, file->OutputMediaType_.get());
    EXPECT_EQ(script->typeRequests[1].channels, 2u);
    ASSERT_EQ(script->acceptedTypes.size(), 1u);
    EXPECT_THAT(log.TextsFrom(kOpen), Contains(kRetryLine));
}

// The rule would accept a type without the preference, so a retry would make Open succeed.
// SourceFailed after a single request shows that the retry depends on the error code and not on
// any refusal.
TEST_F(ScriptedFileTest, OtherRefusalsAreNotRetried) {
    script->typeRule = [](const MediaTypeView& type) {
        return type.preferWaveFormatEx ? MF_E_INVALIDMEDIATYPE : S_OK;
    };
    file = std::make_unique<mfo::MFSourceFile>(kScriptedPath, mfo::OpenMode::Pcm);

    EXPECT_EQ(file->Open(), mfo::ZunResult::SourceFailed);

    EXPECT_EQ(script->typeRequests.size(), 1u);
    EXPECT_THAT(log.Texts(), ::testing::Not(Contains(kRetryLine)));
}

TEST_F(ScriptedFileTest, MonoRefusedIsDecodedInTheNativeChannelsAndMixedDown) {
    script->channels = 2;
    script->rate = 16000;
    BehaveLikeWine(*script);
    OpenFile();
    // Open has already offered types of its own. Their number marks where the requests of
    // SetOutputPCMFormat begin.
    const size_t requestsOfOpen = script->typeRequests.size();
    const WAVEFORMATEX mono = PcmFormat(1, 16000);

    ASSERT_EQ(file->SetOutputPCMFormat(mono), mfo::ZunResult::Ok);

    // The host still sees the mono record it asked for.
    EXPECT_EQ(std::memcmp(&file->OutputFormat_, &mono, sizeof mono), 0);
    const std::vector<MediaTypeView> requests(script->typeRequests.begin() + requestsOfOpen,
                                              script->typeRequests.end());
    // Two rounds of two offers: mono with the preference and without it, then the two native
    // channels in the same order. Only the last passes both rules.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].channels, 1u);
    EXPECT_EQ(requests[1].channels, 1u);
    EXPECT_FALSE(requests[1].preferWaveFormatEx);
    // Two channels of 2 bytes make a block of 4, and 16000 frames a second make 64000 bytes. The
    // reader's type has to be consistent with itself, although OutputFormat_ keeps describing
    // mono.
    EXPECT_EQ(requests[3].channels, 2u);
    EXPECT_EQ(requests[3].blockAlign, 4u);
    EXPECT_EQ(requests[3].avgBytesPerSecond, 64000u);
    EXPECT_EQ(requests[3].identity, file->OutputMediaType_.get());
    EXPECT_THAT(log.TextsFrom(kSetFormat),
                IsSupersetOf({kRetryLine, kDownmixLine, "VALUE DownmixChannelCount_=2"}));

    // The mean of left and right, rounded half up: what FFmpeg's own downmix gives.
    const std::vector<int16_t> stereo = {1,      2,     -1, -2, 32767, 32767, -32768, -32768,
                                         -32768, 32767, 3,  -4, -3,    4,     100,    -100};
    // Worked by pairs: 1 and 2 give 1.5, so 2; -1 and -2 give -1.5, so -1; -32768 and 32767 give
    // -0.5, so 0. The pair of 32767 sums to 65534, which needs more than 16 bits before it is
    // halved.
    const std::vector<int16_t> expected = {2, -1, 32767, -32768, 0, 0, 1, 0};
    script->reads.push_back(ScriptedRead::Chunk(0, 5000, SampleBytes(stereo)));
    // A changed type is set again and the mixing goes on.
    script->reads.push_back(ScriptedRead::Chunk(5000, 5000, SampleBytes(stereo)));
    script->reads.back().flags = MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED;
    log.Clear();

    EXPECT_EQ(Read().ErrorCode, mfo::ZunResult::Ok);
    EXPECT_EQ(Read().ErrorCode, mfo::ZunResult::Ok);

    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].ByteCount, 16u);
    EXPECT_EQ(delivered, [&] {
        std::vector<uint8_t> twice = SampleBytes(expected);
        twice.insert(twice.end(), twice.begin(), twice.end());
        return twice;
    }());
    // The type set again after the change must be the native one. Offering mono here would be
    // refused.
    EXPECT_EQ(script->acceptedTypes.back().channels, 2u);
    EXPECT_THAT(log.Texts(), Contains("VALUE cbCurrentLength=16")) << "mono bytes are logged";
}

TEST_F(ScriptedFileTest, MixedDownChunkIsCutInMonoBytes) {
    script->channels = 2;
    BehaveLikeWine(*script);
    OpenFile();
    ASSERT_EQ(file->SetOutputPCMFormat(PcmFormat(1, 16000)), mfo::ZunResult::Ok);
    ASSERT_EQ(file->SetReadRange(0, 100), mfo::ZunResult::Ok);
    // The chunk spans 90 to 120 and the range ends at 100, so 10 of its 30 time units are kept.
    // 200 * 10 / 30 is 66 after rounding down, which is 33 whole mono frames. Cutting by the 400
    // stereo bytes would give about 133.
    script->reads.push_back(ScriptedRead::Chunk(90, 30, CountingBytes(400)));  // 100 frames

    const mfo::ReadChunkResult result = Read();

    EXPECT_TRUE(result.Finished);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].ByteCount, 66u);  // a third of the 200 mono bytes
    EXPECT_THAT(log.Texts(),
                IsSupersetOf({"VALUE cbCurrentLength=200", "VALUE byteCountToKeep=66"}));
}

// The front cut after a seek counts mono frames too: whole frames of the mixed chunk.
TEST_F(ScriptedFileTest, MixedDownChunkIsCutAtTheFrontInMonoFrames) {
    script->channels = 2;
    BehaveLikeWine(*script);
    OpenFile();
    ASSERT_EQ(file->SetOutputPCMFormat(PcmFormat(1, 16000)), mfo::ZunResult::Ok);
    const std::vector<int16_t> stereo = {1, 3, 5, 7, 9, 11, 13, 15};  // 4 frames
    ASSERT_EQ(file->SetReadRange(10'000, 0), mfo::ZunResult::Ok);
    // Times are in units of 100 ns, so at 16000 Hz one frame lasts 625 and the four last 2500. The
    // chunk starts one frame before the seek position: the first mean, 2, is dropped as 2 mono
    // bytes, leaving 6, 10 and 14. The end of 0 cuts nothing off the back.
    script->reads.push_back(ScriptedRead::Chunk(10'000 - 625, 2500, SampleBytes(stereo)));

    Read();

    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(delivered, SampleBytes(std::vector<int16_t>{6, 10, 14}));
    EXPECT_THAT(log.Texts(), IsSupersetOf({"VALUE cbCurrentLength=8", "VALUE byteCountToSkip=2"}));
}

TEST_F(ScriptedFileTest, ReaderThatTakesMonoAgainEndsTheMixing) {
    script->channels = 2;
    BehaveLikeWine(*script);
    OpenFile();
    ASSERT_EQ(file->SetOutputPCMFormat(PcmFormat(1, 16000)), mfo::ZunResult::Ok);
    // From here the reader no longer refuses mono. The second call must clear the mixing state
    // left by the first, otherwise the 40 bytes would be taken for stereo and come out as 20.
    script->typeRule = nullptr;

    ASSERT_EQ(file->SetOutputPCMFormat(PcmFormat(1, 16000)), mfo::ZunResult::Ok);
    script->reads.push_back(ScriptedRead::Chunk(0, 30, CountingBytes(40)));
    Read();

    EXPECT_EQ(delivered, CountingBytes(40)) << "the reader's mono is handed over as it is";
}

TEST_F(ScriptedFileTest, MonoRefusedOnAMonoFileIsAFormatFailure) {
    script->channels = 1;
    OpenFile();
    // Set after OpenFile, since this rule refuses every type and the open would fail too. With one
    // native channel there is nothing to mix down, so the refusal has to reach the caller.
    script->typeRule = [](const MediaTypeView&) { return MF_E_TOPO_CODEC_NOT_FOUND; };

    EXPECT_EQ(file->SetOutputPCMFormat(PcmFormat(1, 16000)), mfo::ZunResult::SetFormatFailed);

    EXPECT_THAT(log.TextsFrom(kSetFormat), ::testing::Not(Contains(kDownmixLine)));
}

// The whole decode of a stereo file through the fallback against FFmpeg's own mono decode.
TEST_F(ScriptedFileTest, MixedDownStereoDecodeIsWithinOneStepOfFfmpegsMonoDecode) {
    VIVURUV_REQUIRE_FFMPEG();
    TempDir dir;
    EncodeSpec spec;
    spec.channels = 2;
    spec.rate = 22050;
    spec.seconds = 2.0;
    const auto path = MakeEncodedFile(dir, spec);
    ASSERT_FALSE(path.empty());
    const std::vector<int16_t> stereo = FfmpegDecode(path, /*mono=*/false);
    const std::vector<int16_t> mono = FfmpegDecode(path, /*mono=*/true);
    // An empty decode would pass the size checks and the loop below without comparing a sample.
    ASSERT_FALSE(mono.empty());
    // Both decodes must cover the same frames, because the samples are later compared index by
    // index.
    ASSERT_EQ(stereo.size(), 2 * mono.size());

    script->channels = 2;
    script->rate = 22050;
    script->pcm = ScriptedPcm::FromSamples(stereo, 22050, 2, 8192);
    BehaveLikeWine(*script);
    OpenFile();
    ASSERT_EQ(file->SetOutputPCMFormat(PcmFormat(1, 22050)), mfo::ZunResult::Ok);
    // The bound keeps a read that never reports Finished from hanging the test. The size check
    // after the loop then catches an incomplete decode.
    for (int guard = 0; guard < 100000; ++guard) {
        const mfo::ReadChunkResult result = Read();
        ASSERT_EQ(result.ErrorCode, mfo::ZunResult::Ok);
        if (result.Finished) {
            break;
        }
    }

    // FFmpeg mixes the decoder's float output before it rounds to 16 bits; here only the
    // rounded channels are there to mix, so a sample may differ by one step.
    ASSERT_EQ(delivered.size(), 2 * mono.size());
    size_t differing = 0;
    int worst = 0;
    for (size_t i = 0; i < mono.size(); ++i) {
        // The low byte comes first. The cast brings back the sign: bytes FF FF join to 65535 and
        // become -1.
        const int got = static_cast<int16_t>(delivered[2 * i] | (delivered[2 * i + 1] << 8));
        const int difference = std::abs(got - mono[i]);
        differing += difference != 0 ? 1 : 0;
        worst = std::max(worst, difference);
    }
    // For example, 0.6 and 0 average to 0.3, which rounds to 0, while the rounded channels 1 and 0
    // average to 0.5, which gives 1. How many samples differ is only reported, not checked.
    EXPECT_LE(worst, 1);
    RecordProperty("differing_samples", std::to_string(differing));
    std::printf("mixed-down samples differing from FFmpeg's mono decode: %zu of %zu\n", differing,
                mono.size());
}

// Wine's reader does not know MF_PD_TOTAL_FILE_SIZE: the size comes from the file itself,
// and a file that is gone by then still fails the open.
TEST_F(ScriptedFileTest, FileSizeUnknownToTheReaderIsTakenFromTheFile) {
    const TempDir dir;
    const std::string path = (dir / "dictation.wma").string();
    {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        // Only the length matters, as the scripted reader supplies the media. The file is closed
        // before Open so that buffered bytes are on disk and count towards the size.
        const std::vector<char> bytes(4321, 'x');
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    script->fileSizeStatus = MF_E_ATTRIBUTENOTFOUND;

    file = std::make_unique<mfo::MFSourceFile>(path.c_str(), mfo::OpenMode::Pcm);
    ASSERT_EQ(file->Open(), mfo::ZunResult::Ok);
    EXPECT_EQ(file->TotalFileSizeInBytes_, 4321u);
    EXPECT_THAT(log.TextsFrom(kOpen),
                IsSupersetOf({"INFO MF_PD_TOTAL_FILE_SIZE not found, taking the size from the file",
                              "VALUE TotalFileSizeInBytes_=4321"}));

    // This name was never created in the directory. The reader still reports the size as unknown,
    // so the fallback has no file to measure.
    file = std::make_unique<mfo::MFSourceFile>((dir / "gone.wma").string().c_str(),
                                               mfo::OpenMode::Pcm);
    EXPECT_EQ(file->Open(), mfo::ZunResult::SourceFailed);
}

}  // namespace
}  // namespace vivuruv::test
