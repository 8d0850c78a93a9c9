// AllocCounter.h - how often the process allocates while a stretch of work runs: every
// operator new and every malloc-family call (calloc, realloc, posix_memalign, aligned_alloc,
// memalign; FFmpeg's av_malloc is one of these), from any library in the process, the driver
// loaded with dlopen included. The program replaces the allocation functions for the whole
// process; a sanitizer build keeps its own, and then nothing is counted.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vivuruv::bench {

struct AllocCounts {
    uint64_t news = 0;     // operator new, every form
    uint64_t mallocs = 0;  // malloc, calloc, realloc of null or growth, the aligned forms
    uint64_t total() const { return news + mallocs; }
};

// False in a sanitizer build: the counts then stay zero.
bool AllocCountingAvailable();

// Counts from Start until Stop; calls while stopped are not counted.
void StartCountingAllocs();
AllocCounts StopCountingAllocs();

// Bytes the C heap holds for the program now (every arena, mapped blocks included).
size_t HeapInUse();

}  // namespace vivuruv::bench
