#include <Qen/core/Slabs.h>

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <span>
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

// The pool of a size that a block or a thread's blocks came from, and so has been made.
SlabPool& madePool(std::size_t index) noexcept {
  return *shared[index].load(std::memory_order_acquire);
}

// What a thread keeps. Plain data that is never destroyed, so that a call after the thread's end
// finds it ended rather than gone.
struct ThreadBlocks {
  enum class State : U8 { unused, live, ended };
  State state = State::unused;
  // The shard of each shared pool that the thread takes blocks from.
  U32 shard = 0;
  ThreadBlocks* previous = nullptr;
  ThreadBlocks* next = nullptr;
  SlabPool::Kept kept[sizes];
  // While the shared pools' blocks come from the heap, the bytes that the thread took from it less
  // those that it gave back, modulo the size's range (a thread may give back what others took).
  // Written only by its thread, and read by any to count the blocks taken.
  std::atomic<std::size_t> heapBytes{0};
};

constinit thread_local ThreadBlocks thisThread;
// The same while the thread keeps blocks, and null before and after: reached with no call, as a
// variable of the dynamic model is not.
[[gnu::tls_model("initial-exec")]] constinit thread_local ThreadBlocks* keeping = nullptr;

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

// Made as the library loads, while no other thread can be making them as the process forks.
[[maybe_unused]] Guards const& guardsAtLoad = guards();

// The threads that keep blocks now.
ThreadBlocks* live = nullptr;
// While the blocks come from the heap, what the threads that ended (or that a fork left behind)
// and the calls after a thread's end took from it, as `ThreadBlocks::heapBytes` counts.
constinit std::atomic<std::size_t> heapBytesApart{0};
// The threads that keep blocks now, by the shard that each takes from: a thread that starts takes
// one that the fewest others share.
U32 threadsOn[SlabPool::sharedShards] = {};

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
  // A thread keeps no blocks while they come from the heap.
  if (!Memory::addressSanitizer && !Memory::fromHeap()) keeping = &thisThread;
  thisThread.shard = static_cast<U32>(std::ranges::min_element(threadsOn) - std::begin(threadsOn));
  ++threadsOn[thisThread.shard];
  thisThread.next = live;
  if (live) live->previous = &thisThread;
  live = &thisThread;
}

ThreadEnd::~ThreadEnd() {
  for (std::size_t index = 0; index != sizes; ++index) {
    SlabPool::Kept& kept = thisThread.kept[index];
    if (U32 const count = kept.count.load(std::memory_order_relaxed)) {
      madePool(index).returned(kept, count);
    }
  }
  std::scoped_lock const locked(guards().threads);
  heapBytesApart.fetch_add(thisThread.heapBytes.load(std::memory_order_relaxed),
                           std::memory_order_relaxed);
  thisThread.state = ThreadBlocks::State::ended;
  keeping = nullptr;
  --threadsOn[thisThread.shard];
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
  for (ThreadBlocks const* thread = live; thread; thread = thread->next) {
    if (thread != &thisThread) {
      heapBytesApart.fetch_add(thread->heapBytes.load(std::memory_order_relaxed),
                               std::memory_order_relaxed);
    }
  }
  bool const keeps = thisThread.state == ThreadBlocks::State::live;
  live = keeps ? &thisThread : nullptr;
  thisThread.previous = thisThread.next = nullptr;
  std::ranges::fill(threadsOn, 0);
  if (keeps) threadsOn[thisThread.shard] = 1;
}

[[maybe_unused]] int const forkHandled = pthread_atfork(nullptr, nullptr, forked);

}  // namespace

namespace {

#ifdef NDEBUG
constexpr bool checked = false;
#else
constexpr bool checked = true;
#endif

// The words of the bits that a slab keeps of its blocks in the checked builds: one for each block
// of the smallest size.
constexpr std::size_t checkedWords = checked ? SlabPool::slabSize / 8 / 64 : 0;

}  // namespace

/// The head of each slab, which is aligned to its size, so that a block finds its slab.
struct SlabPool::Slab {
  Shard* shard = nullptr;
  Slab* previous = nullptr;
  Slab* next = nullptr;
  // Blocks given back, linked through their first bytes.
  void* free = nullptr;
  // Blocks taken now, and blocks ever cut from the rest of the slab.
  U32 live = 0;
  U32 cut = 0;
  // In the checked builds, a bit for each block that its taker holds: set as a block is taken,
  // cleared as it is given back, wherever it is kept meanwhile.
  std::array<std::atomic<std::uint64_t>, checkedWords> held{};

  static std::size_t const headBytes;

