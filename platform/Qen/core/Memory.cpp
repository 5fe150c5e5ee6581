#include <Qen/core/ListRaw.h>
#include <Qen/core/Memory.h>
#include <Qen/core/Slabs.h>

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <span>

#ifdef QEN_ADDRESS_SANITIZER
#include <sanitizer/lsan_interface.h>
#endif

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
// The calls to the system that map memory, unmap it or give its pages back.
std::atomic<std::size_t> systemCalls{0};

void* mappedPages(std::size_t bytes) noexcept {
  systemCalls.fetch_add(1, std::memory_order_relaxed);
  void* const mapping =
      mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return mapping == MAP_FAILED ? nullptr : mapping;
}

// Unmaps the pages, or, if the system refuses (as it does when the process is at its limit of
// mappings and this one would split another), gives their contents back and keeps them mapped:
// whether they went.
bool unmappedPages(void* pages, std::size_t bytes) noexcept {
  systemCalls.fetch_add(1, std::memory_order_relaxed);
  if (munmap(pages, bytes) == 0) return true;
  systemCalls.fetch_add(1, std::memory_order_relaxed);
  // If even this is refused, the pages stay as they are, still counted as held.
  madvise(pages, bytes, MADV_DONTNEED);
  return false;
}

bool mapped(std::size_t bytes) { return bytes > (mappedArrayBytes >> 1); }

// Arrays from `slabbedArrayBytes` up to half of `mappedArrayBytes`, a pool for each power of two,
// made as the library loads. Each is cut into shards as the shared pools are, so that threads
// whose small tables grow and shrink at once do not wait at one guard, and each shard keeps one
// empty slab.
constexpr int firstSlabbedPower = std::countr_zero(slabbedArrayBytes);
// A fork holds every guard at once, and ThreadSanitizer's deadlock detection follows at most 64
// guards held by one thread: under it, these pools are not cut into shards, which it would not
// need for speed.
constexpr U32 arrayShards = threadSanitizer ? 1 : SlabPool::sharedShards;

SlabPool* arrayPool(std::size_t bytes) { return new SlabPool(bytes, arrayShards, 1); }
SlabPool* const arrayPools[std::countr_zero(mappedArrayBytes) - firstSlabbedPower] = {
    arrayPool(slabbedArrayBytes), arrayPool(slabbedArrayBytes << 1),
    arrayPool(slabbedArrayBytes << 2), arrayPool(slabbedArrayBytes << 3),
    arrayPool(slabbedArrayBytes << 4)};
static_assert(std::size(arrayPools) == 5, "a pool for each power of two");
static_assert((slabbedArrayBytes << 4) == mappedArrayBytes >> 1, "the largest below a mapping");

SlabPool* slabbedArrays(std::size_t bytes) {
  if (bytes < slabbedArrayBytes || mapped(bytes)) return nullptr;
  return arrayPools[std::countr_zero(std::bit_ceil(bytes)) - firstSlabbedPower];
}

bool inPieces(std::size_t bytes) { return bytes > arrayPieceBytes; }

// An array from the heap; null if it has no room. The throwing form, which a program's replacement
// of it reaches as its `operator delete` does.
void* heapArray(std::size_t bytes) noexcept {
  try {
    return ::operator new(bytes);
  } catch (std::bad_alloc const&) {
    return nullptr;
  }
}

// Under AddressSanitizer a mapped array is one that the leak check reads, as it reads the heap.
void watched([[maybe_unused]] void* array, [[maybe_unused]] std::size_t bytes) {
#ifdef QEN_ADDRESS_SANITIZER
  __lsan_register_root_region(array, bytes);
#endif
}
void unwatched([[maybe_unused]] void* array, [[maybe_unused]] std::size_t bytes) {
#ifdef QEN_ADDRESS_SANITIZER
  __lsan_unregister_root_region(array, bytes);
#endif
}

void unmappedPart(void* array, std::size_t from, std::size_t to) noexcept {
  if (to <= from) return;
  if (unmappedPages(static_cast<char*>(array) + from, to - from)) {
    mappedTotal.fetch_sub(to - from, std::memory_order_relaxed);
  }
}

// A region of `slabRegionBytes`, aligned to its size, whose first slab's room holds this head: a
// slab finds its region by rounding its address down. Only the head's page of that room is touched.
struct Region {
  ListLinks<Region> listLinks_;
  // The mapping that holds the region, which is the region itself unless the system refused to
  // trim what lay around it.
  std::byte* mapping = nullptr;
  std::size_t mappingBytes = 0;
  // Slabs given back, linked through their first bytes.
  void* free = nullptr;
  // Slabs ever cut from the rest of the region, the head's room counted as the first.
  U32 cut = 1;
  U32 held = 0;
  // Whether the system refused to unmap it when it last emptied: it is not asked again until the
  // region has held a slab since.
  bool refused = false;

