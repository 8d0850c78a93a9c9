// The Windows build under Wine, end to end: ffdhost.exe loads VIVURUV.DLL and RUZIVUZ.dll
// and drives recordings made by FFmpeg's encoder through the table, and its answers are held
// against the Linux build's ffdhost and FFmpeg's own decode. The binaries' exports and
// imports are read with mingw-w64's objdump.
//
// ci/windows-leg.sh builds both sides and runs this with VIVURUV_WINE_BUILD (the cross
// build's folder) and WINEPREFIX set; without them every test skips and says why.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/fixtures.h"

namespace fs = std::filesystem;
using namespace vivuruv::test;

namespace {

fs::path WineBuild() {
    const char* dir = std::getenv("VIVURUV_WINE_BUILD");
    return dir != nullptr && *dir != '\0' ? fs::path(dir) : fs::path();
}

#define REQUIRE_WINE_BUILD()                                                               \
    do {                                                                                   \
        if (WineBuild().empty()) {                                                         \
            GTEST_SKIP() << "VIVURUV_WINE_BUILD is not set; ci/windows-leg.sh runs these"; \
        }                                                                                  \
    } while (0)

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

struct Outcome {
    int status = -1;
    std::string out;  // bytes as written, binary
    std::string err;
};

std::string Slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a shell command line with its output and errors caught in files.
Outcome Run(const std::string& commandLine) {
    const TempDir dir;
    const std::string command = commandLine + " >" + ShellQuote((dir / "out").string()) + " 2>" +
                                ShellQuote((dir / "err").string()) + " </dev/null";
    const int raw = std::system(command.c_str());
    Outcome outcome;
    outcome.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    outcome.out = Slurp(dir / "out");
    outcome.err = Slurp(dir / "err");
    return outcome;
}

// What a failed run left, for the failure message.
std::string Describe(const Outcome& outcome) {
    return "exit status " + std::to_string(outcome.status) + ", " +
           std::to_string(outcome.out.size()) + " bytes of output, errors: \"" + outcome.err + "\"";
}

// A Linux path as the fresh prefix's drive Z: shows it, which is how a Windows host names it.
std::string WindowsPath(const fs::path& linuxPath) {
    std::string path = "Z:" + fs::absolute(linuxPath).lexically_normal().string();
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// Wine 8 now and then crashes inside its own thread shutdown as a process ends, also after
// ffdhost.exe has written its results and called TerminateProcess: the shell then reports 128 +
// the signal (139 for a segmentation fault). Such a run says nothing about the driver, so it is
// run again, at most twice, and the retry is shown. A crash that comes back every time is a
// failure like any other.
bool CrashedInsideWine(const Outcome& outcome) {
    return outcome.status == -1 || outcome.status >= 128;
}

// environment: NAME=VALUE settings for this run only.
Outcome RunWindowsHost(const std::string& arguments,
                       const std::vector<std::string>& environment = {}) {
    const char* wine = std::getenv("WINE");
    const fs::path exe = WineBuild() / "bin" / "ffdhost.exe";
    std::string command = environment.empty() ? "" : "env ";
    for (const std::string& setting : environment) {
        command += ShellQuote(setting) + " ";
    }
    command += std::string(wine != nullptr && *wine != '\0' ? wine : "wine") + " " +
               ShellQuote(exe.string()) + " " + arguments;
    constexpr int kRuns = 3;
    Outcome outcome;
    for (int run = 1; run <= kRuns; ++run) {
        outcome = Run(command);
        if (!CrashedInsideWine(outcome) || run == kRuns) {
            break;
        }
        std::printf("[ retry    ] Wine crashed (exit status %d) running ffdhost.exe %s\n",
                    outcome.status, arguments.c_str());
    }
    return outcome;
}

Outcome RunLinuxHost(const std::string& arguments) {
    return Run(ShellQuote(FFDHOST_LINUX_PATH) + " " + arguments);
}

// "key": value pairs of ffdhost's flat JSON; strings keep their escapes, which both sides
// write the same way.
std::map<std::string, std::string> ParseJson(const std::string& text) {
    std::map<std::string, std::string> fields;
    static const std::regex field(R"re("([a-z_]+)": ("(?:[^"\\]|\\.)*"|[0-9]+))re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), field);
         it != std::sregex_iterator(); ++it) {
        fields[(*it)[1]] = (*it)[2];
    }
    return fields;
}

