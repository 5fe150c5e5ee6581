#pragma once

// The map under every keyed collection.
//
// Its order is total: bit-reversed hash first, then key. That order does not depend on the number
// of buckets, so a key, present or not, names a position that stays meaningful while entries come
// and go and the table grows or shrinks. Walks that call out, and sweeps that pause, resume from
// such a position and neither skip nor repeat an entry.
//
// The nodes themselves are linked in that order, so a walk follows links, and the bucket array
// only shortcuts into the list: a bucket holds the first node of its stretch of it. A node keeps
// its hash bit-reversed, so a bucket is chosen by the top bits and the buckets lie in the order of
// the list, and a node that comes first in its bucket finds the one before it in the buckets just
// before, or at the list's ends.
//
// The bucket array doubles when the entries come to outnumber the buckets, and halves when they
// fall below a quarter of them, so that it stays within a constant factor of the entries held,
// whatever the peak was. Neither happens at once: the new array takes over a few buckets of the
// old one with each later insertion or removal, and until it has them all a look-up asks the array
// that holds its bucket. A bucket moves without touching the list: a doubling splits it where the
// next bit of the reversed hash turns 1, and a halving joins two neighbours. So no single call
// costs in proportion to the table, and positions mean the same throughout. The large arrays come
// from the system directly, and go back to it, so that no allocator consolidates anything for them.

#include <Qen/core/Hash.h>
#include <Qen/core/Ptr.h>

#include <iterator>

namespace Qen {

/// What a `HashMap` can hold: a counted object with links, in at most one map at a time.
class QEN_EXPORT HashNode : public PtrInterface {
  friend class HashMapGeneric;
  template <class, class, class>
  friend class HashMap;

  /// The key's hash, bit-reversed.
  U32 order_ = 0;
  HashNode* next_ = nullptr;
};

/// The part of `HashMap` that needs no keys. It holds one reference to each node, and allocates
/// nothing while empty.
class QEN_EXPORT HashMapGeneric {
 public:
  HashMapGeneric() = default;
  HashMapGeneric(HashMapGeneric const&) = delete;
  HashMapGeneric& operator=(HashMapGeneric const&) = delete;
  ~HashMapGeneric() { clear(); }

  U32 size() const { return size_; }
  bool empty() const { return size_ == 0; }
  /// Advances with every insertion and removal.
  U32 version() const { return version_; }
  /// At least the size and at most four times it (unless memory ran out as it shrank); 1 while
  /// empty. While an array takes over from another, the count of the new one.
  U32 bucketCount() const { return U32{1} << width_; }
  /// Whether an array is still taking over the buckets of another.
  bool resizing() const { return from_ != nullptr; }

  /// Lets go of every node, first to last, and frees the bucket array once.
  void clear();
  /// Lets go of up to `most` nodes, first to last, as removals would, so that the bucket array
  /// shrinks along with them; returns how many.
  U32 dropFirst(U32 most);
  /// Exchanges the nodes and the bucket arrays with `other`, in constant time. An iterator of
  /// either map goes on from its key's place among the nodes that the map holds now. A map of
  /// another node type may take part only as one that lets go of what it takes unread.
  void swap(HashMapGeneric& other) noexcept;

  /// The bytes of the bucket arrays that all maps hold outside the heap, taken from the system.
  static std::size_t mappedBytes();

 protected:
  /// A bucket: its link to its first node, and the number of top bits of the order that it spans.
  struct Bucket {
    HashNode** first;
    U32 width;

    /// Whether a node of this order lies in the bucket of one of `order`.
    bool holds(U32 other, U32 order) const {
      return (std::uint64_t{other ^ order} >> (32 - width)) == 0;
    }
  };

  /// How far ahead of a walk its nodes are fetched, in orders: a few buckets' worth.
  static constexpr std::uint64_t walkAhead = std::uint64_t{8} << 32;

  HashNode* head() const { return head_; }
  U32 width() const { return width_; }

  Bucket bucketOf(U32 order) const {
    if (order < bound_) [[likely]] {
      return {&buckets_[std::uint64_t{order} >> (32 - width_)], width_};
    }
    return {&from_[std::uint64_t{order} >> (32 - fromWidth_)], fromWidth_};
  }

  /// The first node of the buckets that follow `bucket`, which holds `order`, or null.
  HashNode* firstAfter(Bucket bucket, U32 order) const;
  /// The node before `at`, the first node from the start of `bucket` on (null: none), or null.
  HashNode* nodeBefore(Bucket bucket, U32 order, HashNode* at) const;

  /// Links `node`, of `order`, after `before` (first if null), in `bucket`.
  void newMemberG(Bucket bucket, HashNode* before, HashNode& node, U32 order);

  /// Whether the next insertion must first find memory for a larger array.
  bool full() const { return size_ >= U32{1} << width_; }
  /// Ends a resize under way and starts a larger array, or raises `std::bad_alloc`.
  void grow();

  /// Unlinks `node`, which `bucket` holds. The map's reference passes to the caller.
  HashNode& deleteMember(Bucket bucket, HashNode& node);

 private:
  void unlink(Bucket bucket, HashNode* before, HashNode& node);
  /// Moves a few buckets into the new array, or starts a smaller one.
  void resizeStep();
  void shrink();
  /// Moves the next bucket into the new array.
  void moveOne();
  void freeBuckets();

