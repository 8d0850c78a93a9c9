// The FFmpeg source reader on a long recording: the cost of opening it, of the first seek
// (which reads the packet index), of each further seek, and of decoding straight through.
//
// The recording is made once with the ffmpeg command line (60 minutes of 16 kHz mono WMA v2
// at 32 kbit/s, a speech-like signal) and kept in the system's temporary folder; set
// VIVURUV_BENCH_MINUTES for another length.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "platform/mf.h"
#include "platform/wil.h"

namespace {

int Minutes() {
    const char* text = std::getenv("VIVURUV_BENCH_MINUTES");
    const int minutes = text ? std::atoi(text) : 60;
    return minutes > 0 ? minutes : 60;
}

const std::filesystem::path& LongRecording() {
    static const std::filesystem::path file = [] {
        const int minutes = Minutes();
        auto path = std::filesystem::temp_directory_path() /
                    ("vivuruv_bench_" + std::to_string(minutes) + "min_wmav2_16k.wma");
        if (!std::filesystem::exists(path)) {
            const std::string partial = path.string() + ".part.wma";
            const std::string command =
                "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                "\"aevalsrc='0.4*sin(2*PI*(180+90*sin(0.7*t))*t)*(0.6+0.4*sin(3*t))"
                "+0.05*(random(0)-0.5)':s=16000:d=" +
                std::to_string(minutes * 60) + "\" -c:a wmav2 -b:a 32k -ac 1 -f asf \"" + partial +
                "\"";
            if (std::system(command.c_str()) != 0) {
                std::fprintf(stderr, "ffmpeg could not make the recording\n");
                std::exit(1);
            }
            std::filesystem::rename(partial, path);
        }
        return path;
    }();
    return file;
}

struct Platform {
    Platform() { MFStartup(MF_VERSION, MFSTARTUP_FULL); }
    ~Platform() { MFShutdown(); }
};

wil::com_ptr<IMFSourceReader> OpenMono() {
    static Platform platform;
    wil::com_ptr<IMFSourceReader> reader;
    const std::wstring path = LongRecording().wstring();
    if (FAILED(MFCreateSourceReaderFromURL(path.c_str(), nullptr, reader.put()))) {
        std::fprintf(stderr, "cannot open the recording\n");
        std::exit(1);
    }
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = 16000;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 2;
    format.nAvgBytesPerSec = 32000;
    wil::com_ptr<IMFAudioMediaType> type;
    MFCreateAudioMediaType(&format, type.put());
    reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_AUDIO_STREAM, nullptr, type.get());
    return reader;
}

void SeekAndReadOne(IMFSourceReader& reader, LONGLONG time) {
    PROPVARIANT position;
    PropVariantInit(&position);
    position.vt = VT_I8;
    position.hVal.QuadPart = time;
    reader.SetCurrentPosition(GUID_NULL, position);
    DWORD flags = 0;
    LONGLONG timestamp = 0;
    wil::com_ptr<IMFSample> sample;
    reader.ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, nullptr, &flags, &timestamp,
                      sample.put());
    benchmark::DoNotOptimize(sample.get());
}

LONGLONG Length() {
    return LONGLONG(Minutes()) * 60 * 10'000'000;
}

// Opening: the container header and the decoder, no index.
void BM_Open(benchmark::State& state) {
    LongRecording();
    for (auto _ : state) {
        auto reader = OpenMono();
        benchmark::DoNotOptimize(reader.get());
    }
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond);

// Open and one seek to the given share of the recording (in percent): the first
// seek reads the packet headers up to there once.
void BM_OpenAndFirstSeek(benchmark::State& state) {
    LongRecording();
    const LONGLONG target = std::min(Length() * state.range(0) / 100, Length() - 10'000'000);
    for (auto _ : state) {
        auto reader = OpenMono();
        SeekAndReadOne(*reader.get(), target);
    }
}
BENCHMARK(BM_OpenAndFirstSeek)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

// A seek to a random position with the index in place, and the first sample after it.
void BM_Seek(benchmark::State& state) {
    auto reader = OpenMono();
    SeekAndReadOne(*reader.get(), 0);
    std::mt19937_64 random(42);
    std::uniform_int_distribution<LONGLONG> anywhere(0, Length() - 1);
    for (auto _ : state) {
        SeekAndReadOne(*reader.get(), anywhere(random));
    }
}
BENCHMARK(BM_Seek)->Unit(benchmark::kMicrosecond);

// A seek into the first half minute: noise-coded WMA replays it with a fresh decoder, which
// is what makes such a seek bit-identical to a decode from the start.
void BM_SeekIntoFirstHalfMinute(benchmark::State& state) {
    auto reader = OpenMono();
    SeekAndReadOne(*reader.get(), Length() / 2);
    std::mt19937_64 random(7);
    std::uniform_int_distribution<LONGLONG> early(0, 30 * 10'000'000LL);
    for (auto _ : state) {
        SeekAndReadOne(*reader.get(), Length() / 2);  // away from the start first
        SeekAndReadOne(*reader.get(), early(random));
    }
}
BENCHMARK(BM_SeekIntoFirstHalfMinute)->Unit(benchmark::kMillisecond);

// Decoding straight through one minute of the recording.
void BM_DecodeOneMinute(benchmark::State& state) {
    auto reader = OpenMono();
    for (auto _ : state) {
        SeekAndReadOne(*reader.get(), 0);
        int64_t frames = 0;
        while (frames < 16000 * 60) {
            DWORD flags = 0;
            LONGLONG timestamp = 0;
            wil::com_ptr<IMFSample> sample;
            reader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, nullptr, &flags, &timestamp,
                               sample.put());
            if (!sample) {
                break;
            }
            LONGLONG duration = 0;
            sample->GetSampleDuration(&duration);
            frames += duration * 16000 / 10'000'000;
        }
    }
}
BENCHMARK(BM_DecodeOneMinute)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
