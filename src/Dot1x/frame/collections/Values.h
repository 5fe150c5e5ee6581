#pragma once

#include <Dot1x/frame/collections/Keyed.h>
#include <Qen/core/Slabs.h>

namespace Dot1x::Frame {

template <class Node, class Signal>
class Values;

/// What an entry gives a caller that holds it: its value, to read. Only the collection writes it,
/// so that each change is counted, told and replicated, and a key kept in the value stays that of
/// the entry's place in the map. Entries come from slabs shared by all objects of their size: a
/// table may hold millions, and the heap would add a header to each.
template <class Value_>
class ValueEntry : public SweptNode, public Qen::SlabAllocated {
 public:
  using Value = Value_;

  Value const& value() const { return value_; }

 protected:
  explicit ValueEntry(Value const& initial) : value_(initial) {}

 private:
  template <class, class>
  friend class Values;

  Value value_;
};

/// An entry with a key beside its value.
template <class Key_, class Value_>
class ValueNode final : public ValueEntry<Value_> {
 public:
  using Key = Key_;
  using Value = Value_;
  using QenElement = std::pair<Key, Value>;
  static constexpr bool selfKeyed = false;

  ValueNode(Key const& key, Value const& initial) : ValueEntry<Value>(initial), key_(key) {}

  Key const& qenKey() const { return key_; }
  QenElement qenElement() const { return {key_, this->value()}; }

 private:
  Key key_;
};

/// An entry whose key is a field of its value.
template <class Value_, class Key_, Key_ Value_::*keyField>
class SelfKeyedNode final : public ValueEntry<Value_> {
 public:
  using Key = Key_;
  using Value = Value_;
  using QenElement = std::pair<Key, Value>;
  static constexpr bool selfKeyed = true;

  SelfKeyedNode(Key const&, Value const& initial) : ValueEntry<Value>(initial) {}

  static Key const& keyOf(Value const& value) { return value.*keyField; }
  Key const& qenKey() const { return keyOf(this->value()); }
  QenElement qenElement() const { return {qenKey(), this->value()}; }
};

/// A collection of copied values. An absent key reads as the default value, which an entry can
/// hold all the same.
template <class Node, class Signal>
class Values
    : public Keyed<Values<Node, Signal>, Node, typename Node::Key, typename Node::Value, Signal> {
 public:
  using Key = typename Node::Key;
  using Value = typename Node::Value;

  /// It refuses what a copy would refuse, and an equal value changes nothing.
  void set(EntityBase& owner, Key const& key, Value const& value) {
    EntityBase::ReadyToTell const ready = owner.qenReadyToTell();
    auto const [node, isNew] = findOrInsert(key, value);
    if (!isNew) {
      if (node->value_ == value) return;
      node->value_ = value;
    }
    changed(owner, key);
  }

  /// Makes the entry of a key that the collection does not hold as `set` does, and gives its node.
  /// On a key that the collection holds it changes nothing, and gives what it holds.
  Qen::Ptr<Node> create(EntityBase& owner, Key const& key, Value const& value) {
    EntityBase::ReadyToTell const ready = owner.qenReadyToTell();
    auto const [node, isNew] = findOrInsert(key, value);
    Qen::Ptr<Node> kept(node);
    if (isNew) changed(owner, key);
    return kept;
  }

  static Value content(Node const* node) { return node ? node->value() : Value(); }
  static void removed(Node&) {}

 private:
  auto findOrInsert(Key const& key, Value const& value) {
    checkReadable(value);
    return this->map_.findOrInsert(key, [&] { return this->newNode(key, value); });
  }

  // Counts the change, and tells the reactors and, through them, the copies.
  void changed(EntityBase& owner, Key const& key) {
    owner.qenCountModification();
    this->notify(owner, key);
  }
};

}  // namespace Dot1x::Frame
