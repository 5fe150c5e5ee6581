#include <Qen/core/Memory.h>

#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace Qen::Memory {
namespace {

// Every guard made, in the order made. A guard is never destroyed, so each entry stays valid.
constexpr unsigned mostGuards = 256;
constinit std::atomic<Guard*> guards[mostGuards] = {};
constinit std::atomic<unsigned> guardsMade{0};

// Before a fork every guard is taken, in the order made, and after it each process releases them.
// A guard that is being made while the process forks may be missed, so each is made before the
// lock that it nests in is released, or where no other thread can reach it yet.
void beforeFork() {
  unsigned const made = guardsMade.load(std::memory_order_acquire);
  for (unsigned at = 0; at != made && at != mostGuards; ++at) {
    if (Guard* const guard = guards[at].load(std::memory_order_acquire)) guard->lock();
  }
}

void afterFork() {
  unsigned const made = guardsMade.load(std::memory_order_acquire);
  for (unsigned at = made < mostGuards ? made : mostGuards; at-- != 0;) {
    if (Guard* const guard = guards[at].load(std::memory_order_acquire)) guard->unlock();
  }
}

// Registered while the library loads, before any thread of the library's can fork.
[[maybe_unused]] int const forkHandled = pthread_atfork(beforeFork, afterFork, afterFork);

std::atomic<std::size_t> mappedTotal{0};

bool mapped(std::size_t bytes) { return bytes >= mappedArrayBytes; }

bool inPieces(std::size_t bytes) { return bytes > arrayPieceBytes; }

void unmappedPart(void* array, std::size_t from, std::size_t to) noexcept {
  if (to <= from) return;
  munmap(static_cast<char*>(array) + from, to - from);
  mappedTotal.fetch_sub(to - from, std::memory_order_relaxed);
}

}  // namespace

Guard::Guard() {
  unsigned const at = guardsMade.fetch_add(1, std::memory_order_acq_rel);
  // More guards than the table holds are a fault of the platform's own, found by its tests.
  if (at >= mostGuards) std::abort();
  guards[at].store(this, std::memory_order_release);
}

void* arrayTaken(std::size_t bytes) noexcept {
  if (!mapped(bytes)) return ::operator new(bytes, std::nothrow);
  void* const mapping =
      mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  mappedTotal.fetch_add(bytes, std::memory_order_relaxed);
  return mapping;
}

void arrayGiven(void* array, std::size_t bytes, std::size_t passed) noexcept {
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
