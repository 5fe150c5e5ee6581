#pragma once

#include <Qen/core/Ptr.h>

#include <atomic>
#include <cstddef>

namespace Qen {

/// Blocks of one size, cut from slabs that are taken from the system and given back to it once
/// they are empty, with no call to the heap and no header on each block. A heap that has many
/// small blocks freed and must then grow merges them all in that one call: blocks from here keep
/// their taker out of that. Any thread may take and give back blocks.
///
/// Under AddressSanitizer the blocks come from the heap, one by one, so that the sanitizer sees
/// each block's lifetime.
class QEN_EXPORT SlabPool {
 public:
  static constexpr std::size_t slabSize = std::size_t{64} << 10;
  /// The largest blocks that `ofSize` has a shared pool for.
  static constexpr std::size_t largestShared = 256;

  /// Blocks of `blockSize` bytes rounded up to a multiple of 8, each aligned as any object of
  /// that size can need (to 16 bytes, or to 8 if the size is no multiple of 16).
  explicit SlabPool(std::size_t blockSize);
  SlabPool(SlabPool const&) = delete;
  SlabPool& operator=(SlabPool const&) = delete;
  /// Requires every block to have been given back.
  ~SlabPool();

  /// The pool that every taker of blocks of `size` bytes, at most `largestShared`, shares in the
  /// process; raises `std::length_error` for a larger size. It is never destroyed, so that blocks
  /// may go back as late as static objects do.
  static SlabPool& ofSize(std::size_t size);

  /// A block; raises `std::bad_alloc` if the system has no slab to give.
  void* allocate();
  void deallocate(void* block) noexcept;

  std::size_t blockSize() const { return blockSize_; }
  /// The bytes of the slabs held now: those with blocks taken, and at most one empty one.
  std::size_t heldBytes() const;
  /// The bytes of the blocks taken now from the pools that `ofSize` gives, counted as a heap
  /// counts the blocks in use: the rest of their slabs is free room, as the heap's free blocks are.
  static std::size_t takenBytes();
  /// Whether blocks come from slabs, as they do but under AddressSanitizer.
  static bool slabbed();

 private:
  struct Slab;

  Slab* slabOf(void* block) const;
  void open(Slab& slab);
  void close(Slab& slab);

  /// Held for a few instructions at a time: a thread that finds it taken spins, and yields.
  class Guard {
   public:
    void lock();
    void unlock() { held_.store(false, std::memory_order_release); }

   private:
    std::atomic<bool> held_{false};
  };

  std::size_t const blockSize_;
  U32 const perSlab_;
  mutable Guard guard_;
  // The slabs with a free block and a block taken, linked through their headers.
  Slab* open_ = nullptr;
  // An empty slab, kept so that a pool that takes and gives back one block at its edge does not
  // map and unmap a slab each time.
  Slab* spare_ = nullptr;
  std::size_t slabs_ = 0;
  std::size_t taken_ = 0;
};

/// A base that has a class, and every class derived from it, take its objects' memory from the
/// shared pool of their size: for small objects that a table may hold by the million.
class SlabAllocated {
 public:
  static void* operator new(std::size_t size) {
    return size <= SlabPool::largestShared ? SlabPool::ofSize(size).allocate()
                                           : ::operator new(size);
  }
  static void operator delete(void* block, std::size_t size) noexcept {
    if (size <= SlabPool::largestShared) {
      SlabPool::ofSize(size).deallocate(block);
    } else {
      ::operator delete(block);
    }
  }
};

}  // namespace Qen
