#pragma once

#include <Qen/replication/StreamAdapter.h>

namespace Qen::NboAttrLog {

/// The adapters of one link, by entity identifier. It holds a reference to each.
///
/// Identifiers are serial numbers, and entities that are attached together are mostly used
/// together; so unlike `HashMap` this table keeps neighbouring keys in neighbouring buckets. But
/// the peer numbers its own entities as it likes, and must not be able to pile them into one
/// bucket: each run of 64 serials takes 64 neighbouring buckets, from a start that a hash keyed
/// with the process's seed gives the run (multiply-shift, which is universal: two runs start at the
/// same place with a chance of about one in the number of buckets, whatever runs are chosen).
class AdapterTable {
 public:
  std::size_t size() const { return size_; }

  StreamAdapter* find(EntityId id) { return *linkTo(id); }
  /// Requires that the adapter's identifier is absent.
  void insert(StreamAdapter& adapter);
  Ptr<StreamAdapter> remove(EntityId id);
  std::vector<Ptr<StreamAdapter>> removeAll();
  /// Each adapter, held.
  std::vector<Ptr<StreamAdapter>> all() const;

 private:
  static constexpr int runBits = 6;

  StreamAdapter*& bucket(EntityId id) {
    std::uint64_t const word = std::uint64_t{id.first} << 32 | id.second;
    std::uint64_t const start = (word >> runBits) * runMultiplier >> startShift_;
    return buckets_[(start + word) & (buckets_.size() - 1)];
  }
  StreamAdapter** linkTo(EntityId id) {
    StreamAdapter** link = &bucket(id);
    while (*link && (*link)->id_ != id) link = &(*link)->nextInBucket_;
    return link;
  }
  void grow();

  /// Odd, and drawn from the process's seed.
  QEN_EXPORT static std::uint64_t const runMultiplier;

  std::vector<StreamAdapter*> buckets_{nullptr};
  /// Keeps as many of the product's top bits as index a bucket; one while there is one bucket.
  int startShift_ = 63;
  std::size_t size_ = 0;
};

}  // namespace Qen::NboAttrLog