std::vector<int16_t> Samples(const std::string& bytes, size_t offset = 0) {
    std::vector<int16_t> samples((bytes.size() - std::min(offset, bytes.size())) / 2);
    if (!samples.empty()) {
        std::memcpy(samples.data(), bytes.data() + offset, samples.size() * 2);
    }
    return samples;
}

// The data chunk of a WAV file that ffdhost decode wrote: 44 bytes of header, then PCM.
std::vector<int16_t> WavSamples(const fs::path& file) {
    const std::string bytes = Slurp(file);
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0) {
        ADD_FAILURE() << file << " is not a WAV file";
        return {};
    }
    return Samples(bytes, 44);
}

struct Alignment {
    long lag = 0;  // the stream's sample p + lag lines up with FFmpeg's sample p
    double snrDb = -INFINITY;
    size_t compared = 0;
};

// got holds the Windows stream from sample origin on. Wine's decoder primes with noise and
// places its output a frame or two off FFmpeg's, so the first frame of got is left out and
// the lag (at most 3 frames either way) is found by normalised correlation on up to 8192
// samples after it; the SNR is then measured over everything after that first frame that
// both have.
Alignment Align(std::span<const int16_t> ref, std::span<const int16_t> got, long origin,
                long frame) {
    const long maxLag = 3 * frame;
    const long first = frame;
    const long size = static_cast<long>(got.size());
    const long refSize = static_cast<long>(ref.size());
    // The samples k of got whose partner ref[origin + k - lag] exists, for this lag.
    auto range = [&](long lag, long limit) {
        const long from = std::max(first, lag - origin);
        const long to = std::min({size, refSize - origin + lag, from + limit});
        return std::pair{from, to};
    };
    Alignment best;
    double bestCorrelation = -INFINITY;
    for (long lag = -maxLag; lag <= maxLag; ++lag) {
        const auto [from, to] = range(lag, 8192);
        if (to - from < frame) {
            continue;
        }
        double dot = 0;
        double gotEnergy = 0;
        double refEnergy = 0;
        for (long k = from; k < to; ++k) {
            const double g = got[k];
            const double r = ref[origin + k - lag];
            dot += g * r;
            gotEnergy += g * g;
            refEnergy += r * r;
        }
        const double correlation =
            gotEnergy > 0 && refEnergy > 0 ? dot / std::sqrt(gotEnergy * refEnergy) : -INFINITY;
        if (correlation > bestCorrelation) {
            bestCorrelation = correlation;
            best.lag = lag;
        }
    }
    const auto [from, to] = range(best.lag, size);
    if (bestCorrelation > -INFINITY && to > from) {
        best.compared = static_cast<size_t>(to - from);
        best.snrDb = SnrDb(ref.subspan(origin + from - best.lag, best.compared),
                           got.subspan(from, best.compared));
    }
    return best;
}

// Samples per WMA frame, as the encoder picks it from the rate.
long FrameSamples(int rate) {
    return rate <= 16000 ? 512 : rate <= 22050 ? 1024 : 2048;
}

struct Case {
    std::string codec;
    int rate;
    int channels;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.codec << ", " << c.rate << " Hz, " << c.channels << " channel(s)";
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.codec + "_" + std::to_string(info.param.rate) + "Hz_" +
           (info.param.channels == 1 ? "mono" : "stereo");
}

class WineRecordingTest : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        REQUIRE_WINE_BUILD();
        VIVURUV_REQUIRE_FFMPEG();
        EncodeSpec spec;
        spec.codec = GetParam().codec;
        spec.rate = GetParam().rate;
        spec.channels = GetParam().channels;
        spec.seconds = 4.0;
        file_ = MakeEncodedFile(dir_, spec);
        ASSERT_FALSE(file_.empty());
    }

    TempDir dir_;
    fs::path file_;
};

