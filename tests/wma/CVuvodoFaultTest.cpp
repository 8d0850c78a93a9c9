// CVuvodo over the real FFmpeg reader failing once in the middle of decoding: a host that
// retries a failed read or seek must get every byte exactly once and exactly where a read
// without failures puts it, and nothing may be left alive afterwards.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <iostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/mf.h"
#include "platform/mf_testing.h"
#include "support/FaultyReader.h"
#include "support/LogCapture.h"
#include "support/fixtures.h"
#include "wma/CVuvodo.h"

namespace vivuruv::test::wma {
namespace {

constexpr FFD_DWORD kBlock = 4096;
constexpr int kRetries = 3;

// What a host got: each read that succeeded, at its position, and each code it was refused.
struct HostRun {
    std::vector<std::pair<FFD_DWORD, std::vector<uint8_t>>> reads;
    std::vector<std::string> refusals;  // "FFDReadData 29", "FFDAudioSeek 29"
    bool gaveUp = false;
};

// Reads one block at the current position, retrying a refused read as a host would.
void ReadBlock(CVuvodo& vuvodo, HostRun& run) {
    for (int attempt = 0; attempt < kRetries; ++attempt) {
        FFD_DWORD before = 0;
        vuvodo.FFDGetCurrentPos(&before);
        FFD_READ_STRUCT* plan = nullptr;
        if (vuvodo.FFDGetSizeOfData(kBlock, &plan) != FFD_NOERROR) {
            run.refusals.push_back("FFDGetSizeOfData");
            continue;
        }
        std::vector<uint8_t> bytes(plan->RealSizeInBytes);
        const FFD_RESULT r = vuvodo.FFDReadData(plan, plan->RealSizeInBytes, bytes.data());
        if (r == FFD_NOERROR) {
            run.reads.emplace_back(before, std::move(bytes));
            return;
        }
        run.refusals.push_back("FFDReadData " + std::to_string(r));
        FFD_DWORD after = 0;
        vuvodo.FFDGetCurrentPos(&after);
        EXPECT_EQ(after, before) << "a refused read moved the position";
    }
    run.gaveUp = true;
}

void Seek(CVuvodo& vuvodo, FFD_DWORD position, HostRun& run) {
    for (int attempt = 0; attempt < kRetries; ++attempt) {
        FFD_DWORD before = 0;
        vuvodo.FFDGetCurrentPos(&before);
        FFD_DWORD reached = 0;
        const FFD_RESULT r = vuvodo.FFDAudioSeek(position, &reached);
        if (r == FFD_NOERROR) {
            return;
        }
        run.refusals.push_back("FFDAudioSeek " + std::to_string(r));
        FFD_DWORD after = 0;
        vuvodo.FFDGetCurrentPos(&after);
        EXPECT_EQ(after, before) << "a refused seek moved the position";
    }
    run.gaveUp = true;
}

// The host's script: 8 blocks from the start, a seek to three quarters, 4 blocks there, a
// seek back to where the first part ended, and on to the end.
HostRun RunHost(const std::filesystem::path& file) {
    HostRun run;
    CVuvodo vuvodo;
    FFD_CALLBACK_PARAMS params{};
    params.hDriver = 1;
    FFD_RESULT error = FFD_INTERNAL_ERROR;
    vuvodo.FFDCreateFile(file.c_str(), FFD_ACCESS_READ, FFD_OPEN_EXISTING, nullptr, params, &error,
                         nullptr);
    if (error != FFD_NOERROR) {
        run.refusals.push_back("FFDCreateFile " + std::to_string(error));
        run.gaveUp = true;
        return run;
    }
    FFD_DWORD length = 0;
    vuvodo.FFDGetSoundDataLength(&length);
    for (int i = 0; i < 8 && !run.gaveUp; ++i) {
        ReadBlock(vuvodo, run);
    }
    const FFD_DWORD resumeAt = 8 * kBlock;
    Seek(vuvodo, length / 4 * 3, run);
    for (int i = 0; i < 4 && !run.gaveUp; ++i) {
        ReadBlock(vuvodo, run);
    }
    Seek(vuvodo, resumeAt, run);
    FFD_DWORD position = resumeAt;
    while (!run.gaveUp && position < length) {
        ReadBlock(vuvodo, run);
        vuvodo.FFDGetCurrentPos(&position);
    }
    vuvodo.FFDClose();
    return run;
}

// The media reader's codes as the driver logged them, "26 SetReadRange() failed ...".
std::set<std::string> ReaderCodes(const LogCapture& log) {
    std::set<std::string> codes;
    for (const LogLine& line : log.Lines(RUZIVUZ_ERROR)) {
        if (line.module == "VIVURUV.DLL") {
            codes.insert(std::to_string(line.code) + " " + line.text);
        }
    }
    return codes;
}

class FaultTest : public ::testing::Test {
  protected:
    FaultTest() { MFStartup(MF_VERSION, MFSTARTUP_FULL); }
    ~FaultTest() override { MFShutdown(); }
};

TEST_F(FaultTest, AFailingReaderIsRetriedWithoutARepeatedOrSkippedByte) {
    VIVURUV_REQUIRE_FFMPEG();
    TempDir dir;
    EncodeSpec spec;
    spec.seconds = 6.0;  // within the stretch where every seek lands bit-exactly
    const std::filesystem::path file = MakeEncodedFile(dir, spec);
    ASSERT_FALSE(file.empty());

    // Without a failure: what every faulty run must give, and how often each call comes.
    HostRun clean;
    int cleanCalls[kFaultCallCount] = {};
    {
        FaultInjection counting({});
        clean = RunHost(file);
        for (size_t c = 0; c < kFaultCallCount; ++c) {
            cleanCalls[c] = counting.Calls(static_cast<FaultCall>(c));
        }
        EXPECT_EQ(counting.LiveObjects(), 0);
    }
    ASSERT_FALSE(clean.gaveUp);
    ASSERT_TRUE(clean.refusals.empty());
    ASSERT_GE(cleanCalls[static_cast<size_t>(FaultCall::kSetCurrentPosition)], 2);

    struct Case {
        std::vector<FaultPlan> faults;
        std::vector<std::string> refusals;  // what the host is told
        const char* readerCode;             // one of the driver's error lines
    };
    const auto middle = [&](FaultCall call) { return cleanCalls[static_cast<size_t>(call)] / 2; };
    const char kReadFailed[] = "27 ReadNextAudioChunk() failed in CVuvodo::FFDReadData";
    const char kSeekFailed[] =
        "26 SetReadRange() failed, position unchanged -> FFD_FILE_IO_ERROR in "
        "CVuvodo::FFDAudioSeek";
    const HRESULT kFault = HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    const auto one = [&](FaultCall call, int nth) {
        return std::vector<FaultPlan>{FaultPlan{call, nth, kFault}};
    };
    const std::vector<std::string> kReadRefused{"FFDReadData 29"};
    const std::vector<std::string> kSeekRefused{"FFDAudioSeek 29"};
    const Case cases[] = {
        {one(FaultCall::kReadSample, 1), kReadRefused, kReadFailed},
        {one(FaultCall::kReadSample, middle(FaultCall::kReadSample)), kReadRefused, kReadFailed},
        {one(FaultCall::kConvertToContiguousBuffer, 1), kReadRefused, kReadFailed},
        {one(FaultCall::kConvertToContiguousBuffer, middle(FaultCall::kConvertToContiguousBuffer)),
         kReadRefused, kReadFailed},
        {one(FaultCall::kLock, 1), kReadRefused, kReadFailed},
        {one(FaultCall::kLock, middle(FaultCall::kLock)), kReadRefused, kReadFailed},
        {one(FaultCall::kSetCurrentPosition, 1), kSeekRefused, kSeekFailed},
        {one(FaultCall::kSetCurrentPosition, 2), kSeekRefused, kSeekFailed},
        // A read fails in the first stretch (before any seek), and so does the repositioning
        // after it: the reader stands past what was delivered until the next read puts it
        // back, and that read is refused too if it cannot.
        {{FaultPlan{FaultCall::kLock, 3, kFault},
          FaultPlan{FaultCall::kSetCurrentPosition, 1, kFault}},
         kReadRefused,
         "26 SetReadRange() failed after a failed read in CVuvodo::FFDReadData"},
        {{FaultPlan{FaultCall::kLock, 3, kFault},
          FaultPlan{FaultCall::kSetCurrentPosition, 1, kFault},
          FaultPlan{FaultCall::kSetCurrentPosition, 2, kFault}},
         {"FFDReadData 29", "FFDReadData 29"},
         "29 reader not at the current position -> FFD_FILE_IO_ERROR in CVuvodo::FFDReadData"},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const FaultPlan& fault : c.faults) {
            name += (name.empty() ? "" : " + ") + std::string(FaultCallName(fault.call)) + " #" +
                    std::to_string(fault.nth);
        }
        SCOPED_TRACE(name);
        LogCaptureOptions quiet;
        quiet.printOnFailure = false;
        LogCapture log(quiet);
        HostRun run;
        int live = -1;
        {
            FaultInjection injection(c.faults);
            run = RunHost(file);
            EXPECT_TRUE(injection.Fired());
            live = injection.LiveObjects();
        }
        EXPECT_FALSE(run.gaveUp);
        EXPECT_EQ(run.refusals, c.refusals);
        const std::set<std::string> codes = ReaderCodes(log);
        EXPECT_TRUE(codes.count(c.readerCode)) << ::testing::PrintToString(codes);
        // Every read lands where the clean run has it, with its bytes: nothing repeated,
        // nothing skipped, nothing from elsewhere.
        EXPECT_TRUE(run.reads == clean.reads);
        EXPECT_EQ(live, 0) << "reader objects left alive after close";
        std::cout << "fault " << name << ": host saw " << ::testing::PrintToString(run.refusals)
                  << ", driver logged " << ::testing::PrintToString(codes) << ", "
                  << (run.reads == clean.reads ? "resync exact" : "RESYNC WRONG") << ", live "
                  << live << "\n";
    }
}

// Reads of the file itself that fail (a failing disk): the host is refused the read instead of
// being handed silence for the rest of the recording, and once the file reads again its
// retries get every byte exactly where a run without failures has it. A read interrupted by a
// signal is made again and refuses nothing.
TEST_F(FaultTest, AFailingFileIsRefusedAndRetriedWithoutSilence) {
    VIVURUV_REQUIRE_FFMPEG();
    TempDir dir;
    EncodeSpec spec;
    spec.rate = 44100;
    spec.channels = 2;
    spec.bitrate = "128k";
    spec.seconds = 12.0;  // some 190 KB: a few reads of the file in each stretch of the run
    const std::filesystem::path file = MakeEncodedFile(dir, spec);
    ASSERT_FALSE(file.empty());
    const HostRun clean = RunHost(file);
    ASSERT_FALSE(clean.gaveUp);
    ASSERT_TRUE(clean.refusals.empty());

    struct Case {
        int first;  // the first read of the file to fail, from the start of the run
        int count;
        int error;
    };
    const Case cases[] = {
        {2, 1, EIO}, {4, 1, EIO}, {7, 1, EIO}, {4, 2, EIO}, {2, 5, EINTR},
    };
    size_t refused = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " reads from #" + std::to_string(c.first) +
                     " fail with errno " + std::to_string(c.error));
        vivuruv::testing::FailFileRead(c.first, c.count, c.error);
        const HostRun run = RunHost(file);
        vivuruv::testing::FailFileRead(0, 0, 0);
        EXPECT_FALSE(run.gaveUp);
        // A failure the reader gets past on its own (a seek that tries again) refuses nothing.
        for (const std::string& refusal : run.refusals) {
            EXPECT_EQ(refusal, "FFDReadData 29");
        }
        if (c.error == EINTR) {
            EXPECT_TRUE(run.refusals.empty());
        }
        refused += run.refusals.size();
        EXPECT_TRUE(run.reads == clean.reads);
    }
    EXPECT_GT(refused, 0U);
}

}  // namespace
}  // namespace vivuruv::test::wma
