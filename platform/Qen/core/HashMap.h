#pragma once

// The map under every keyed collection.
//
// Its order is total: bit-reversed hash first, then key. That order does not depend on the number
// of buckets, so a key, present or not, names a position that stays meaningful while entries come
// and go and the table grows or shrinks. Walks that call out, and sweeps that pause, resume from
// such a position and neither skip nor repeat an entry.
//
// A node keeps its hash bit-reversed, so a bucket is chosen by the top bits and the buckets lie in
// that order. Each bucket leads to the first node of its stretch of the order, the nodes of a
// stretch are linked in order, and the last links to nothing: a walk goes on from the next bucket
// that leads to a node. So a node is linked in or out of its bucket's stretch alone, never needing
// to find a node of another bucket, and no node links into a bucket array.
//
// The bucket array doubles when the entries come to outnumber the buckets, and halves when they
// fall below a quarter of them, so that it stays within a constant factor of the entries held,
// whatever the peak was. An array of more nodes than a core's cache holds doubles sooner, at three
// quarters: a look-up there misses on each node that it passes, and so passes fewer. Beyond some
// hundreds of buckets neither happens at once: the new array takes over a few buckets of the old
// one with each later insertion or removal, and until it has them all a look-up asks the array that
// holds its bucket. (A smaller array moves whole, which costs less in all.) A bucket moves reading
// only the nodes before the point where its stretch parts or joins: a doubling splits a stretch
// where the next bit of the reversed hash turns 1, and a halving links the end of one neighbour's
// to the start of the other's. So no single call costs in proportion to the table, and positions
// mean the same throughout. The large arrays come from the system directly, and go back to it, so
// that no allocator consolidates anything for them; an old array goes back a piece at a time as the
// buckets move out of it.

#include <Qen/core/Hash.h>
#include <Qen/core/Ptr.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

namespace Qen {

/// What a `HashMap` can hold: a counted object with links, in at most one map at a time.
class QEN_EXPORT HashNode : public PtrInterface {
  friend class HashMapGeneric;
  template <class, class, class>
  friend class HashMap;

  /// The key's hash, bit-reversed.
  U32 order_ = 0;
  /// The next node of its bucket's stretch.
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
  /// Advances with every insertion and removal. It is 64 bits wide so that it never comes round
  /// again: a walker that finds it unchanged trusts its node to be held still.
  std::uint64_t version() const { return version_; }
  /// At least the size, and four thirds of it from `largeWidth` on; at most four times it (unless
  /// memory ran out as it shrank); 1 while empty. While an array takes over from another, the count
  /// of the new one.
  U32 bucketCount() const { return U32{1} << width_; }
  /// Whether an array is still taking over the buckets of another.
  bool resizing() const { return resize_.underWay(); }

  /// Lets go of every node, first to last, and frees the bucket array once.
  void clear();
  /// Lets go of up to `most` nodes in order from the position `from`, which it moves on, as
  /// removals would, so that the bucket array shrinks along with them; returns how many. Called
  /// again with the same position, it goes on where it stopped.
  U32 dropFrom(std::uint64_t& from, U32 most);
  /// Exchanges the nodes and the bucket arrays with `other`, in constant time. An iterator of
  /// either map goes on from its key's place among the nodes that the map holds now. A map of
  /// another node type may take part only as one that lets go of what it takes unread.
  void swap(HashMapGeneric& other) noexcept {
    struct Members {
      HashNode **buckets, *onlyBucket;
      Resize resize;
      U32 width, size;
      std::uint64_t version;
    };
    static_assert(sizeof(HashMapGeneric) == sizeof(Members), "a new member is exchanged here too");
    std::swap(buckets_, other.buckets_);
    std::swap(onlyBucket_, other.onlyBucket_);
    std::swap(resize_, other.resize_);
    std::swap(width_, other.width_);
    std::swap(size_, other.size_);
    keepLoneBucket(other);
    other.keepLoneBucket(*this);
  }

  /// The bytes of the bucket arrays that all maps hold outside the heap, taken from the system.
  static std::size_t mappedBytes();

