// ffdhost - runs the VIVURUV driver the way a dictation host does: it loads the library,
// takes the entry points from FFD_Function_Table and nothing else, and drives a recording
// through them. With no FILE it uses the recording bundled with the sources.
#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "DriverLibrary.h"
#include "HostPlatform.h"
#include "Output.h"

namespace fs = std::filesystem;
using namespace ffdhost;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kUsage =
    "usage: ffdhost [--driver PATH] [--log FILE] COMMAND [ARGS]\n"
    "\n"
    "commands:\n"
    "  table                              list the slots of the driver's function table\n"
    "  info   [FILE] [--json]             format, lengths, file size, name and directory\n"
    "  decode [FILE] -o OUT.wav [-y] [--block BYTES]\n"
    "                                     decode to a mono 16-bit WAV file; -y (--overwrite)\n"
    "                                     replaces an existing file\n"
    "  cat    [FILE] [--from MS] [--to MS]\n"
    "                                     write the raw PCM of that stretch to stdout\n"
    "  bench  [FILE]                      decode speed and seek cost through the table\n"
    "\n"
    "options:\n"
    "  --driver PATH   the driver library (default: $VIVURUV_DRIVER, else libvivuruv.so\n"
    "                  beside this program, else the one the build made)\n"
    "  --log FILE      write the driver's full trace to FILE for this run\n"
    "\n"
    "FILE defaults to the bundled recording samples/dictation.wma.\n";

class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Options {
    std::string command;
    std::string driverPath;
    std::string logFile;
    std::string file;
    std::string output;
    bool json = false;
    bool overwrite = false;
    FFD_DWORD block = 65536;
    std::optional<uint64_t> fromMs;
    std::optional<uint64_t> toMs;
};

uint64_t ParseNumber(std::string_view option, const char* text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // A digit first: strtoull also skips blanks and takes a sign, and " -1" would come back as
    // the largest number there is.
    if (!(*text >= '0' && *text <= '9') || *end != '\0' || errno == ERANGE) {
        throw UsageError(std::string(option) + " needs a whole number, not '" + text + "'");
    }
    return value;
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                throw UsageError(std::string(arg) + " needs a value");
            }
            return argv[++i];
        };
        if (arg == "-h" || arg == "--help") {
            options.command = "help";
            return options;
        } else if (arg == "--driver") {
            options.driverPath = value();
        } else if (arg == "--log") {
            options.logFile = value();
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "-y" || arg == "--overwrite") {
            options.overwrite = true;
        } else if (arg == "-o" || arg == "--output") {
            options.output = value();
        } else if (arg == "--block") {
            const uint64_t block = ParseNumber(arg, value());
            if (block == 0 || block > 64u * 1024 * 1024) {
                throw UsageError("--block must be between 1 and 67108864 bytes");
            }
            options.block = static_cast<FFD_DWORD>(block);
        } else if (arg == "--from") {
            options.fromMs = ParseNumber(arg, value());
        } else if (arg == "--to") {
            options.toMs = ParseNumber(arg, value());
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError("unknown option " + std::string(arg));
        } else {
            positional.emplace_back(arg);
        }
    }
    if (positional.empty()) {
        throw UsageError("no command given");
    }
    options.command = positional[0];
    if (positional.size() > 2) {
        throw UsageError("too many arguments");
    }
    if (positional.size() == 2) {
        options.file = positional[1];
    }
    const std::string& c = options.command;
    if (c != "table" && c != "info" && c != "decode" && c != "cat" && c != "bench") {
        throw UsageError("unknown command '" + c + "'");
    }
    if (c == "table" && !options.file.empty()) {
        throw UsageError("table takes no FILE");
    }
    if (c == "decode" && options.output.empty()) {
        throw UsageError("decode needs -o OUT.wav");
    }
    if (options.fromMs && options.toMs && *options.fromMs > *options.toMs) {
        throw UsageError("--from lies after --to");
    }
    return options;
}

