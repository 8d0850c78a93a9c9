// vivuruv_bench - every speed and memory figure of the driver in one run, each beside a
// reference measured in the same process: FFmpeg used directly (decode + libswresample
// downmix, av_seek_frame), a first seek at 60 s, a short recording, logging switched off.
//
// Long recordings are packet-level loops of real and encoder-made recordings (FFmpeg
// decodes such loops from start to end), made in a temporary folder that is removed at exit.
// Every timed figure is the median of several runs, subject and reference interleaved so
// that the noise of a shared machine falls on both. Nothing here asserts a time.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "LibavReference.h"
#include "TableHost.h"
#include "Workspace.h"

namespace vivuruv::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---- what is measured on ----------------------------------------------------------------

enum class Origin { kSamples, kShared, kMade };

struct Codec {
    const char* key;
    const char* label;
    Origin origin;
    // kSamples, kShared: the file name; kMade: ffmpeg's output options for a 20 s source.
    const char* source;
    const char* sourceRate;  // kMade: the source's sample rate
    double decodeMinutes;    // length of the full-decode recording, about 0.3 s of decoding
};

constexpr const char* kSpeech =
    "0.4*sin(2*PI*(180+90*sin(0.7*t))*t)*(0.6+0.4*sin(3*t))+0.05*(random(0)-0.5)";

const Codec kCodecs[] = {
    {"v2-16k", "wmav2 16 kHz mono", Origin::kSamples, "dictation.wma", nullptr, 10},
    {"v2-44k", "wmav2 44.1 kHz stereo", Origin::kMade, "-ac 2 -c:a wmav2 -b:a 128k", "44100", 4},
    {"v2-48k", "wmav2 48 kHz stereo", Origin::kShared, "mutagen_silence-1_wma91_48k_stereo.wma",
     nullptr, 12},
    {"v1-44k", "wmav1 44.1 kHz stereo", Origin::kMade, "-ac 2 -c:a wmav1 -b:a 128k", "44100", 4},
    {"pro", "WMA Pro 44.1 kHz stereo", Origin::kShared, "audioscan_wma92-48k-pro_lbr.wma", nullptr,
     4},
    {"lossless", "WMA Lossless 44.1 kHz", Origin::kShared, "audioscan_wma92-lossless.wma", nullptr,
     1},
    {"voice", "WMA Voice 22 kHz", Origin::kShared, "audioscan_wma92-voice_22k.wma", nullptr, 2},
};

struct Options {
    bool quick = false;
    std::vector<std::string> codecs;   // empty: all
    std::vector<std::string> figures;  // empty: all
    bool Wants(const char* key) const {
        return codecs.empty() || std::find(codecs.begin(), codecs.end(), key) != codecs.end();
    }
    bool WantsFigure(const char* name) const {
        return figures.empty() || std::find(figures.begin(), figures.end(), name) != figures.end();
    }
};

// How much of everything a run does.
struct Scale {
    double longMinutes;     // the "60-minute" recording
    double rssLongMinutes;  // the "180-minute" one
    double decodeFactor;    // times each codec's decodeMinutes
    int maxRuns;
    double budgetSeconds;  // per figure: no further run once this would be exceeded
    int randomSeeks;
    int rssSeeks;
};

constexpr Scale kFull{60, 180, 1.0, 7, 40, 400, 500};
constexpr Scale kQuick{2, 3, 0.05, 1, 1, 4, 20};

// ---- timing -------------------------------------------------------------------------------