 protected:
  /// A bucket, and the number of top bits of the order that it spans.
  struct Bucket {
    HashNode** link;
    U32 width;
  };

  /// From this base-2 length on, the array holds more nodes than a core's cache, and a look-up
  /// misses on each node that it passes: so it grows at three quarters of its length.
  static constexpr U32 largeWidth = 14;

  /// How far ahead of a walk its nodes are fetched, in orders: a few buckets' worth.
  static constexpr std::uint64_t walkAhead = std::uint64_t{8} << 32;
  /// The buckets from there whose first nodes a walk's step fetches: more than a step passes.
  static constexpr U32 walkFetches = 3;

  U32 width() const { return width_; }

  Bucket bucketOf(U32 order) const {
    if (order < resize_.bound) [[likely]] {
      return {&buckets_[std::uint64_t{order} >> (32 - width_)], width_};
    }
    return {&resize_.old[std::uint64_t{order} >> (32 - resize_.oldWidth)], resize_.oldWidth};
  }

  /// Every order, and one past the last.
  static constexpr std::uint64_t orders = std::uint64_t{1} << 32;

  /// The first order past the bucket of `width` top bits that holds `order`.
  static std::uint64_t pastBucket(std::uint64_t order, U32 width) {
    return ((order >> (32 - width)) + 1) << (32 - width);
  }

  /// The first order past the bucket of `order`.
  std::uint64_t bucketEnd(U32 order) const { return pastBucket(order, bucketOf(order).width); }

  /// The first node of the buckets from the one of `order` on, or null: through the new array,
  /// and then the old one while a resize goes on.
  HashNode* firstFrom(std::uint64_t order) const {
    if (order < resize_.bound) {
      HashNode* const* const end = buckets_ + (resize_.bound >> (32 - width_));
      for (HashNode* const* at = buckets_ + (order >> (32 - width_)); at != end; ++at) {
        if (*at) return *at;
      }
      order = resize_.bound;
    }
    if (order == orders) return nullptr;
    HashNode* const* const end = resize_.old + (std::size_t{1} << resize_.oldWidth);
    for (HashNode* const* at = resize_.old + (order >> (32 - resize_.oldWidth)); at != end; ++at) {
      if (*at) return *at;
    }
    return nullptr;
  }

  HashNode* head() const { return firstFrom(0); }

  /// The node that follows `node`, which the map holds, or null.
  HashNode* after(HashNode const& node) const {
    return node.next_ ? node.next_ : firstFrom(bucketEnd(node.order_));
  }

  /// As `after`, for a walk that goes on from there: it fetches into the cache what the walk will
  /// reach a few steps later, so that the misses of the steps between overlap.
  HashNode* walkAfter(HashNode const& node) const {
    // A walk misses the cache at each node, which lie anywhere in memory. The bucket array, in the
    // same order, tells the first nodes of the buckets a few steps ahead; and the first node of a
    // nearer bucket, fetched by now, tells its second. (The fetches are here, and not in a
    // function of their own, which the compiler would drop as one that has no effect.)
    std::uint64_t const ahead = walkAhead >> width_;
    for (U32 bucket = 0; bucket != walkFetches; ++bucket) {
      std::uint64_t const order = node.order_ + ahead + (std::uint64_t{bucket} << (32 - width_));
      __builtin_prefetch(*bucketOf(static_cast<U32>(order)).link);
    }
    if (HashNode const* const nearer = *bucketOf(static_cast<U32>(node.order_ + ahead / 2)).link) {
      __builtin_prefetch(nearer->next_);
    }
    return after(node);
  }

  /// Links `node`, of `order`, in at `link`, which its bucket's stretch leads through; the map
  /// takes a reference to it.
  void insertAt(HashNode*& link, HashNode& node, U32 order) {
    node.referencesInc();
    node.order_ = order;
    node.next_ = link;
    link = &node;
    ++size_;
    ++version_;
    if (resize_.underWay()) resizeStep();
  }