fs::path BundledRecording() {
    std::vector<fs::path> candidates;
#ifdef FFDHOST_SAMPLE_PATH
    candidates.emplace_back(FFDHOST_SAMPLE_PATH);
#endif
    candidates.emplace_back("samples/dictation.wma");
    for (const auto& candidate : candidates) {
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) {
            return candidate;
        }
    }
    throw HostError(
        "no FILE given and the bundled recording samples/dictation.wma was not "
        "found; name a recording");
}

// The logging service reads RUZIVUZ_INI when the driver configures it at load, so the trace
// must be arranged before dlopen.
class TraceSetting {
  public:
    explicit TraceSetting(const std::string& logFile) {
        if (logFile.empty()) {
            return;
        }
        iniPath_ = host::MakeTemporaryFile("ffdhost-log-");
        if (iniPath_.empty()) {
            throw HostError("cannot make a temporary settings file for --log: " +
                            std::string(std::strerror(errno)));
        }
        std::ofstream ini(iniPath_);
        ini << "[RUZIVUZ]\nOutput=" << fs::absolute(logFile).string()
            << "\nLevel=trace\nModules=*\n";
        if (!ini) {
            throw HostError("cannot write the settings file " + iniPath_.string());
        }
        RegisterTemporary(iniPath_);
        host::SetEnvironment("RUZIVUZ_INI", iniPath_.string());
    }
    ~TraceSetting() {
        if (!iniPath_.empty()) {
            std::error_code ignored;
            fs::remove(iniPath_, ignored);
            ForgetTemporary(iniPath_);
        }
    }

  private:
    fs::path iniPath_;
};

// ---- Shared by the reading commands ---------------------------------------------------------

struct StreamShape {
    FFD_AUDIO_INFO info;   // as the driver reports it
    FFD_DWORD dataLength;  // bytes, as the driver reports
    FFD_DWORD blockAlign;  // bytes per sample frame
    FFD_DWORD sampleRate;
    FFD_DWORD bytesPerSecond;
    // The driver's data length need not be a whole number of frames; a plan for the odd tail
    // is refused, so hosts read up to the last whole frame.
    FFD_DWORD usableLength() const { return dataLength - dataLength % blockAlign; }
    double Seconds(uint64_t bytes) const {
        return bytesPerSecond == 0 ? 0.0 : static_cast<double>(bytes) / bytesPerSecond;
    }
    FFD_DWORD PositionOfMs(uint64_t ms) const {
        // Every time from the last frame's on is the end; held there before the product, which
        // for a huge --from or --to would wrap round to some early position.
        const uint64_t frameCount = usableLength() / blockAlign;
        const uint64_t endMs = (frameCount * 1000 + sampleRate - 1) / sampleRate;
        const uint64_t frames = std::min(ms, endMs) * sampleRate / 1000;
        const uint64_t bytes = std::min<uint64_t>(frames * blockAlign, usableLength());
        return static_cast<FFD_DWORD>(bytes);
    }
};

StreamShape ShapeOf(const OpenRecording& recording) {
    StreamShape shape{};
    shape.info = recording.AudioInfo();
    const FFD_AUDIO_INFO& info = shape.info;
    shape.dataLength = recording.SoundDataLength();
    shape.blockAlign = info.wBlockAlign;
    shape.sampleRate = info.dwSamplingRate;
    shape.bytesPerSecond = info.dwSamplingRate * info.wBlockAlign;
    if (shape.blockAlign == 0 || shape.sampleRate == 0) {
        throw HostError(recording.Subject() + ": the driver reports block alignment " +
                        std::to_string(shape.blockAlign) + " at " +
                        std::to_string(shape.sampleRate) + " Hz; nothing can be read");
    }
    return shape;
}

