#pragma once

#include <Dot1x/frame/entity/EntityBase.h>

namespace Dot1x::Frame {

/// The entries of a collection, for a range-`for`. It keeps the owner alive, and the walk survives
/// any change of the collection. Its iterators, like a standard container's, are valid only while
/// the range or another reference keeps the owner.
template <class Map>
class Range {
 public:
  Range(EntityBase const& owner, Map const& map) : owner_(&owner), map_(&map) {}

  typename Map::Iterator begin() const { return map_->begin(); }
  typename Map::Iterator end() const { return map_->end(); }
  std::size_t size() const { return map_->size(); }
  bool empty() const { return map_->empty(); }

 private:
  Qen::Ptr<EntityBase const> owner_;
  Map const* map_;
};

/// Numbers the peers' sweeps of a collection, on every link. Each begin marker takes the next
/// number, and an entry counts as named by a sweep when the stamp that it keeps, of the sweep that
/// last named it, is no earlier than the sweep's own number: so a sweep begins, or is given up,
/// without a visit to any entry (replication/Resync.cpp), and one that begins later on another
/// link unnames nothing. An entry made meanwhile is stamped with the present count.
class SweepCount {
 public:
  U32 sweep() const { return sweep_; }
  /// Gives the new count, which is 0 once in 2^32 sweeps.
  U32 sweepInc() { return ++sweep_; }

 private:
  U32 sweep_ = 0;
};

/// A node that keeps its sweep stamp itself. Its derived classes' fields share its padding.
class SweptNode : public Qen::HashNode {
 public:
  U32 sweptIn = 0;
};

/// How a collection tells its owner's reactors: `Reactor::*callback`, under the identifier `id`.
template <AttributeId id_, class Reactor, class Key, void (Reactor::*callback)(KeyArgument<Key>)>
struct Signal {
  static constexpr AttributeId id = id_;

  static void notify(EntityBase& owner, Key const& key) {
    owner.qenNotify<Key>(id, static_cast<EntityBase::KeyedCallback<Key>>(callback), key);
  }
};

/// What collections of members and of values share. `Self::removed(node)` hears of a node that has
/// just been unlinked, and `Self::content(node)` is what callers get of a node, or of none.
template <class Self, class Node_, class Key_, class Value, class Signal>
class Keyed : public SweepCount {
 public:
  using Node = Node_;
  using Key = Key_;
  using Map = Qen::HashMap<Node, Key, Value>;
  using Iterator = typename Map::Iterator;

  Map const& map() const { return map_; }

  auto get(EntityBase const& owner, Key const& key) const {
    // Counted after the look-up: a store before it would have the key read again.
    Node* const node = map_.find(key);
    owner.qenCountAccess();
    return Self::content(node);
  }

  auto erase(EntityBase& owner, Key const& key) { return Self::content(take(owner, key).get()); }

  /// An entry that has been removed already is not removed again, nor is a new one of its key.
  auto erase(EntityBase& owner, Iterator const& at) {
    bool const linked = at && map_.find(at.node()->qenKey()) == at.node();
    return linked ? erase(owner, at.node()->qenKey()) : Self::content(nullptr);
  }

  /// An entry that a reactor adds meanwhile goes too, if the walk has yet to pass its place.
  void eraseAll(EntityBase& owner) {
    Qen::Ptr<EntityBase> const keep(&owner);
    for (Iterator it = map_.begin(); it; ++it) take(owner, it.node()->qenKey());
  }

  /// Removes an entry and gives its node.
  Qen::Ptr<Node> take(EntityBase& owner, Key const& key) {
    EntityBase::ReadyToTell const ready = owner.qenReadyToTell();
    Qen::Ptr<Node> node = map_.remove(key);
    if (node) {
      owner.qenCountModification();
      Self::removed(*node);
      notify(owner, key);
    }
    return node;
  }

  static void notify(EntityBase& owner, Key const& key) { Signal::notify(owner, key); }

 protected:
  /// A new node, made from `arguments`, named by the present sweep.
  template <class... Arguments>
  Qen::Ptr<Node> newNode(Arguments const&... arguments) const {
    Qen::Ptr<Node> node = Qen::make<Node>(arguments...);
    if constexpr (std::derived_from<Node, SweptNode>) node->sweptIn = this->sweep();
    return node;
  }

  Map map_;
};

}  // namespace Dot1x::Frame
