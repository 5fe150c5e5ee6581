#pragma once

// Where the platform's memory comes from, in one place.
//
// | what                               | size                    | from                          |
// |------------------------------------|-------------------------|-------------------------------|
// | objects of a `SlabAllocated` class | up to 256 bytes         | slabs of 64 KiB, by size      |
// |                                    | larger, or over-aligned | the heap                      |
// | a table's bucket array             | below 1 KiB             | the heap                      |
// |                                    | 1 KiB to 16 KiB         | slabs, a pool for each power  |
// |                                    |                         | of two, in shards             |
// |                                    | more than 16 KiB        | pages mapped for it alone     |
// |                                    | more than 1 MiB         | the same, given back in pieces|
// | slabs                              | 64 KiB                  | regions of 2 MiB, mapped      |
//
// Small objects that a table holds by the million (value entries, owed keys) come from slabs: a
// block costs its own bytes with no header beside it, and the heap never holds them among the
// small blocks that it merges, all in one call, when the room at its top runs out. Each thread
// keeps a few free blocks of each size, so that taking and giving back a block is a few
// instructions, and each shared pool is cut into shards, so that threads seldom meet at a guard
// (see `Slabs.h`).
//
// A bucket array below 1 KiB is one of the heap's small blocks. From 1 KiB the heap would merge
// every small block freed since it last did before it gives one (a million freed host entries made
// one insert wait some 100 ms), and a page mapped for a table of some hundred entries would cost a
// system call each way, each unmapping interrupting every core that runs the process: so arrays up
// to 16 KiB come from slabs of their own size, each pool cut into shards as the shared pools are,
// so that threads whose small tables grow and shrink at once seldom meet at a guard. Above 16 KiB,
// an array is a mapping of its own, whose pages come zeroed as they are first touched and go back
// to the system with it, so that a large table that empties leaves no hole in the heap. The system
// frees a mapping page by page, which for some megabytes takes milliseconds: so an array of more
// than a few pieces goes back a piece at a time as a resize moves its buckets out, and at its end
// only the last piece is left to free.
//
// Slabs are cut from regions of 2 MiB, so that a process's mappings grow with its memory by the
// megabyte, and a region goes back to the system once all its slabs have: one empty region is
// kept, and no single free unmaps more than two. A region is aligned to its size and holds its own
// head, so that a slab finds its region, and a slab's taker a region with room, in constant time.
// Every call to the system is checked: a mapping refused is memory refused, and a region or an
// array that the system will not unmap (as near the process's limit of mappings) has its pages
// given back and stays counted as held.
//
// Nothing here keeps memory aside for a thread or caches it past its own lifetime: the per-thread
// blocks of the slabs go back to their pools when the thread ends, and a thread that still frees
// or takes blocks after that (in a later `thread_local`'s destructor) uses the pools directly.
//
// The guards of the platform are `Memory::Guard`s. A child of `fork()` finds each one free and
// what it guards whole: the process takes them all before the fork and both processes release
// them after it. A thread that waits for one sleeps in the system until it is released, so a
// holder of any priority runs meanwhile.
//
// Under AddressSanitizer the blocks of the shared pools come from the sanitizer's heap, which holds
// each freed block back from reuse for a while and reports a block given back twice; pools of their
// own run the same code as ever, with each free block poisoned, so that a block read or written
// after it went back, or before it was taken, is reported. Slabs then come from the heap, aligned
// to their size, and mapped arrays are registered with the leak check, so that it reads all that
// the model's memory points to. In the builds without `NDEBUG` a block of a slab given back twice,
// or never taken, ends the process with a report.

#include <Qen/Export.h>

#include <atomic>
#include <cstddef>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#define QEN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QEN_ADDRESS_SANITIZER 1
#endif
#endif

#ifdef QEN_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

#include <span>

#if defined(__SANITIZE_THREAD__)
#define QEN_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QEN_THREAD_SANITIZER 1
#endif
#endif

namespace Qen::Memory {

/// A lock that a child of `fork()` finds free. It lives until the process ends: make it with
/// `new`, or as a function's static reference to one, and never destroy it.
class QEN_EXPORT Guard {
 public:
  Guard();
  Guard(Guard const&) = delete;
  Guard& operator=(Guard const&) = delete;
  ~Guard() = delete;

  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  /// The guard made after this one, if any.
  Guard* next() const { return next_.load(std::memory_order_acquire); }

