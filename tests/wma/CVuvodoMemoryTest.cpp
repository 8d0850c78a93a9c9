// Exhausted memory while a read keeps the tail of a chunk: the failure goes to the caller (the
// entry turns it into a result code) and the object is left ready for the next read.
#include <atomic>
#include <cstdlib>
#include <new>

#include "WmaFixture.h"

// Replaces the array allocator of this test program only, so that one chosen allocation can
// fail the way exhausted memory does.
namespace {
std::atomic<size_t> g_failNextArrayOfSize{0};
std::atomic<int> g_arrays{0};  // array allocations so far
}  // namespace

// GCC takes the malloc/free pair inside a replaced allocator for a mismatch with new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new[](size_t size) {
    ++g_arrays;
    size_t armed = size;
    if (size != 0 && g_failNextArrayOfSize.compare_exchange_strong(armed, 0)) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace vivuruv::test::wma {
namespace {

TEST_F(WmaTest, NoMemoryForTheKeptBytesLeavesTheStreamWhereItWas) {
    ScriptRamp(20000);
    ASSERT_EQ(Open(), FFD_NOERROR);

    // The first plan of 6000 bytes keeps 2192 bytes of the second chunk, in a buffer made
    // for a whole chunk of 4096.
    g_failNextArrayOfSize = 4096;
    std::vector<uint8_t> bytes;
    EXPECT_THROW(PlanAndRead(6000, bytes), std::bad_alloc);
    g_failNextArrayOfSize = 0;
    EXPECT_EQ(Position(), 0u);
    ASSERT_FALSE(script->positions.empty());
    EXPECT_EQ(script->positions.back(), 0);

    EXPECT_EQ(PlanAndRead(6000), PcmRange(0, 6000));
    EXPECT_EQ(PlanAndRead(6000), PcmRange(6000, 6000));
}

TEST_F(WmaTest, TheKeptBytesReuseOneBufferThatGrowsOnlyForALargerRemainder) {
    ScriptRamp(40000);
    ASSERT_EQ(Open(), FFD_NOERROR);
    // Plans of 6000 bytes over chunks of 4096: every read splits a chunk and keeps its tail
    // (2192, then 288, 2480, ...), and the kept bytes always come out in order.
    const int before = g_arrays.load();
    for (FFD_DWORD at = 0; at < 60000; at += 6000) {
        ASSERT_EQ(PlanAndRead(6000), PcmRange(at, 6000)) << at;
    }
    // One array, made for a whole chunk at the first remainder, serves them all.
    EXPECT_EQ(g_arrays.load() - before, 1);
    const int afterReads = g_arrays.load();

    // A seek drops the kept bytes but not their memory.
    FFD_DWORD reached = 0;
    ASSERT_EQ(vuvodo->FFDAudioSeek(2000, &reached), FFD_NOERROR);
    EXPECT_EQ(PlanAndRead(6000), PcmRange(2000, 6000));
    EXPECT_EQ(PlanAndRead(6000), PcmRange(8000, 6000));
    EXPECT_EQ(g_arrays.load(), afterReads);
}

// The rest of a large chunk stays in the reader's buffer until the reads after it have taken
// it: no array is made for it, the bytes come out in order, and the buffer is let go once all
// is served, at a seek and at the close.
TEST_F(WmaTest, TheRestOfALargeChunkIsServedFromTheReadersBufferNotCopied) {
    ScriptRamp(80000, 16000, 32768);
    ASSERT_EQ(Open(), FFD_NOERROR);
    const int arraysBefore = g_arrays.load();
    const int objectsIdle = script->liveObjects;
    // Plans of 6000 bytes: the first leaves 26768 bytes of the first chunk, the sixth takes
    // the last 2768 of them and leaves 29536 of the second.
    for (FFD_DWORD at = 0; at < 60000; at += 6000) {
        ASSERT_EQ(PlanAndRead(6000), PcmRange(at, 6000)) << at;
    }
    EXPECT_EQ(g_arrays.load(), arraysBefore);
    EXPECT_EQ(script->liveObjects, objectsIdle + 1);  // the second chunk's buffer
    // The last 5536 bytes of the second chunk: served, and its buffer goes back.
    EXPECT_EQ(PlanAndRead(5536), PcmRange(60000, 5536));
    EXPECT_EQ(script->liveObjects, objectsIdle);

    EXPECT_EQ(PlanAndRead(6000), PcmRange(65536, 6000));
    EXPECT_EQ(script->liveObjects, objectsIdle + 1);
    FFD_DWORD reached = 0;
    ASSERT_EQ(vuvodo->FFDAudioSeek(2000, &reached), FFD_NOERROR);
    EXPECT_EQ(script->liveObjects, objectsIdle);
    EXPECT_EQ(PlanAndRead(6000), PcmRange(2000, 6000));
    EXPECT_EQ(PlanAndRead(6000), PcmRange(8000, 6000));

    EXPECT_EQ(vuvodo->FFDClose(), FFD_NOERROR);
    EXPECT_EQ(script->liveObjects, 0);
    EXPECT_EQ(g_arrays.load(), arraysBefore);
}

}  // namespace
}  // namespace vivuruv::test::wma
