// Real files through the platform's own reader: what Open learns, and the mono PCM that
// ReadNextAudioChunk hands over, against FFmpeg's own decode of the same file.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "ScriptedFixture.h"
#include "support/fixtures.h"

namespace vivuruv::test {
namespace {

namespace fs = std::filesystem;

// The platform, started as the library entry does.
class RealFile {
  public:
    RealFile() { MFStartup(MF_VERSION, MFSTARTUP_FULL); }
    ~RealFile() {
        // The file goes first, so that what it holds of the platform is released before the
        // shutdown. Left to the member's own destruction, that would happen after this body, with
        // the platform already stopped.
        file.reset();
        MFShutdown();
    }

    mfo::ZunResult Open(const fs::path& path) {
        file = std::make_unique<mfo::MFSourceFile>(path.string().c_str(), mfo::OpenMode::Pcm);
        return file->Open();
    }

    // Reads chunks until the reader says finished; empty on a failure.
    std::vector<int16_t> ReadAll(mfo::ZunResult* failure = nullptr) {
        // Bytes are gathered over all chunks and turned into samples only at the end, so a sample
        // split between two chunks would still come out whole.
        std::vector<uint8_t> bytes;
        for (;;) {
            const mfo::ReadChunkResult result =
                file->ReadNextAudioChunk([&](const mfo::ChunkProcessorCallbackArgs& args) {
                    bytes.insert(bytes.end(), args.Data, args.Data + args.ByteCount);
                    return mfo::ChunkProcessorResult::Continue;
                });
            if (result.ErrorCode != mfo::ZunResult::Ok) {
                if (failure != nullptr) {
                    *failure = result.ErrorCode;
                }
                // What was read before the failure is dropped. An empty result can therefore mean
                // a failure or a file without samples; a caller that must tell them apart passes
                // the failure pointer.
                return {};
            }
            if (result.Finished) {
                break;
            }
        }
        // Two bytes make a sample; the division drops an odd last byte, so 5 bytes give 2 samples.
        std::vector<int16_t> samples(bytes.size() / 2);
        for (size_t i = 0; i < samples.size(); ++i) {
            // The low byte comes first: 0x34, 0x12 gives 0x1234. The bytes 0xFF, 0xFF give 65535,
            // which the cast turns into -1.
            samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        }
        return samples;
    }

