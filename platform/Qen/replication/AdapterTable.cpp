#include <Qen/replication/AdapterTable.h>

#include <Qen/core/Hash.h>

#include <bit>

namespace Qen::NboAttrLog {

// From the keyed hash rather than the seed itself, so that what the buckets show of it tells
// nothing of the seed.
std::uint64_t AdapterTable::offsetMultiplier() {
  static std::uint64_t const multiplier = std::uint64_t{hashBytes("adapter offsets, high")} << 32 |
                                          hashBytes("adapter offsets, low") | 1;
  return multiplier;
}

bool AdapterTable::insert(StreamAdapter& adapter) {
  // One adapter to a bucket at most, on average.
  if (size_ > mask_) grow();
  StreamAdapter** const end = linkTo(adapter.id_);
  if (*end) return false;
  adapter.referencesInc();
  adapter.nextInBucket_ = nullptr;
  *end = &adapter;
  ++size_;
  ++changes_;
  return true;
}

Ptr<StreamAdapter> AdapterTable::remove(EntityId id) {
  StreamAdapter** const link = linkTo(id);
  if (!*link) return nullptr;
  --size_;
  ++changes_;
  return Ptr<StreamAdapter>::adopt(std::exchange(*link, (*link)->nextInBucket_));
}

std::vector<Ptr<StreamAdapter>> AdapterTable::removeAll() {
  std::vector<Ptr<StreamAdapter>> all;
  all.reserve(size_);
  for (StreamAdapter*& head : buckets_) {
    while (head) all.push_back(remove(head->id_));
  }
  return all;
}

std::vector<Ptr<StreamAdapter>> AdapterTable::all() const {
  std::vector<Ptr<StreamAdapter>> all;
  all.reserve(size_);
  for (StreamAdapter* chain : buckets_) {
    for (; chain; chain = chain->nextInBucket_) all.emplace_back(chain);
  }
  return all;
}

// Apart from `insert`, which has no need of what this saves while it runs.
[[gnu::noinline]] void AdapterTable::grow() {
  auto const old = std::exchange(buckets_, std::vector<StreamAdapter*>(buckets_.size() * 2));
  mask_ = buckets_.size() - 1;
  bucketBits_ = std::countr_zero(buckets_.size());
  offsetShift_ = 64 - bucketBits_;
  for (StreamAdapter* chain : old) {
    while (chain) {
      StreamAdapter* const adapter = std::exchange(chain, chain->nextInBucket_);
      adapter->nextInBucket_ = std::exchange(bucket(adapter->id_), adapter);
    }
  }
}

}  // namespace Qen::NboAttrLog