// Format, lengths, size and name as the Linux build reports them for the same file.
TEST_P(WineRecordingTest, InfoEqualsTheLinuxBuild) {
    const Outcome windows = RunWindowsHost("info " + ShellQuote(WindowsPath(file_)) + " --json");
    const Outcome linux = RunLinuxHost("info " + ShellQuote(file_.string()) + " --json");
    ASSERT_EQ(windows.status, 0) << Describe(windows);
    ASSERT_EQ(linux.status, 0) << Describe(linux);
    auto w = ParseJson(windows.out);
    auto l = ParseJson(linux.out);
    for (const char* key : {"name", "channels", "bits_per_sample", "sample_rate", "block_align",
                            "bytes_per_second", "data_length_bytes", "length_ms", "file_size_bytes",
                            "source", "coding_type", "coding_version"}) {
        ASSERT_TRUE(l.contains(key)) << key << " missing from " << linux.out;
        EXPECT_EQ(w[key], l[key]) << key;
    }
    // The directory in the host's own form.
    std::string directory = WindowsPath(file_.parent_path()) + "\\";
    std::string escaped;
    for (const char c : directory) {
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    EXPECT_EQ(w["directory"], "\"" + escaped + "\"");
    std::printf("[ info     ] %s: %s Hz, %s bytes, %s ms, file %s bytes: equal\n",
                file_.filename().c_str(), w["sample_rate"].c_str(), w["data_length_bytes"].c_str(),
                w["length_ms"].c_str(), w["file_size_bytes"].c_str());
}

// The whole recording decoded through the table equals FFmpeg's decode once aligned.
TEST_P(WineRecordingTest, FullReadMatchesFfmpeg) {
    const fs::path wav = dir_ / "full.wav";
    const Outcome windows = RunWindowsHost("decode -y " + ShellQuote(WindowsPath(file_)) + " -o " +
                                           ShellQuote(WindowsPath(wav)));
    ASSERT_EQ(windows.status, 0) << Describe(windows);
    const std::vector<int16_t> got = WavSamples(wav);
    const std::vector<int16_t> ref = FfmpegDecode(file_, true);
    ASSERT_FALSE(ref.empty());
    const Outcome info = RunLinuxHost("info " + ShellQuote(file_.string()) + " --json");
    const auto length = std::stoul(ParseJson(info.out)["data_length_bytes"]);
    EXPECT_EQ(got.size(), length / 2) << "the read delivers the length the driver reports";
    const Alignment a = Align(ref, got, 0, FrameSamples(GetParam().rate));
    std::printf("[ full     ] %s: %zu samples, lag %ld samples, SNR %.1f dB over %zu samples\n",
                file_.filename().c_str(), got.size(), a.lag, a.snrDb, a.compared);
    EXPECT_GE(a.snrDb, 30.0) << "lag " << a.lag;
    EXPECT_GE(a.compared, ref.size() / 2);
}

// Seeks: the position reached and the length read are the Linux build's, and the bytes are
// the recording's at that position.
TEST_P(WineRecordingTest, SeeksReachTheirPositionAndReadTheirLength) {
    const std::vector<int16_t> ref = FfmpegDecode(file_, true);
    ASSERT_FALSE(ref.empty());
    const long frame = FrameSamples(GetParam().rate);
    static const std::regex summary(R"re(: ([0-9]+) bytes from byte ([0-9]+) )re");
    for (const auto& [fromMs, toMs] :
         {std::pair{1000, 1500}, std::pair{2337, 3001}, std::pair{3500, 4000}, std::pair{0, 250}}) {
        const std::string range =
            " --from " + std::to_string(fromMs) + " --to " + std::to_string(toMs);
        const Outcome windows = RunWindowsHost("cat " + ShellQuote(WindowsPath(file_)) + range);
        const Outcome linux = RunLinuxHost("cat " + ShellQuote(file_.string()) + range);
        ASSERT_EQ(windows.status, 0) << Describe(windows);
        ASSERT_EQ(linux.status, 0) << Describe(linux);
        std::smatch w;
        std::smatch l;
        ASSERT_TRUE(std::regex_search(windows.err, w, summary)) << windows.err;
        ASSERT_TRUE(std::regex_search(linux.err, l, summary)) << linux.err;
        EXPECT_EQ(w[2], l[2]) << "position reached, " << range;
        EXPECT_EQ(w[1], l[1]) << "length read, " << range;
        EXPECT_EQ(windows.out.size(), std::stoul(w[1])) << range;
        // The bytes are the recording's from there on: FFmpeg's decode aligned as for a full
        // read (the stretch starts with a frame of priming after the seek).
        const std::vector<int16_t> got = Samples(windows.out);
        const long at = static_cast<long>(std::stoul(w[2]) / 2);
        if (static_cast<long>(got.size()) < 3 * frame) {
            continue;  // too short to hold against anything once the first frame is left out
        }
        const Alignment a = Align(ref, got, at, frame);
        std::printf("[ seek     ] %s:%s at byte %s, %s bytes, lag %ld, SNR %.1f dB\n",
                    file_.filename().c_str(), range.c_str(), std::string(w[2]).c_str(),
                    std::string(w[1]).c_str(), a.lag, a.snrDb);
        EXPECT_GE(a.snrDb, 30.0) << range << ", lag " << a.lag;
    }
}

// Where a seek lands against the Windows build's own linear read: the stretch that a seek to
// a time delivers is found in the linear decode, and its offset printed in samples and ms.
// From the trace: where the reader's first sample says it landed, whether the media reader
// asked it for an earlier time (a late landing), and the frames its front cut took; the cut
// frames added back give the offset of what the reader itself delivered from where it last
// landed. What is left after the cut is the part of the offset that the reader's timestamps
// do not show.
TEST_P(WineRecordingTest, SeekLandsWhereTheLinearReadHasThatAudio) {
    const fs::path wav = dir_ / "linear.wav";
    const Outcome decode = RunWindowsHost("decode -y " + ShellQuote(WindowsPath(file_)) + " -o " +
                                          ShellQuote(WindowsPath(wav)));
    ASSERT_EQ(decode.status, 0) << Describe(decode);
    const std::vector<int16_t> linear = WavSamples(wav);
    const int rate = GetParam().rate;
    const long frame = FrameSamples(rate);
    const auto ms = [rate](long samples) { return 1000.0 * static_cast<double>(samples) / rate; };
    const auto framesOf = [rate](long long time) {
        return static_cast<long>(std::llround(static_cast<double>(time) * rate / 1e7));
    };
    static const std::regex summary(R"re(: ([0-9]+) bytes from byte ([0-9]+) )re");
    static const std::regex startTime(R"re(PARAM startTime = (-?[0-9]+))re");
    static const std::regex firstSample(R"re(VALUE Sample Start Time = (-?[0-9]+))re");
    static const std::regex earlier(R"re(VALUE earlierStartTime = (-?[0-9]+))re");
    static const std::regex skipped(R"re(VALUE byteCountToSkip = ([0-9]+))re");
    for (const int fromMs : {1000, 2337, 3500}) {
        SCOPED_TRACE("seek to " + std::to_string(fromMs) + " ms");
        const fs::path trace = dir_ / ("seek" + std::to_string(fromMs) + ".log");
        const Outcome windows = RunWindowsHost(
            "--log " + ShellQuote(WindowsPath(trace)) + " cat " + ShellQuote(WindowsPath(file_)) +
            " --from " + std::to_string(fromMs) + " --to " + std::to_string(fromMs + 500));
        ASSERT_EQ(windows.status, 0) << Describe(windows);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(windows.err, m, summary)) << windows.err;
        const long at = static_cast<long>(std::stoul(m[2]) / 2);
        const std::vector<int16_t> got = Samples(windows.out);
        ASSERT_GE(static_cast<long>(got.size()), 3 * frame);

        const std::string log = Slurp(trace);
        const size_t seek = log.rfind("PARAM startTime = ");
        ASSERT_NE(seek, std::string::npos) << "no seek in the trace";
        const std::string afterSeek = log.substr(seek);
        ASSERT_TRUE(std::regex_search(afterSeek, m, startTime));
        const long long asked = std::stoll(m[1]);
        ASSERT_TRUE(std::regex_search(afterSeek, m, firstSample)) << "no sample after the seek";
        const long landed = framesOf(std::stoll(m[1]) - asked);  // < 0: early by its time
        const bool soughtEarlier = std::regex_search(afterSeek, m, earlier);
        const long soughtTo = soughtEarlier ? framesOf(std::stoll(m[1]) - asked) : 0;
        long cut = 0;
        for (auto it = std::sregex_iterator(afterSeek.begin(), afterSeek.end(), skipped);
             it != std::sregex_iterator(); ++it) {
            cut += static_cast<long>(std::stoul((*it)[1]) / 2);
        }

        // got[k] = linear[at + k - lag]: the stretch lies -lag samples into the linear read.
        const Alignment a = Align(linear, got, at, frame);
        ASSERT_GE(a.snrDb, 30.0) << "the stretch is not found in the linear read";
        const long after = -a.lag;
        const long uncut = after - cut;
        std::printf(
            "[ landing  ] %s at %d ms: first sample's time %+ld samples (%+.2f ms)%s; "
            "uncut %+ld (%+.2f ms), cut %ld, delivered %+ld samples (%+.2f ms); SNR %.1f dB\n",
            file_.filename().c_str(), fromMs, landed, ms(landed),
            soughtEarlier ? (", sought again at " + std::to_string(soughtTo)).c_str() : "", uncut,
            ms(uncut), cut, after, ms(after), a.snrDb);
        EXPECT_LE(std::labs(after), std::labs(uncut)) << "the cut took the landing further off";
        EXPECT_LE(std::fabs(ms(after)), 1.0) << "delivered more than a millisecond off";
    }
}