    std::unique_ptr<mfo::MFSourceFile> file;
};

// Skips the current test when this build's platform has no file reader behind
// MFCreateSourceReaderFromURL (it answers E_NOTIMPL).
bool HaveFileReader(const fs::path& anyFile) {
    // Keeps the platform started for the probe below. It is declared before the reader is made and
    // destroyed on return, after the reader has been released.
    RealFile real;
    const std::wstring path = anyFile.wstring();
    IMFSourceReader* reader = nullptr;
    const HRESULT hr = MFCreateSourceReaderFromURL(path.c_str(), nullptr, &reader);
    if (reader != nullptr) {
        reader->Release();
    }
    // Only E_NOTIMPL counts as having no reader. Another error, such as a file that cannot be
    // opened, answers true, so the test runs and reports it instead of being skipped.
    return hr != E_NOTIMPL;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave only the helper and the test would carry on. The do-while makes it a single
// statement.
#define REQUIRE_FILE_READER(file)                                                   \
    do {                                                                            \
        if (!HaveFileReader(file)) {                                                \
            GTEST_SKIP() << "this build's platform has no file reader (E_NOTIMPL)"; \
        }                                                                           \
    } while (0)

// Serves the failure message only. It looks at the length both have in common, so a result of 0
// beside a failed comparison means that only the lengths differ. The subtraction is done in int,
// where even 32767 - (-32768) = 65535 fits.
int WorstDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    int worst = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        worst = std::max(worst, std::abs(a[i] - b[i]));
    }
    return worst;
}

// ---- files made in the test run ------------------------------------------------------------

struct EncodedCase {
    const char* codec;
    int rate;
    int channels;
};

// Names the case in test listings.
void PrintTo(const EncodedCase& c, std::ostream* os) {
    *os << c.codec << " " << c.rate << " Hz, " << c.channels << " ch";
}

class EncodedFiles : public ::testing::TestWithParam<EncodedCase> {};

// Checks first what Open learned with the source's own channel count, then switches the output to
// mono and compares every sample with FFmpeg's decode. The order matters, as the format checks
// expect the state before the switch.
TEST_P(EncodedFiles, OpenAndDecodeToFfmpegsOwnMono) {
    VIVURUV_REQUIRE_FFMPEG();
    const EncodedCase& c = GetParam();
    TempDir dir;
    EncodeSpec spec;
    spec.codec = c.codec;
    spec.rate = c.rate;
    spec.channels = c.channels;
    spec.seconds = 2.0;
    const fs::path path = MakeEncodedFile(dir, spec);
    ASSERT_FALSE(path.empty());
    REQUIRE_FILE_READER(path);
    const std::vector<int16_t> expected = FfmpegDecode(path);
    ASSERT_FALSE(expected.empty());

    RealFile real;
    ASSERT_EQ(real.Open(path), mfo::ZunResult::Ok);
    const mfo::MFSourceFile& file = *real.file;
    EXPECT_EQ(file.SourceMediaInfo_.ChannelCount, static_cast<uint32_t>(c.channels));
    EXPECT_EQ(file.SourceMediaInfo_.SampleRate, static_cast<uint32_t>(c.rate));
    EXPECT_EQ(file.OutputFormat_.nChannels, c.channels);
    EXPECT_EQ(file.OutputFormat_.nSamplesPerSec, static_cast<DWORD>(c.rate));
    // Two bytes per sample and channel: 2 for mono, 4 for stereo.
    EXPECT_EQ(file.OutputFormat_.nBlockAlign, 2 * c.channels);
    EXPECT_EQ(file.TotalFileSizeInBytes_, fs::file_size(path));
    // The container's duration and the decoded length agree to within a few frames.
    const double decodedSeconds = static_cast<double>(expected.size()) / c.rate;
    // The duration counts units of 100 ns, so 20'000'000 is 2.0 seconds. The tolerance is in
    // seconds too: 0.15 at 44100 Hz is 6615 frames.
    EXPECT_NEAR(file.DurationInHundredNanoseconds_ / 1e7, decodedSeconds, 0.15);

    // From here on one sample stands for one frame, also for stereo sources, which is what the
    // expected samples are counted in.
    ASSERT_EQ(real.file->SetOutputPCMFormat(PcmFormat(1, static_cast<DWORD>(c.rate))),
              mfo::ZunResult::Ok);
    const std::vector<int16_t> got = real.ReadAll();

    EXPECT_EQ(got, expected) << "worst difference " << WorstDifference(got, expected);
}

// Two codecs, five rates and two channel counts give 20 cases.
INSTANTIATE_TEST_SUITE_P(CodecsRatesChannels, EncodedFiles, ::testing::ValuesIn([] {
                             std::vector<EncodedCase> cases;
                             for (const char* codec : {"wmav1", "wmav2"}) {
                                 for (const int rate : {8000, 16000, 22050, 44100, 48000}) {
                                     for (const int channels : {1, 2}) {
                                         cases.push_back({codec, rate, channels});
                                     }
                                 }
                             }
                             return cases;
                         }()),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, hence
                             // forms such as wmav2_44100Hz_stereo.
                             return std::string(info.param.codec) + "_" +
                                    std::to_string(info.param.rate) + "Hz_" +
                                    (info.param.channels == 1 ? "mono" : "stereo");
                         });

// ---- recordings made by other encoders -----------------------------------------------------

