#pragma once

#include <Qen/core/Memory.h>
#include <Qen/core/Ptr.h>

#include <cstddef>
#include <new>

namespace Qen {

/// Blocks of one size, cut from slabs that are taken from the system and given back to it once
/// they are empty, with no header on each block. Any thread may take and give back blocks; free
/// blocks are poisoned under AddressSanitizer.
///
/// The shared pools, one for each size up to `largestShared`, are reached through `taken` and
/// `given`, which keep up to `mostKept` free blocks of each size for the calling thread: most
/// calls take or give back a block there, and the rest move `moved` blocks at once between the
/// thread and the pool, under the pool's guard. What a thread keeps goes back to the pools as it
/// ends; from then on, as in a later `thread_local`'s destructor, its calls use the pools directly.
/// A shared pool is cut into `sharedShards` parts, each with its own guard and slabs, and each
/// thread takes its blocks from one that the fewest other threads share.
class QEN_EXPORT SlabPool {
 public:
  static constexpr std::size_t slabSize = Memory::slabBytes;
  /// The largest blocks that `ofSize` has a shared pool for.
  static constexpr std::size_t largestShared = 256;
  static constexpr U32 mostKept = 64;
  static constexpr U32 moved = 32;
  static constexpr U32 sharedShards = 8;
  /// The empty slabs that each shard of a shared pool keeps; a pool made with its size alone keeps
  /// one.
  static constexpr U32 sharedSpares = 4;

  /// Blocks of `blockSize` bytes rounded up to a multiple of 8, each aligned as any object of
  /// that size can need (to 16 bytes, or to 8 if the size is no multiple of 16).
  explicit SlabPool(std::size_t blockSize);
  /// The same, cut into `shards` parts as a shared pool is, each keeping up to `spares` empty
  /// slabs: for blocks that many threads take at once with no thread's blocks between.
  SlabPool(std::size_t blockSize, U32 shards, U32 spares);
  SlabPool(SlabPool const&) = delete;
  SlabPool& operator=(SlabPool const&) = delete;
  /// Requires every block to have been given back.
  ~SlabPool();

  /// The pool that every taker of blocks of `size` bytes, at most `largestShared`, shares in the
  /// process; raises `std::length_error` for a larger size. It is never destroyed, so that blocks
  /// may go back as late as static objects do.
  static SlabPool& ofSize(std::size_t size);
  /// A block of `size` bytes, at most `largestShared`, from the shared pool of that size by way of
  /// the calling thread's blocks; raises `std::bad_alloc` if the system has no slab to give.
  static void* taken(std::size_t size);
  /// Gives back a block that `taken` gave for that size, on any thread.
  static void given(void* block, std::size_t size) noexcept;

  /// A block of this pool itself, with no thread's blocks between; raises `std::bad_alloc` if the
  /// system has no slab to give.
  void* allocate();
  void deallocate(void* block) noexcept;

  std::size_t blockSize() const { return blockSize_; }
  /// The bytes of the slabs held now: those with blocks taken, and the empty ones kept (at most one
  /// in a pool made with its size alone, `sharedSpares` in each shard of a shared pool, and the
  /// spares asked for in each shard of another).
  std::size_t heldBytes() const;
  /// The bytes of the blocks taken now from the shared pools, and not kept free by a thread,
  /// counted as a heap counts the blocks in use: the rest of their slabs is free room.
  static std::size_t takenBytes();

  /// The free blocks of one size that a thread keeps.
  struct Kept;
  /// Moves `count` blocks to a thread's, or as many as the system gives room for, at least one.
  void lent(Kept& kept, U32 count);
  /// Moves `count` blocks back from a thread's, at most `mostKept`.
  void returned(Kept& kept, U32 count) noexcept;

 private:
  struct Slab;
  struct Shard;

  /// The part of the pool that the calling thread takes blocks from.
  Shard& shardHere() const;
  /// What `taken` does when the calling thread keeps no free block of the size.
  static void* takenElsewhere(std::size_t size);

  std::size_t const blockSize_;
  U32 const perSlab_;
  // Each with its own guard and slabs: a thread takes blocks from one, and a block goes back to
  // the one that cut it, so that threads that take blocks at once seldom wait for each other.
  U32 const shardCount_;
  Shard* const shards_;
};

/// A base that has a class, and every class derived from it, take its objects' memory from the
/// shared pool of their size: for small objects that a table may hold by the million. Objects
/// larger than the largest blocks, or aligned beyond 16 bytes, come from the heap.
class SlabAllocated {
 public:
  static void* operator new(std::size_t size) {
    return size <= SlabPool::largestShared ? SlabPool::taken(size) : ::operator new(size);
  }
  static void operator delete(void* block, std::size_t size) noexcept {
    if (size <= SlabPool::largestShared) {
      SlabPool::given(block, size);
    } else {
      ::operator delete(block);
    }
  }
  static void* operator new(std::size_t size, std::align_val_t alignment) {
    return ::operator new(size, alignment);
  }
  static void operator delete(void* block, std::size_t, std::align_val_t alignment) noexcept {
    ::operator delete(block, alignment);
  }
};

}  // namespace Qen