// Reads [position, end) in blocks of `block` bytes, handing each to sink.
template <typename Sink>
void ReadStretch(const OpenRecording& recording, FFD_DWORD end, FFD_DWORD block,
                 std::vector<uint8_t>& buffer, Sink&& sink) {
    buffer.resize(block);
    FFD_DWORD position = recording.CurrentPos();
    while (position < end) {
        const FFD_DWORD wanted = std::min(block, end - position);
        const FFD_DWORD got = recording.Read(wanted, buffer.data());
        if (got == 0) {
            break;
        }
        sink(std::span<const uint8_t>(buffer.data(), got));
        position += got;
    }
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string HumanBytes(double bytes) {
    char text[32];
    if (bytes >= 1024.0 * 1024.0) {
        std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
    } else if (bytes >= 1024.0) {
        std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    }
    return text;
}

// ---- table ----------------------------------------------------------------------------------

constexpr std::array<const char*, FFD_SLOT_COUNT> kSlotNames{
    "FFDGetCurrentPos",
    "FFDGetDictationFileSize",
    "FFDGetGranularitySize",
    "FFDGetAudioInfo",
    "FFDGetSizeOfData",
    "FFDGetFileName",
    "FFDGetFilePath",
    "FFDGetSoundDataLength",
    "FFDSetDiskspaceWarningTime",
    "FFDSetCallbackAddress",
    "FFDAudioSeek",
    "FFDSaveAs",
    "FFDClose",
    "FFDCreateFile",
    "FFDReadData",
    "FFDWriteData",
    "FFDDeleteData",
    "FFDUndoLast",
    "FFDStoreActualFileStatus",
    "FFDRestoreFileStatus",
    "FFDGetWfx",
    "FFDGetDownloadLength",
    "(unused)",
    "FFDGetDSSEncrypted",
};

int RunTable(const DriverLibrary& driver) {
    std::printf("%s: %s, %d slots\n", driver.Path().string().c_str(), FFD_FUNCTION_TABLE_SYMBOL,
                FFD_SLOT_COUNT);
    for (int slot = 0; slot < FFD_SLOT_COUNT; ++slot) {
        const FFD_PROC proc = driver.SlotAddress(slot);
        if (proc == nullptr) {
            std::printf("  %2d  %-26s  null\n", slot, kSlotNames[slot]);
        } else {
            std::printf("  %2d  %-26s  %p\n", slot, kSlotNames[slot],
                        reinterpret_cast<void*>(proc));
        }
    }
    return 0;
}

// ---- info -----------------------------------------------------------------------------------

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

int RunInfo(const DriverLibrary& driver, const fs::path& file, bool json) {
    OpenRecording recording(driver, file);
    const StreamShape shape = ShapeOf(recording);
    const FFD_AUDIO_INFO& info = shape.info;
    const FFD_DWORD fileSize = recording.FileSize();
    const std::string name = recording.FileName();
    const std::string directory = recording.FilePath();
    // No entry hands out the driver's own length in milliseconds; it follows from the byte
    // length and the format the driver reports.
    const uint64_t lengthMs = uint64_t{shape.dataLength} * 1000 / shape.bytesPerSecond;
    recording.Close();

    if (json) {
        std::printf("{\n");
        std::printf("  \"file\": %s,\n", JsonString(file.string()).c_str());
        std::printf("  \"name\": %s,\n", JsonString(name).c_str());
        std::printf("  \"directory\": %s,\n", JsonString(directory).c_str());
        std::printf("  \"channels\": %u,\n", info.wChannels);
        std::printf("  \"bits_per_sample\": %u,\n", info.wBitsPerSample);
        std::printf("  \"sample_rate\": %" PRIu32 ",\n", info.dwSamplingRate);
        std::printf("  \"block_align\": %u,\n", info.wBlockAlign);
        std::printf("  \"bytes_per_second\": %" PRIu32 ",\n", shape.bytesPerSecond);
        std::printf("  \"data_length_bytes\": %" PRIu32 ",\n", shape.dataLength);
        std::printf("  \"length_ms\": %" PRIu64 ",\n", lengthMs);
        std::printf("  \"length_ms_source\": \"data_length_bytes / bytes_per_second\",\n");
        std::printf("  \"file_size_bytes\": %" PRIu32 ",\n", fileSize);
        std::printf("  \"source\": %u,\n", info.bySource);
        std::printf("  \"coding_type\": %u,\n", info.byCodtype);
        std::printf("  \"coding_version\": %u\n", info.byCodver);
        std::printf("}\n");
        return 0;
    }
    std::printf("file:        %s\n", file.string().c_str());
    std::printf("name:        %s\n", name.c_str());
    std::printf("directory:   %s\n", directory.c_str());
    std::printf("format:      PCM, %u channel%s, %u bits, %" PRIu32 " Hz, block %u bytes, %" PRIu32
                " bytes/s\n",
                info.wChannels, info.wChannels == 1 ? "" : "s", info.wBitsPerSample,
                info.dwSamplingRate, info.wBlockAlign, shape.bytesPerSecond);
    std::printf("length:      %" PRIu32 " bytes, %" PRIu64
                " ms (derived: bytes / bytes per second; no entry reports it)\n",
                shape.dataLength, lengthMs);
    std::printf("file size:   %" PRIu32 " bytes\n", fileSize);
    std::printf("coding:      source %u, type %u, version %u\n", info.bySource, info.byCodtype,
                info.byCodver);
    return 0;
}

// ---- decode ---------------------------------------------------------------------------------

// A mono 16-bit WAV stream whose length is known before its first byte, so that it can go to a
// pipe or a device as well as to a file.
class WavWriter {
  public:
    WavWriter(Output& output, FFD_DWORD sampleRate, FFD_DWORD blockAlign, uint64_t dataBytes)
        : output_(output), dataBytes_(dataBytes) {
        if (dataBytes > 0xFFFFFFFFull - 36) {
            throw HostError(output.Name() + ": too long for a WAV file");
        }
        std::array<uint8_t, 44> header{};
        size_t at = 0;
        auto put = [&](const void* bytes, size_t size) {
            std::memcpy(header.data() + at, bytes, size);
            at += size;
        };
        auto put16 = [&](uint16_t v) { put(&v, 2); };
        auto put32 = [&](uint32_t v) { put(&v, 4); };
        put("RIFF", 4);
        put32(static_cast<uint32_t>(36 + dataBytes));
        put("WAVEfmt ", 8);
        put32(16);
        put16(1);  // PCM
        put16(1);  // the driver always delivers mono
        put32(sampleRate);
        put32(sampleRate * blockAlign);
        put16(static_cast<uint16_t>(blockAlign));
        put16(16);
        put("data", 4);
        put32(static_cast<uint32_t>(dataBytes));
        output_.Write(header.data(), header.size());
    }
    void Write(std::span<const uint8_t> bytes) {
        output_.Write(bytes.data(), bytes.size());
        written_ += bytes.size();
    }
    void Commit() {
        if (written_ != dataBytes_) {
            throw HostError(output_.Name() + ": the driver delivered " + std::to_string(written_) +
                            " of the " + std::to_string(dataBytes_) +
                            " bytes it announced; the file is not written");
        }
        output_.Commit();
    }

  private:
    Output& output_;
    uint64_t dataBytes_;
    uint64_t written_ = 0;
};

class ProgressBar {
  public:
    explicit ProgressBar(uint64_t total) : total_(total), shown_(host::IsTerminal(stderr)) {}
    void Update(uint64_t done) {
        if (!shown_ || total_ == 0) {
            return;
        }
        const int percent = static_cast<int>(done * 100 / total_);
        if (percent == lastPercent_) {
            return;
        }
        lastPercent_ = percent;
        constexpr int kWidth = 40;
        const int filled = percent * kWidth / 100;
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled,
                     "########################################", kWidth - filled, "", percent);
        std::fflush(stderr);
    }
    void Finish() {
        if (shown_ && lastPercent_ >= 0) {
            std::fprintf(stderr, "\r%*s\r", 48, "");
        }
    }

  private:
    uint64_t total_;
    bool shown_;
    int lastPercent_ = -1;
};