INSTANTIATE_TEST_SUITE_P(Encoded, WineRecordingTest,
                         ::testing::Values(Case{"wmav1", 8000, 1}, Case{"wmav1", 22050, 2},
                                           Case{"wmav1", 44100, 1}, Case{"wmav2", 11025, 2},
                                           Case{"wmav2", 16000, 1}, Case{"wmav2", 32000, 2},
                                           Case{"wmav2", 48000, 1}),
                         CaseName);

// A missing file and a bare directory give the codes the Linux build gives, and nothing else.
TEST(WineErrorTest, MissingFileAndDirectoryGiveTheirCodes) {
    REQUIRE_WINE_BUILD();
    const TempDir dir;
    // "FILE: cannot open: REASON (FFD_NAME CODE)"; the reason is each platform's own wording.
    static const std::regex code(R"re(cannot open: .* \((FFD_[A-Z_]+ [0-9]+)\)\s*$)re");
    const std::pair<fs::path, const char*> cases[] = {
        {dir / "missing.wma", "FFD_INTERNAL_ERROR 32"},
        // A folder is no file name at all, as with its trailing separator.
        {dir.path(), "FFD_INVALID_PATH 1"},
    };
    for (const auto& [path, expected] : cases) {
        const Outcome windows = RunWindowsHost("info " + ShellQuote(WindowsPath(path)));
        const Outcome linux = RunLinuxHost("info " + ShellQuote(path.string()));
        EXPECT_EQ(windows.status, 1) << path;
        EXPECT_EQ(windows.status, linux.status) << path;
        std::smatch w;
        std::smatch l;
        ASSERT_TRUE(std::regex_search(windows.err, w, code)) << windows.err;
        ASSERT_TRUE(std::regex_search(linux.err, l, code)) << linux.err;
        EXPECT_EQ(w[1], l[1]) << path;
        EXPECT_EQ(w[1], expected) << path;
        EXPECT_TRUE(windows.out.empty()) << windows.out;
    }
}

