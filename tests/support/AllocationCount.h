// AllocationCount.h - counts the allocations that a stretch of a test makes, through a
// replaced global operator new (test_allocation_count). Link it only into a program of its
// own: the replacement counts for everything linked with it. Under a sanitizer, whose
// allocator must stay in place, nothing is replaced and nothing can be counted.
#pragma once

namespace vivuruv::test {

// False under a sanitizer: a test of counts then skips.
bool AllocationsCanBeCounted();

// Counts every operator new of the process while it lives.
class CountedAllocations {
  public:
    CountedAllocations();
    ~CountedAllocations();
    CountedAllocations(const CountedAllocations&) = delete;
    CountedAllocations& operator=(const CountedAllocations&) = delete;
    // The allocations made since it was constructed.
    long Count() const;
};

}  // namespace vivuruv::test
