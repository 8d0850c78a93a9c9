// CVuvodo over real WMA files made with the ffmpeg command line, decoded by the FFmpeg source
// reader: the whole stream read block by block must be FFmpeg's own decode, exactly as long
// as the driver says.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/mf.h"
#include "support/LogCapture.h"
#include "support/fixtures.h"
#include "wma/CVuvodo.h"

namespace vivuruv::test::wma {
namespace {

struct FileCase {
    const char* name;
    int rate;
    int channels;
};
void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class RealFileTest : public ::testing::TestWithParam<FileCase> {
  protected:
    RealFileTest() { MFStartup(MF_VERSION, MFSTARTUP_FULL); }
    ~RealFileTest() override { MFShutdown(); }
};

TEST_P(RealFileTest, ReadsFfmpegsDecodeToTheExactLength) {
    VIVURUV_REQUIRE_FFMPEG();
    const FileCase& c = GetParam();
    TempDir dir;
    EncodeSpec spec;
    spec.codec = "wmav2";
    spec.rate = c.rate;
    spec.channels = c.channels;
    spec.seconds = 2.5;
    const std::filesystem::path file = MakeEncodedFile(dir, spec);
    ASSERT_FALSE(file.empty());
    const std::vector<int16_t> reference = FfmpegDecode(file, true);
    ASSERT_FALSE(reference.empty());

    CVuvodo vuvodo;
    FFD_CALLBACK_PARAMS params{};
    params.hDriver = 1;
    FFD_RESULT error = 0xDEAD;
    ASSERT_EQ(vuvodo.FFDCreateFile(file.string().c_str(), FFD_ACCESS_READ, FFD_OPEN_EXISTING,
                                   nullptr, params, &error, nullptr),
              FFD_NOERROR);
    ASSERT_EQ(error, FFD_NOERROR);

    FFD_AUDIO_INFO info{};
    ASSERT_EQ(vuvodo.FFDGetAudioInfo(&info, sizeof info), FFD_NOERROR);
    EXPECT_EQ(info.wChannels, 1);
    EXPECT_EQ(info.dwSamplingRate, static_cast<FFD_DWORD>(c.rate));
    FFD_DWORD length = 0;
    ASSERT_EQ(vuvodo.FFDGetSoundDataLength(&length), FFD_NOERROR);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(length % 2, 0u);
    FFD_DWORD fileSize = 0;
    ASSERT_EQ(vuvodo.FFDGetDictationFileSize(&fileSize), FFD_NOERROR);
    EXPECT_EQ(fileSize, std::filesystem::file_size(file));

    // Blocks of an odd number of frames, so that every chunk boundary falls somewhere new.
    std::vector<uint8_t> stream;
    for (;;) {
        FFD_READ_STRUCT* plan = nullptr;
        ASSERT_EQ(vuvodo.FFDGetSizeOfData(3 * 1234, &plan), FFD_NOERROR);
        if (plan->RealSizeInBytes == 0) {
            break;
        }
        std::vector<uint8_t> block(plan->RealSizeInBytes);
        ASSERT_EQ(vuvodo.FFDReadData(plan, plan->RealSizeInBytes, block.data()), FFD_NOERROR);
        stream.insert(stream.end(), block.begin(), block.end());
    }
    ASSERT_EQ(stream.size(), length);

    std::vector<int16_t> samples(stream.size() / 2);
    std::memcpy(samples.data(), stream.data(), stream.size());
    const size_t common = std::min(samples.size(), reference.size());
    EXPECT_GE(SnrDb(std::span(reference).first(common), std::span(samples).first(common)), 60.0);
    // Where FFmpeg decodes fewer samples than the duration promises, the rest is silence.
    for (size_t i = common; i < samples.size(); ++i) {
        ASSERT_EQ(samples[i], 0) << "sample " << i << " of " << samples.size();
    }

    // A seek lands where the linear read had the same samples. Noise-coded files (all of
    // them at 16 kHz) substitute different noise after a seek, so the figure is lower than
    // for the linear read (59 dB measured); a seek one sample off falls to about 10 dB.
    const FFD_DWORD middle = (length / 2) & ~FFD_DWORD{1};
    FFD_DWORD reached = 0;
    ASSERT_EQ(vuvodo.FFDAudioSeek(middle + 1, &reached), FFD_NOERROR);
    ASSERT_EQ(reached, middle);
    FFD_READ_STRUCT* plan = nullptr;
    ASSERT_EQ(vuvodo.FFDGetSizeOfData(8000, &plan), FFD_NOERROR);
    std::vector<uint8_t> block(plan->RealSizeInBytes);
    ASSERT_EQ(vuvodo.FFDReadData(plan, plan->RealSizeInBytes, block.data()), FFD_NOERROR);
    std::vector<int16_t> afterSeek(block.size() / 2);
    std::memcpy(afterSeek.data(), block.data(), block.size());
    EXPECT_GE(SnrDb(std::span(samples).subspan(middle / 2, afterSeek.size()), afterSeek), 40.0);

    EXPECT_EQ(vuvodo.FFDClose(), FFD_NOERROR);
}

INSTANTIATE_TEST_SUITE_P(Files, RealFileTest,
                         ::testing::Values(FileCase{"Mono16k", 16000, 1},
                                           FileCase{"Stereo44k", 44100, 2}),
                         [](const ::testing::TestParamInfo<FileCase>& info) {
                             return std::string(info.param.name);
                         });

// Opens path with a fresh CVuvodo (the platform started by the fixture); the code it wrote.
FFD_RESULT OpenCode(CVuvodo& vuvodo, const std::string& path) {
    FFD_CALLBACK_PARAMS params{};
    params.hDriver = 1;
    FFD_RESULT error = 0xDEAD;
    EXPECT_EQ(vuvodo.FFDCreateFile(path.c_str(), FFD_ACCESS_READ, FFD_OPEN_EXISTING, nullptr,
                                   params, &error, nullptr),
              FFD_NOERROR);
    return error;
}

using FileSystemTest = RealFileTest;

TEST_F(FileSystemTest, AFolderIsAnInvalidPathWithOrWithoutItsSeparator) {
    TempDir dir;
    for (const std::string& path : {dir.path().string(), dir.path().string() + "/"}) {
        LogCapture log;
        CVuvodo vuvodo;
        EXPECT_EQ(OpenCode(vuvodo, path), FFD_INVALID_PATH) << path;
        // Refused before any media file is made.
        EXPECT_EQ(log.Count(RUZIVUZ_ENTER, "MediaFoundationOperations::MFSourceFile::Open"), 0);
        EXPECT_EQ(log.Count(RUZIVUZ_ERROR, "by set_membervar_path_and_filename()"), 1) << path;
    }
}

TEST_F(FileSystemTest, AFileOfFiveGibibytesTellsTheLargestSizeAHostCanHold) {
    VIVURUV_REQUIRE_FFMPEG();
    TempDir dir;
    const std::filesystem::path file = MakeEncodedFile(dir, EncodeSpec{});
    ASSERT_FALSE(file.empty());
    FFD_DWORD lengthBefore = 0;
    {
        CVuvodo vuvodo;
        ASSERT_EQ(OpenCode(vuvodo, file.string()), FFD_NOERROR);
        vuvodo.FFDGetSoundDataLength(&lengthBefore);
    }
    // Sparse: the recording followed by holes up to 5 GiB, which take no disk space.
    std::filesystem::resize_file(file, 5ull << 30);
    CVuvodo vuvodo;
    ASSERT_EQ(OpenCode(vuvodo, file.string()), FFD_NOERROR);
    FFD_DWORD size = 0;
    ASSERT_EQ(vuvodo.FFDGetDictationFileSize(&size), FFD_NOERROR);
    EXPECT_EQ(size, 4'294'967'295u);
    FFD_DWORD length = 0;
    vuvodo.FFDGetSoundDataLength(&length);
    EXPECT_EQ(length, lengthBefore);
}

}  // namespace
}  // namespace vivuruv::test::wma
