#include <Qen/core/HashMap.h>
#include <Qen/core/Memory.h>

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

// Eight bytes a bucket.
std::size_t arrayBytes(U32 width) { return std::size_t{1} << width << 3; }

HashNode** allocatedBuckets(U32 width) {
  // Uninitialised: a bucket is written as it moves in, before any look-up reads it.
  return static_cast<HashNode**>(Memory::arrayTaken(arrayBytes(width)));
}

void freedBuckets(HashNode** buckets, U32 width) { Memory::arrayGiven(buckets, arrayBytes(width)); }

// Gives back the whole pieces of an old array that lie before `passed` bytes and from `before`
// bytes on, those before having gone already.
void releasedPieces(HashNode** buckets, U32 width, std::size_t before, std::size_t passed) {
  Memory::arrayPassed(buckets, arrayBytes(width), before, passed);
}

// Frees an old array whose pieces before `passed` bytes have gone already.
void freedRest(HashNode** buckets, U32 width, std::size_t passed) {
  Memory::arrayGiven(buckets, arrayBytes(width), passed);
}

}  // namespace

std::size_t HashMapGeneric::passedBytes() const {
  // Eight bytes a bucket, as in `arrayBytes`; a halving moves past two old buckets for each one
  // that it moves in.
  return std::size_t{moved_} << (fromWidth_ > width_ ? 4 : 3);
}

std::size_t HashMapGeneric::mappedBytes() { return Memory::mappedBytes(); }

void HashMapGeneric::clear() {
  // A node may remove others as it goes, and so resize the array: each bucket is found anew.
  for (std::uint64_t start = 0; size_ != 0;) {
    Bucket const bucket = bucketOf(static_cast<U32>(start));
    if (HashNode* const first = *bucket.link) {
      HashNode& node = *first;
      *bucket.link = std::exchange(node.next_, nullptr);
      --size_;
      ++version_;
      if (size_ == 0) freeBuckets();
      node.referencesDec();
      continue;
    }
    // Past the last bucket only if a node inserted one before.
    start = pastBucket(start, bucket.width);
    if (start == orders) start = 0;
  }
}

U32 HashMapGeneric::dropFrom(std::uint64_t& from, U32 most) {
  U32 dropped = 0;
  // As in `clear`, each bucket is found anew, as the array may resize with each removal.
  while (dropped != most && size_ != 0) {
    Bucket const bucket = bucketOf(static_cast<U32>(from));
    if (!*bucket.link) {
      from = pastBucket(from, bucket.width);
      if (from == orders) from = 0;
      continue;
    }
    deleteMember(*bucket.link).referencesDec();
    ++dropped;
  }
  return dropped;
}

void HashMapGeneric::swap(HashMapGeneric& other) noexcept {
  // Every member but the version, which advances on both sides instead.
  struct Members {
    HashNode *onlyBucket, **buckets, **from;
    std::uint64_t bound;
    U32 width, fromWidth, moved, size, version;
  };
  static_assert(sizeof(HashMapGeneric) == sizeof(Members), "a new member is exchanged here too");
  // No node links to a bucket, and a map's lone bucket is only ever the array of the map itself.
  std::swap(onlyBucket_, other.onlyBucket_);
  std::swap(buckets_, other.buckets_);
  std::swap(from_, other.from_);
  std::swap(bound_, other.bound_);
  std::swap(width_, other.width_);
  std::swap(fromWidth_, other.fromWidth_);
  std::swap(moved_, other.moved_);
  std::swap(size_, other.size_);
  // A map's lone bucket lives in the map itself.
  for (auto [map, was] : {std::pair{this, &other}, std::pair{&other, this}}) {
    if (map->buckets_ == &was->onlyBucket_) map->buckets_ = &map->onlyBucket_;
    if (map->from_ == &was->onlyBucket_) map->from_ = &map->onlyBucket_;
    ++map->version_;
  }
}

void HashMapGeneric::grow() {
  if (from_) move(U32{1} << (width_ < fromWidth_ ? width_ : fromWidth_));
  HashNode** const grown = allocatedBuckets(width_ + 1);
  if (!grown) throw std::bad_alloc();
  from_ = buckets_;
  fromWidth_ = width_;
  buckets_ = grown;
  ++width_;
  moved_ = 0;
  bound_ = 0;
  if (fromWidth_ <= atOnceWidth) move(U32{1} << fromWidth_);
}

void HashMapGeneric::shrink() {
  // A removal never fails: without the memory for a smaller array, the larger one stays.
  HashNode** const shrunk = width_ == 1 ? &onlyBucket_ : allocatedBuckets(width_ - 1);
  if (!shrunk) return;
  from_ = buckets_;
  fromWidth_ = width_;
  buckets_ = shrunk;
  --width_;
  moved_ = 0;
  bound_ = 0;
  if (width_ <= atOnceWidth) move(U32{1} << width_);
}

void HashMapGeneric::resizeStep() {
  if (!from_) {
    if (sparse()) shrink();
    return;
  }
  move(movesPerChange);
}

void HashMapGeneric::move(U32 most) {
  U32 const narrower = width_ < fromWidth_ ? width_ : fromWidth_;
  U32 const total = U32{1} << narrower;
  U32 const stop = total - moved_ > most ? moved_ + most : total;
  std::size_t const before = passedBytes();
  if (width_ > fromWidth_) {
    // A doubling: an old bucket's nodes whose next bit of order is 1 come last, and make the
    // second of its two new buckets.
    U32 const nextBit = U32{1} << (31 - fromWidth_);
    for (U32 at = moved_; at != stop; ++at) {
      HashNode** const old = &from_[at];
      HashNode** split = old;
      while (*split && !((*split)->order_ & nextBit)) split = &(*split)->next_;
      buckets_[2 * at + 1] = *split;
      *split = nullptr;
      buckets_[2 * at] = *old;
    }
  } else {
    // A halving: two neighbours join, the end of the first leading into the second.
    for (U32 at = moved_; at != stop; ++at) {
      HashNode** end = &from_[2 * at];
      while (*end) end = &(*end)->next_;
      *end = from_[2 * at + 1];
      buckets_[at] = from_[2 * at];
    }
  }
  moved_ = stop;
  bound_ = std::uint64_t{stop} << (32 - narrower);
  if (stop != total) {
    releasedPieces(from_, fromWidth_, before, passedBytes());
    return;
  }
  if (from_ != &onlyBucket_) freedRest(from_, fromWidth_, before);
  from_ = nullptr;
  bound_ = orders;
}

void HashMapGeneric::freeBuckets() {
  if (from_ && from_ != &onlyBucket_) freedRest(from_, fromWidth_, passedBytes());
  if (buckets_ != &onlyBucket_) freedBuckets(buckets_, width_);
  buckets_ = &onlyBucket_;
  from_ = nullptr;
  onlyBucket_ = nullptr;
  bound_ = orders;
  width_ = 0;
  fromWidth_ = 0;
  moved_ = 0;
}

}  // namespace Qen