template <typename F>
double Seconds(F&& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Runs `run` (which returns its own time in seconds) up to maxRuns times, stopping early
// once another run would take the figure past its budget.
std::vector<double> Repeat(const Scale& scale, const std::function<double(int)>& run) {
    std::vector<double> times;
    double spent = 0;
    while (static_cast<int>(times.size()) < scale.maxRuns) {
        const double t = run(static_cast<int>(times.size()));
        times.push_back(t);
        spent += t;
        if (spent + spent / static_cast<double>(times.size()) > scale.budgetSeconds) {
            break;
        }
    }
    return times;
}

struct Pair {
    std::vector<double> subject;
    std::vector<double> reference;
    double ratio() const {
        const double r = Median(reference);
        return r > 0 ? Median(subject) / r : 0;
    }
};

// Subject and reference one after the other in every round.
Pair RepeatPair(const Scale& scale, const std::function<double()>& subject,
                const std::function<double()>& reference) {
    Pair pair;
    Repeat(scale, [&](int) {
        const double s = subject();
        const double r = reference();
        pair.subject.push_back(s);
        pair.reference.push_back(r);
        return s + r;
    });
    return pair;
}

// ---- the summary ----------------------------------------------------------------------------

class Summary {
  public:
    void Set(const std::string& row, const std::string& codec, const std::string& text) {
        if (std::find(rows_.begin(), rows_.end(), row) == rows_.end()) {
            rows_.push_back(row);
        }
        if (std::find(columns_.begin(), columns_.end(), codec) == columns_.end()) {
            columns_.push_back(codec);
        }
        cells_[{row, codec}] = text;
    }

    void Print() const {
        std::printf("\n== summary (ratios: subject / reference in this run; medians)\n\n");
        std::printf("| %-52s |", "measure");
        for (const auto& c : columns_) {
            std::printf(" %-11s |", c.c_str());
        }
        std::printf("\n|%s|", std::string(54, '-').c_str());
        for (size_t i = 0; i < columns_.size(); ++i) {
            std::printf("%s|", std::string(13, '-').c_str());
        }
        std::printf("\n");
        for (const auto& r : rows_) {
            std::printf("| %-52s |", r.c_str());
            for (const auto& c : columns_) {
                auto it = cells_.find({r, c});
                std::printf(" %-11s |", it == cells_.end() ? "" : it->second.c_str());
            }
            std::printf("\n");
        }
    }

  private:
    std::vector<std::string> rows_;
    std::vector<std::string> columns_;
    std::map<std::pair<std::string, std::string>, std::string> cells_;
};

std::string Fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Runs(const std::vector<double>& times) {
    return "n=" + std::to_string(times.size());
}

// ---- the recordings -------------------------------------------------------------------------

struct Material {
    const Codec* codec;
    fs::path source;
    fs::path longFile;    // scale.longMinutes
    fs::path shortFile;   // 1 minute
    fs::path decodeFile;  // decodeMinutes
};

fs::path SourceOf(const Codec& codec, Workspace& workspace) {
    switch (codec.origin) {
        case Origin::kSamples:
            return fs::path(VIVURUV_BENCH_SAMPLES) / codec.source;
        case Origin::kShared: {
            const char* dir = std::getenv("VIVURUV_WMA_DIR");
            return fs::path(dir != nullptr && *dir != '\0' ? dir : VIVURUV_BENCH_WMA_DIR) /
                   codec.source;
        }
        case Origin::kMade: {
            fs::path out = workspace.File(std::string(codec.key) + "-source.wma");
            Workspace::Ffmpeg(std::string("-f lavfi -i \"aevalsrc='") + kSpeech +
                              "':s=" + codec.sourceRate + ":d=20\" " + codec.source + " -f asf " +
                              Quote(out));
            return out;
        }
    }
    return {};
}

Material Make(const Codec& codec, const fs::path& source, const Scale& scale,
              Workspace& workspace) {
    Material m{&codec, source, {}, {}, {}};
    const std::string key = codec.key;
    m.longFile = workspace.Loop(m.source, scale.longMinutes * 60, key + "-long.wma");
    m.shortFile = workspace.Loop(m.source, 60, key + "-1min.wma");
    m.decodeFile =
        workspace.Loop(m.source, std::max(codec.decodeMinutes * scale.decodeFactor, 0.1) * 60,
                       key + "-decode.wma");
    return m;
}

// ---- the figures ----------------------------------------------------------------------------

constexpr uint32_t kSeekRead = 4096;

uint32_t BytesAt(double seconds, uint32_t rate) {
    return static_cast<uint32_t>(seconds * rate) * 2;
}

// The cost of one seek and the read after it, where the reader pays for the seek.
double SeekAndRead(TableRecording& recording, uint32_t position) {
    return Seconds([&] {
        recording.Seek(position);
        recording.Read(kSeekRead);
    });
}

struct Context {
    const Options& options;
    const Scale& scale;
    TableDriver& driver;
    Workspace& workspace;
    Summary& summary;
};

// First seeks on freshly opened recordings: to the end, and at 60 s. The last open to the
// end stays for the random seeks and the heap it holds.
void FirstSeeks(Context& c, const Material& m) {
    const std::string key = m.codec->key;
    // The heap a seek to the end holds on a one-minute loop, after one such open has made
    // whatever the libraries set up once per process.
    auto heapAfterSeekToEnd = [&](const fs::path& file) {
        const auto heapBefore = static_cast<double>(HeapInUse());
        TableRecording recording(c.driver, file);
        recording.Seek((recording.length() - kSeekRead) & ~1u);
        recording.Read(kSeekRead);
        return static_cast<double>(HeapInUse()) - heapBefore;
    };
    heapAfterSeekToEnd(m.shortFile);
    std::vector<double> heapShort;
    for (int i = 0; i < 3; ++i) {
        heapShort.push_back(heapAfterSeekToEnd(m.shortFile));
    }
    std::vector<double> opens;
    std::vector<double> heapLong;
    double randomRatio = 0;
    std::vector<double> subjectSeeks;
    std::vector<double> referenceSeeks;
    const auto end = Repeat(c.scale, [&](int run) {
        const auto heapBefore = static_cast<double>(HeapInUse());
        std::optional<TableRecording> recording;
        opens.push_back(Seconds([&] { recording.emplace(c.driver, m.longFile); }));
        const uint32_t target = (recording->length() - kSeekRead) & ~1u;
        const double t = SeekAndRead(*recording, target);
        heapLong.push_back(static_cast<double>(HeapInUse()) - heapBefore);
        // Random seeks with everything known, beside FFmpeg's own seek on the same file.
        if (run == 0) {
            LibavReference reference(m.longFile);
            std::mt19937 random(12345);
            const uint32_t frames = recording->length() / 2 - kSeekRead;
            std::uniform_int_distribution<uint32_t> anywhere(0, frames);
            for (int i = 0; i < c.scale.randomSeeks; ++i) {
                const uint32_t frame = anywhere(random);
                subjectSeeks.push_back(SeekAndRead(*recording, frame * 2));
                referenceSeeks.push_back(
                    Seconds([&] { reference.SeekAndRead(frame, kSeekRead / 2); }));
            }
            randomRatio = Median(subjectSeeks) / Median(referenceSeeks);
        }
        return t;
    });
    const auto at60 = Repeat(c.scale, [&](int) {
        TableRecording recording(c.driver, m.longFile);
        return SeekAndRead(recording, BytesAt(60, recording.sampleRate()));
    });
    std::printf(
        "  open %.1f ms; first seek + 4 KiB read: to the end %.1f ms (%s), at 60 s %.2f ms "
        "(%s); end / 60 s = %.2f\n",
        Median(opens) * 1e3, Median(end) * 1e3, Runs(end).c_str(), Median(at60) * 1e3,
        Runs(at60).c_str(), Median(end) / Median(at60));
    std::printf(
        "  %d random seeks + 4 KiB read, index in place: %.3f ms; FFmpeg's av_seek_frame "
        "+ discard: %.3f ms; ratio %.2f\n",
        static_cast<int>(subjectSeeks.size()), Median(subjectSeeks) * 1e3,
        Median(referenceSeeks) * 1e3, randomRatio);
    c.summary.Set("first seek to the end, fresh open (ms)", key, Fixed(Median(end) * 1e3, 1));
    c.summary.Set("  same / first seek at 60 s", key, Fixed(Median(end) / Median(at60), 2));
    c.summary.Set("random seek + 4 KiB / av_seek_frame + discard", key, Fixed(randomRatio, 2));
    c.summary.Set("  random seek + 4 KiB (ms)", key, Fixed(Median(subjectSeeks) * 1e3, 3));

    // The index's memory: what the heap holds after a seek to the end (in the runs above),
    // beyond what the same seek on the one-minute loop holds, per packet between. How much the
    // same open holds from one time to the next is the noise of the figure.
    const int64_t packetsLong = LibavReference::CountPackets(m.longFile);
    const int64_t packetsShort = LibavReference::CountPackets(m.shortFile);
    const auto between = static_cast<double>(packetsLong - packetsShort);
    const double perPacket = (Median(heapLong) - Median(heapShort)) / between;
    auto spread = [](const std::vector<double>& v) {
        return *std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end());
    };
    const double noise = (spread(heapLong) + spread(heapShort)) / between;
    const double perHour = perPacket * static_cast<double>(packetsLong) * 60 / c.scale.longMinutes;
    std::printf("  heap after the seek to the end: %.0f bytes (%" PRId64 " packets), %.0f (%" PRId64
                " packets, 1 min): %.1f bytes per packet (noise %.1f), %.2f MiB per hour\n",
                Median(heapLong), packetsLong, Median(heapShort), packetsShort, perPacket, noise,
                perHour / (1 << 20));
    c.summary.Set("index: heap bytes per packet (+- noise)", key,
                  Fixed(perPacket, 1) + "+-" + Fixed(noise, 1));
    c.summary.Set("  per hour (MiB)", key, Fixed(perHour / (1 << 20), 2));
}