  /// Whether the next insertion must first find memory for a larger array.
  bool full() const {
    return size_ >= bucketCount() - (width_ >= largeWidth ? bucketCount() >> 2 : 0);
  }
  /// Whether the array should halve.
  bool sparse() const { return std::uint64_t{size_} * 4 < bucketCount(); }
  /// Ends a resize under way and starts a larger array, or raises `std::bad_alloc`.
  void grow();

  /// Unlinks the node that `link` leads to. The map's reference passes to the caller.
  HashNode& removeAt(HashNode*& link) {
    HashNode& node = unlinkAt(link);
    afterRemoval(true);
    return node;
  }

 private:
  /// An array taking over the buckets of the one before it, in order from the first, a step at a
  /// time. Each step moves one bucket of the narrower of the two: a doubling splits an old bucket
  /// into two new ones, and a halving joins two old buckets into one new one.
  struct Resize {
    /// The array that the buckets move out of, or null while no resize goes on.
    HashNode** old = nullptr;
    /// The first order whose bucket is still in the old array: every order once all have moved.
    std::uint64_t bound = orders;
    /// The old array's base-2 length.
    U32 oldWidth = 0;
    /// The steps taken so far.
    U32 steps = 0;

    bool underWay() const { return old != nullptr; }
    /// The steps of the whole resize to an array of base-2 length `width`.
    U32 stepsInAll(U32 width) const { return U32{1} << std::min(width, oldWidth); }
    /// The bytes at the start of the old array that the steps so far have left behind, for a
    /// resize to an array of base-2 length `width`.
    std::size_t passedBytes(U32 width) const;
    /// Takes the next step of a doubling: moves an old bucket into the two of `doubled` that it
    /// splits into.
    void split(HashNode** doubled);
    /// Takes the next step of a halving: moves two old buckets into the one of `halved` that they
    /// join in.
    void join(HashNode** halved);
  };

  /// After a swap with `was`: the lone bucket lives in the map, and stays there, so an array that
  /// was the lone bucket of `was` is now this map's own, which holds what that one did. The
  /// version advances in place of being exchanged.
  void keepLoneBucket(HashMapGeneric const& was) {
    if (buckets_ == &was.onlyBucket_) buckets_ = &onlyBucket_;
    if (resize_.old == &was.onlyBucket_) resize_.old = &onlyBucket_;
    ++version_;
  }
  /// Unlinks the node that `link` leads to, leaving the array as it is.
  HashNode& unlinkAt(HashNode*& link) {
    HashNode& node = *link;
    link = node.next_;
    node.next_ = nullptr;
    --size_;
    ++version_;
    return node;
  }
  /// Frees the array once the last node has gone; otherwise, if `resizing`, takes the steps of a
  /// resize that a removal takes.
  void afterRemoval(bool resizing) {
    if (size_ == 0) {
      freeBuckets();
    } else if (resizing && (resize_.underWay() || sparse())) {
      resizeStep();
    }
  }
  /// Lets go of up to `most` nodes from `from` on, as `dropFrom` does; with `resizing` false, the
  /// array stays as it is until the last node has gone.
  U32 drop(std::uint64_t& from, U32 most, bool resizing);
  /// Takes a few more steps of the resize under way, or starts a smaller array.
  void resizeStep();
  /// Starts a resize from the present array to `array`, of base-2 length `width`.
  void resizeTo(HashNode** array, U32 width);
  void shrink();
  /// Takes up to `most` steps of the resize under way, and ends it after the last.
  void moveBuckets(U32 most);
  void freeBuckets();

  /// The array that the orders below `resize_.bound` take their buckets from; while the map holds
  /// at most one node, the one bucket of the map itself.
  HashNode** buckets_ = &onlyBucket_;
  HashNode* onlyBucket_ = nullptr;
  Resize resize_;
  /// The base-2 length of `buckets_`.
  U32 width_ = 0;
  U32 size_ = 0;
  std::uint64_t version_ = 0;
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

    /// A map that has not changed since the last step still holds the node, and its successor
    /// follows its links; otherwise the node may have gone, and the step finds its key's place.
    Iterator& operator++() {
      if (!node_) return *this;
      if (std::exchange(version_, map_->version()) == map_->version()) {
        node_ = map_->walkNext(*node_);
      } else {
        node_ = map_->nextAfter(node_->qenKey());
      }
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
    std::uint64_t version_ = 0;
  };

