#pragma once

#include <Dot1x/frame/collections/Keyed.h>

namespace Dot1x::Frame {

/// An entry with a key beside its value.
template <class Key_, class Value_>
class ValueNode final : public SweptNode {
 public:
  using Key = Key_;
  using Value = Value_;
  using QenElement = std::pair<Key, Value>;
  static constexpr bool selfKeyed = false;

  ValueNode(Key const& key, Value const& initial) : value(initial), key_(key) {}

  Key const& qenKey() const { return key_; }
  QenElement qenElement() const { return {key_, value}; }

  Value value;

 private:
  Key key_;
};

/// An entry whose key is a field of its value.
template <class Value_, class Key_, Key_ Value_::*keyField>
class SelfKeyedNode final : public SweptNode {
 public:
  using Key = Key_;
  using Value = Value_;
  using QenElement = std::pair<Key, Value>;
  static constexpr bool selfKeyed = true;

  SelfKeyedNode(Key const&, Value const& initial) : value(initial) {}

  static Key const& keyOf(Value const& value) { return value.*keyField; }
  Key const& qenKey() const { return keyOf(value); }
  QenElement qenElement() const { return {qenKey(), value}; }

  Value value;
};

/// A collection of copied values. An absent key reads as the default value, which an entry can
/// hold all the same.
template <class Node, class Signal>
class Values
    : public Keyed<Values<Node, Signal>, Node, typename Node::Key, typename Node::Value, Signal> {
 public:
  using Key = typename Node::Key;
  using Value = typename Node::Value;

  /// An equal value changes nothing.
  void set(EntityBase& owner, Key const& key, Value const& value) {
    auto const [node, isNew] =
        this->map_.findOrInsert(key, [&] { return this->newNode(key, value); });
    if (!isNew) {
      if (node->value == value) return;
      node->value = value;
    }
    owner.qenCountModification();
    this->notify(owner, key);
  }

  /// Neither counts nor notifies. On a key that the collection holds already it changes nothing,
  /// and gives what the collection holds under it, as `Members::create` does.
  Node* create(Key const& key, Value const& value) {
    return this->map_.insert(this->newNode(key, value));
  }

  static Value content(Node const* node) { return node ? node->value : Value(); }
  static void removed(Node&) {}
};

}  // namespace Dot1x::Frame
