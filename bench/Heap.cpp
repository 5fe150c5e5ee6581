#include "Bench.h"

#include <Qen/core/HashMap.h>
#include <Qen/core/Slabs.h>

#include <malloc.h>

#include <cstdlib>

namespace {
// Each thread's own, so that threads that take memory at once do not share the line it is on.
constinit thread_local std::uint64_t allocationCount = 0;
}  // namespace

void* operator new(std::size_t size) {
  ++allocationCount;
  if (void* const memory = std::malloc(size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace Dot1x::Bench {

double heapBytes() {
  struct mallinfo2 const heap = mallinfo2();
  // Tables take their large bucket arrays from the system, and their entries, as links their
  // dirty keys, from slabs: outside the allocator's count. Slab blocks count as taken, as the
  // allocator's blocks in use do.
  return static_cast<double>(heap.uordblks + heap.hblkhd + Qen::HashMapGeneric::mappedBytes() +
                             Qen::SlabPool::takenBytes());
}

void mapHeap(std::size_t bytes) {
  mallopt(M_TRIM_THRESHOLD, -1);
  mallopt(M_MMAP_MAX, 0);
  benchmark::DoNotOptimize(std::vector<char>(bytes, 1).data());
}

std::uint64_t allocations() { return allocationCount; }

}  // namespace Dot1x::Bench
