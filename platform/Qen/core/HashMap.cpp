#include <Qen/core/HashMap.h>

#include <bit>
#include <new>

namespace Qen {

HashNode* HashMapGeneric::findNextBucket(U32 hash) const {
  for (U32 index = hash & mask_; index != mask_;) {
    // Adds one from the top: sets the highest clear bit and clears those above it.
    U32 const bit = std::bit_floor(~index & mask_);
    index = (index & (bit - 1)) | bit;
    if (buckets_[index]) return buckets_[index];
  }
  return nullptr;
}

void HashMapGeneric::grow() {
  U32 const count = mask_ + 1;
  auto* const grown = new HashNode*[std::size_t{count} * 2];
  for (U32 index = 0; index < count; ++index) {
    // One more bit of the hash counts. A chain is sorted, so the nodes that have it come last.
    grown[index] = buckets_[index];
    HashNode** split = &grown[index];
    while (*split && ((*split)->hash_ & count) == 0) split = &(*split)->next_;
    grown[index + count] = std::exchange(*split, nullptr);
  }
  freeBuckets();
  buckets_ = grown;
  mask_ = count * 2 - 1;
}

void HashMapGeneric::shrink() {
  if (size_ == 0) return freeBuckets();
  U32 const half = (mask_ + 1) / 2;
  // A removal never fails: without the memory for a smaller array, the larger one stays.
  HashNode** const shrunk = half == 1 ? &onlyBucket_ : new (std::nothrow) HashNode*[half];
  if (!shrunk) return;
  for (U32 index = 0; index < half; ++index) {
    // One bit of the hash fewer counts: those that lack it come first in hash order.
    HashNode** tail = &(shrunk[index] = buckets_[index]);
    while (*tail) tail = &(*tail)->next_;
    *tail = buckets_[index + half];
  }
  delete[] buckets_;
  buckets_ = shrunk;
  mask_ = half - 1;
}

void HashMapGeneric::freeBuckets() {
  if (buckets_ != &onlyBucket_) delete[] buckets_;
  buckets_ = &onlyBucket_;
  onlyBucket_ = nullptr;
  mask_ = 0;
}

void HashMapGeneric::clear() {
  for (U32 index = 0; size_ != 0; index = (index + 1) & mask_) {
    while (buckets_[index & mask_]) deleteMember(&buckets_[index & mask_]).referencesDec();
  }
}

}  // namespace Qen