// A seek back, then forward past anything read so far.
void ForwardPastKnown(Context& c, const Material& m) {
    std::vector<double> reference;
    const auto forward = Repeat(c.scale, [&](int) {
        TableRecording recording(c.driver, m.longFile);
        const uint32_t rate = recording.sampleRate();
        const double length = recording.length() / 2.0 / rate;
        SeekAndRead(recording, BytesAt(length / 6, rate));
        SeekAndRead(recording, BytesAt(std::min(60.0, length / 12), rate));
        const uint32_t target = BytesAt(length * 5 / 6, rate);
        const double t = SeekAndRead(recording, target);
        LibavReference libav(m.longFile);
        reference.push_back(Seconds([&] { libav.SeekAndRead(target / 2, kSeekRead / 2); }));
        return t;
    });
    const double ratio = Median(forward) / Median(reference);
    std::printf(
        "  after a seek to 1/6 and back: seek to 5/6 + 4 KiB read %.1f ms (%s); FFmpeg's "
        "own %.2f ms; ratio %.1f\n",
        Median(forward) * 1e3, Runs(forward).c_str(), Median(reference) * 1e3, ratio);
    c.summary.Set("forward seek past the known, after one back (ms)", m.codec->key,
                  Fixed(Median(forward) * 1e3, 1));
}

