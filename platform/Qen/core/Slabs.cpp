#include <Qen/core/Slabs.h>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define QEN_SLABS_FROM_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QEN_SLABS_FROM_HEAP 1
#endif
#endif

namespace Qen {
namespace {

#ifdef QEN_SLABS_FROM_HEAP
constexpr bool fromHeap = true;
#else
constexpr bool fromHeap = false;
#endif

// The shared pools, by block size in steps of 8 bytes, each made on first use.
constinit std::atomic<SlabPool*> shared[SlabPool::largestShared / 8] = {};
constinit std::mutex making;

}  // namespace

/// The head of each slab, which is aligned to its size, so that a block finds its slab.
struct SlabPool::Slab {
  Slab* previous = nullptr;
  Slab* next = nullptr;
  // Blocks given back, linked through their first bytes.
  void* free = nullptr;
  // Blocks taken now, and blocks ever cut from the rest of the slab.
  U32 live = 0;
  U32 cut = 0;

  static std::size_t const headBytes;

  std::byte* blocks() { return reinterpret_cast<std::byte*>(this) + headBytes; }

  // A mapping twice the size, of which the aligned half is kept.
  static Slab* mapped() {
    void* const mapping =
        mmap(nullptr, 2 * slabSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw std::bad_alloc();
    auto const start = reinterpret_cast<std::uintptr_t>(mapping);
    std::uintptr_t const aligned = (start + slabSize - 1) & ~(slabSize - 1);
    if (aligned != start) munmap(mapping, aligned - start);
    std::uintptr_t const end = start + 2 * slabSize;
    if (end != aligned + slabSize) {
      munmap(reinterpret_cast<void*>(aligned + slabSize), end - aligned - slabSize);
    }
    return new (reinterpret_cast<void*>(aligned)) Slab;
  }

  static void unmapped(Slab* slab) { munmap(slab, slabSize); }
};

namespace {

// A block of any size in steps of 8 bytes, after a head of a multiple of 16, is aligned as any
// object of its size can need: an object's size is a multiple of its alignment.
constexpr std::size_t rounded(std::size_t size, std::size_t unit) {
  return (std::max(size, sizeof(void*)) + unit - 1) / unit * unit;
}

}  // namespace

std::size_t const SlabPool::Slab::headBytes = rounded(sizeof(Slab), alignof(std::max_align_t));

SlabPool::SlabPool(std::size_t blockSize)
    : blockSize_(rounded(blockSize, 8)),
      perSlab_(static_cast<U32>((slabSize - Slab::headBytes) / blockSize_)) {}

SlabPool::~SlabPool() {
  if (spare_) Slab::unmapped(spare_);
}

SlabPool::Slab* SlabPool::slabOf(void* block) const {
  return reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(block) & ~(slabSize - 1));
}

void SlabPool::open(Slab& slab) {
  slab.previous = nullptr;
  slab.next = open_;
  if (open_) open_->previous = &slab;
  open_ = &slab;
}

void SlabPool::close(Slab& slab) {
  if (slab.previous) {
    slab.previous->next = slab.next;
  } else {
    open_ = slab.next;
  }
  if (slab.next) slab.next->previous = slab.previous;
  slab.previous = slab.next = nullptr;
}

void SlabPool::Guard::lock() {
  while (held_.exchange(true, std::memory_order_acquire)) {
    while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
  }
}

SlabPool& SlabPool::ofSize(std::size_t size) {
  if (size > largestShared) throw std::length_error("no shared pool of blocks that large");
  std::atomic<SlabPool*>& pool = shared[(std::max(size, std::size_t{1}) - 1) / 8];
  if (SlabPool* const made = pool.load(std::memory_order_acquire)) [[likely]] {
    return *made;
  }
  std::lock_guard const locked(making);
  if (SlabPool* const made = pool.load(std::memory_order_relaxed)) return *made;
  auto* const made = new SlabPool(size);
  pool.store(made, std::memory_order_release);
  return *made;
}

bool SlabPool::slabbed() { return !fromHeap; }

void* SlabPool::allocate() {
  if constexpr (fromHeap) {
    void* const block = ::operator new(blockSize_);
    std::lock_guard const locked(guard_);
    ++taken_;
    return block;
  }
  std::lock_guard const locked(guard_);
  Slab* slab = open_;
  if (!slab) {
    if (spare_) {
      slab = std::exchange(spare_, nullptr);
    } else {
      slab = Slab::mapped();
      ++slabs_;
    }
    open(*slab);
  }
  void* block = slab->free;
  if (block) {
    slab->free = *static_cast<void**>(block);
  } else {
    block = slab->blocks() + std::size_t{slab->cut++} * blockSize_;
  }
  if (++slab->live == perSlab_) close(*slab);
  // Counted once it is sure, as a slab that the system refuses gives none.
  ++taken_;
  return block;
}

void SlabPool::deallocate(void* block) noexcept {
  if constexpr (fromHeap) {
    ::operator delete(block);
    std::lock_guard const locked(guard_);
    --taken_;
    return;
  }
  Slab& slab = *slabOf(block);
  std::lock_guard const locked(guard_);
  --taken_;
  *static_cast<void**>(block) = slab.free;
  slab.free = block;
  if (slab.live-- == perSlab_) open(slab);
  if (slab.live != 0) return;
  close(slab);
  if (!spare_) {
    spare_ = &slab;
    return;
  }
  --slabs_;
  Slab::unmapped(&slab);
}

std::size_t SlabPool::takenBytes() {
  std::size_t bytes = 0;
  for (std::atomic<SlabPool*> const& pool : shared) {
    if (SlabPool const* const made = pool.load(std::memory_order_acquire)) {
      std::lock_guard const locked(made->guard_);
      bytes += made->taken_ * made->blockSize_;
    }
  }
  return bytes;
}

std::size_t SlabPool::heldBytes() const {
  std::lock_guard const locked(guard_);
  return slabs_ * slabSize;
}

}  // namespace Qen
