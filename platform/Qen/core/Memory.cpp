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
// made as the library loads.
constexpr int firstSlabbedPower = std::countr_zero(slabbedArrayBytes);
SlabPool* const arrayPools[std::countr_zero(mappedArrayBytes) - firstSlabbedPower] = {
    new SlabPool(slabbedArrayBytes), new SlabPool(slabbedArrayBytes << 1),
    new SlabPool(slabbedArrayBytes << 2), new SlabPool(slabbedArrayBytes << 3),
    new SlabPool(slabbedArrayBytes << 4)};
static_assert(std::size(arrayPools) == 5, "a pool for each power of two");
static_assert((slabbedArrayBytes << 4) == mappedArrayBytes >> 1, "the largest below a mapping");

SlabPool* slabbedArrays(std::size_t bytes) {
  if (bytes < slabbedArrayBytes || mapped(bytes)) return nullptr;
  return arrayPools[std::countr_zero(std::bit_ceil(bytes)) - firstSlabbedPower];
}

bool inPieces(std::size_t bytes) { return bytes > arrayPieceBytes; }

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

// A mapping that slabs are cut from, each aligned to its size, with its head on the heap.
struct Region {
  std::byte* mapping = nullptr;
  ListLinks<Region> listLinks_;
  // Slabs given back, linked through their first bytes.
  void* free = nullptr;
  std::byte* firstSlab = nullptr;
  U32 slabs = 0;
  U32 cut = 0;
  U32 held = 0;
  // Whether the system refused to unmap it when it last emptied: it is not asked again until the
  // region has held a slab since.
  bool refused = false;

  bool owns(void const* slab) const {
    auto const* const at = static_cast<std::byte const*>(slab);
    return at >= firstSlab && at < firstSlab + std::size_t{slabs} * slabBytes;
  }
  bool roomy() const { return free || cut != slabs; }
};

// The regions mapped now, under a guard that is never held while another of the layer's is
// awaited. Each free of slabs unmaps at most `mostUnmapped` regions; one empty region is kept, so
// that a pool at the edge of a region does not map and unmap it over and over, and more than one
// only until later frees unmap them.
struct Regions {
  static constexpr U32 mostUnmapped = 2;
  static constexpr U32 keptEmpty = 1;

  Guard& guard = *new Guard;
  ChainRaw<Region> all;
  U32 empty = 0;
  std::atomic<std::size_t> bytes{0};

  // Under the guard: a region with room, those that hold slabs first.
  Region* roomy() {
    Region* emptyOne = nullptr;
    for (Region* region = all.head(); region; region = all.next(*region)) {
      if (!region->roomy()) continue;
      if (region->held != 0) return region;
      emptyOne = region;
    }
    return emptyOne;
  }

  // Under the guard.
  void* cut(Region& region) {
    if (region.held++ == 0) --empty;
    region.refused = false;
    if (void* const slab = region.free) {
      region.free = *static_cast<void**>(slab);
      return slab;
    }
    return region.firstSlab + std::size_t{region.cut++} * slabBytes;
  }

  // Under the guard: whether the slab's region is empty now.
  Region& put(void* slab) {
    Region* region = all.head();
    while (!region->owns(slab)) region = all.next(*region);
    *static_cast<void**>(slab) = region->free;
    region->free = slab;
    if (--region->held == 0) ++empty;
    // Found first next time, as frees of one region come together.
    all.remove(*region);
    all.pushFront(*region);
    return *region;
  }

  Region* mappedOne() {
    auto* const region = new (std::nothrow) Region;
    if (!region) return nullptr;
    // A slab's room more than the slabs, so that the aligned ones fill the rest.
    void* const mapping = mappedPages(slabRegionBytes + slabBytes);
    if (!mapping) {
      delete region;
      return nullptr;
    }
    region->mapping = static_cast<std::byte*>(mapping);
    auto const start = reinterpret_cast<std::uintptr_t>(mapping);
    region->firstSlab = reinterpret_cast<std::byte*>((start + slabBytes - 1) & ~(slabBytes - 1));
    region->slabs = static_cast<U32>(slabRegionBytes / slabBytes);
    bytes.fetch_add(slabRegionBytes + slabBytes, std::memory_order_relaxed);
    return region;
  }

  void* taken() {
    std::unique_lock locked(guard);
    if (Region* const region = roomy()) return cut(*region);
    locked.unlock();
    Region* const region = mappedOne();
    if (!region) return nullptr;
    locked.lock();
    all.pushFront(*region);
    ++empty;
    return cut(*region);
  }

  void given(std::span<void* const> slabs) {
    std::array<Region*, mostUnmapped> unmapped{};
    std::size_t count = 0;
    {
      std::scoped_lock const locked(guard);
      for (void* const slab : slabs) put(slab);
      for (Region* region = all.head(); region && count != unmapped.size() && empty > keptEmpty;) {
        Region* const next = all.next(*region);
        if (region->held == 0 && !region->refused) {
          all.remove(*region);
          --empty;
          unmapped[count++] = region;
        }
        region = next;
      }
    }
    for (Region* const region : std::span(unmapped.data(), count)) {
      if (unmappedPages(region->mapping, slabRegionBytes + slabBytes)) {
        bytes.fetch_sub(slabRegionBytes + slabBytes, std::memory_order_relaxed);
        delete region;
        continue;
      }
      // Kept, empty and with its pages given back, for the slabs that come next.
      std::scoped_lock const locked(guard);
      region->free = nullptr;
      region->cut = 0;
      region->refused = true;
      all.pushFront(*region);
      ++empty;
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
  void* const mapping = mappedPages(bytes);
  if (!mapping) return nullptr;
  mappedTotal.fetch_add(bytes, std::memory_order_relaxed);
  watched(mapping, bytes);
  return mapping;
}

void arrayGiven(void* array, std::size_t bytes, std::size_t passed) noexcept {
  passed = std::min(passed, bytes);
  if (SlabPool* const pool = slabbedArrays(bytes)) return pool->deallocate(array);
  if (!mapped(bytes)) return ::operator delete(array);
  std::size_t const gone = inPieces(bytes) ? passed / arrayPieceBytes * arrayPieceBytes : 0;
  unwatched(array, bytes);
  unmappedPart(array, gone, bytes);
}

void arrayPassed(void* array, std::size_t bytes, std::size_t before, std::size_t passed) noexcept {
  if (!mapped(bytes) || !inPieces(bytes)) return;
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
