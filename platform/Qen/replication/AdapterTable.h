#pragma once

#include <Qen/replication/StreamAdapter.h>

namespace Qen::NboAttrLog {

/// The adapters of one link, by entity identifier. It holds a reference to each.
///
/// Identifiers are serial numbers, and entities that are attached together are mostly used
/// together; so unlike `HashMap` this table puts a run of serials into neighbouring buckets, one to
/// a bucket. But the peer numbers its own entities as it likes, and must not be able to pile them
/// into one bucket. So the bits above those that index a bucket shift the index by an offset that
/// a hash keyed with the process's seed gives them: multiply-shift, which is universal, so that two
/// such offsets differ by a given amount with a chance of about one in the number of buckets,
/// whatever identifiers are chosen.
class AdapterTable {
 public:
  std::size_t size() const { return size_; }

  StreamAdapter* find(EntityId id) { return *linkTo(id); }
  /// Counts every insertion and removal: an answer of `find` holds while it stays the same.
  std::uint64_t changes() const { return changes_; }
  /// Starts fetching the first adapter in the bucket of `id` into the cache, and waits for nothing.
  void prefetch(EntityId id) { __builtin_prefetch(bucket(id)); }
  /// Inserts the adapter under its identifier, unless another adapter has it; says whether it did.
  bool insert(StreamAdapter& adapter);
  Ptr<StreamAdapter> remove(EntityId id);
  std::vector<Ptr<StreamAdapter>> removeAll();
  /// Each adapter, held.
  std::vector<Ptr<StreamAdapter>> all() const;

 private:
  StreamAdapter*& bucket(EntityId id) {
    std::uint64_t const word = std::uint64_t{id.first} << 32 | id.second;
    std::uint64_t const offset = (word >> bucketBits_) * multiplier_ >> offsetShift_;
    return buckets_[(word + offset) & mask_];
  }
  StreamAdapter** linkTo(EntityId id) {
    StreamAdapter** link = &bucket(id);
    while (*link && (*link)->id_ != id) link = &(*link)->nextInBucket_;
    return link;
  }
  void grow();

  /// Odd, and drawn from the process's seed.
  QEN_EXPORT static std::uint64_t offsetMultiplier();

  std::vector<StreamAdapter*> buckets_{nullptr};
  // The number of buckets less one.
  std::uint64_t mask_ = 0;
  // At hand beside the rest, for the look-up of every record.
  std::uint64_t multiplier_ = offsetMultiplier();
  /// How many bits index a bucket.
  int bucketBits_ = 0;
  /// Keeps that many of the product's top bits, or one while there is one bucket.
  int offsetShift_ = 63;
  std::size_t size_ = 0;
  std::uint64_t changes_ = 0;
};

/// Finds adapters, and gives the last one found again for the same identifier while the table
/// has not changed: the records of one entity mostly come one after another.
class AdapterFinder {
 public:
  explicit AdapterFinder(AdapterTable& table) : table_(table) {}

  /// `again` says that `id` is that of the last look-up, as the caller has found already.
  StreamAdapter* find(EntityId id, bool again) {
    if (!again || changes_ != table_.changes()) {
      changes_ = table_.changes();
      found_ = table_.find(id);
    }
    return found_;
  }

 private:
  AdapterTable& table_;
  std::uint64_t changes_ = 0;
  StreamAdapter* found_ = nullptr;
};

}  // namespace Qen::NboAttrLog
