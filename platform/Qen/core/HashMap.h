#pragma once

// The map under every keyed collection.
//
// Its order is total: bit-reversed hash first, then key. That order does not depend on the number
// of buckets, so a key, present or not, names a position that stays meaningful while entries come
// and go and the table grows or shrinks. Walks that call out, and sweeps that pause, resume from
// such a position and neither skip nor repeat an entry.
//
// A bucket is chosen by the hash's low bits, which are the reversed hash's top bits. So look-ups
// reverse nothing, and a walk counts through the buckets in bit-reversed order instead.
//
// The bucket array doubles when the entries come to outnumber the buckets, and halves when they
// fall below a quarter of them, so that it stays within a constant factor of the entries held,
// whatever the peak was, and a walk costs in proportion to them. Between the two, a table that
// has just grown or shrunk takes changes of at least half as many entries as it holds before it
// resizes again, so resizing costs a constant for each change. A doubling splits each chain in two
// and a halving joins two chains, both in place and in hash order, so positions, which are keys,
// mean the same across either.

#include <Qen/core/Ptr.h>

#include <iterator>

namespace Qen {

/// What a `HashMap` can hold: a counted object with a link, in at most one map at a time.
class QEN_EXPORT HashNode : public PtrInterface {
  friend class HashMapGeneric;
  template <class, class, class>
  friend class HashMap;

  U32 hash_ = 0;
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
  /// empty.
  U32 bucketCount() const { return mask_ + 1; }

  void clear();

 protected:
  /// Whether `a` is less than `b` once their bits are reversed.
  static bool precedes(U32 a, U32 b) {
    U32 const differing = a ^ b;
    return (b & differing & (0U - differing)) != 0;
  }

  HashNode** bucket(U32 hash) const { return &buckets_[hash & mask_]; }
  /// The first node of the buckets that follow that of `hash`, or null.
  HashNode* findNextBucket(U32 hash) const;

  void newMemberG(HashNode** slot, HashNode& node, U32 hash) {
    node.referencesInc();
    node.hash_ = hash;
    node.next_ = std::exchange(*slot, &node);
    ++size_;
    ++version_;
  }

  /// Unlinks the node in `slot`, which may then lie in a freed bucket array. The map's reference
  /// passes to the caller.
  HashNode& deleteMember(HashNode** slot) {
    HashNode& node = **slot;
    *slot = std::exchange(node.next_, nullptr);
    ++version_;
    if (--size_ <= mask_ / 4) shrink();
    return node;
  }

  void makeRoomForOne() {
    if (size_ > mask_) grow();
  }

 private:
  void grow();
  /// Halves the bucket array, or frees it once the map is empty.
  void shrink();
  void freeBuckets();

  HashNode* onlyBucket_ = nullptr;
  HashNode** buckets_ = &onlyBucket_;
  U32 mask_ = 0;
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
      node_ = unchanged ? map_->successor(*node_) : map_->findNextG(node_->qenKey());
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

  Node* find(Key const& key) const { return typed(*slotOf(key)); }

  Node* first() const { return typed(*bucket(0) ? *bucket(0) : findNextBucket(0)); }

  /// The node of `key`, or else the one that would follow it.
  Node* startAtHash(Key const& key) const {
    U32 const hash = key.hash();
    HashNode* node = *lowerBound(hash, key);
    return typed(node ? node : findNextBucket(hash));
  }

  /// The node that follows `node`, which the map holds, or null.
  Node* next(Node const& node) const { return successor(node); }

  /// The first node after the position of `key`, which need not be present.
  Node* findNextG(Key const& key) const {
    Node* node = startAtHash(key);
    return node && node->qenKey() == key ? successor(*node) : node;
  }

  /// The node of `key`, which `makeNode()` gives if there is none; and whether it is new.
  template <class Make>
  std::pair<Node*, bool> findOrInsert(Key const& key, Make makeNode) {
    makeRoomForOne();
    U32 const hash = key.hash();
    HashNode** const slot = lowerBound(hash, key);
    if (holds(*slot, hash, key)) return {typed(*slot), false};
    Ptr<Node> const node = makeNode();
    newMemberG(slot, *node, hash);
    return {node.get(), true};
  }

  /// The node that has the key afterwards: a node that had it before stays.
  Node* insert(Ptr<Node> const& node) {
    return findOrInsert(node->qenKey(), [&node] { return node; }).first;
  }

  /// The removed node, or null.
  Ptr<Node> remove(Key const& key) {
    HashNode** slot = slotOf(key);
    return *slot ? Ptr<Node>::adopt(typed(&deleteMember(slot))) : nullptr;
  }

 private:
  static Node* typed(HashNode* node) { return static_cast<Node*>(node); }

  static bool holds(HashNode* node, U32 hash, Key const& key) {
    return node && node->hash_ == hash && typed(node)->qenKey() == key;
  }

  Node* successor(HashNode const& node) const {
    return typed(node.next_ ? node.next_ : findNextBucket(node.hash_));
  }

  // The link to the key's node, or the null link that ends its chain.
  HashNode** slotOf(Key const& key) const {
    U32 const hash = key.hash();
    HashNode** slot = bucket(hash);
    while (*slot && !holds(*slot, hash, key)) slot = &(*slot)->next_;
    return slot;
  }

  // The link to the first node of the key's chain that does not precede the key.
  HashNode** lowerBound(U32 hash, Key const& key) const {
    HashNode** slot = bucket(hash);
    for (; *slot; slot = &(*slot)->next_) {
      U32 const other = (*slot)->hash_;
      if (!(other == hash ? typed(*slot)->qenKey() < key : precedes(other, hash))) break;
    }
    return slot;
  }
};

}  // namespace Qen
