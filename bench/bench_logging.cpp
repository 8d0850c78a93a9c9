// bench_logging.cpp - what a log call costs the driver: with no output configured (the usual
// case on a user's machine), with every line traced to a file, and a burst of 1,000,000 lines.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "logging/Log.h"

namespace {

// A folder of its own under the system's temporary folder, for the INI and the log file.
class BenchDir {
  public:
    BenchDir() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                ("ruzivuz-bench-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~BenchDir() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

BenchDir& Dir() {
    static BenchDir dir;
    return dir;
}

void ConfigureOff() {
    LOG_CONFIGURE(kModuleDriver, (Dir().path() / "absent.ini").string().c_str());
}

// Trace everything to a new, empty log file.
std::filesystem::path ConfigureTraceToFile() {
    auto log = Dir().path() / "bench.log";
    std::filesystem::remove(log);
    auto ini = Dir().path() / "bench.ini";
    std::ofstream(ini) << "[RUZIVUZ]\nOutput = " << log.string() << "\nLevel = trace\n";
    LOG_CONFIGURE(kModuleDriver, ini.string().c_str());
    return log;
}

// The driver's most frequent call: an argument logged at a function's start.
void LogOneParam(uint32_t value) {
    LOG_PARAM(kModuleDriver, "dwPosition", "%lu", value);
}

void BM_LogParam_OutputOff(benchmark::State& state) {
    ConfigureOff();
    uint32_t i = 0;
    for (auto _ : state) {
        LogOneParam(i++);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogParam_OutputOff);

void BM_LogEnter_OutputOff(benchmark::State& state) {
    ConfigureOff();
    for (auto _ : state) {
        LOG_ENTER(kModuleDriver, "-----FFDReadData(....)");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogEnter_OutputOff);

void TraceSetup(const benchmark::State&) {
    ConfigureTraceToFile();
}
void TraceTeardown(const benchmark::State&) {
    RuzivuzFlush();
    ConfigureOff();
}

// Per line, with the writes of the buffer into the file included.
void BM_LogParam_TraceToFile(benchmark::State& state) {
    uint32_t i = 0;
    for (auto _ : state) {
        LogOneParam(i++);
    }
    if (state.thread_index() == 0) {
        RuzivuzFlush();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogParam_TraceToFile)
    ->Setup(TraceSetup)
    ->Teardown(TraceTeardown)
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime();

// One thread writes 1,000,000 lines of the driver's usual mix, flushed into the file; the time
// reported is the whole burst.
void BM_Burst_1M_Lines_TraceToFile(benchmark::State& state) {
    constexpr uint32_t kLines = 1'000'000;
    std::filesystem::path log;
    for (auto _ : state) {
        state.PauseTiming();
        log = ConfigureTraceToFile();
        state.ResumeTiming();
        for (uint32_t i = 0; i < kLines; i += 4) {
            LOG_ENTER(kModuleDriver, "-----FFDReadData(....)");
            LOG_PARAM(kModuleDriver, "ffdHandle", "%p", reinterpret_cast<void*>(uintptr_t{i}));
            LOG_PARAM(kModuleDriver, "dwBufferSize", "%lu", i);
            LOG_VALUE(kModuleBase, "m_ffdCurrentPosInBy", "%llu", uint64_t{i} * 2);
        }
        RuzivuzFlush();
    }
    state.counters["lines"] = kLines;
    state.counters["lines_per_s"] =
        benchmark::Counter(kLines, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(log)) / (1 << 20);
    ConfigureOff();
}
BENCHMARK(BM_Burst_1M_Lines_TraceToFile)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