  static constexpr U32 slabs = slabRegionBytes / slabBytes;
  static_assert(slabsPerRegion == slabs - 1, "the head takes the room of one slab");

  static Region& of(void const* slab) {
    return *reinterpret_cast<Region*>(reinterpret_cast<std::uintptr_t>(slab) &
                                      ~(slabRegionBytes - 1));
  }
  std::byte* start() { return reinterpret_cast<std::byte*>(this); }
  bool roomy() const { return free || cut != slabs; }
};

bool regionAligned(void const* at) {
  return reinterpret_cast<std::uintptr_t>(at) % slabRegionBytes == 0;
}

// Pages mapped for a region at `hint` if the system places them there, as it mostly does when
// that room is free; null if refused.
void* mappedPagesAt(void* hint, std::size_t bytes) noexcept {
  systemCalls.fetch_add(1, std::memory_order_relaxed);
  void* const mapping =
      mmap(hint, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return mapping == MAP_FAILED ? nullptr : mapping;
}

// The regions mapped now, under a guard that is never held while another of the layer's is
// awaited: those with slabs held and room for more, and the empty ones, apart from those that the
// system refused to unmap. Each free of slabs unmaps at most `mostUnmapped` regions; one empty
// region is kept, so that a pool at the edge of a region does not map and unmap it over and over,
// and more than one only until later frees unmap them. Every step takes constant time.
struct Regions {
  static constexpr U32 mostUnmapped = 2;
  static constexpr U32 keptEmpty = 1;

  Guard& guard = *new Guard;
  ListRaw<Region> open;
  ListRaw<Region> empty;
  ListRaw<Region> refused;
  // Where the next region is asked for: just below the last one mapped, as the system places
  // mappings downward, so that it mostly comes aligned in one call.
  std::byte* hint = nullptr;
  std::atomic<std::size_t> bytes{0};

  // The list that holds the region, if any: full regions are in none.
  ListRaw<Region>* listOf(Region const& region) {
    if (region.held == 0) return region.refused ? &refused : &empty;
    return region.roomy() ? &open : nullptr;
  }
  U32 emptyCount() const { return empty.size() + refused.size(); }

  // Under the guard.
  void* cut(Region& region) {
    if (ListRaw<Region>* const list = listOf(region)) list->remove(region);
    ++region.held;
    region.refused = false;
    void* slab = region.free;
    if (slab) {
      region.free = *static_cast<void**>(slab);
    } else {
      slab = region.start() + std::size_t{region.cut++} * slabBytes;
    }
    if (region.roomy()) open.pushFront(region);
    return slab;
  }

  // Under the guard. A region that a slab goes back to is found first next time, as frees of one
  // region come together.
  void put(void* slab) {
    Region& region = Region::of(slab);
    if (ListRaw<Region>* const list = listOf(region)) list->remove(region);
    *static_cast<void**>(slab) = region.free;
    region.free = slab;
    --region.held;
    listOf(region)->pushFront(region);
  }

  // A region's bytes aligned to their size, mapped for it: where asked if the system places them
  // there, or cut from a mapping twice as large. What the system refuses to trim stays mapped and
  // untouched, as part of the region's mapping. Null if refused.
  Region* mappedOne(std::byte* at) noexcept {
    void* const near = mappedPagesAt(at, slabRegionBytes);
    if (near && regionAligned(near)) return madeAt(static_cast<std::byte*>(near), slabRegionBytes);
    // Untouched: if the system will not unmap it, it costs no memory, only room among addresses.
    if (near && !unmappedPages(near, slabRegionBytes)) return nullptr;
    auto* const mapping = static_cast<std::byte*>(mappedPagesAt(nullptr, 2 * slabRegionBytes));
    if (!mapping) return nullptr;
    std::byte* const start =
        mapping + (slabRegionBytes - reinterpret_cast<std::uintptr_t>(mapping) % slabRegionBytes) %
                      slabRegionBytes;
    std::byte* const end = start + slabRegionBytes;
    std::byte* kept = mapping;
    std::byte* keptEnd = mapping + 2 * slabRegionBytes;
    if (start != mapping && unmappedPages(mapping, std::size_t(start - mapping))) kept = start;
    if (end != keptEnd && unmappedPages(end, std::size_t(keptEnd - end))) keptEnd = end;
    Region& region = *madeAt(start, std::size_t(keptEnd - kept));
    region.mapping = kept;
    return &region;
  }

  Region* madeAt(std::byte* start, std::size_t mappingBytes) noexcept {
    auto* const region = new (start) Region;
    region->mapping = start;
    region->mappingBytes = mappingBytes;
    bytes.fetch_add(mappingBytes, std::memory_order_relaxed);
    return region;
  }

  void* taken() {
    std::unique_lock locked(guard);
    Region* region = open.head();
    if (!region) region = refused.head();
    if (!region) region = empty.head();
    if (region) return cut(*region);
    std::byte* const at = hint;
    locked.unlock();
    region = mappedOne(at);
    if (!region) return nullptr;
    locked.lock();
    hint = reinterpret_cast<std::byte*>(reinterpret_cast<std::uintptr_t>(region->start()) -
                                        slabRegionBytes);
    empty.pushFront(*region);
    return cut(*region);
  }

  void given(std::span<void* const> slabs) {
    std::array<Region*, mostUnmapped> unmapped{};
    std::size_t count = 0;
    {
      std::scoped_lock const locked(guard);
      for (void* const slab : slabs) put(slab);
      while (count != unmapped.size() && emptyCount() > keptEmpty && empty.head()) {
        Region& region = *empty.head();
        empty.remove(region);
        unmapped[count++] = &region;
      }
    }
    for (Region* const region : std::span(unmapped.data(), count)) {
      std::byte* const mapping = region->mapping;
      std::size_t const mappingBytes = region->mappingBytes;
      if (unmappedPages(mapping, mappingBytes)) {
        bytes.fetch_sub(mappingBytes, std::memory_order_relaxed);
        continue;
      }
      // Kept, empty and with its pages given back (its head's too), for the slabs that come next.
      std::scoped_lock const locked(guard);
      Region& kept = *new (region) Region;
      kept.mapping = mapping;
      kept.mappingBytes = mappingBytes;
      kept.refused = true;
      refused.pushFront(kept);
    }
  }
};

Regions& regions() {
  static Regions& made = *new Regions;
  return made;
}

// Made as the library loads, while no other thread can be making them as the process forks.
[[maybe_unused]] Regions const& regionsAtLoad = regions();

}  // namespace

