// AllocCounter.cpp - the process's allocation functions, forwarding to glibc's own
// (__libc_malloc and its kin, which glibc exports for exactly this) and counting the calls
// while counting is on. The executable exports them (ENABLE_EXPORTS), so the driver,
// libstdc++ and FFmpeg resolve to these.
#include "AllocCounter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define VIVURUV_BENCH_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VIVURUV_BENCH_SANITIZED 1
#endif

namespace vivuruv::bench {
namespace {

std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_news{0};
std::atomic<uint64_t> g_mallocs{0};

}  // namespace

size_t HeapInUse() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void StartCountingAllocs() {
    g_news.store(0, std::memory_order_relaxed);
    g_mallocs.store(0, std::memory_order_relaxed);
    g_counting.store(true, std::memory_order_release);
}

AllocCounts StopCountingAllocs() {
    g_counting.store(false, std::memory_order_release);
    return {g_news.load(std::memory_order_relaxed), g_mallocs.load(std::memory_order_relaxed)};
}

#if defined(VIVURUV_BENCH_SANITIZED)

bool AllocCountingAvailable() {
    return false;
}

}  // namespace vivuruv::bench

#else

bool AllocCountingAvailable() {
    return true;
}

}  // namespace vivuruv::bench

namespace {

void CountNew() {
    if (vivuruv::bench::g_counting.load(std::memory_order_relaxed)) {
        vivuruv::bench::g_news.fetch_add(1, std::memory_order_relaxed);
    }
}

void CountMalloc() {
    if (vivuruv::bench::g_counting.load(std::memory_order_relaxed)) {
        vivuruv::bench::g_mallocs.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);

void* malloc(size_t size) {
    CountMalloc();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    CountMalloc();
    return __libc_calloc(count, size);
}

// A realloc that shrinks or frees is no new allocation; one that may move is.
void* realloc(void* block, size_t size) {
    if (block == nullptr || size > malloc_usable_size(block)) {
        CountMalloc();
    }
    return __libc_realloc(block, size);
}

void free(void* block) {
    __libc_free(block);
}

void* memalign(size_t alignment, size_t size) {
    CountMalloc();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    CountMalloc();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    CountMalloc();
    void* block = __libc_memalign(alignment, size);
    if (block == nullptr && size != 0) {
        return ENOMEM;
    }
    *out = block;
    return 0;
}
}  // extern "C"

namespace {

void* NewBlock(size_t size) {
    CountNew();
    void* block = __libc_malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void* NewAligned(size_t size, std::align_val_t alignment) {
    CountNew();
    void* block = __libc_memalign(static_cast<size_t>(alignment), size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

}  // namespace

void* operator new(size_t size) {
    return NewBlock(size);
}
void* operator new[](size_t size) {
    return NewBlock(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    CountNew();
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    CountNew();
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new(size_t size, std::align_val_t alignment) {
    return NewAligned(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment) {
    return NewAligned(size, alignment);
}
void operator delete(void* block) noexcept {
    __libc_free(block);
}
void operator delete[](void* block) noexcept {
    __libc_free(block);
}
void operator delete(void* block, size_t) noexcept {
    __libc_free(block);
}
void operator delete[](void* block, size_t) noexcept {
    __libc_free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    __libc_free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    __libc_free(block);
}
void operator delete(void* block, size_t, std::align_val_t) noexcept {
    __libc_free(block);
}
void operator delete[](void* block, size_t, std::align_val_t) noexcept {
    __libc_free(block);
}

#endif
