// The built driver, loaded with dlopen and driven through FFD_Function_Table only, as a host
// does: full reads compared with FFmpeg's own decode, seeks compared with the linear read,
// damaged recordings, and the ffdhost program a person runs.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "DriverLibrary.h"
#include "support/fixtures.h"

namespace fs = std::filesystem;
using namespace vivuruv::test;

namespace {

const ffdhost::DriverLibrary& Driver() {
    static const ffdhost::DriverLibrary driver(VIVURUV_DRIVER_PATH);
    return driver;
}

template <typename Pfn>
Pfn Slot(int slot) {
    return reinterpret_cast<Pfn>(Driver().SlotAddress(slot));
}

// One handle, closed at the end of the scope.
class Handle {
  public:
    explicit Handle(const fs::path& file) {
        FFD_CALLBACK_PARAMS callbackParams{};
        callbackParams.hDriver = 1;
        handle_ = Slot<FFD_PFN_CreateFile>(FFD_SLOT_CreateFile)(file.c_str(), FFD_ACCESS_READ,
                                                                FFD_OPEN_EXISTING, nullptr,
                                                                callbackParams, &error_, nullptr);
    }
    ~Handle() {
        if (handle_ != nullptr) {
            EXPECT_EQ(Slot<FFD_PFN_Close>(FFD_SLOT_Close)(handle_), FFD_NOERROR);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    FFD_HANDLE get() const { return handle_; }
    FFD_RESULT error() const { return error_; }

    FFD_DWORD Length() const {
        FFD_DWORD length = 0;
        EXPECT_EQ(Slot<FFD_PFN_GetSoundDataLength>(FFD_SLOT_GetSoundDataLength)(handle_, &length),
                  FFD_NOERROR);
        return length;
    }
    FFD_AUDIO_INFO Info() const {
        FFD_AUDIO_INFO info{};
        EXPECT_EQ(Slot<FFD_PFN_GetAudioInfo>(FFD_SLOT_GetAudioInfo)(handle_, &info, sizeof info),
                  FFD_NOERROR);
        return info;
    }
    FFD_DWORD Seek(FFD_DWORD position) const {
        FFD_DWORD reached = 0xFFFFFFFF;
        EXPECT_EQ(Slot<FFD_PFN_AudioSeek>(FFD_SLOT_AudioSeek)(handle_, position, &reached),
                  FFD_NOERROR);
        return reached;
    }
    FFD_DWORD Position() const {
        FFD_DWORD position = 0xFFFFFFFF;
        EXPECT_EQ(Slot<FFD_PFN_GetCurrentPos>(FFD_SLOT_GetCurrentPos)(handle_, &position),
                  FFD_NOERROR);
        return position;
    }

    // Reads `count` bytes from the current position in plans of at most `block` bytes, the
    // way a host walks a recording; the odd byte a data length may end in is read with a plan
    // of the host's own, which the driver serves.
    std::vector<uint8_t> Read(FFD_DWORD count, FFD_DWORD block) const {
        std::vector<uint8_t> bytes(count);
        std::vector<uint8_t> buffer(block);
        FFD_DWORD done = 0;
        while (count - done >= 2) {
            FFD_DWORD wanted = std::min(block, count - done);
            wanted -= wanted % 2;
            FFD_READ_STRUCT* plan = nullptr;
            const FFD_RESULT planned =
                Slot<FFD_PFN_GetSizeOfData>(FFD_SLOT_GetSizeOfData)(handle_, wanted, &plan);
            if (planned != FFD_NOERROR || plan == nullptr || plan->RealSizeInBytes != wanted) {
                ADD_FAILURE() << "plan of " << wanted << " bytes at " << done << ": " << planned;
                bytes.resize(done);
                return bytes;
            }
            const FFD_RESULT read =
                Slot<FFD_PFN_ReadData>(FFD_SLOT_ReadData)(handle_, plan, block, buffer.data());
            if (read != FFD_NOERROR) {
                ADD_FAILURE() << "read of " << wanted << " bytes at " << done << ": " << read;
                bytes.resize(done);
                return bytes;
            }
            std::memcpy(bytes.data() + done, buffer.data(), wanted);
            done += wanted;
        }
        if (done < count) {
            FFD_READ_STRUCT own{};
            own.RealSizeInBytes = own.ValidSizeInBytes = count - done;
            own.RealStartPos = Position();
            own.RealEndPos = own.RealStartPos + own.RealSizeInBytes;
            EXPECT_EQ(
                Slot<FFD_PFN_ReadData>(FFD_SLOT_ReadData)(handle_, &own, block, buffer.data()),
                FFD_NOERROR);
            std::memcpy(bytes.data() + done, buffer.data(), count - done);
        }
        return bytes;
    }

  private:
    FFD_HANDLE handle_ = nullptr;
    FFD_RESULT error_ = FFD_INTERNAL_ERROR;
};

std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// The shift of `got` against `ref` (within ±maxLag samples) at which they agree best.
int BestLag(std::span<const int16_t> ref, std::span<const int16_t> got, int maxLag) {
    int best = 0;
    double bestScore = -1e300;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double score = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const long j = static_cast<long>(i) + lag;
            if (j >= 0 && j < static_cast<long>(ref.size())) {
                score += static_cast<double>(got[i]) * ref[j];
            }
        }
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

double Energy(std::span<const int16_t> samples) {
    double sum = 0;
    for (const int16_t s : samples) {
        sum += static_cast<double>(s) * s;
    }
    return sum;
}

// The library's whole ABI is the table and DllMain: nothing of the layers linked into it may
// be bound by a host, or collide with a host's own symbols.
TEST(LibraryTest, ExportsOnlyTheTableAndDllMain) {
    TempDir dir;
    const fs::path listing = dir / "symbols";
    ASSERT_EQ(RunCommand(std::string("nm -D --defined-only ") + VIVURUV_DRIVER_PATH + " >" +
                         listing.string()),
              0);
    std::ifstream in(listing);
    std::vector<std::string> names;
    for (std::string address, type, name; in >> address >> type >> name;) {
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"DllMain", "FFD_Function_Table"}));
}

// ---- Files made in the test run ---------------------------------------------------------------

struct MadeCase {
    const char* label;
    EncodeSpec spec;
    // FFmpeg's encoder turns noise coding off only at some rates and bitrates; where it is on,
    // the substituted noise after a seek differs from the linear read, and only alignment can
    // be asked for.
    bool bitExactSeeks;
};

std::vector<MadeCase> MadeCases() {
    auto spec = [](const char* codec, int rate, int channels, const char* bitrate) {
        EncodeSpec s;
        s.codec = codec;
        s.rate = rate;
        s.channels = channels;
        s.bitrate = bitrate;
        s.seconds = 2.5;
        return s;
    };
    return {
        {"wmav1_8k_mono", spec("wmav1", 8000, 1, ""), true},
        {"wmav2_16k_mono", spec("wmav2", 16000, 1, ""), false},
        {"wmav2_22k_stereo", spec("wmav2", 22050, 2, ""), true},
        {"wmav1_32k_stereo", spec("wmav1", 32000, 2, ""), false},
        {"wmav2_44k_stereo_192k", spec("wmav2", 44100, 2, "192k"), true},
        {"wmav2_48k_mono", spec("wmav2", 48000, 1, ""), true},
    };
}

void PrintTo(const MadeCase& c, std::ostream* out) {
    *out << c.label;
}

class MadeFileTest : public ::testing::TestWithParam<MadeCase> {
  protected:
    void SetUp() override {
        VIVURUV_REQUIRE_FFMPEG();
        file_ = MakeEncodedFile(dir_, GetParam().spec);
        ASSERT_FALSE(file_.empty());
    }
    TempDir dir_;
    fs::path file_;
};

// Reads the whole recording in plans of 2, 4096, 6000 and 65536 bytes: every read has the
// reported length exactly, matches FFmpeg's own decode, and the block size changes nothing.
void ExpectFullReadsMatchFfmpeg(const fs::path& file, FFD_DWORD expectedRate) {
    const auto reference = FfmpegDecode(file, true);
    ASSERT_FALSE(reference.empty());
    std::optional<std::vector<uint8_t>> first;
    for (const FFD_DWORD block : {2u, 4096u, 6000u, 65536u}) {
        Handle handle(file);
        ASSERT_NE(handle.get(), nullptr) << handle.error();
        const FFD_AUDIO_INFO info = handle.Info();
        EXPECT_EQ(info.wChannels, 1);
        EXPECT_EQ(info.wBitsPerSample, 16);
        EXPECT_EQ(info.wBlockAlign, 2);
        EXPECT_EQ(info.dwSamplingRate, expectedRate);

        const FFD_DWORD length = handle.Length();
        ASSERT_GT(length, 0u);
        const auto bytes = handle.Read(length, block);
        ASSERT_EQ(bytes.size(), length) << "block " << block;
        EXPECT_EQ(handle.Position(), length);
        EXPECT_GE(SnrDb(reference, Samples(bytes)), 60.0) << "block " << block;
        if (!first) {
            first = bytes;
        } else {
            EXPECT_TRUE(bytes == *first) << "block " << block;
        }
    }
}

TEST_P(MadeFileTest, FullReadsInEveryBlockSizeMatchFfmpegAndTheReportedLength) {
    ExpectFullReadsMatchFfmpeg(file_, static_cast<FFD_DWORD>(GetParam().spec.rate));
}

// The reader promises bit-exact seeks where the codec allows it, and exact alignment where
// substituted noise differs after any flush.
TEST_P(MadeFileTest, ReadsAfterRandomSeeksEqualTheLinearRead) {
    Handle handle(file_);
    ASSERT_NE(handle.get(), nullptr) << handle.error();
    const FFD_DWORD length = handle.Length();
    const auto linear = Samples(handle.Read(length, 65536));

    std::mt19937 random(7);
    std::uniform_int_distribution<FFD_DWORD> at(0, length);
    for (int i = 0; i < 25; ++i) {
        const FFD_DWORD target = at(random);
        const FFD_DWORD reached = handle.Seek(target);
        ASSERT_EQ(reached, target >= length ? length : target - target % 2);
        const FFD_DWORD count = std::min<FFD_DWORD>(8192, (length - reached) & ~1u);
        const auto got = Samples(handle.Read(count, 4096));
        const std::span<const int16_t> want(linear.data() + reached / 2, got.size());
        if (GetParam().bitExactSeeks) {
            EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()))
                << "seek to " << target << " reached " << reached;
        } else if (Energy(want) > 1e6 * want.size() / 100) {
            // Aligned, and the difference confined to the substituted noise.
            EXPECT_EQ(BestLag(want, got, 48), 0) << "seek to " << target;
            EXPECT_GE(SnrDb(want, got), 30.0) << "seek to " << target;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Encoded, MadeFileTest, ::testing::ValuesIn(MadeCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- Recordings made by other encoders ------------------------------------------------------

struct RealCase {
    const char* file;
    FFD_DWORD rate;
    bool bitExactSeeks;
};

void PrintTo(const RealCase& c, std::ostream* out) {
    *out << c.file;
}

class RealRecordingTest : public ::testing::TestWithParam<RealCase> {
  protected:
    void SetUp() override {
        VIVURUV_REQUIRE_WMA_DIR();
        VIVURUV_REQUIRE_FFMPEG();
        file_ = WmaDir() / GetParam().file;
    }
    fs::path file_;
};

TEST_P(RealRecordingTest, FullReadsInEveryBlockSizeMatchFfmpegAndTheReportedLength) {
    ExpectFullReadsMatchFfmpeg(file_, GetParam().rate);
}

TEST_P(RealRecordingTest, ReadsAfterRandomSeeksLandWhereTheLinearReadIs) {
    Handle handle(file_);
    ASSERT_NE(handle.get(), nullptr) << handle.error();
    const FFD_DWORD length = handle.Length();
    ASSERT_GT(length, 0u);
    const auto linear = Samples(handle.Read(length, 6000));

    std::mt19937 random(11);
    std::uniform_int_distribution<FFD_DWORD> at(0, length - 1);
    for (int i = 0; i < 20; ++i) {
        const FFD_DWORD reached = handle.Seek(at(random));
        const FFD_DWORD count = std::min<FFD_DWORD>(8192, (length - reached) & ~1u);
        const auto got = Samples(handle.Read(count, 4096));
        const std::span<const int16_t> want(linear.data() + reached / 2, got.size());
        if (GetParam().bitExactSeeks) {
            EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin())) << "at " << reached;
        } else if (Energy(want) > 1e6 * want.size() / 100) {
            EXPECT_EQ(BestLag(want, got, 48), 0) << "at " << reached;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Real, RealRecordingTest,
    ::testing::Values(RealCase{"mutagen_silence-1_wma91_48k_stereo.wma", 48000, true},
                      RealCase{"ms_bee_wmav2-v7_8k_mono.wmv", 8000, true},
                      RealCase{"audioscan_wma92-48k-pro_lbr.wma", 44100, true},
                      RealCase{"mutagen_silence-2_wmapro_24bit.wma", 44100, true},
                      RealCase{"audioscan_wma92-lossless.wma", 44100, true},
                      RealCase{"audioscan_wma92-voice_22k.wma", 22050, false},
                      // The platform's reader decodes MP3 wherever it finds it, an ASF
                      // container included; the driver delivers it like any recording.
                      RealCase{"audioscan_jfif_mp3-in-asf.wma", 16000, true}),
    [](const auto& info) {
        std::string name = info.param.file;
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
        return name;
    });

// Damaged or foreign recordings: each gives its code or its length, and nothing else happens
// (the sanitizer build checks for leaks at exit).
TEST(DamagedRecordingTest, EncryptedContentIsRefusedAtOpen) {
    VIVURUV_REQUIRE_WMA_DIR();
    Handle handle(WmaDir() / "audioscan_drm_rhapsody.wma");
    EXPECT_EQ(handle.get(), nullptr);
    EXPECT_EQ(handle.error(), FFD_INTERNAL_ERROR);
}

// A header without data packets is an empty recording, not an error: the host sees length 0
// and every plan is empty.
TEST(DamagedRecordingTest, AHeaderWithoutDataIsAnEmptyRecording) {
    VIVURUV_REQUIRE_WMA_DIR();
    Handle handle(WmaDir() / "taglib_real_example_headeronly.wma");
    ASSERT_NE(handle.get(), nullptr) << handle.error();
    EXPECT_EQ(handle.Length(), 0u);
    FFD_READ_STRUCT* plan = nullptr;
    ASSERT_EQ(Slot<FFD_PFN_GetSizeOfData>(FFD_SLOT_GetSizeOfData)(handle.get(), 4096, &plan),
              FFD_NOERROR);
    EXPECT_EQ(plan->RealSizeInBytes, 0u);
    uint8_t buffer[16] = {0x5A};
    EXPECT_EQ(Slot<FFD_PFN_ReadData>(FFD_SLOT_ReadData)(handle.get(), plan, sizeof buffer, buffer),
              FFD_NOERROR);
    EXPECT_EQ(buffer[0], 0x5A);
}

// A file cut short opens with the length its header promises; what cannot be decoded is
// delivered as silence, so the host still sees a stream of exactly that length.
TEST(DamagedRecordingTest, ATruncatedFileReadsToItsLengthWithSilenceAfterTheCut) {
    VIVURUV_REQUIRE_WMA_DIR();
    VIVURUV_REQUIRE_FFMPEG();
    const fs::path file = WmaDir() / "mutagen_issue_29_truncated.wma";
    Handle handle(file);
    ASSERT_NE(handle.get(), nullptr) << handle.error();
    const FFD_DWORD length = handle.Length();
    const auto samples = Samples(handle.Read(length, 65536));
    ASSERT_EQ(samples.size() * 2, length);
    EXPECT_EQ(handle.Position(), length);

    const auto decodable = FfmpegDecode(file, true);
    ASSERT_FALSE(decodable.empty());
    ASSERT_LT(decodable.size(), samples.size());
    EXPECT_GE(SnrDb(decodable, samples), 60.0);
    EXPECT_TRUE(std::all_of(samples.begin() + decodable.size(), samples.end(),
                            [](int16_t s) { return s == 0; }));
}

// ---- ffdhost ----------------------------------------------------------------------------------

struct HostRun {
    int status;
    std::string out;
    std::string err;
};

HostRun RunHost(const std::string& arguments, const TempDir& dir) {
    const fs::path out = dir / "stdout";
    const fs::path err = dir / "stderr";
    const std::string command =
        std::string(FFDHOST_PATH) + " " + arguments + " >" + out.string() + " 2>" + err.string();
    const int status = std::system(command.c_str());
    auto slurp = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

TEST(FfdhostTest, InfoDescribesTheBundledRecording) {
    TempDir dir;
    const HostRun text = RunHost("info", dir);
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("16000 Hz"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("dictation.wma"), std::string::npos) << text.out;

    const HostRun json = RunHost("info --json", dir);
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"sample_rate\": 16000"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"name\": \"dictation.wma\""), std::string::npos) << json.out;
}

TEST(FfdhostTest, DecodeWritesTheWholeRecordingAsAWavFile) {
    TempDir dir;
    const fs::path wav = dir / "out.wav";
    const HostRun run = RunHost("decode -o " + wav.string() + " --block 6000", dir);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto bytes = ReadFileBytes(wav);
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    uint32_t dataSize = 0;
    std::memcpy(&dataSize, bytes.data() + 40, 4);
    EXPECT_EQ(dataSize + 44, bytes.size());
    EXPECT_NE(run.out.find(std::to_string(dataSize) + " bytes"), std::string::npos) << run.out;
    // The decoded audio is the driver's read of the same recording.
    Handle handle(FFDHOST_SAMPLE_PATH);
    const auto direct = handle.Read(handle.Length() & ~1u, 65536);
    EXPECT_TRUE(std::equal(direct.begin(), direct.end(), bytes.begin() + 44));
}

TEST(FfdhostTest, CatWritesTheStretchBetweenTwoTimes) {
    TempDir dir;
    const HostRun run = RunHost("cat --from 1000 --to 1500", dir);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.out.size(), 16000u);  // half a second of 16 kHz mono 16-bit
    Handle handle(FFDHOST_SAMPLE_PATH);
    handle.Seek(32000);
    const auto direct = handle.Read(16000, 4096);
    EXPECT_TRUE(std::vector<uint8_t>(run.out.begin(), run.out.end()) == direct);
}

TEST(FfdhostTest, TimesPastTheEndMeanTheEnd) {
    TempDir dir;
    Handle handle(FFDHOST_SAMPLE_PATH);
    const size_t whole = handle.Length() & ~1u;
    // Large enough that milliseconds times the 16 kHz rate no longer fit into 64 bits.
    const std::string farAway = "1152921504606847";
    const HostRun from = RunHost("cat --from " + farAway, dir);
    ASSERT_EQ(from.status, 0) << from.err;
    EXPECT_EQ(from.out.size(), 0u);
    const HostRun to = RunHost("cat --to " + farAway, dir);
    ASSERT_EQ(to.status, 0) << to.err;
    EXPECT_EQ(to.out.size(), whole);
}

TEST(FfdhostTest, AMissingFileIsOneLineWithTheCodeAndAFailingStatus) {
    TempDir dir;
    const std::string missing = (dir / "absent.wma").string();
    const HostRun run = RunHost("info " + missing, dir);
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(missing), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("FFD_INTERNAL_ERROR"), std::string::npos) << run.err;

    const HostRun usage = RunHost("decode", dir);
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("usage:"), std::string::npos) << usage.err;

    // strtoull would read " -1" as the largest number; a time must be digits only.
    const HostRun negative = RunHost("cat --from ' -1'", dir);
    EXPECT_EQ(negative.status, 2);
    EXPECT_NE(negative.err.find("needs a whole number"), std::string::npos) << negative.err;
}

TEST(FfdhostTest, ADriverWhoseStartFailedIsReportedAsRefused) {
    TempDir dir;
    const HostRun run = RunHost(std::string("--driver ") + REFUSING_DRIVER_PATH + " info", dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("refused to load"), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

}  // namespace
