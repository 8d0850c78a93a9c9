// A host on several threads: each thread opens, reads, seeks, reads and closes handles of
// its own, over and over, through the table. The registry is the one thing the threads share;
// every handle must read exactly what a single thread reads. And a host that passes one handle
// between threads, which must read as if one thread made every call.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/MAIN.h"

namespace {

constexpr int kThreads = 16;
constexpr int kCyclesPerThread = 200;
constexpr int kSeekTargets = 8;  // cycle i seeks to the (i mod 8)-th eighth of the recording
constexpr FFD_DWORD kBlock = 4096;

template <typename Pfn>
Pfn Slot(int slot) {
    return reinterpret_cast<Pfn>(FFD_Function_Table[slot]);
}

// Plans and reads one block at the current position; false on any failure.
bool ReadBlock(FFD_HANDLE handle, std::vector<uint8_t>& out, FFD_DWORD block = kBlock) {
    FFD_READ_STRUCT* plan = nullptr;
    if (Slot<FFD_PFN_GetSizeOfData>(FFD_SLOT_GetSizeOfData)(handle, block, &plan) != FFD_NOERROR ||
        plan == nullptr) {
        return false;
    }
    const size_t at = out.size();
    out.resize(at + plan->RealSizeInBytes);
    return Slot<FFD_PFN_ReadData>(FFD_SLOT_ReadData)(handle, plan, plan->RealSizeInBytes,
                                                     out.data() + at) == FFD_NOERROR;
}

// One cycle: open, read a block, seek to the cycle's target, read a block, close. The bytes
// read, or a text saying which step failed.
std::vector<uint8_t> Cycle(int target, std::string* failure) {
    FFD_CALLBACK_PARAMS callbackParams{};
    callbackParams.hDriver = 1;
    FFD_RESULT error = FFD_INTERNAL_ERROR;
    FFD_HANDLE handle = Slot<FFD_PFN_CreateFile>(FFD_SLOT_CreateFile)(
        VIVURUV_SAMPLE_RECORDING, FFD_ACCESS_READ, FFD_OPEN_EXISTING, nullptr, callbackParams,
        &error, nullptr);
    std::vector<uint8_t> bytes;
    if (handle == nullptr) {
        *failure = "open " + std::to_string(error);
        return bytes;
    }
    FFD_DWORD length = 0;
    FFD_DWORD reached = 0;
    if (!ReadBlock(handle, bytes)) {
        *failure = "first read";
    } else if (Slot<FFD_PFN_GetSoundDataLength>(FFD_SLOT_GetSoundDataLength)(handle, &length) !=
               FFD_NOERROR) {
        *failure = "length";
    } else if (Slot<FFD_PFN_AudioSeek>(FFD_SLOT_AudioSeek)(
                   handle, length / kSeekTargets * static_cast<FFD_DWORD>(target), &reached) !=
               FFD_NOERROR) {
        *failure = "seek";
    } else if (!ReadBlock(handle, bytes)) {
        *failure = "second read";
    }
    if (Slot<FFD_PFN_Close>(FFD_SLOT_Close)(handle) != FFD_NOERROR && failure->empty()) {
        *failure = "close";
    }
    return bytes;
}

TEST(HostThreadsTest, HandlesOfTheirOwnReadAsOneThreadReads) {
    ASSERT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr), TRUE);

    std::vector<std::vector<uint8_t>> expected(kSeekTargets);
    for (int target = 0; target < kSeekTargets; ++target) {
        std::string failure;
        expected[target] = Cycle(target, &failure);
        ASSERT_EQ(failure, "") << "target " << target;
        ASSERT_EQ(expected[target].size(), 2 * kBlock);
    }

    std::atomic<int> failed{0};
    std::atomic<int> differing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCyclesPerThread; ++i) {
                const int target = (t + i) % kSeekTargets;
                std::string failure;
                const std::vector<uint8_t> bytes = Cycle(target, &failure);
                if (!failure.empty()) {
                    ++failed;
                } else if (bytes != expected[target]) {
                    ++differing;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(differing.load(), 0);
    EXPECT_TRUE(SoundfileList.empty());
}

// One step of a session on one handle: step i reads a block of one of three sizes (two of
// which end inside a decoded frame, so that the rest of it is kept for the next read), and
// every sixteenth step seeks. The bytes read are appended to out; false on any failure.
bool Step(FFD_HANDLE handle, int i, FFD_DWORD length, std::vector<uint8_t>& out) {
    static constexpr FFD_DWORD kBlocks[] = {512, 334, kBlock};
    if (i % 16 == 15) {
        FFD_DWORD reached = 0;
        const FFD_DWORD target = length / kSeekTargets * static_cast<FFD_DWORD>(i % kSeekTargets);
        return Slot<FFD_PFN_AudioSeek>(FFD_SLOT_AudioSeek)(handle, target & ~1u, &reached) ==
               FFD_NOERROR;
    }
    return ReadBlock(handle, out, kBlocks[i % 3]);
}

FFD_HANDLE OpenSample() {
    FFD_CALLBACK_PARAMS callbackParams{};
    callbackParams.hDriver = 1;
    FFD_RESULT error = FFD_INTERNAL_ERROR;
    return Slot<FFD_PFN_CreateFile>(FFD_SLOT_CreateFile)(VIVURUV_SAMPLE_RECORDING, FFD_ACCESS_READ,
                                                         FFD_OPEN_EXISTING, nullptr, callbackParams,
                                                         &error, nullptr);
}

// A host that hands one handle from thread to thread (a pool of workers): the reader's chunk
// rest and the samples behind it, taken on one thread, are read on and let go of on the other.
// The bytes are those one thread reads with the same calls.
TEST(HostThreadsTest, AHandlePassedBetweenThreadsReadsAsOnOne) {
    ASSERT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr), TRUE);
    constexpr int kSteps = 400;
    FFD_HANDLE handle = OpenSample();
    ASSERT_NE(handle, nullptr);
    FFD_DWORD length = 0;
    ASSERT_EQ(Slot<FFD_PFN_GetSoundDataLength>(FFD_SLOT_GetSoundDataLength)(handle, &length),
              FFD_NOERROR);
    std::vector<uint8_t> alone;
    for (int i = 0; i < kSteps; ++i) {
        ASSERT_TRUE(Step(handle, i, length, alone)) << "step " << i;
    }
    ASSERT_EQ(Slot<FFD_PFN_Close>(FFD_SLOT_Close)(handle), FFD_NOERROR);

    handle = OpenSample();
    ASSERT_NE(handle, nullptr);
    std::mutex mutex;
    std::condition_variable turn;
    int next = 0;  // the step to be made
    int failedAt = -1;
    std::vector<uint8_t> shared;
    const auto work = [&](int worker) {
        std::unique_lock lock(mutex);
        for (;;) {
            // Three steps each, in turn.
            turn.wait(lock, [&] { return next >= kSteps || (next / 3) % 2 == worker; });
            if (next >= kSteps) {
                return;
            }
            if (!Step(handle, next, length, shared) && failedAt < 0) {
                failedAt = next;
            }
            ++next;
            turn.notify_all();
        }
    };
    std::thread other(work, 1);
    work(0);
    other.join();
    EXPECT_EQ(failedAt, -1);
    EXPECT_TRUE(shared == alone);
    EXPECT_EQ(Slot<FFD_PFN_Close>(FFD_SLOT_Close)(handle), FFD_NOERROR);
}

}  // namespace