  std::byte* blocks() { return reinterpret_cast<std::byte*>(this) + headBytes; }
  static Slab& of(void* block) {
    return *reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(block) & ~(slabSize - 1));
  }

  // In the checked builds, notes a block as its taker's, or as given back by it; a block given
  // back that its taker did not hold (given twice, or never taken) ends the process.
  static void* handedOut(void* block, std::size_t blockSize) noexcept {
    if constexpr (checked) {
      auto const [word, bit] = of(block).heldBit(block, blockSize);
      word.fetch_or(bit, std::memory_order_relaxed);
    }
    return block;
  }
  static void handedBack(void* block, std::size_t blockSize) noexcept {
    if constexpr (checked) {
      auto const [word, bit] = of(block).heldBit(block, blockSize);
      if ((word.fetch_and(~bit, std::memory_order_relaxed) & bit) == 0) {
        std::fprintf(stderr, "Qen: a block of %zu bytes was given back twice, or never taken\n",
                     blockSize);
        std::abort();
      }
    }
  }

 private:
  std::pair<std::atomic<std::uint64_t>&, std::uint64_t> heldBit(void* block,
                                                                std::size_t blockSize) {
    auto const index =
        static_cast<std::size_t>(static_cast<std::byte*>(block) - blocks()) / blockSize;
    return {held[index / 64], std::uint64_t{1} << (index % 64)};
  }
};

/// Slabs of one pool, and the blocks that they hold, under a guard of their own.
struct alignas(64) SlabPool::Shard {
  Memory::Guard& guard = *new Memory::Guard;
  std::size_t blockSize = 0;
  U32 perSlab = 0;
  // The slabs with a free block and a block taken, linked through their headers.
  Slab* open = nullptr;
  // Empty slabs, up to `mostSpare` of them, linked through their headers: kept so that a pool
  // whose blocks go and come back across a slab's edge does not map and unmap a slab each time.
  Slab* spare = nullptr;
  U32 spares = 0;
  U32 mostSpare = 1;
  std::size_t slabs = 0;
  // Blocks out of the shard, to their takers or kept by threads.
  std::size_t taken = 0;

  void opened(Slab& slab) {
    slab.previous = nullptr;
    slab.next = open;
    if (open) open->previous = &slab;
    open = &slab;
  }

  void closed(Slab& slab) {
    if (slab.previous) {
      slab.previous->next = slab.next;
    } else {
      open = slab.next;
    }
    if (slab.next) slab.next->previous = slab.previous;
    slab.previous = slab.next = nullptr;
  }

  // A slab of the system's, which this shard takes blocks from; null if refused. Taken with no
  // guard held, as the system's memory has a guard of its own.
  Slab* made() {
    void* const memory = Memory::slabTaken(slabSize);
    if (!memory) return nullptr;
    auto* const slab = new (memory) Slab;
    slab->shard = this;
    Memory::poisoned(slab->blocks(), slabSize - Slab::headBytes);
    return slab;
  }

  // A block, under the guard that `locked` holds, which it lets go of while it waits for a slab of
  // the system's.
  void* cut(std::unique_lock<Memory::Guard>& locked) {
    Slab* slab = open;
    if (!slab && spare) {
      slab = std::exchange(spare, spare->next);
      slab->next = nullptr;
      --spares;
      opened(*slab);
    } else if (!slab) {
      locked.unlock();
      slab = made();
      locked.lock();
      if (!slab) throw std::bad_alloc();
      ++slabs;
      opened(*slab);
    }
    void* block = slab->free;
    if (block) {
      Memory::unpoisoned(block, blockSize);
      slab->free = *static_cast<void**>(block);
    } else {
      block = slab->blocks() + std::size_t{slab->cut++} * blockSize;
      Memory::unpoisoned(block, blockSize);
    }
    if (++slab->live == perSlab) closed(*slab);
    // Counted once it is sure, as a slab that the system refuses gives none.
    ++taken;
    return block;
  }

  // Under the guard, after `cut`: up to `most` more blocks for `kept`, those that `cut` would give
  // one at a time while the first open slab has none given back, which are the next that it has
  // never cut. Gives how many.
  U32 cutRun(Kept& kept, U32 most) noexcept {
    Slab* const slab = open;
    if (!slab || slab->free) return 0;
    // With none given back, every block cut is taken.
    U32 const run = std::min(most, perSlab - slab->cut);
    std::byte* block = slab->blocks() + std::size_t{slab->cut} * blockSize;
    for (U32 at = 0; at != run; ++at, block += blockSize) {
      Memory::unpoisoned(block, blockSize);
      kept.push(block, blockSize);
    }
    slab->cut += run;
    slab->live += run;
    if (slab->live == perSlab) closed(*slab);
    taken += run;
    return run;
  }

