#include <Qen/core/HashMap.h>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <utility>

namespace Qen {
namespace {

// Buckets that each insertion or removal moves while a resize goes on. Either kind is over after an
// eighth as many changes as the narrower array has buckets, long before the entries could call for
// the next resize: a doubling starts at three quarters of the old buckets' number or more, and a
// halving at a quarter, and from either start another resize needs at least as many changes again.
constexpr U32 movesPerChange = 8;

// While the narrower array has at most this base-2 length, a resize moves every bucket in the call
// that starts it, which costs less in all than the checks and steps of a resize spread over later
// calls, and little in any one call.
constexpr U32 atOnceWidth = 9;

// From this base-2 length on (1 KiB), an array is a mapping of its own, whose pages come zeroed as
// they are first touched and go back to the system with it (see `pieceBytes`). Taking a block this
// large from the heap or giving it back would have the allocator consolidate every small block
// freed before.
constexpr U32 mappedWidth = 7;

std::atomic<std::size_t> mappedTotal{0};

std::size_t mappingBytes(U32 width) {
  return std::max<std::size_t>(std::size_t{1} << width << 3, 4096);
}

void* mapped(U32 width) {
  void* const mapping = mmap(nullptr, mappingBytes(width), PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  mappedTotal.fetch_add(mappingBytes(width), std::memory_order_relaxed);
  return mapping;
}

void unmapped(void* mapping, U32 width) {
  munmap(mapping, mappingBytes(width));
  mappedTotal.fetch_sub(mappingBytes(width), std::memory_order_relaxed);
}

// Below this base-2 length, each thread keeps one freed array of each length for the next table
// that grows or shrinks through it, so that small tables that come and go make no system calls.
constexpr U32 sparedWidth = 13;

struct Spares {
  Spares() = default;
  Spares(Spares const&) = delete;
  Spares& operator=(Spares const&) = delete;
  ~Spares() {
    for (U32 width = mappedWidth; width < sparedWidth; ++width) {
      if (void* const spare = of(width)) munmap(spare, mappingBytes(width));
    }
  }
  void*& of(U32 width) { return arrays[width - mappedWidth]; }

  void* arrays[sparedWidth - mappedWidth] = {};
};

thread_local Spares spares;

HashNode** allocatedBuckets(U32 width) {
  // Uninitialised: a bucket is written as it moves in, before any look-up reads it.
  if (width < mappedWidth) return new (std::nothrow) HashNode*[std::size_t{1} << width];
  if (width < sparedWidth) {
    if (void* const spare = std::exchange(spares.of(width), nullptr)) {
      mappedTotal.fetch_add(mappingBytes(width), std::memory_order_relaxed);
      return static_cast<HashNode**>(spare);
    }
  }
  return static_cast<HashNode**>(mapped(width));
}

void freedBuckets(HashNode** buckets, U32 width) {
  if (width < mappedWidth) {
    delete[] buckets;
  } else if (width < sparedWidth && !spares.of(width)) {
    // Kept as the allocator keeps what is freed: no longer counted as held.
    mappedTotal.fetch_sub(mappingBytes(width), std::memory_order_relaxed);
    spares.of(width) = buckets;
  } else {
    unmapped(buckets, width);
  }
}

// The system frees an array's memory page by page, which for some megabytes takes milliseconds.
// So an old array goes back in pieces of this size as a resize moves past them, and at its end only
// the last piece is left to free.
constexpr std::size_t pieceBytes = std::size_t{256} << 10;

bool inPieces(U32 width) { return width >= sparedWidth && mappingBytes(width) > pieceBytes; }

void unmappedPart(HashNode** buckets, std::size_t from, std::size_t to) {
  if (to <= from) return;
  munmap(reinterpret_cast<char*>(buckets) + from, to - from);
  mappedTotal.fetch_sub(to - from, std::memory_order_relaxed);
}

// Gives back the whole pieces of an old array that lie before `passed` bytes and from `before`
// bytes on, those before having gone already.
void releasedPieces(HashNode** buckets, U32 width, std::size_t before, std::size_t passed) {
  if (!inPieces(width)) return;
  unmappedPart(buckets, before / pieceBytes * pieceBytes, passed / pieceBytes * pieceBytes);
}

// Frees an old array whose pieces before `passed` bytes have gone already.
void freedRest(HashNode** buckets, U32 width, std::size_t passed) {
  if (!inPieces(width)) return freedBuckets(buckets, width);
  unmappedPart(buckets, passed / pieceBytes * pieceBytes, mappingBytes(width));
}

}  // namespace

std::size_t HashMapGeneric::Resize::passedBytes(U32 width) const {
  // Eight bytes a bucket, as in `mappingBytes`; a halving moves past two old buckets at each step.
  return std::size_t{steps} << (oldWidth > width ? 4 : 3);
}

void HashMapGeneric::Resize::split(HashNode** doubled) {
  // The nodes whose next bit of order is 1 come last, and make the second of the two buckets.
  HashNode** const from = &old[steps];
  HashNode** end = from;
  U32 const nextBit = U32{1} << (31 - oldWidth);
  while (*end && !((*end)->order_ & nextBit)) end = &(*end)->next_;
  doubled[2 * steps + 1] = *end;
  *end = nullptr;
  doubled[2 * steps] = *from;
  ++steps;
}

void HashMapGeneric::Resize::join(HashNode** halved) {
  // The end of the first stretch leads into the second.
  HashNode** end = &old[2 * steps];
  while (*end) end = &(*end)->next_;
  *end = old[2 * steps + 1];
  halved[steps] = old[2 * steps];
  ++steps;
}

std::size_t HashMapGeneric::mappedBytes() { return mappedTotal.load(std::memory_order_relaxed); }

void HashMapGeneric::clear() {
  std::uint64_t from = 0;
  drop(from, ~U32{0}, false);
}

U32 HashMapGeneric::dropFrom(std::uint64_t& from, U32 most) { return drop(from, most, true); }

U32 HashMapGeneric::drop(std::uint64_t& from, U32 most, bool resizing) {
  U32 dropped = 0;
  // A node may remove others as it goes, and so resize the array: each bucket is found anew.
  while (dropped != most && size_ != 0) {
    Bucket const bucket = bucketOf(static_cast<U32>(from));
    if (!*bucket.link) {
      // Past the last bucket only if a node inserted one before.
      from = pastBucket(from, bucket.width);
      if (from == orders) from = 0;
      continue;
    }
    HashNode& node = unlinkAt(*bucket.link);
    afterRemoval(resizing);
    ++dropped;
    node.referencesDec();
  }
  return dropped;
}

void HashMapGeneric::grow() {
  if (resize_.underWay()) moveBuckets(resize_.stepsInAll(width_));
  HashNode** const grown = allocatedBuckets(width_ + 1);
  if (!grown) throw std::bad_alloc();
  resizeTo(grown, width_ + 1);
}

void HashMapGeneric::shrink() {
  // A removal never fails: without the memory for a smaller array, the larger one stays.
  HashNode** const shrunk = width_ == 1 ? &onlyBucket_ : allocatedBuckets(width_ - 1);
  if (shrunk) resizeTo(shrunk, width_ - 1);
}

void HashMapGeneric::resizeTo(HashNode** array, U32 width) {
  resize_ = {.old = buckets_, .bound = 0, .oldWidth = width_, .steps = 0};
  buckets_ = array;
  width_ = width;
  if (std::min(width_, resize_.oldWidth) <= atOnceWidth) moveBuckets(resize_.stepsInAll(width_));
}

void HashMapGeneric::resizeStep() {
  if (!resize_.underWay()) {
    if (sparse()) shrink();
    return;
  }
  moveBuckets(movesPerChange);
}

void HashMapGeneric::moveBuckets(U32 most) {
  U32 const narrower = std::min(width_, resize_.oldWidth);
  U32 const total = resize_.stepsInAll(width_);
  U32 const stop = total - resize_.steps > most ? resize_.steps + most : total;
  std::size_t const before = resize_.passedBytes(width_);
  if (width_ > resize_.oldWidth) {
    while (resize_.steps != stop) resize_.split(buckets_);
  } else {
    while (resize_.steps != stop) resize_.join(buckets_);
  }
  resize_.bound = std::uint64_t{stop} << (32 - narrower);
  if (stop != total) {
    releasedPieces(resize_.old, resize_.oldWidth, before, resize_.passedBytes(width_));
    return;
  }
  if (resize_.old != &onlyBucket_) freedRest(resize_.old, resize_.oldWidth, before);
  resize_ = {};
}

void HashMapGeneric::freeBuckets() {
  if (resize_.underWay() && resize_.old != &onlyBucket_) {
    freedRest(resize_.old, resize_.oldWidth, resize_.passedBytes(width_));
  }
  if (buckets_ != &onlyBucket_) freedBuckets(buckets_, width_);
  buckets_ = &onlyBucket_;
  onlyBucket_ = nullptr;
  resize_ = {};
  width_ = 0;
}

}  // namespace Qen