// Open, read to the end, close, through the table, against FFmpeg straight.
void FullDecode(Context& c, const Material& m) {
    LibavReference::Totals totals;
    uint64_t bytes = 0;
    // Some loops decode to more than their header states (FFmpeg goes on to the last packet);
    // the reference stops where the table does, so both deliver the same audio.
    const int64_t hostSamples = TableRecording(c.driver, m.decodeFile).length() / 2;
    for (const uint32_t block : {512u, 4096u, 65536u}) {
        const Pair pair = RepeatPair(
            c.scale,
            [&] {
                return Seconds([&] {
                    TableRecording recording(c.driver, m.decodeFile);
                    bytes = recording.ReadToEnd(block);
                });
            },
            [&] {
                return Seconds([&] {
                    LibavReference reference(m.decodeFile);
                    totals = reference.DecodeToEnd(hostSamples);
                });
            });
        std::printf(
            "  full decode, %5u-byte reads: table %.1f ms, libav + swr %.1f ms (%s): "
            "%.3f\n",
            block, Median(pair.subject) * 1e3, Median(pair.reference) * 1e3,
            Runs(pair.subject).c_str(), pair.ratio());
        if (block == 512u) {
            // Both must deliver the same audio for the times to compare.
            std::printf("  samples: through the table %" PRIu64 ", libav + swr %" PRId64 "\n",
                        bytes / 2, totals.samples);
        }
        c.summary.Set("full decode / libav + swr, " + std::to_string(block) + " B reads",
                      m.codec->key, Fixed(pair.ratio(), 3));
    }

    // Allocations, counted in a run of their own (4 KiB reads) after the open.
    if (!AllocCountingAvailable()) {
        std::printf("  allocations: not counted in a sanitizer build\n");
        return;
    }
    AllocCounts table;
    {
        TableRecording recording(c.driver, m.decodeFile);
        StartCountingAllocs();
        recording.ReadToEnd(4096);
        table = StopCountingAllocs();
    }
    AllocCounts libav;
    {
        LibavReference reference(m.decodeFile);
        StartCountingAllocs();
        reference.DecodeToEnd(hostSamples);
        libav = StopCountingAllocs();
    }
    const double frames = static_cast<double>(std::max<int64_t>(totals.frames, 1));
    // FFmpeg's demuxer and decoder allocate per packet and frame whoever calls them; what the
    // driver adds is the difference.
    const double own =
        (static_cast<double>(table.total()) - static_cast<double>(libav.total())) / frames;
    std::printf(
        "  allocations per decoded frame (%" PRId64
        " frames): through the table %.2f "
        "(%.2f operator new + %.2f malloc), libav + swr alone %.2f: the driver's own %.2f\n",
        totals.frames, table.total() / frames, table.news / frames, table.mallocs / frames,
        libav.total() / frames, own);
    c.summary.Set("allocations per decoded frame, the driver's own", m.codec->key, Fixed(own, 2));
    c.summary.Set("  through the table, FFmpeg's included", m.codec->key,
                  Fixed(table.total() / frames, 2));
}