  // Under the guard: the slab that the block leaves empty, if it is to go back to the system once
  // the guard is let go of.
  [[nodiscard]] Slab* put(void* block) noexcept {
    Slab& slab = Slab::of(block);
    --taken;
    *static_cast<void**>(block) = slab.free;
    slab.free = block;
    Memory::poisoned(block, blockSize);
    if (slab.live-- == perSlab) opened(slab);
    if (slab.live != 0) return nullptr;
    closed(slab);
    if (spares != mostSpare) {
      slab.next = std::exchange(spare, &slab);
      ++spares;
      return nullptr;
    }
    --slabs;
    return &slab;
  }
};

namespace {

// A block of any size in steps of 8 bytes, after a head of a multiple of 16, is aligned as any
// object of its size can need: an object's size is a multiple of its alignment.
constexpr std::size_t rounded(std::size_t size, std::size_t unit) {
  return (std::max(size, sizeof(void*)) + unit - 1) / unit * unit;
}

}  // namespace

std::size_t const SlabPool::Slab::headBytes = rounded(sizeof(Slab), alignof(std::max_align_t));

SlabPool::SlabPool(std::size_t blockSize) : SlabPool(blockSize, 1, 1) {}

SlabPool::SlabPool(std::size_t blockSize, U32 shards, U32 spares)
    : blockSize_(rounded(blockSize, 8)),
      perSlab_(static_cast<U32>((slabSize - Slab::headBytes) / blockSize_)),
      shardCount_(shards),
      shards_(new Shard[shards]) {
  for (Shard& shard : std::span(shards_, shardCount_)) {
    shard.blockSize = blockSize_;
    shard.perSlab = perSlab_;
    shard.mostSpare = spares;
  }
}

SlabPool::~SlabPool() {
  for (Shard const& shard : std::span(shards_, shardCount_)) {
    for (Slab* slab = shard.spare; slab;)
      Memory::slabGiven(std::exchange(slab, slab->next), slabSize);
  }
  // Their guards live on, as every guard does.
  delete[] shards_;
}

SlabPool::Shard& SlabPool::shardHere() const {
  if (shardCount_ != 1 && thisThread.state == ThreadBlocks::State::unused) started();
  return shards_[thisThread.shard % shardCount_];
}

SlabPool& SlabPool::ofSize(std::size_t size) {
  if (size > largestShared) throw std::length_error("no shared pool of blocks that large");
  std::atomic<SlabPool*>& pool = shared[sizeIndex(size)];
  if (SlabPool* const made = pool.load(std::memory_order_acquire)) [[likely]] {
    return *made;
  }
  std::scoped_lock const locked(guards().making);
  if (SlabPool* const made = pool.load(std::memory_order_relaxed)) return *made;
  auto* const made = new SlabPool(size, sharedShards, sharedSpares);
  pool.store(made, std::memory_order_release);
  return *made;
}

void* SlabPool::allocate() {
  Shard& shard = shardHere();
  std::unique_lock locked(shard.guard);
  return Slab::handedOut(shard.cut(locked), blockSize_);
}

void SlabPool::deallocate(void* block) noexcept {
  Slab::handedBack(block, blockSize_);
  Shard& shard = *Slab::of(block).shard;
  std::unique_lock locked(shard.guard);
  Slab* const empty = shard.put(block);
  locked.unlock();
  if (empty) Memory::slabGiven(empty, slabSize);
}

// Apart, so that the loop has the shard's cutting inlined, as a caller has no need of it.
[[gnu::noinline]] void SlabPool::lent(Kept& kept, U32 count) {
  Shard& shard = shardHere();
  std::unique_lock locked(shard.guard);
  for (U32 lent = 0; lent != count;) {
    void* block = nullptr;
    try {
      block = shard.cut(locked);
    } catch (std::bad_alloc const&) {
      if (lent == 0) throw;
      return;
    }
    kept.push(block, blockSize_);
    ++lent;
    lent += shard.cutRun(kept, count - lent);
  }
}

void SlabPool::returned(Kept& kept, U32 count) noexcept {
  // Each block to the shard that cut it, mostly the same one for many blocks in a row. A thread's
  // blocks mix those of several shards: it holds one shard's guard at a time, and gives the empty
  // slabs back to the system once it holds none.
  std::array<void*, mostKept> empty{};
  std::size_t emptied = 0;
  std::unique_lock<Memory::Guard> locked;
  for (U32 given = 0; given != count; ++given) {
    void* const block = kept.pop(blockSize_);
    Shard& shard = *Slab::of(block).shard;
    if (locked.mutex() != &shard.guard) {
      if (locked) locked.unlock();
      locked = std::unique_lock(shard.guard);
    }
    if (Slab* const slab = shard.put(block)) empty[emptied++] = slab;
  }
  if (locked) locked.unlock();
  Memory::slabsGiven(std::span(empty.data(), emptied), slabSize);
}