// A Windows without Media Foundation, as Wine shows it with its DLLs disabled: the driver
// still loads, its start-up failure is logged with the loader's status (module not found),
// and an open fails as it does after any failed start-up, with the platform's "not
// initialised" status in the log and FFD_INTERNAL_ERROR for the host.
TEST(WineStartupTest, WithoutMediaFoundationTheDriverLoadsAndLogsTheFailedStartup) {
    REQUIRE_WINE_BUILD();
    VIVURUV_REQUIRE_FFMPEG();
    const TempDir dir;
    EncodeSpec spec;
    spec.codec = "wmav2";
    spec.seconds = 0.5;
    const fs::path file = MakeEncodedFile(dir, spec);
    ASSERT_FALSE(file.empty());
    const fs::path trace = dir / "trace.log";
    const char* overrides = std::getenv("WINEDLLOVERRIDES");
    const std::string withoutMf = std::string(overrides != nullptr ? overrides : "") +
                                  (overrides != nullptr && *overrides != '\0' ? ";" : "") +
                                  "mfplat,mfreadwrite=d";
    const Outcome windows = RunWindowsHost(
        "--log " + ShellQuote(WindowsPath(trace)) + " info " + ShellQuote(WindowsPath(file)),
        {"WINEDLLOVERRIDES=" + withoutMf});
    EXPECT_EQ(windows.status, 1) << Describe(windows);
    EXPECT_EQ(windows.err.find("cannot load the driver"), std::string::npos) << windows.err;
    // "FILE: cannot open: REASON (FFD_INTERNAL_ERROR 32)", the reason the reader's status.
    EXPECT_NE(windows.err.find("cannot open: Media Foundation platform is not initialized "
                               "(FFD_INTERNAL_ERROR 32)"),
              std::string::npos)
        << windows.err;
    const std::string log = Slurp(trace);
    static const std::regex startup(
        R"re(ERROR [0-9]+ \(0x8007007E\) MFStartup failed in MediaFoundationOperations::Initialize)re");
    std::smatch line;
    EXPECT_TRUE(std::regex_search(log, line, startup)) << log;
    EXPECT_NE(log.find("0xC00D36B0"), std::string::npos)
        << "the open is refused as without a start-up\n"
        << log;
    std::printf("[ no MF    ] %s\n", line.empty() ? "(no start-up line)" : line.str().c_str());
}