// ---- memory after many seeks, each in a process of its own ---------------------------------

// The child: open, seeks to random places with a 4 KiB read each, then report the RSS.
fs::path DriverPath() {
    const char* library = std::getenv("VIVURUV_DRIVER");
    return library != nullptr && *library != '\0' ? library : VIVURUV_BENCH_DRIVER;
}

int RssChild(const fs::path& file, int seeks) {
    TableDriver driver(DriverPath());
    TableRecording recording(driver, file);
    std::mt19937 random(777);
    std::uniform_int_distribution<uint32_t> anywhere(0, recording.length() / 2 - kSeekRead);
    for (int i = 0; i < seeks; ++i) {
        SeekAndRead(recording, anywhere(random) * 2);
    }
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            std::printf("%s\n", line.c_str() + 6);
        }
    }
    return 0;
}

double RssKiB(const fs::path& file, int seeks) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        throw std::runtime_error("cannot find this program's own path");
    }
    self[n] = '\0';
    const std::string command =
        std::string("'") + self + "' --rss-child " + Quote(file) + " " + std::to_string(seeks);
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("cannot start " + command);
    }
    double kib = 0;
    if (std::fscanf(pipe, "%lf", &kib) != 1) {
        kib = 0;
    }
    if (pclose(pipe) != 0 || kib <= 0) {
        throw std::runtime_error("the RSS run failed: " + command);
    }
    return kib;
}

void RssAfterSeeks(Context& c, const Material& m) {
    const fs::path longFile = c.workspace.Loop(m.source, c.scale.rssLongMinutes * 60,
                                               std::string(m.codec->key) + "-rss-long.wma");
    const double big = RssKiB(longFile, c.scale.rssSeeks);
    const double small = RssKiB(m.shortFile, c.scale.rssSeeks);
    fs::remove(longFile);
    std::printf("  RSS after %d seeks + 4 KiB reads: %.0f min %.0f KiB, 1 min %.0f KiB: %.3f\n",
                c.scale.rssSeeks, c.scale.rssLongMinutes, big, small, big / small);
    c.summary.Set("RSS after " + std::to_string(c.scale.rssSeeks) + " seeks, " +
                      Fixed(c.scale.rssLongMinutes, 0) + " min / 1 min",
                  m.codec->key, Fixed(big / small, 3));
}

// ---- the trace --------------------------------------------------------------------------------

// What one read of the time of day costs, the median of a few runs of a million.
double ClockReadNs() {
    constexpr int kReads = 1'000'000;
    std::vector<double> runs;
    for (int run = 0; run < 5; ++run) {
        // Unsigned, so that the sum of a million clock readings wraps instead of overflowing.
        uint64_t sum = 0;
        const double t = Seconds([&] {
            for (int i = 0; i < kReads; ++i) {
                sum += static_cast<uint64_t>(
                    std::chrono::system_clock::now().time_since_epoch().count());
            }
        });
        runs.push_back(sum != 0 ? t * 1e9 / kReads : 0);
    }
    return Median(runs);
}