int RunDecode(const DriverLibrary& driver, const fs::path& file, Output& output,
              const Options& options) {
    const auto start = Clock::now();
    OpenRecording recording(driver, file);
    const StreamShape shape = ShapeOf(recording);
    output.Open();
    WavWriter wav(output, shape.sampleRate, shape.blockAlign, shape.usableLength());
    ProgressBar progress(shape.usableLength());
    std::vector<uint8_t> buffer;
    uint64_t written = 0;
    try {
        ReadStretch(recording, shape.usableLength(), options.block, buffer,
                    [&](std::span<const uint8_t> bytes) {
                        wav.Write(bytes);
                        written += bytes.size();
                        progress.Update(written);
                    });
    } catch (const DriverCallError& e) {
        progress.Finish();
        if (e.Result() == FFD_GRANULARITY_ERROR && options.block % shape.blockAlign != 0) {
            throw HostError(std::string(e.what()) + "; --block must be a multiple of the " +
                            std::to_string(shape.blockAlign) + "-byte sample frame");
        }
        throw;
    }
    progress.Finish();
    recording.Close();
    wav.Commit();
    const double taken = SecondsSince(start);
    const double audio = shape.Seconds(written);
    // With the WAV on standard output, the summary goes to the error stream.
    std::fprintf(output.IsStandardOutput() ? stderr : stdout,
                 "%s: %" PRIu64
                 " bytes, %.3f s of audio, decoded in %.3f s (%.0fx real time, %s/s)"
                 " -> %s\n",
                 file.string().c_str(), written, audio, taken, taken > 0 ? audio / taken : 0.0,
                 HumanBytes(taken > 0 ? written / taken : 0.0).c_str(), output.Name().c_str());
    return 0;
}