 private:
  // On a cache line of its own, apart from the other guards.
  alignas(64) std::mutex mutex_;
  std::atomic<Guard*> next_{nullptr};
};

/// The smallest bucket array that comes from slabs, and the smallest power of two that is a
/// mapping of its own: any array of more than half of it is one.
constexpr std::size_t slabbedArrayBytes = std::size_t{1} << 10;
constexpr std::size_t mappedArrayBytes = std::size_t{32} << 10;
/// The pieces in which an array of more than one goes back to the system.
constexpr std::size_t arrayPieceBytes = std::size_t{1} << 20;

/// An array of `bytes`, any number of them, uninitialised; null if there is no memory for it.
QEN_EXPORT void* arrayTaken(std::size_t bytes) noexcept;
/// Gives back an array that `arrayTaken` gave for the same `bytes`, of which the pieces before
/// `passed` bytes (at most `bytes`) may have gone already by `arrayPassed`.
QEN_EXPORT void arrayGiven(void* array, std::size_t bytes, std::size_t passed = 0) noexcept;
/// Gives back the whole pieces of an array of `bytes` that lie between `before` and `passed` bytes,
/// those before having gone already, if the array goes back in pieces; offsets past `bytes` count
/// as `bytes`.
QEN_EXPORT void arrayPassed(void* array, std::size_t bytes, std::size_t before,
                            std::size_t passed) noexcept;
/// Whether the process takes every block of the shared pools and every array from the heap, as a
/// measure of the layer against it: set by `QEN_MEMORY_FROM_HEAP=1` in the environment as the
/// process starts. It is read once, as the layer takes its first block or array, and holds from
/// then on for the process's whole life, so that each block goes back to the source it came from;
/// a change to the environment after that changes nothing.
QEN_EXPORT bool fromHeap() noexcept;
/// The bytes of the arrays held now that are mappings of their own, outside the heap.
QEN_EXPORT std::size_t mappedBytes() noexcept;

/// The bytes of a slab, and of the regions that slabs are cut from, each aligned to its size; and
/// the slabs of a region, whose head takes the room of one more.
constexpr std::size_t slabBytes = std::size_t{64} << 10;
constexpr std::size_t slabRegionBytes = std::size_t{2} << 20;
constexpr std::size_t slabsPerRegion = slabRegionBytes / slabBytes - 1;

/// A slab: `bytes` aligned to `bytes`, which must be `slabBytes`; null if refused, or if `bytes`
/// is another size.
QEN_EXPORT void* slabTaken(std::size_t bytes) noexcept;
/// Gives back a slab, or several, that `slabTaken` gave; ends the process if `bytes` is not
/// `slabBytes`.
QEN_EXPORT void slabGiven(void* slab, std::size_t bytes) noexcept;
QEN_EXPORT void slabsGiven(std::span<void* const> slabs, std::size_t bytes) noexcept;
/// The bytes of the regions mapped now for slabs, and the calls to the system that the layer has
/// made to map memory, unmap it or give its pages back.
QEN_EXPORT std::size_t regionBytes() noexcept;
QEN_EXPORT std::size_t mappingCalls() noexcept;

/// Whether the build runs under AddressSanitizer, or ThreadSanitizer: each keeps memory and locks
/// of its own beside the platform's.
#ifdef QEN_ADDRESS_SANITIZER
constexpr bool addressSanitizer = true;
#else
constexpr bool addressSanitizer = false;
#endif
#ifdef QEN_THREAD_SANITIZER
constexpr bool threadSanitizer = true;
#else
constexpr bool threadSanitizer = false;
#endif

/// Marks memory free, so that the sanitizer reports any access to it; and usable again.
/// Nothing, unless the build runs under AddressSanitizer.
inline void poisoned([[maybe_unused]] void const* memory, [[maybe_unused]] std::size_t bytes) {
#ifdef QEN_ADDRESS_SANITIZER
  ASAN_POISON_MEMORY_REGION(memory, bytes);
#endif
}
inline void unpoisoned([[maybe_unused]] void const* memory, [[maybe_unused]] std::size_t bytes) {
#ifdef QEN_ADDRESS_SANITIZER
  ASAN_UNPOISON_MEMORY_REGION(memory, bytes);
#endif
}

}  // namespace Qen::Memory