// Writes the bytes of a log into a new file as the logging service hands its buffer to the
// system in a burst of lines: one write each time 64 KiB of whole lines have gathered.
// Returns the time of the writes; the file is removed.
double WriteLikeTheService(const std::string& bytes, const fs::path& file) {
    constexpr size_t kFlushAt = 64 * 1024;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error("cannot make " + file.string());
    }
    const double t = Seconds([&] {
        for (size_t at = 0; at < bytes.size();) {
            const size_t newline = bytes.find('\n', at + kFlushAt - 1);
            const size_t end = newline == std::string::npos ? bytes.size() : newline + 1;
            if (::write(fd, bytes.data() + at, end - at) != static_cast<ssize_t>(end - at)) {
                throw std::runtime_error("cannot write " + file.string());
            }
            at = end;
        }
    });
    ::close(fd);
    fs::remove(file);
    return t;
}

void TraceCost(Context& c, const Material& m) {
    const fs::path log = c.workspace.File("trace.log");
    const fs::path ini = c.workspace.File("trace.ini");
    std::ofstream(ini) << "[RUZIVUZ]\nOutput = " << log.string() << "\nLevel = trace\n";
    const std::string off = (c.workspace.path() / "absent.ini").string();
    uint64_t lines = 0;
    uint64_t reads = 0;
    std::string logBytes;
    auto decode = [&](const std::string& iniPath) {
        setenv("RUZIVUZ_INI", iniPath.c_str(), 1);
        return Seconds([&] {
            TableRecording recording(c.driver, m.decodeFile);
            reads = 0;
            while (recording.Read(4096) != 0) {
                ++reads;
            }
        });
    };
    const Pair pair = RepeatPair(
        c.scale, [&] { return decode(ini.string()); },
        [&] {
            const double t = decode(off);  // its open writes what the trace still buffered
            std::ifstream in(log, std::ios::binary);
            logBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            lines = static_cast<uint64_t>(std::count(logBytes.begin(), logBytes.end(), '\n'));
            fs::remove(log);
            return t;
        });
    // What a traced line allocates: a counted run with the trace and one without, from open
    // to close.
    double allocsPerLine = -1;
    if (AllocCountingAvailable() && lines != 0) {
        uint64_t counted[2] = {};
        for (int traced = 0; traced < 2; ++traced) {
            setenv("RUZIVUZ_INI", traced ? ini.c_str() : off.c_str(), 1);
            StartCountingAllocs();
            {
                TableRecording recording(c.driver, m.decodeFile);
                recording.ReadToEnd(4096);
            }
            counted[traced] = StopCountingAllocs().total();
        }
        setenv("RUZIVUZ_INI", off.c_str(), 1);
        {
            TableRecording flush(c.driver, m.decodeFile);  // its open writes what is buffered
        }
        fs::remove(log);
        allocsPerLine = (static_cast<double>(counted[1]) - static_cast<double>(counted[0])) /
                        static_cast<double>(lines);
    }
    setenv("RUZIVUZ_INI", off.c_str(), 1);
    const double extra = Median(pair.subject) - Median(pair.reference);
    std::printf(
        "  full decode, 4 KiB reads: trace to a file %.1f ms, logging off %.1f ms (%s): "
        "%.3f; %" PRIu64 " lines, %.1f per read, %.0f ns per line\n",
        Median(pair.subject) * 1e3, Median(pair.reference) * 1e3, Runs(pair.subject).c_str(),
        pair.ratio(), lines, reads ? static_cast<double>(lines) / static_cast<double>(reads) : 0.0,
        lines ? extra * 1e9 / static_cast<double>(lines) : 0.0);
    if (allocsPerLine >= 0) {
        std::printf("  allocations per traced line: %.4f\n", allocsPerLine);
    }
    c.summary.Set("trace to a file / logging off, full decode", m.codec->key,
                  Fixed(pair.ratio(), 3));
    // What no way of building the lines can take off: one read of the clock a line, and the
    // log's bytes handed to the system in the service's writes. The ratio they leave with lines
    // that cost nothing to build.
    if (lines != 0 && Median(pair.reference) > 0) {
        const double clockNs = ClockReadNs();
        std::vector<double> writes;
        for (int run = 0; run < std::max(1, c.scale.maxRuns); ++run) {
            writes.push_back(WriteLikeTheService(logBytes, c.workspace.File("trace-floor.log")));
        }
        const double perLine = 1e9 / static_cast<double>(lines);
        const double floor = 1 + (clockNs * 1e-9 * static_cast<double>(lines) + Median(writes)) /
                                     Median(pair.reference);
        std::printf(
            "  of that, not to be built away: the clock %.0f ns a line, writing the log's %.1f MB "
            "into the page cache %.0f ns a line: %.3f with lines that cost nothing to build\n",
            clockNs, static_cast<double>(logBytes.size()) / 1e6, Median(writes) * perLine, floor);
        c.summary.Set("trace: clock + page-cache writes alone / logging off", m.codec->key,
                      Fixed(floor, 3));
    }
}