  Iterator begin() const { return Iterator(*this, first()); }
  Iterator end() const { return {}; }

  Node* find(Key const& key) const {
    // As `linkOf`, with the node in hand: a look-up among many misses the cache on its bucket and
    // on its node, and the fewer its instructions, the more look-ups the processor overlaps.
    U32 const order = orderOf(key);
    for (HashNode* node = *bucketOf(order).link; node && node->order_ <= order;
         node = node->next_) {
      if (node->order_ == order && typed(node)->qenKey() == key) return typed(node);
    }
    return nullptr;
  }

  Node* first() const { return typed(head()); }

  /// The node of `key`, or else the first that follows the key's place in the order: the start
  /// of a walk from there, whether the key is held or not.
  Node* atOrAfter(Key const& key) const {
    U32 const order = orderOf(key);
    HashNode* const at = *placeOf(order, key);
    return typed(at ? at : firstFrom(bucketEnd(order)));
  }

  /// The first node after the place of `key`, which need not be held: where a walk that last
  /// reached `key` goes on.
  Node* nextAfter(Key const& key) const {
    Node* node = atOrAfter(key);
    return node && node->qenKey() == key ? walkNext(*node) : node;
  }

  /// The node that follows `node`, which the map holds, or null.
  Node* next(Node const& node) const { return typed(after(node)); }
  /// The same, for a walk that goes on from there, whose next steps it speeds.
  Node* walkNext(Node const& node) const { return typed(walkAfter(node)); }

  /// `atOrAfter` by the name that callers know. The place it starts at is the key's in the
  /// order, which the hash leads but does not decide alone: keys of one hash follow each other by
  /// `<`.
  Node* startAtHash(Key const& key) const { return atOrAfter(key); }
  /// `nextAfter` by the name that callers know.
  Node* findNextG(Key const& key) const { return nextAfter(key); }

  /// The node of `key`, which `makeNode()` gives if there is none; and whether it is new.
  template <class Make>
  std::pair<Node*, bool> findOrInsert(Key const& key, Make makeNode) {
    U32 const order = orderOf(key);
    HashNode** link = placeOf(order, key);
    if (holds(*link, order, key)) return {typed(*link), false};
    if (full()) {
      grow();
      link = placeOf(order, key);
    }
    Ptr<Node> const node = makeNode();
    insertAt(*link, *node, order);
    return {node.get(), true};
  }

  /// The node that has the key afterwards: a node that had it before stays.
  Node* insert(Ptr<Node> const& node) {
    return findOrInsert(node->qenKey(), [&node] { return node; }).first;
  }

  /// The removed node, or null.
  Ptr<Node> remove(Key const& key) {
    HashNode** const link = linkOf(key);
    return link ? Ptr<Node>::adopt(typed(&removeAt(*link))) : nullptr;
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

  static bool holds(HashNode const* node, U32 order, Key const& key) {
    return node && node->order_ == order && static_cast<Node const*>(node)->qenKey() == key;
  }

  static bool precedes(HashNode const& node, U32 order, Key const& key) {
    return node.order_ < order ||
           (node.order_ == order && static_cast<Node const&>(node).qenKey() < key);
  }

  // The link to the node of `key`, or null. It compares no key but for equality.
  HashNode** linkOf(Key const& key) const {
    U32 const order = orderOf(key);
    HashNode** link = bucketOf(order).link;
    for (; *link && (*link)->order_ <= order; link = &(*link)->next_) {
      if ((*link)->order_ == order && typed(*link)->qenKey() == key) return link;
    }
    return nullptr;
  }

  // The first link, in the key's bucket, that leads to no node that precedes the key.
  HashNode** placeOf(U32 order, Key const& key) const {
    HashNode** link = bucketOf(order).link;
    while (*link && precedes(**link, order, key)) link = &(*link)->next_;
    return link;
  }
};

}  // namespace Qen