TEST(Recordings, DecodeToFfmpegsOwnMono) {
    VIVURUV_REQUIRE_WMA_DIR();
    VIVURUV_REQUIRE_FFMPEG();
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(WmaDir())) {
        if (entry.path().extension() != ".md") {
            files.push_back(entry.path());
        }
    }
    // Directory order is unspecified; sorting keeps the order of the output, and the file used for
    // the probe, the same from run to run.
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    REQUIRE_FILE_READER(files.front());
    // Counts the files compared to the end. Without the check on it after the loop, a directory in
    // which nothing could be decoded would pass.
    int compared = 0;
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.filename().string());
        const std::vector<int16_t> expected = FfmpegDecode(path);
        // Made anew for each file, so the lines printed on a refusal belong to that file. It is
        // declared before the reader's owner and thus outlives it, catching what its destructor
        // logs.
        LogCapture log{MediaReaderLog()};
        RealFile real;
        const mfo::ZunResult opened = real.Open(path);
        if (expected.empty()) {
            // Nothing decodable (encrypted, or no data): no PCM may come out of it either.
            if (opened == mfo::ZunResult::Ok &&
                real.file->SetOutputPCMFormat(
                    PcmFormat(1, real.file->SourceMediaInfo_.SampleRate)) == mfo::ZunResult::Ok) {
                // Refusing the file, refusing the format and delivering nothing are all accepted
                // here. ReadAll is also empty when a read fails, so that passes as well.
                EXPECT_TRUE(real.ReadAll().empty());
            }
            continue;
        }
        if (opened != mfo::ZunResult::Ok) {
            // FFmpeg decodes it, so the reader must too; the log says why it did not.
            ADD_FAILURE() << "refused by the reader with " << static_cast<uint32_t>(opened);
            for (const std::string& line : log.Texts()) {
                // A prefix test: rfind with position 0 can match only at the start of the line.
                if (line.rfind("FAILURE", 0) == 0) {
                    std::printf("    %s\n", line.c_str());
                }
            }
            // Moves on to the next file, so one refusal does not hide the results of the others.
            // The ASSERT below is stricter and ends the whole test.
            continue;
        }
        ASSERT_EQ(
            real.file->SetOutputPCMFormat(PcmFormat(1, real.file->SourceMediaInfo_.SampleRate)),
            mfo::ZunResult::Ok);
        mfo::ZunResult failure = mfo::ZunResult::Ok;
        const std::vector<int16_t> got = real.ReadAll(&failure);
        if (failure != mfo::ZunResult::Ok) {
            // A file cut short may fail where it ends; what came before must still match.
            ADD_FAILURE() << "read failed with " << static_cast<uint32_t>(failure);
            continue;
        }
        EXPECT_EQ(got, expected) << "worst difference " << WorstDifference(got, expected);
        std::printf("%s: %zu samples compared\n", path.filename().string().c_str(), got.size());
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

// ---- seeks ---------------------------------------------------------------------------------

// Files whose decode FFmpeg repeats exactly after a seek: no noise substitution (high
// bitrates at these rates), so a landing off by one frame shows as a mismatch.
struct SeekCase {
    int rate;
    int channels;
    const char* bitrate;
};

// Names the case in test listings.
void PrintTo(const SeekCase& c, std::ostream* os) {
    *os << c.rate << " Hz, " << c.channels << " ch, " << c.bitrate;
}

class Seeks : public ::testing::TestWithParam<SeekCase> {};