// ---- the run ----------------------------------------------------------------------------------

int Run(const Options& options) {
    const Scale& scale = options.quick ? kQuick : kFull;
    Workspace workspace;
    // Logging off unless a figure asks for it: an INI that does not exist.
    setenv("RUZIVUZ_INI", (workspace.path() / "absent.ini").c_str(), 1);
    TableDriver driver(DriverPath());
    Summary summary;
    Context c{options, scale, driver, workspace, summary};
    std::printf("vivuruv_bench%s: %.0f-minute recordings, up to %d runs a figure\n",
                options.quick ? " --quick" : "", scale.longMinutes, scale.maxRuns);
    const auto start = Clock::now();
    for (const Codec& codec : kCodecs) {
        if (!options.Wants(codec.key)) {
            continue;
        }
        std::printf("\n== %s (%s)\n", codec.label, codec.key);
        std::fflush(stdout);
        const fs::path source = SourceOf(codec, workspace);
        if (!fs::exists(source)) {
            std::printf("  skipped: %s is missing (VIVURUV_WMA_DIR names the folder)\n",
                        source.string().c_str());
            continue;
        }
        const Material m = Make(codec, source, scale, workspace);
        if (options.WantsFigure("seeks")) {
            FirstSeeks(c, m);
            std::fflush(stdout);
        }
        if (options.WantsFigure("forward")) {
            ForwardPastKnown(c, m);
            std::fflush(stdout);
        }
        if (options.WantsFigure("decode")) {
            FullDecode(c, m);
        }
        if (std::string(codec.key) == "v2-16k") {
            if (options.WantsFigure("rss")) {
                RssAfterSeeks(c, m);
            }
            if (options.WantsFigure("trace")) {
                TraceCost(c, m);
            }
        }
        std::fflush(stdout);
        for (const fs::path& file : {m.longFile, m.shortFile, m.decodeFile}) {
            fs::remove(file);
        }
    }
    summary.Print();
    std::printf("\n%.0f s in all\n", std::chrono::duration<double>(Clock::now() - start).count());
    return 0;
}

constexpr const char* kUsage =
    "usage: vivuruv_bench [--quick] [--codecs KEY,...] [--only FIGURE,...]\n"
    "  --quick   short recordings and one run a figure: checks that every figure can be made\n"
    "  --codecs  only these: v2-16k v2-44k v2-48k v1-44k pro lossless voice\n"
    "  --only    only these: seeks forward decode rss trace (rss and trace: v2-16k)\n"
    "The driver is " VIVURUV_BENCH_DRIVER
    " (or VIVURUV_DRIVER); real recordings come from "
    "VIVURUV_WMA_DIR (default " VIVURUV_BENCH_WMA_DIR ").\n";

}  // namespace
}  // namespace vivuruv::bench

int main(int argc, char** argv) {
    using namespace vivuruv::bench;
    try {
        if (argc == 4 && std::strcmp(argv[1], "--rss-child") == 0) {
            return RssChild(argv[2], std::atoi(argv[3]));
        }
        Options options;
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--quick") {
                options.quick = true;
            } else if ((arg == "--codecs" || arg == "--only") && i + 1 < argc) {
                auto& into = arg == "--codecs" ? options.codecs : options.figures;
                std::string list = argv[++i];
                for (size_t from = 0; from <= list.size();) {
                    const size_t comma = std::min(list.find(',', from), list.size());
                    into.push_back(list.substr(from, comma - from));
                    from = comma + 1;
                }
            } else {
                std::fputs(kUsage, arg == "--help" ? stdout : stderr);
                return arg == "--help" ? 0 : 2;
            }
        }
        return Run(options);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "vivuruv_bench: %s\n", e.what());
        return 1;
    }
}