// ---- The binaries --------------------------------------------------------------------------

std::string Objdump(const fs::path& binary) {
    const Outcome dump = Run("x86_64-w64-mingw32-objdump -p " + ShellQuote(binary.string()));
    EXPECT_EQ(dump.status, 0) << dump.err;
    return dump.out;
}

// "[   n] +base[   o]" rows of the export address table: ordinal -> present.
std::vector<int> ExportOrdinals(const std::string& dump) {
    std::vector<int> ordinals;
    static const std::regex row(R"re(\+base\[\s*([0-9]+)\])re");
    for (auto it = std::sregex_iterator(dump.begin(), dump.end(), row);
         it != std::sregex_iterator(); ++it) {
        ordinals.push_back(std::stoi((*it)[1]));
    }
    return ordinals;
}

// The names of the export name table, in its order of ordinals.
std::map<int, std::string> ExportNames(const std::string& dump, int base) {
    std::map<int, std::string> names;
    const size_t table = dump.find("[Ordinal/Name Pointer] Table");
    if (table == std::string::npos) {
        return names;
    }
    std::istringstream lines(dump.substr(table));
    std::string line;
    std::getline(lines, line);
    static const std::regex row(R"re(^\s*\[\s*([0-9]+)\]\s+(\S+)\s*$)re");
    while (std::getline(lines, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, row)) {
            break;
        }
        names[std::stoi(m[1]) + base] = m[2];
    }
    return names;
}

std::vector<std::string> ImportedDlls(const std::string& dump) {
    std::vector<std::string> dlls;
    static const std::regex row(R"re(DLL Name: (\S+))re");
    for (auto it = std::sregex_iterator(dump.begin(), dump.end(), row);
         it != std::sregex_iterator(); ++it) {
        dlls.push_back((*it)[1]);
    }
    return dlls;
}

