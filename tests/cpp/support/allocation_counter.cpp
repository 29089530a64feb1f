/*
 * Replaces the global allocation operators with versions built on malloc and posix_memalign that
 * count calls while at least one AllocationCounter exists. Every operator new goes through
 * allocate or allocateAligned, which check the number of live counters and then bump one running
 * total. A counter remembers the total at its construction and reports the difference, so nested
 * or overlapping counters work without resetting anything.
 */
#include "support/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Both atomics are initialized at compile time, so operator new can use them even when another
// file's static initializer allocates first.
std::atomic<int> counters{0};
std::atomic<uint64_t> allocations{0};

// Must not itself use operator new, which would recurse. Relaxed order is enough because the total
// guards no other data.
void* allocate(std::size_t size) noexcept {
    if (counters.load(std::memory_order_relaxed) > 0)
        allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which allocateOrThrow would take for exhausted memory, so zero
    // bytes become one.
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
    if (counters.load(std::memory_order_relaxed) > 0)
        allocations.fetch_add(1, std::memory_order_relaxed);
    std::size_t align = static_cast<std::size_t>(alignment);
    // posix_memalign rejects alignments smaller than a pointer: with 8-byte pointers, a request
    // for 2 is raised to 8.
    if (align < sizeof(void*)) align = sizeof(void*);
    void* memory = nullptr;
    if (posix_memalign(&memory, align, size == 0 ? 1 : size) != 0) return nullptr;
    return memory;
}

void* allocateOrThrow(std::size_t size) {
    void* memory = allocate(size);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

void* allocateAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
    void* memory = allocateAligned(size, alignment);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

}  // namespace

namespace quernix::test {

// The total is read before counting is switched on, so what this thread allocates afterwards lies
// above start_.
AllocationCounter::AllocationCounter() : start_(allocations.load()) {
    counters.fetch_add(1);
}

// Counting stops only when the last live counter is gone; the total is kept, so the start_ of
// other counters stays valid.
AllocationCounter::~AllocationCounter() {
    counters.fetch_sub(1);
}

uint64_t AllocationCounter::count() const {
    return allocations.load() - start_;
}

}  // namespace quernix::test

// posix_memalign memory is released by free, like malloc's, so every delete is the same.
void* operator new(std::size_t size) {
    return allocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return allocateOrThrow(size);
}
// The nothrow forms hand the null on to the caller instead of throwing bad_alloc.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocateAlignedOrThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocateAlignedOrThrow(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAligned(size, alignment);
}

// free accepts null, as delete must. The sized and aligned forms ignore their extra arguments
// because free needs only the pointer.
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(memory);
}