namespace {

// Under AddressSanitizer, or when the process asks for it, the shared pools' blocks come from the
// heap, which under the sanitizer keeps each freed block out of use for a while and reports any
// block given back twice. Each thread counts the bytes on its own, so that threads that take
// blocks at once share no counter that the heap alone would not have.
void heapCounted(std::size_t change) noexcept {
  if (thisThread.state == ThreadBlocks::State::unused) started();
  if (thisThread.state == ThreadBlocks::State::ended) {
    heapBytesApart.fetch_add(change, std::memory_order_relaxed);
    return;
  }
  std::atomic<std::size_t>& count = thisThread.heapBytes;
  count.store(count.load(std::memory_order_relaxed) + change, std::memory_order_relaxed);
}

[[maybe_unused]] void* heapTaken(std::size_t bytes) {
  void* const block = ::operator new(bytes);
  heapCounted(bytes);
  return block;
}

[[maybe_unused]] void heapGiven(void* block, std::size_t bytes) noexcept {
  heapCounted(0 - bytes);
  ::operator delete(block);
}

}  // namespace

void* SlabPool::taken(std::size_t size) {
  std::size_t const index = sizeIndex(size);
  std::size_t const bytes = rounded(size, 8);
  if constexpr (Memory::addressSanitizer) return heapTaken(bytes);
  if (ThreadBlocks* const blocks = keeping) [[likely]] {
    if (blocks->kept[index].top) [[likely]] {
      return Slab::handedOut(blocks->kept[index].pop(bytes), bytes);
    }
  }
  return takenElsewhere(size);
}

// Apart from `taken`, whose every call would otherwise save what this needs.
[[gnu::noinline]] void* SlabPool::takenElsewhere(std::size_t size) {
  std::size_t const index = sizeIndex(size);
  std::size_t const bytes = rounded(size, 8);
  // A thread keeps no blocks while they come from the heap.
  if (Memory::fromHeap()) return heapTaken(bytes);
  SlabPool& pool = ofSize(size);
  if (thisThread.state == ThreadBlocks::State::unused) started();
  if (thisThread.state == ThreadBlocks::State::ended) return pool.allocate();
  Kept& kept = thisThread.kept[index];
  pool.lent(kept, moved);
  return Slab::handedOut(kept.pop(bytes), bytes);
}

void SlabPool::given(void* block, std::size_t size) noexcept {
  std::size_t const index = sizeIndex(size);
  std::size_t const bytes = rounded(size, 8);
  if constexpr (Memory::addressSanitizer) return heapGiven(block, bytes);
  ThreadBlocks* const blocks = keeping;
  if (blocks && blocks->kept[index].count.load(std::memory_order_relaxed) < mostKept) [[likely]] {
    Slab::handedBack(block, bytes);
    return blocks->kept[index].push(block, bytes);
  }
  if (Memory::fromHeap()) return heapGiven(block, bytes);
  SlabPool& pool = madePool(index);
  if (!blocks) return pool.deallocate(block);
  Slab::handedBack(block, bytes);
  pool.returned(blocks->kept[index], moved);
  blocks->kept[index].push(block, bytes);
}

std::size_t SlabPool::takenBytes() {
  std::scoped_lock const threads(guards().threads);
  if (Memory::addressSanitizer || Memory::fromHeap()) {
    std::size_t bytes = heapBytesApart.load(std::memory_order_relaxed);
    for (ThreadBlocks const* thread = live; thread; thread = thread->next) {
      bytes += thread->heapBytes.load(std::memory_order_relaxed);
    }
    return bytes;
  }
  std::size_t bytes = 0;
  for (std::size_t index = 0; index != sizes; ++index) {
    SlabPool const* const pool = shared[index].load(std::memory_order_acquire);
    if (!pool) continue;
    std::size_t taken = 0;
    for (Shard const& shard : std::span(pool->shards_, pool->shardCount_)) {
      std::scoped_lock const locked(shard.guard);
      taken += shard.taken;
    }
    for (ThreadBlocks const* thread = live; thread; thread = thread->next) {
      taken -= thread->kept[index].count.load(std::memory_order_relaxed);
    }
    bytes += taken * pool->blockSize_;
  }
  return bytes;
}

std::size_t SlabPool::heldBytes() const {
  std::size_t slabs = 0;
  for (Shard const& shard : std::span(shards_, shardCount_)) {
    std::scoped_lock const locked(shard.guard);
    slabs += shard.slabs;
  }
  return slabs * slabSize;
}

}  // namespace Qen
