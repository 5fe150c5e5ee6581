#include <Qen/core/Memory.h>
#include <Qen/core/Slabs.h>

#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace Qen::Memory {
namespace {

// Every guard made, in the order made, linked through the guards. A guard is never destroyed, so
// each link stays valid.
constinit std::atomic<Guard*> first{nullptr};
constinit std::atomic<Guard*> last{nullptr};
// The last guard that the fork under way took.
Guard* takenUpTo = nullptr;

// Before a fork every guard is taken, in the order made, and after it each process releases the
// same ones. A guard made while the process forks may be missed: so one that other threads can
// reach is made under a guard made before it (as a pool's is, under the guard that makes pools).
void beforeFork() {
  takenUpTo = nullptr;
  for (Guard* guard = first.load(std::memory_order_acquire); guard; guard = guard->next()) {
    guard->lock();
    takenUpTo = guard;
  }
}

void afterFork() {
  if (!takenUpTo) return;
  for (Guard* guard = first.load(std::memory_order_acquire);; guard = guard->next()) {
    guard->unlock();
    if (guard == takenUpTo) return;
  }
}

// Registered while the library loads, before any thread of the library's can fork.
[[maybe_unused]] int const forkHandled = pthread_atfork(beforeFork, afterFork, afterFork);

std::atomic<std::size_t> mappedTotal{0};

bool mapped(std::size_t bytes) { return bytes >= mappedArrayBytes; }

// Arrays from `slabbedArrayBytes` to below `mappedArrayBytes`, a pool for each power of two, made
// as the library loads.
constexpr int firstSlabbedPower = std::countr_zero(slabbedArrayBytes);
SlabPool* const arrayPools[std::countr_zero(mappedArrayBytes) - firstSlabbedPower] = {
    new SlabPool(slabbedArrayBytes), new SlabPool(slabbedArrayBytes << 1),
    new SlabPool(slabbedArrayBytes << 2), new SlabPool(slabbedArrayBytes << 3),
    new SlabPool(slabbedArrayBytes << 4)};
static_assert(std::size(arrayPools) == 5, "a pool for each power of two");

SlabPool* slabbedArrays(std::size_t bytes) {
  if (bytes < slabbedArrayBytes || mapped(bytes)) return nullptr;
  return arrayPools[std::countr_zero(std::bit_ceil(bytes)) - firstSlabbedPower];
}

bool inPieces(std::size_t bytes) { return bytes > arrayPieceBytes; }

void unmappedPart(void* array, std::size_t from, std::size_t to) noexcept {
  if (to <= from) return;
  munmap(static_cast<char*>(array) + from, to - from);
  mappedTotal.fetch_sub(to - from, std::memory_order_relaxed);
}

}  // namespace

Guard::Guard() {
  Guard* const before = last.exchange(this, std::memory_order_acq_rel);
  (before ? before->next_ : first).store(this, std::memory_order_release);
}

void* arrayTaken(std::size_t bytes) noexcept {
  if (SlabPool* const pool = slabbedArrays(bytes)) {
    try {
      return pool->allocate();
    } catch (std::bad_alloc const&) {
      return nullptr;
    }
  }
  if (!mapped(bytes)) {
    // The throwing form, which a program's replacement of it reaches as its `operator delete` does.
    try {
      return ::operator new(bytes);
    } catch (std::bad_alloc const&) {
      return nullptr;
    }
  }
  void* const mapping =
      mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  mappedTotal.fetch_add(bytes, std::memory_order_relaxed);
  return mapping;
}

void arrayGiven(void* array, std::size_t bytes, std::size_t passed) noexcept {
  if (SlabPool* const pool = slabbedArrays(bytes)) return pool->deallocate(array);
  if (!mapped(bytes)) return ::operator delete(array);
  std::size_t const gone = inPieces(bytes) ? passed / arrayPieceBytes * arrayPieceBytes : 0;
  unmappedPart(array, gone, bytes);
}

void arrayPassed(void* array, std::size_t bytes, std::size_t before, std::size_t passed) noexcept {
  if (!mapped(bytes) || !inPieces(bytes)) return;
  unmappedPart(array, before / arrayPieceBytes * arrayPieceBytes,
               passed / arrayPieceBytes * arrayPieceBytes);
}

std::size_t mappedBytes() noexcept { return mappedTotal.load(std::memory_order_relaxed); }

void* slabTaken(std::size_t bytes) noexcept {
  if constexpr (addressSanitizer) return std::aligned_alloc(bytes, bytes);
  // A mapping twice the size, of which the aligned half is kept.
  void* const mapping =
      mmap(nullptr, 2 * bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  auto const start = reinterpret_cast<std::uintptr_t>(mapping);
  std::uintptr_t const aligned = (start + bytes - 1) & ~(bytes - 1);
  if (aligned != start) munmap(mapping, aligned - start);
  std::uintptr_t const end = start + 2 * bytes;
  if (end != aligned + bytes)
    munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
  return reinterpret_cast<void*>(aligned);
}

void slabGiven(void* slab, std::size_t bytes) noexcept {
  unpoisoned(slab, bytes);
  if constexpr (addressSanitizer) return std::free(slab);
  munmap(slab, bytes);
}

}  // namespace Qen::Memory