// ---- cat ------------------------------------------------------------------------------------

int RunCat(const DriverLibrary& driver, const fs::path& file, const Options& options) {
    if (host::IsTerminal(stdout)) {
        throw HostError("cat writes raw PCM; redirect its output to a file or a pipe");
    }
    host::UseBinaryMode(stdout);
    OpenRecording recording(driver, file);
    const StreamShape shape = ShapeOf(recording);
    const FFD_DWORD from = shape.PositionOfMs(options.fromMs.value_or(0));
    const FFD_DWORD to = options.toMs ? shape.PositionOfMs(*options.toMs) : shape.usableLength();
    const FFD_DWORD reached = recording.Seek(from);
    std::vector<uint8_t> buffer;
    uint64_t written = 0;
    ReadStretch(recording, std::max(to, reached), 65536, buffer,
                [&](std::span<const uint8_t> bytes) {
                    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
                        throw HostError(std::string("cannot write to standard output: ") +
                                        std::strerror(errno));
                    }
                    written += bytes.size();
                });
    if (std::fflush(stdout) != 0) {
        throw HostError(std::string("cannot write to standard output: ") + std::strerror(errno));
    }
    recording.Close();
    std::fprintf(stderr, "%s: %" PRIu64 " bytes from byte %" PRIu32 " (%.3f s to %.3f s)\n",
                 file.string().c_str(), written, reached, shape.Seconds(reached),
                 shape.Seconds(reached + written));
    return 0;
}

// ---- bench ----------------------------------------------------------------------------------