Guard::Guard() {
  Guard* const before = last.exchange(this, std::memory_order_acq_rel);
  (before ? before->next_ : first).store(this, std::memory_order_release);
}

bool fromHeap() noexcept {
  // Read before any block or array is taken, by the first call that takes one.
  static bool const heap = [] {
    char const* const set = std::getenv("QEN_MEMORY_FROM_HEAP");
    return set && set[0] == '1' && set[1] == 0;
  }();
  return heap;
}

void* arrayTaken(std::size_t bytes) noexcept {
  if (fromHeap()) return heapArray(bytes);
  if (SlabPool* const pool = slabbedArrays(bytes)) {
    try {
      return pool->allocate();
    } catch (std::bad_alloc const&) {
      return nullptr;
    }
  }
  if (!mapped(bytes)) return heapArray(bytes);
  void* const mapping = mappedPages(bytes);
  if (!mapping) return nullptr;
  mappedTotal.fetch_add(bytes, std::memory_order_relaxed);
  watched(mapping, bytes);
  return mapping;
}

void arrayGiven(void* array, std::size_t bytes, std::size_t passed) noexcept {
  passed = std::min(passed, bytes);
  if (fromHeap()) return ::operator delete(array);
  if (SlabPool* const pool = slabbedArrays(bytes)) return pool->deallocate(array);
  if (!mapped(bytes)) return ::operator delete(array);
  std::size_t const gone = inPieces(bytes) ? passed / arrayPieceBytes * arrayPieceBytes : 0;
  unwatched(array, bytes);
  unmappedPart(array, gone, bytes);
}

void arrayPassed(void* array, std::size_t bytes, std::size_t before, std::size_t passed) noexcept {
  if (fromHeap() || !mapped(bytes) || !inPieces(bytes)) return;
  before = std::min(before, bytes);
  passed = std::min(passed, bytes);
  unmappedPart(array, before / arrayPieceBytes * arrayPieceBytes,
               passed / arrayPieceBytes * arrayPieceBytes);
}

std::size_t mappedBytes() noexcept { return mappedTotal.load(std::memory_order_relaxed); }

std::size_t mappingCalls() noexcept { return systemCalls.load(std::memory_order_relaxed); }

std::size_t regionBytes() noexcept { return regions().bytes.load(std::memory_order_relaxed); }

void* slabTaken(std::size_t bytes) noexcept {
  if (bytes != slabBytes) return nullptr;
  // The heap, whose blocks the leak check reads.
  if constexpr (addressSanitizer) return std::aligned_alloc(bytes, bytes);
  return regions().taken();
}

void slabsGiven(std::span<void* const> slabs, std::size_t bytes) noexcept {
  if (bytes != slabBytes) std::abort();
  for (void* const slab : slabs) unpoisoned(slab, bytes);
  if constexpr (addressSanitizer) {
    for (void* const slab : slabs) std::free(slab);
    return;
  }
  if (!slabs.empty()) regions().given(slabs);
}

void slabGiven(void* slab, std::size_t bytes) noexcept { slabsGiven(std::span(&slab, 1), bytes); }

}  // namespace Qen::Memory
