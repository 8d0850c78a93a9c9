/*
 * Builds the audio inputs and reference outputs that tests compare against, mostly by running
 * ffmpeg through the shell. A synthetic signal expression becomes an encoded file in a caller's
 * temporary folder, which can be stretched by looping its packets. Decoding goes through a raw PCM
 * file that is read back into samples, ready for the signal-to-noise comparison. Paths are quoted
 * before they enter a command, and success is judged by the exit status.
 */
#include "support/fixtures.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

namespace fs = std::filesystem;

namespace vivuruv::test {

namespace {

// Single quotes make a path safe for the shell whatever it contains.
std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
            // added and a new one opened: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// A speech-like signal: a voiced tone whose pitch glides, syllable-rate loudness, a burst of
// noise every second and short pauses. Tones and noise exercise both the tonal and the
// noise-substitution paths of the WMA encoders.
std::string SignalExpression(int channel) {
    const char* pitch = channel == 0 ? "180" : "230";
    std::ostringstream expr;
    // The gate silences the tones for the first 0.15 s of every 1.3 s; the noise is added after
    // it, so it sounds during a pause too. The commas are escaped because ffmpeg's filter parser
    // would otherwise end the filter there.
    expr << "(0.35*sin(2*PI*(" << pitch << "+60*sin(2*PI*0.7*t))*t)"
         << "+0.15*sin(2*PI*3*(" << pitch << "+60*sin(2*PI*0.7*t))*t))"
         << "*(0.55+0.45*sin(2*PI*3.1*t))*gt(mod(t\\,1.3)\\,0.15)"
         << "+0.12*(random(" << channel << ")-0.5)*lt(mod(t\\,1)\\,0.12)";
    return expr.str();
}

}  // namespace

fs::path WmaDir() {
    fs::path dir;
    if (const char* env = std::getenv("VIVURUV_WMA_DIR"); env != nullptr && *env != '\0') {
        dir = env;
    } else {
        dir = VIVURUV_WMA_DIR_DEFAULT;
    }
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        return {};
    }
    return fs::weakly_canonical(dir, ec);
}

bool HaveFfmpeg() {
    // The static runs the command once per process; later calls reuse the answer.
    static const bool have = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
    return have;
}

TempDir::TempDir() {
    // mkdtemp replaces the X's in place, so it needs a writable string, which then holds the real
    // name.
    std::string templ = (fs::temp_directory_path() / "vivuruv-test-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    path_ = templ;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

int RunCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    // A command ended by a signal has no exit status and gives -1, distinct from the shell's own
    // 127 for a command not found.
    if (status == -1 || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

fs::path MakeEncodedFile(const TempDir& dir, const EncodeSpec& spec) {
    // The counter keeps two files of the same spec in one folder from overwriting each other.
    static std::atomic<int> counter{0};
    std::ostringstream name;
    name << spec.codec << "_" << spec.rate << "_" << spec.channels << "ch_" << counter++
         << spec.extension;
    const fs::path out = dir / name.str();
    std::ostringstream exprs;
    for (int ch = 0; ch < spec.channels; ++ch) {
        exprs << (ch == 0 ? "" : "|") << SignalExpression(ch);
    }
    std::ostringstream cmd;
    cmd << "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
        << ShellQuote("aevalsrc=" + exprs.str() + ":s=" + std::to_string(spec.rate) +
                      ":d=" + std::to_string(spec.seconds))
        << " -c:a " << spec.codec << " -ar " << spec.rate << " -ac " << spec.channels;
    if (!spec.bitrate.empty()) {
        cmd << " -b:a " << spec.bitrate;
    }
    cmd << " -f " << spec.container << " " << ShellQuote(out.string());
    if (RunCommand(cmd.str()) != 0 || !fs::exists(out)) {
        ADD_FAILURE() << "ffmpeg could not make " << out << " with: " << cmd.str();
        return {};
    }
    return out;
}

fs::path MakePacketLoop(const TempDir& dir, const fs::path& from, int seconds) {
    const fs::path out = dir / (from.stem().string() + "_loop.wma");
    // The input repeats without end, so -t is what stops the command.
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -stream_loop -1 -i " +
                            ShellQuote(from.string()) + " -map 0:a:0 -t " +
                            std::to_string(seconds) + " -c copy " + ShellQuote(out.string());
    if (RunCommand(cmd) != 0) {
        ADD_FAILURE() << "ffmpeg could not loop " << from << " with: " << cmd;
        return {};
    }
    return out;
}

std::vector<uint8_t> ReadFileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

void WriteFileBytes(const fs::path& file, std::span<const uint8_t> bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<int16_t> FfmpegDecode(const fs::path& file, bool mono) {
    // The folder goes when this function returns, so the samples must be in memory by then.
    TempDir scratch;
    const fs::path pcm = scratch / "decoded.s16le";
    std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -i " +
                      ShellQuote(file.string()) + " -vn -f s16le" + (mono ? " -ac 1 " : " ") +
                      ShellQuote(pcm.string());
    if (RunCommand(cmd) != 0) {
        return {};
    }
    const std::vector<uint8_t> bytes = ReadFileBytes(pcm);
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        // Low byte first: 0x34 0x12 gives 0x1234, and 0xFF 0xFF gives 65535, which the cast turns
        // into -1.
        samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return samples;
}

double SnrDb(std::span<const int16_t> ref, std::span<const int16_t> got) {
    // A difference in length does not affect the result, so callers that care must compare sizes
    // themselves.
    const size_t n = std::min(ref.size(), got.size());
    double signal = 0.0;
    double noise = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double r = ref[i];
        const double d = r - got[i];
        signal += r * r;
        noise += d * d;
    }
    // Tested before the signal, so two silent or empty inputs count as equal.
    if (noise == 0.0) {
        return std::numeric_limits<double>::infinity();
    }
    if (signal == 0.0) {
        return -std::numeric_limits<double>::infinity();
    }
    // For example, a reference of 100 against 90 gives 10000 / 100, which is 20 dB.
    return 10.0 * std::log10(signal / noise);
}

}  // namespace vivuruv::test
