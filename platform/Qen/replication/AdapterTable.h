#pragma once

#include <Qen/replication/StreamAdapter.h>

namespace Qen::NboAttrLog {

/// The adapters of one link, by entity identifier. It holds a reference to each.
///
/// Identifiers are serial numbers, and entities that are attached together are mostly used
/// together; so unlike `HashMap` this table keeps neighbouring keys in neighbouring buckets.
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
  StreamAdapter*& bucket(EntityId id) {
    return buckets_[(id.second ^ id.second >> 12 ^ id.first) & (buckets_.size() - 1)];
  }
  StreamAdapter** linkTo(EntityId id) {
    StreamAdapter** link = &bucket(id);
    while (*link && (*link)->id_ != id) link = &(*link)->nextInBucket_;
    return link;
  }
  void grow();

  std::vector<StreamAdapter*> buckets_{nullptr};
  std::size_t size_ = 0;
};

}  // namespace Qen::NboAttrLog
