/*
 * Counts heap allocations by replacing the global operator new forms below, which share Allocate,
 * and pairs them with deletes built on free. Constructing a CountedAllocations clears the counter
 * and opens the gate, and destroying it closes the gate. Both are process-wide atomics and not
 * members, so the lifetimes of two instances must not overlap.
 */
#include "support/AllocationCount.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define VIVURUV_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VIVURUV_SANITIZED 1
#endif

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

}  // namespace

namespace vivuruv::test {

bool AllocationsCanBeCounted() {
#if defined(VIVURUV_SANITIZED)
    return false;
#else
    return true;
#endif
}

CountedAllocations::CountedAllocations() {
    // Cleared before the gate opens: the other way round, an allocation on another thread in
    // between would be counted and then wiped.
    g_allocations = 0;
    g_counting = true;
}

CountedAllocations::~CountedAllocations() {
    g_counting = false;
}

long CountedAllocations::Count() const {
    return g_allocations.load();
}

}  // namespace vivuruv::test

#if !defined(VIVURUV_SANITIZED)

namespace {

void* Allocate(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
    // malloc(0) may return null, which would look like exhausted memory, while operator new owes a
    // real address even for size 0.
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

#endif
