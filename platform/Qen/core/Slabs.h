#pragma once

#include <Qen/core/Ptr.h>

#include <cstddef>
#include <mutex>

namespace Qen {

/// Blocks of one size, cut from slabs that are taken from the system and given back to it once
/// they are empty, with no call to the heap. A heap that has many small blocks freed and must then
/// grow merges them all in that one call: blocks from here keep their taker out of that. Any
/// thread may take and give back blocks.
class QEN_EXPORT SlabPool {
 public:
  static constexpr std::size_t slabSize = std::size_t{64} << 10;

  explicit SlabPool(std::size_t blockSize);
  SlabPool(SlabPool const&) = delete;
  SlabPool& operator=(SlabPool const&) = delete;
  /// Requires every block to have been given back.
  ~SlabPool();

  /// A block, aligned as any object; raises `std::bad_alloc` if the system has no slab to give.
  void* allocate();
  void deallocate(void* block) noexcept;

  /// The bytes of the slabs held now: those with blocks taken, and at most one empty one.
  std::size_t heldBytes() const;
  /// The same, of every pool.
  static std::size_t mappedBytes();

 private:
  struct Slab;

  Slab* slabOf(void* block) const;
  void open(Slab& slab);
  void close(Slab& slab);

  std::size_t const blockSize_;
  U32 const perSlab_;
  mutable std::mutex mutex_;
  // The slabs with a free block and a block taken, linked through their headers.
  Slab* open_ = nullptr;
  // An empty slab, kept so that a pool that takes and gives back one block at its edge does not
  // map and unmap a slab each time.
  Slab* spare_ = nullptr;
  std::size_t slabs_ = 0;
};

}  // namespace Qen