// The import block of one DLL: its lines up to the blank line that ends it.
std::string ImportBlock(const std::string& dump, const std::string& dll) {
    const size_t at = dump.find("DLL Name: " + dll);
    if (at == std::string::npos) {
        return {};
    }
    const size_t end = dump.find("\n\n", at);
    return dump.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(WineBinaryTest, DriverExportsDllMainAndTheTableByOrdinal) {
    REQUIRE_WINE_BUILD();
    const std::string dump = Objdump(WineBuild() / "bin" / "VIVURUV.DLL");
    EXPECT_EQ(ExportOrdinals(dump), (std::vector<int>{1, 2}));
    EXPECT_EQ(ExportNames(dump, 1),
              (std::map<int, std::string>{{1, "DllMain"}, {2, "FFD_Function_Table"}}));
}

TEST(WineBinaryTest, DriverImportsTheLoggingServiceByOrdinalOnly) {
    REQUIRE_WINE_BUILD();
    const std::string block =
        ImportBlock(Objdump(WineBuild() / "bin" / "VIVURUV.DLL"), "RUZIVUZ.dll");
    ASSERT_FALSE(block.empty()) << "VIVURUV.DLL does not import RUZIVUZ.dll";
    // An ordinal import is a thunk with the top bit set: "8000000000000002  2  <none>".
    static const std::regex byOrdinal(R"re(\n\s*8000000000000*([0-9a-f]+)\s+([0-9]+)\s+<none>)re");
    std::vector<int> ordinals;
    for (auto it = std::sregex_iterator(block.begin(), block.end(), byOrdinal);
         it != std::sregex_iterator(); ++it) {
        ordinals.push_back(std::stoi((*it)[2]));
    }
    std::sort(ordinals.begin(), ordinals.end());
    EXPECT_EQ(ordinals, (std::vector<int>{2, 3, 4, 5, 6, 7, 8})) << block;
    for (const char* name : {"LogConfigure", "LogEnter", "LogParam", "LogFailure", "LogInfo",
                             "LogValue", "LogError"}) {
        EXPECT_EQ(block.find(name), std::string::npos) << name << " imported by name";
    }
}

TEST(WineBinaryTest, LoggingServiceExportsItsOperationsAtTheirOrdinals) {
    REQUIRE_WINE_BUILD();
    const std::string dump = Objdump(WineBuild() / "bin" / "RUZIVUZ.dll");
    const std::map<int, std::string> names = ExportNames(dump, 2);
    const std::map<int, std::string> want{{2, "LogConfigure"}, {3, "LogEnter"}, {4, "LogParam"},
                                          {5, "LogFailure"},   {6, "LogInfo"},  {7, "LogValue"},
                                          {8, "LogError"}};
    for (const auto& [ordinal, name] : want) {
        EXPECT_EQ(names.contains(ordinal) ? names.at(ordinal) : "(none)", name) << ordinal;
    }
}

// Media Foundation is bound when first called, so that the driver loads where it is missing:
// neither of its DLLs may appear among the driver's load-time imports.
TEST(WineBinaryTest, DriverImportsNoMediaFoundationDll) {
    REQUIRE_WINE_BUILD();
    std::string names;
    for (const std::string& dll : ImportedDlls(Objdump(WineBuild() / "bin" / "VIVURUV.DLL"))) {
        std::string lower = dll;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        EXPECT_TRUE(lower.find("mfplat") == std::string::npos &&
                    lower.find("mfreadwrite") == std::string::npos)
            << "VIVURUV.DLL imports " << dll;
        names += " " + dll;
    }
    std::printf("[ imports  ] VIVURUV.DLL:%s\n", names.c_str());
}

// Nothing to ship beside the three but Windows' own DLLs: no libstdc++, libgcc or winpthread.
TEST(WineBinaryTest, BinariesNeedOnlyWindowsDlls) {
    REQUIRE_WINE_BUILD();
    for (const char* binary : {"VIVURUV.DLL", "RUZIVUZ.dll", "ffdhost.exe"}) {
        for (const std::string& dll : ImportedDlls(Objdump(WineBuild() / "bin" / binary))) {
            std::string lower = dll;
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            EXPECT_TRUE(lower.find("libstdc++") == std::string::npos &&
                        lower.find("libgcc") == std::string::npos &&
                        lower.find("winpthread") == std::string::npos)
                << binary << " imports " << dll;
        }
    }
}

}  // namespace