  HashNode* head_ = nullptr;
  HashNode* tail_ = nullptr;
  HashNode* onlyBucket_ = nullptr;
  /// The array that the orders below `bound_` take their buckets from, and its base-2 length.
  HashNode** buckets_ = &onlyBucket_;
  /// While a resize goes on, the array of the orders from `bound_` on, and its base-2 length.
  HashNode** from_ = nullptr;
  std::uint64_t bound_ = std::uint64_t{1} << 32;
  U32 width_ = 0;
  U32 fromWidth_ = 0;
  /// The buckets moved so far, counted in the narrower of the two arrays.
  U32 moved_ = 0;
  U32 size_ = 0;
  U32 version_ = 0;
};

/// Nodes by key. A `Node` answers `qenKey()`; a `Key` has `hash()`, `==` and `<`. An iterator
/// yields the node itself if it is the `Value`, and otherwise the node's `qenElement()`.
template <class Node, class Key, class Value>
class HashMap : public HashMapGeneric {
 public:
  /// Survives any change of the map, the removal of its own node included, but not the map itself.
  class Iterator {
   public:
    Iterator() = default;
    Iterator(HashMap const& map, Node* node) : map_(&map), node_(node), version_(map.version()) {}

    Node* node() const { return node_.get(); }
    explicit operator bool() const { return bool(node_); }
    bool operator==(Iterator const& other) const { return node_ == other.node_; }

    auto operator*() const {
      if constexpr (std::same_as<Node, Value>) {
        return node_;
      } else {
        return node_->qenElement();
      }
    }

    Iterator& operator++() {
      if (!node_) return *this;
      bool const unchanged = std::exchange(version_, map_->version()) == map_->version();
      node_ = unchanged ? map_->next(*node_) : map_->findNextG(node_->qenKey());
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }

    using difference_type = std::ptrdiff_t;
    using iterator_category = std::input_iterator_tag;
    using value_type = typename Node::QenElement;
    using reference = value_type;
    using pointer = void;

   private:
    HashMap const* map_ = nullptr;
    Ptr<Node> node_;
    U32 version_ = 0;
  };

  Iterator begin() const { return Iterator(*this, first()); }
  Iterator end() const { return {}; }

  Node* find(Key const& key) const {
    U32 const order = orderOf(key);
    Bucket const bucket = bucketOf(order);
    for (HashNode* node = *bucket.first; node && node->order_ <= order; node = node->next_) {
      if (node->order_ == order && typed(node)->qenKey() == key) return typed(node);
    }
    return nullptr;
  }

  Node* first() const { return typed(head()); }

  /// The node of `key`, or else the one that would follow it.
  Node* startAtHash(Key const& key) const {
    U32 const order = orderOf(key);
    return typed(placeOf(order, key, bucketOf(order)));
  }

  /// The node that follows `node`, which the map holds, or null.
  Node* next(Node const& node) const {
    // A walk misses the cache at each node, which lie anywhere in memory. The bucket array, in
    // the same order, tells the nodes a few steps ahead, so that their misses overlap.
    __builtin_prefetch(*bucketOf(static_cast<U32>(node.order_ + (walkAhead >> width()))).first);
    return typed(node.next_);
  }

  /// The first node after the position of `key`, which need not be present.
  Node* findNextG(Key const& key) const {
    Node* node = startAtHash(key);
    return node && node->qenKey() == key ? typed(node->next_) : node;
  }

  /// The node of `key`, which `makeNode()` gives if there is none; and whether it is new.
  template <class Make>
  std::pair<Node*, bool> findOrInsert(Key const& key, Make makeNode) {
    U32 const order = orderOf(key);
    HashNode* before = lastBeforeKey(order, key, bucketOf(order));
    HashNode* const at = before ? before->next_ : head();
    if (at && at->order_ == order && typed(at)->qenKey() == key) return {typed(at), false};
    if (full()) {
      grow();
      before = lastBeforeKey(order, key, bucketOf(order));
    }
    Ptr<Node> const node = makeNode();
    newMemberG(bucketOf(order), before, *node, order);
    return {node.get(), true};
  }

  /// The node that has the key afterwards: a node that had it before stays.
  Node* insert(Ptr<Node> const& node) {
    return findOrInsert(node->qenKey(), [&node] { return node; }).first;
  }

  /// The removed node, or null.
  Ptr<Node> remove(Key const& key) {
    Node* const node = find(key);
    if (!node) return nullptr;
    return Ptr<Node>::adopt(typed(&deleteMember(bucketOf(node->order_), *node)));
  }

  /// With a map of the same type.
  void swap(HashMap& other) noexcept { HashMapGeneric::swap(other); }

 private:
  static Node* typed(HashNode* node) { return static_cast<Node*>(node); }

  // A key that has its hash bit-reversed at hand spares every look-up the reversal.
  static U32 orderOf(Key const& key) {
    if constexpr (requires { key.reversedHash(); }) {
      return key.reversedHash();
    } else {
      return bitReversed(key.hash());
    }
  }

  static bool precedes(HashNode const& node, U32 order, Key const& key) {
    return node.order_ < order ||
           (node.order_ == order && static_cast<Node const&>(node).qenKey() < key);
  }

  // The first node that does not precede the key, in its bucket or after it; or null.
  HashNode* placeOf(U32 order, Key const& key, Bucket bucket) const {
    HashNode* node = *bucket.first;
    if (!node) return firstAfter(bucket, order);
    while (node && precedes(*node, order, key)) node = node->next_;
    return node;
  }

  // The last node that precedes the key, or null.
  HashNode* lastBeforeKey(U32 order, Key const& key, Bucket bucket) const {
    HashNode* node = *bucket.first;
    if (!node || !precedes(*node, order, key)) {
      return nodeBefore(bucket, order, node ? node : firstAfter(bucket, order));
    }
    while (node->next_ && precedes(*node->next_, order, key)) node = node->next_;
    return node;
  }
};

}  // namespace Qen