int RunBench(const DriverLibrary& driver, const fs::path& file) {
    OpenRecording recording(driver, file);
    const StreamShape shape = ShapeOf(recording);
    std::printf("%s: %" PRIu32 " bytes, %.3f s of audio at %" PRIu32 " Hz\n", file.string().c_str(),
                shape.dataLength, shape.Seconds(shape.dataLength), shape.sampleRate);
    std::vector<uint8_t> buffer;

    for (const FFD_DWORD block : {FFD_DWORD{4096}, FFD_DWORD{65536}}) {
        constexpr int kRuns = 3;
        double best = 1e30;
        for (int run = 0; run < kRuns; ++run) {
            recording.Seek(0);
            const auto start = Clock::now();
            ReadStretch(recording, shape.usableLength(), block, buffer,
                        [](std::span<const uint8_t>) {});
            best = std::min(best, SecondsSince(start));
        }
        const double audio = shape.Seconds(shape.usableLength());
        std::printf("  full read, blocks of %6" PRIu32
                    ": %8.2f ms  (%.0fx real time, %s/s; best "
                    "of %d)\n",
                    block, best * 1e3, best > 0 ? audio / best : 0.0,
                    HumanBytes(best > 0 ? shape.usableLength() / best : 0.0).c_str(), kRuns);
    }

    // Seeks to random frame positions, each followed by one 4096-byte read, which is where a
    // reader pays for a seek.
    constexpr int kSeeks = 100;
    std::mt19937 random(12345);
    std::uniform_int_distribution<FFD_DWORD> frame(0, shape.usableLength() / shape.blockAlign);
    std::vector<double> seekMs;
    std::vector<double> seekReadMs;
    const FFD_DWORD readSize = std::min<FFD_DWORD>(4096, shape.usableLength());
    for (int i = 0; i < kSeeks; ++i) {
        const FFD_DWORD target = frame(random) * shape.blockAlign;
        const auto start = Clock::now();
        const FFD_DWORD reached = recording.Seek(target);
        const double afterSeek = SecondsSince(start);
        const FFD_DWORD end = std::min<FFD_DWORD>(shape.usableLength(), reached + readSize);
        ReadStretch(recording, end, readSize, buffer, [](std::span<const uint8_t>) {});
        seekMs.push_back(afterSeek * 1e3);
        seekReadMs.push_back(SecondsSince(start) * 1e3);
    }
    auto report = [](const char* what, std::vector<double>& ms) {
        std::sort(ms.begin(), ms.end());
        const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / ms.size();
        // Microseconds: the reader may defer the work of a seek to the read after it.
        std::printf("  %-26s mean %9.1f us, median %9.1f us, max %9.1f us\n", what, mean * 1e3,
                    ms[ms.size() / 2] * 1e3, ms.back() * 1e3);
    };
    std::printf("  %d random seeks:\n", kSeeks);
    report("seek", seekMs);
    report("seek + read of 4096 bytes", seekReadMs);
    recording.Close();
    return 0;
}

int Run(int argc, char** argv) {
    Options options;
    try {
        options = ParseOptions(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "ffdhost: %s\n\n%.*s", e.what(), static_cast<int>(kUsage.size()),
                     kUsage.data());
        return 2;
    }
    if (options.command == "help") {
        std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
        return 0;
    }
    try {
        RemoveTemporariesOnInterrupt();
        fs::path file;
        if (options.command != "table") {
            file = options.file.empty() ? BundledRecording() : fs::path(options.file);
        }
        // Every check of what would be written comes before the first byte is read.
        if (!options.logFile.empty() && !file.empty()) {
            RefuseIfSameFile(options.logFile, file, "log");
        }
        std::optional<Output> output;
        if (options.command == "decode") {
            output.emplace(options.output, file, options.overwrite);
        }
        TraceSetting trace(options.logFile);
        const DriverLibrary driver(FindDriver(options.driverPath));
        if (options.command == "table") {
            return RunTable(driver);
        }
        if (options.command == "info") {
            return RunInfo(driver, file, options.json);
        }
        if (options.command == "decode") {
            return RunDecode(driver, file, *output, options);
        }
        if (options.command == "cat") {
            return RunCat(driver, file, options);
        }
        return RunBench(driver, file);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "ffdhost: %s\n", e.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    host::EndProcess(Run(argc, argv));
}
