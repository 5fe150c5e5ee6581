#include <Qen/core/Slabs.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

namespace Qen {

/// The free blocks of one size that a thread keeps, linked through their first bytes.
struct SlabPool::Kept {
  void* top = nullptr;
  // Written only by its thread, and read by any to count the blocks taken.
  std::atomic<U32> count{0};

  void push(void* block, std::size_t bytes) noexcept {
    *static_cast<void**>(block) = top;
    top = block;
    count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    Memory::poisoned(block, bytes);
  }
  void* pop(std::size_t bytes) noexcept {
    void* const block = top;
    Memory::unpoisoned(block, bytes);
    top = *static_cast<void**>(block);
    count.store(count.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    return block;
  }
};

namespace {

constexpr std::size_t sizes = SlabPool::largestShared / 8;

std::size_t sizeIndex(std::size_t size) { return (std::max(size, std::size_t{1}) - 1) / 8; }

// The shared pools, by block size in steps of 8 bytes, each made on first use.
constinit std::atomic<SlabPool*> shared[sizes] = {};

// What a thread keeps. Plain data that is never destroyed, so that a call after the thread's end
// finds it ended rather than gone.
struct ThreadBlocks {
  enum class State : U8 { unused, live, ended };
  State state = State::unused;
  ThreadBlocks* previous = nullptr;
  ThreadBlocks* next = nullptr;
  SlabPool::Kept kept[sizes];
};

constinit thread_local ThreadBlocks thisThread;

// The guards of the whole, made before any pool's: before a fork each is taken in the order made,
// and what holds the threads' guard may then take a pool's.
struct Guards {
  Memory::Guard& threads = *new Memory::Guard;
  Memory::Guard& making = *new Memory::Guard;
};

Guards& guards() {
  static Guards made;
  return made;
}

// The threads that keep blocks now.
ThreadBlocks* live = nullptr;

// Gives back, as the thread ends, what it keeps.
struct ThreadEnd {
  ThreadEnd() = default;
  ThreadEnd(ThreadEnd const&) = delete;
  ThreadEnd& operator=(ThreadEnd const&) = delete;
  ~ThreadEnd();
};

thread_local ThreadEnd const threadEnd;

void started() {
  // Its destructor runs when the thread ends.
  [[maybe_unused]] ThreadEnd const* const ends = &threadEnd;
  std::scoped_lock const locked(guards().threads);
  thisThread.state = ThreadBlocks::State::live;
  thisThread.next = live;
  if (live) live->previous = &thisThread;
  live = &thisThread;
}

ThreadEnd::~ThreadEnd() {
  for (std::size_t index = 0; index != sizes; ++index) {
    SlabPool::Kept& kept = thisThread.kept[index];
    if (U32 const count = kept.count.load(std::memory_order_relaxed)) {
      SlabPool::ofSize((index + 1) * 8).returned(kept, count);
    }
  }
  std::scoped_lock const locked(guards().threads);
  thisThread.state = ThreadBlocks::State::ended;
  if (thisThread.previous) {
    thisThread.previous->next = thisThread.next;
  } else {
    live = thisThread.next;
  }
  if (thisThread.next) thisThread.next->previous = thisThread.previous;
}

// A child of a fork has only the thread that forked: the blocks that the others kept stay out of
// the pools.
void forked() {
  live = thisThread.state == ThreadBlocks::State::live ? &thisThread : nullptr;
  thisThread.previous = thisThread.next = nullptr;
}

[[maybe_unused]] int const forkHandled = pthread_atfork(nullptr, nullptr, forked);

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
      perSlab_(static_cast<U32>((slabSize - Slab::headBytes) / blockSize_)),
      guard_(*new Memory::Guard) {}

SlabPool::~SlabPool() {
  if (spare_) Memory::slabGiven(spare_, slabSize);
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

SlabPool& SlabPool::ofSize(std::size_t size) {
  if (size > largestShared) throw std::length_error("no shared pool of blocks that large");
  std::atomic<SlabPool*>& pool = shared[sizeIndex(size)];
  if (SlabPool* const made = pool.load(std::memory_order_acquire)) [[likely]] {
    return *made;
  }
  std::scoped_lock const locked(guards().making);
  if (SlabPool* const made = pool.load(std::memory_order_relaxed)) return *made;
  auto* const made = new SlabPool(size);
  pool.store(made, std::memory_order_release);
  return *made;
}

void* SlabPool::cut() {
  Slab* slab = open_;
  if (!slab) {
    if (spare_) {
      slab = std::exchange(spare_, nullptr);
    } else {
      void* const memory = Memory::slabTaken(slabSize);
      if (!memory) throw std::bad_alloc();
      slab = new (memory) Slab;
      Memory::poisoned(slab->blocks(), slabSize - Slab::headBytes);
      ++slabs_;
    }
    open(*slab);
  }
  void* block = slab->free;
  if (block) {
    Memory::unpoisoned(block, blockSize_);
    slab->free = *static_cast<void**>(block);
  } else {
    block = slab->blocks() + std::size_t{slab->cut++} * blockSize_;
    Memory::unpoisoned(block, blockSize_);
  }
  if (++slab->live == perSlab_) close(*slab);
  // Counted once it is sure, as a slab that the system refuses gives none.
  ++taken_;
  return block;
}

void SlabPool::put(void* block) noexcept {
  Slab& slab = *slabOf(block);
  --taken_;
  *static_cast<void**>(block) = slab.free;
  slab.free = block;
  Memory::poisoned(block, blockSize_);
  if (slab.live-- == perSlab_) open(slab);
  if (slab.live != 0) return;
  close(slab);
  if (!spare_) {
    spare_ = &slab;
    return;
  }
  --slabs_;
  Memory::slabGiven(&slab, slabSize);
}

void* SlabPool::allocate() {
  std::scoped_lock const locked(guard_);
  return cut();
}

void SlabPool::deallocate(void* block) noexcept {
  std::scoped_lock const locked(guard_);
  put(block);
}

void SlabPool::lent(Kept& kept, U32 count) {
  std::scoped_lock const locked(guard_);
  for (U32 lent = 0; lent != count; ++lent) {
    void* block = nullptr;
    try {
      block = cut();
    } catch (std::bad_alloc const&) {
      if (lent == 0) throw;
      return;
    }
    kept.push(block, blockSize_);
  }
}

void SlabPool::returned(Kept& kept, U32 count) noexcept {
  std::scoped_lock const locked(guard_);
  for (U32 given = 0; given != count; ++given) put(kept.pop(blockSize_));
}

void* SlabPool::taken(std::size_t size) {
  Kept& kept = thisThread.kept[sizeIndex(size)];
  std::size_t const bytes = rounded(size, 8);
  if (kept.top) [[likely]] {
    return kept.pop(bytes);
  }
  SlabPool& pool = ofSize(size);
  if (thisThread.state == ThreadBlocks::State::unused) started();
  if (thisThread.state == ThreadBlocks::State::ended) return pool.allocate();
  pool.lent(kept, moved);
  return kept.pop(bytes);
}

void SlabPool::given(void* block, std::size_t size) noexcept {
  Kept& kept = thisThread.kept[sizeIndex(size)];
  std::size_t const bytes = rounded(size, 8);
  if (thisThread.state == ThreadBlocks::State::live &&
      kept.count.load(std::memory_order_relaxed) < mostKept) [[likely]] {
    return kept.push(block, bytes);
  }
  SlabPool& pool = ofSize(size);
  if (thisThread.state != ThreadBlocks::State::live) return pool.deallocate(block);
  pool.returned(kept, moved);
  kept.push(block, bytes);
}

std::size_t SlabPool::takenBytes() {
  std::scoped_lock const threads(guards().threads);
  std::size_t bytes = 0;
  for (std::size_t index = 0; index != sizes; ++index) {
    SlabPool const* const pool = shared[index].load(std::memory_order_acquire);
    if (!pool) continue;
    std::size_t taken = 0;
    {
      std::scoped_lock const locked(pool->guard_);
      taken = pool->taken_;
    }
    for (ThreadBlocks const* thread = live; thread; thread = thread->next) {
      taken -= thread->kept[index].count.load(std::memory_order_relaxed);
    }
    bytes += taken * pool->blockSize_;
  }
  return bytes;
}

std::size_t SlabPool::heldBytes() const {
  std::scoped_lock const locked(guard_);
  return slabs_ * slabSize;
}

}  // namespace Qen