// Reads the file once from start to end and uses that as the reference for every later seek. Each
// seek must deliver exactly the samples found at that frame in the reference, so reader and
// reference come from the same decoder and FFmpeg only makes the file.
TEST_P(Seeks, LandOnTheFrameAskedForAndCutAtTheRangeEnd) {
    VIVURUV_REQUIRE_FFMPEG();
    TempDir dir;
    EncodeSpec spec;
    spec.rate = GetParam().rate;
    spec.channels = GetParam().channels;
    spec.bitrate = GetParam().bitrate;
    spec.seconds = 3.0;
    const fs::path path = MakeEncodedFile(dir, spec);
    ASSERT_FALSE(path.empty());
    REQUIRE_FILE_READER(path);

    LogCapture log{MediaReaderLog()};
    RealFile real;
    ASSERT_EQ(real.Open(path), mfo::ZunResult::Ok);
    const WAVEFORMATEX mono = PcmFormat(1, static_cast<DWORD>(spec.rate));
    ASSERT_EQ(real.file->SetOutputPCMFormat(mono), mfo::ZunResult::Ok);
    const std::vector<int16_t> linear = real.ReadAll();
    ASSERT_GT(linear.size(), static_cast<size_t>(spec.rate));

    const int64_t rate = spec.rate;
    // Frame number to units of 100 ns, rounded to the nearest by adding half the rate. At 44100 Hz
    // frame 1 lies at 226.76 and becomes 227; plain division would give 226, a moment before the
    // frame starts.
    const auto timeOf = [&](int64_t frame) { return (frame * 10'000'000 + rate / 2) / rate; };
    // The first target lies 3000 frames before the end, the next at the very start, so the reader
    // must also go backwards after having run to the end. At 44100 Hz the middle ones are 1, 4417
    // and 56445.
    const std::vector<int64_t> frames = {
        static_cast<int64_t>(linear.size()) - 3000, 0, 1, rate / 10 + 7, rate + 12345 % rate,
        static_cast<int64_t>(linear.size()) / 2};
    for (const int64_t frame : frames) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        // A length of 0 sets no end: the reads below are expected to go on to the end of the file.
        ASSERT_EQ(real.file->SetReadRange(timeOf(frame), 0), mfo::ZunResult::Ok);
        std::vector<int16_t> got = real.ReadAll();
        // Only ever shortens: the smaller of both sizes is taken, so no zeros are added to a short
        // read.
        got.resize(std::min<size_t>(got.size(), 4096));
        const std::vector<int16_t> want(
            linear.begin() + frame,
            linear.begin() + std::min<int64_t>(frame + static_cast<int64_t>(got.size()),
                                               static_cast<int64_t>(linear.size())));
        // The wanted samples are cut to the length received, so an empty read would equal an empty
        // expectation. This check rules that out: 4096 frames, or the 3000 left for the first
        // target.
        ASSERT_EQ(got.size(), std::min<size_t>(4096, linear.size() - static_cast<size_t>(frame)));
        EXPECT_EQ(got, want);
    }

    // A range with an end: a quarter of a second from a point inside the file.
    const int64_t start = rate / 3;
    // In units of 100 ns: 2'500'000 is 0.25 seconds.
    const int64_t quarter = 2'500'000;
    ASSERT_EQ(real.file->SetReadRange(timeOf(start), quarter), mfo::ZunResult::Ok);
    const std::vector<int16_t> ranged = real.ReadAll();
    // At 22050 Hz a quarter of a second is 5512.5 frames, so 5512 and 5513 are both right; at
    // 44100 Hz it is 11025.
    EXPECT_NEAR(static_cast<double>(ranged.size()), rate / 4.0, 1.0);
    const std::vector<int16_t> want(linear.begin() + start,
                                    linear.begin() + start + static_cast<int64_t>(ranged.size()));
    EXPECT_EQ(ranged, want);
    // The reader lands on the frame asked for, so what guards against an early or a late
    // landing never acts here.
    for (const char* guard : {"INFO Sample start time precedes read start time",
                              "INFO Sample start time follows read start time, seeking earlier"}) {
        // Looks through the whole log since the capture began, so it covers all the seeks above
        // and not just the last.
        EXPECT_THAT(log.Texts(), ::testing::Not(::testing::Contains(guard)));
    }
}

INSTANTIATE_TEST_SUITE_P(WithoutNoiseCoding, Seeks,
                         ::testing::Values(SeekCase{44100, 2, "128k"}, SeekCase{22050, 1, "64k"}),
                         [](const auto& info) {
                             return std::to_string(info.param.rate) + "Hz_" +
                                    std::to_string(info.param.channels) + "ch";
                         });

}  // namespace
}  // namespace vivuruv::test
