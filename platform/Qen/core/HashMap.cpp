#include <Qen/core/HashMap.h>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <utility>

namespace Qen {
namespace {

// Buckets that each insertion or removal moves while a resize goes on. A doubling starts with as
// many entries as buckets and a halving with a quarter, so either is over long before the entries
// could call for the next one.
constexpr U32 movesPerChange = 8;

// Every order, and one past the last.
constexpr std::uint64_t orders = std::uint64_t{1} << 32;

// From this base-2 length on (1 KiB), an array is a mapping of its own, whose pages come zeroed as
// they are first touched and go back to the system whole. Taking a block this large from the heap
// or giving it back would have the allocator consolidate every small block freed before.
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
  std::size_t const count = std::size_t{1} << width;
  if (width < mappedWidth) return new (std::nothrow) HashNode* [count] {};
  if (width < sparedWidth) {
    if (void* const spare = std::exchange(spares.of(width), nullptr)) {
      mappedTotal.fetch_add(mappingBytes(width), std::memory_order_relaxed);
      auto* const buckets = static_cast<HashNode**>(spare);
      std::fill_n(buckets, count, nullptr);
      return buckets;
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

}  // namespace

std::size_t HashMapGeneric::mappedBytes() { return mappedTotal.load(std::memory_order_relaxed); }

HashNode* HashMapGeneric::firstAfter(Bucket bucket, U32 order) const {
  std::uint64_t start = ((std::uint64_t{order} >> (32 - bucket.width)) + 1) << (32 - bucket.width);
  // Nothing to look for past the last node, where a copy that arrives in order inserts.
  if (!tail_ || tail_->order_ < start) return nullptr;
  for (;;) {
    Bucket const next = bucketOf(static_cast<U32>(start));
    if (*next.first) return *next.first;
    start += orders >> next.width;
  }
}

HashNode* HashMapGeneric::nodeBefore(Bucket bucket, U32 order, HashNode* at) const {
  if (at == head_) return nullptr;
  if (!at) return tail_;
  // The node before lies in the last bucket before this one that holds any, and is known by its
  // link, so that only the nodes before it in that bucket are read.
  std::uint64_t start = (std::uint64_t{order} >> (32 - bucket.width)) << (32 - bucket.width);
  for (;;) {
    Bucket const before = bucketOf(static_cast<U32>(start - 1));
    if (HashNode* node = *before.first) {
      while (node->next_ != at) node = node->next_;
      return node;
    }
    start -= orders >> before.width;
  }
}

void HashMapGeneric::newMemberG(Bucket bucket, HashNode* before, HashNode& node, U32 order) {
  node.referencesInc();
  node.order_ = order;
  HashNode*& link = before ? before->next_ : head_;
  node.next_ = std::exchange(link, &node);
  if (before == tail_) tail_ = &node;
  if (!*bucket.first || *bucket.first == node.next_) *bucket.first = &node;
  ++size_;
  ++version_;
  resizeStep();
}

void HashMapGeneric::unlink(Bucket bucket, HashNode* before, HashNode& node) {
  HashNode* const next = std::exchange(node.next_, nullptr);
  if (*bucket.first == &node) {
    *bucket.first = next && bucket.holds(next->order_, node.order_) ? next : nullptr;
  }
  (before ? before->next_ : head_) = next;
  if (tail_ == &node) tail_ = before;
  --size_;
  ++version_;
  if (size_ == 0) freeBuckets();
}

HashNode& HashMapGeneric::deleteMember(Bucket bucket, HashNode& node) {
  HashNode* before = *bucket.first;
  if (before == &node) {
    before = nodeBefore(bucket, node.order_, &node);
  } else {
    while (before->next_ != &node) before = before->next_;
  }
  unlink(bucket, before, node);
  if (size_ != 0) resizeStep();
  return node;
}

void HashMapGeneric::clear() {
  while (HashNode* const node = head_) {
    unlink(bucketOf(node->order_), nullptr, *node);
    node->referencesDec();
  }
}

U32 HashMapGeneric::dropFirst(U32 most) {
  U32 dropped = 0;
  for (; dropped != most && head_; ++dropped) {
    deleteMember(bucketOf(head_->order_), *head_).referencesDec();
  }
  return dropped;
}

void HashMapGeneric::swap(HashMapGeneric& other) noexcept {
  // Every member but the version, which advances on both sides instead.
  struct Members {
    HashNode *head, *tail, *onlyBucket, **buckets, **from;
    std::uint64_t bound;
    U32 width, fromWidth, moved, size, version;
  };
  static_assert(sizeof(HashMapGeneric) == sizeof(Members), "a new member is exchanged here too");
  std::swap(head_, other.head_);
  std::swap(tail_, other.tail_);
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
  while (from_) moveOne();
  HashNode** const grown = allocatedBuckets(width_ + 1);
  if (!grown) throw std::bad_alloc();
  from_ = buckets_;
  fromWidth_ = width_;
  buckets_ = grown;
  ++width_;
  moved_ = 0;
  bound_ = 0;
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
}

void HashMapGeneric::resizeStep() {
  if (!from_) {
    if (std::uint64_t{size_} * 4 < bucketCount()) shrink();
    return;
  }
  for (U32 moves = 0; moves != movesPerChange && from_; ++moves) moveOne();
}

void HashMapGeneric::moveOne() {
  U32 const narrower = width_ < fromWidth_ ? width_ : fromWidth_;
  if (width_ > fromWidth_) {
    // A doubling: the old bucket's nodes whose next bit of order is 1 come last, and make the
    // second of its two new buckets.
    HashNode* const first = from_[moved_];
    U32 const nextBit = U32{1} << (31 - fromWidth_);
    Bucket const old{&from_[moved_], fromWidth_};
    HashNode* split = first;
    while (split && !(split->order_ & nextBit) && old.holds(split->order_, first->order_)) {
      split = split->next_;
    }
    buckets_[2 * moved_] = first && !(first->order_ & nextBit) ? first : nullptr;
    buckets_[2 * moved_ + 1] = split && old.holds(split->order_, first->order_) ? split : nullptr;
  } else {
    // A halving: two neighbours join, and the list has them in order already.
    HashNode* const low = from_[2 * moved_];
    buckets_[moved_] = low ? low : from_[2 * moved_ + 1];
  }
  ++moved_;
  bound_ = std::uint64_t{moved_} << (32 - narrower);
  if (moved_ == U32{1} << narrower) {
    if (from_ != &onlyBucket_) freedBuckets(from_, fromWidth_);
    from_ = nullptr;
    bound_ = orders;
  }
}

void HashMapGeneric::freeBuckets() {
  if (from_ && from_ != &onlyBucket_) freedBuckets(from_, fromWidth_);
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
