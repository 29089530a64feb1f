#pragma once

// Counts the allocations made through the global operator new while counting is on. The
// replacement operators live in allocation_counter.cpp, linked only into the test program that
// counts, so the other tests keep the library's own allocator.

#include <cstdint>

namespace quernix::test {

// Allocations made by any form of operator new (plain, array, aligned, nothrow) between the
// construction and destruction of this object, in any thread.
class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    uint64_t count() const;

private:
    uint64_t start_;
};

}  // namespace quernix::test
