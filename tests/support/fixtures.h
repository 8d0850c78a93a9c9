// fixtures.h - what many test suites need: temporary folders, recordings made at run time with
// the ffmpeg command line, FFmpeg's own decode to compare against, and the folder of real
// recordings made by other encoders.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vivuruv::test {

// The folder of real recordings (VIVURUV_WMA_DIR in the environment, else the build's
// default), or an empty path when it is absent.
std::filesystem::path WmaDir();

// Skips the current test, with a message, when the real recordings are absent.
#define VIVURUV_REQUIRE_WMA_DIR()                                                            \
    do {                                                                                     \
        if (::vivuruv::test::WmaDir().empty()) {                                             \
            GTEST_SKIP() << "the folder of real recordings is absent (set VIVURUV_WMA_DIR)"; \
        }                                                                                    \
    } while (0)

// Skips the current test when the ffmpeg command line is not installed.
#define VIVURUV_REQUIRE_FFMPEG()                                        \
    do {                                                                \
        if (!::vivuruv::test::HaveFfmpeg()) {                           \
            GTEST_SKIP() << "the ffmpeg command line is not installed"; \
        }                                                               \
    } while (0)

bool HaveFfmpeg();

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

struct EncodeSpec {
    std::string codec = "wmav2";  // any encoder of the ffmpeg command line: wmav1, wmav2, ...
    int rate = 16000;
    int channels = 1;
    double seconds = 3.0;
    std::string bitrate;            // e.g. "32k"; empty: the encoder's default
    std::string container = "asf";  // ffmpeg's -f
    std::string extension = ".wma";
};

// Encodes a speech-like test signal (tones that glide, with bursts of noise and pauses) into
// dir with the ffmpeg command line. Fails the current test (and returns an empty path) when
// ffmpeg fails.
std::filesystem::path MakeEncodedFile(const TempDir& dir, const EncodeSpec& spec);

// A packet-level loop of the first audio stream of from, seconds long, copied by FFmpeg's muxer
// into dir as NAME_loop.wma: how a long recording is made from a short one. Fails the current
// test (and returns an empty path) when ffmpeg fails.
std::filesystem::path MakePacketLoop(const TempDir& dir, const std::filesystem::path& from,
                                     int seconds);

// FFmpeg's own decode of file as signed 16-bit samples: "-ac 1" when mono, else the native
// channels interleaved. Empty when ffmpeg fails.
std::vector<int16_t> FfmpegDecode(const std::filesystem::path& file, bool mono = true);

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& file);
// Writes bytes as file, replacing what was there.
void WriteFileBytes(const std::filesystem::path& file, std::span<const uint8_t> bytes);

// Signal-to-noise ratio of got against ref over their common length, in dB (infinity when
// they are equal).
double SnrDb(std::span<const int16_t> ref, std::span<const int16_t> got);

// Runs a shell command, returns its exit status; its output goes to the test log.
int RunCommand(const std::string& command);

}  // namespace vivuruv::test
