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
}

// GCC takes the malloc/free pair inside a replaced allocator for a mismatch with new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new[](size_t size) {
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

    // The first plan of 6000 bytes keeps 2192 bytes of the second chunk.
    g_failNextArrayOfSize = 2192;
    std::vector<uint8_t> bytes;
    EXPECT_THROW(PlanAndRead(6000, bytes), std::bad_alloc);
    g_failNextArrayOfSize = 0;
    EXPECT_EQ(Position(), 0u);
    ASSERT_FALSE(script->positions.empty());
    EXPECT_EQ(script->positions.back(), 0);

    EXPECT_EQ(PlanAndRead(6000), PcmRange(0, 6000));
    EXPECT_EQ(PlanAndRead(6000), PcmRange(6000, 6000));
}

}  // namespace
}  // namespace vivuruv::test::wma
