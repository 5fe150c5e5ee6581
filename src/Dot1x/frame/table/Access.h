#pragma once

// The typed ends of an attribute table's rows: each calls an entity's ordinary operations.

#include <Dot1x/frame/collections/Keyed.h>
#include <Dot1x/frame/entity/EntityTable.h>
#include <Dot1x/frame/generic/ScalarOp.h>
#include <Qen/replication/Demuxer.h>

namespace Dot1x::Frame {

template <class T, class Value, auto get>
constexpr ScalarAccess readableAccess() {
  return {[](EntityBase const& entity, void* value) {
    *static_cast<Value*>(value) = (static_cast<T const&>(entity).*get)();
  }};
}

/// A value other than an unsigned number that travels as the bytes of one: an enumeration or
/// seconds. Its record is written as a number's is, with the header of any other value's.
template <class Value>
concept TravelsAsNumber = std::same_as<Value, double> || std::is_enum_v<Value>;

template <TravelsAsNumber Value>
auto travellingNumber(Value value) {
  if constexpr (std::same_as<Value, double>) {
    return std::bit_cast<std::uint64_t>(value);
  } else {
    return static_cast<std::make_unsigned_t<std::underlying_type_t<Value>>>(value);
  }
}

/// `Initial` makes the value that a new entity holds; `Field` reads the field in place.
template <class T, class Value, auto get, auto set, class Initial, class Field>
constexpr ScalarAccess settableAccess() {
  using namespace Qen::NboAttrLog;
  ScalarAccess access = readableAccess<T, Value, get>();
  access.write = [](EntityBase& entity, void const* value) {
    (static_cast<T&>(entity).*set)(*static_cast<Value const*>(value));
  };
  // Compared where it lies, as `get` would copy a text and each of a value's texts. It counts no
  // access: its caller counts the one that `get` would, for each that it might compare.
  access.initial = [](EntityBase const& entity) {
    return Field{}(static_cast<T const&>(entity)) == Initial{}();
  };
  access.reset = [](EntityBase& entity) { (static_cast<T&>(entity).*set)(Initial{}()); };
  if constexpr (std::same_as<Value, Qen::String8>) {
    access.text = [](EntityBase const& entity) { return (static_cast<T const&>(entity).*get)(); };
  } else {
    access.send = [](EntityBase const& entity, Out& out, Qen::EntityId entityId, AttributeId id) {
      Value const value = (static_cast<T const&>(entity).*get)();
      if constexpr (std::unsigned_integral<Value>) {
        out.numberRecord(
            {.entityId = entityId, .attributeId = id, .flag = false, .width = sizeof value}, value);
      } else if constexpr (TravelsAsNumber<Value>) {
        out.numberRecord({entityId, id}, travellingNumber(value));
      } else {
        out.record({entityId, id}, value);
      }
    };
    access.receive = [](In& in, Qen::StreamAdapter& adapter, EntityBase* entity) {
      // Made once, straight from the record.
      Value const value = [&] {
        if constexpr (std::is_enum_v<Value>) {
          // A newer peer may know enumerators that this end does not.
          U32 const number = in.nextU32();
          if (!qenEnumeration(Value{}).has(number)) adapter.streamDemuxer()->unknownEnumsInc(1);
          return Value{number};
        } else {
          return in.next<Value>();
        }
      }();
      if (entity) (static_cast<T*>(entity)->*set)(value);
    };
  }
  return access;
}

/// A `Member` from erased constructor arguments: calls `use` with the typed ones.
template <class Member, class Use>
auto withArguments(Arguments const& arguments, Use use) {
  using Key = typename Member::Key;
  if constexpr (std::is_default_constructible_v<Member>) {
    return use();
  } else if constexpr (requires { typename Member::SecondArgument; }) {
    return use(arguments.key.as<Key>(), arguments.second.as<typename Member::SecondArgument>());
  } else {
    return use(arguments.key.as<Key>());
  }
}

/// What members and values share. `field` is the owner's `Collection`.
template <class T, class Collection, Collection T::*field>
class KeyedAccess : public CollectionAccess {
 public:
  using Key = typename Collection::Key;
  using Node = typename Collection::Node;

  U32 size(EntityBase const& owner) const final { return of(owner).map().size(); }
  std::uint64_t version(EntityBase const& owner) const final { return of(owner).map().version(); }
  Qen::HashNode* find(EntityBase const& owner, AnyKey const& key) const final {
    return of(owner).map().find(key.as<Key>());
  }
  Qen::HashNode* after(EntityBase const& owner, AnyKey const* key) const final {
    return key ? of(owner).map().findNextG(key->as<Key>()) : of(owner).map().first();
  }
  Qen::HashNode* next(EntityBase const& owner, Qen::HashNode const& node) const final {
    // Its callers walk on from there.
    return of(owner).map().walkNext(static_cast<Node const&>(node));
  }
  AnyKey keyOf(Qen::HashNode const& node) const final {
    return static_cast<Node const&>(node).qenKey();
  }
  Qen::Ptr<Qen::HashNode> erase(EntityBase& owner, AnyKey const& key) const final {
    return of(owner).take(owner, key.as<Key>());
  }
  U32 sweep(EntityBase const& owner) const final { return of(owner).sweep(); }
  U32 sweepInc(EntityBase& owner) const final { return of(owner).sweepInc(); }
  U32* sweptIn(Qen::HashNode& node) const final {
    if constexpr (std::derived_from<Node, SweptNode>) {
      return &static_cast<Node&>(node).sweptIn;
    } else {
      return nullptr;
    }
  }

 protected:
  ~KeyedAccess() = default;

  static Collection& of(EntityBase& owner) { return static_cast<T&>(owner).*field; }
  static Collection const& of(EntityBase const& owner) {
    return static_cast<T const&>(owner).*field;
  }
};

template <class T, class Collection, Collection T::*field>
class MembersAccess final : public KeyedAccess<T, Collection, field> {
 public:
  Qen::Ptr<Qen::GenericIf> handle(Qen::HashNode* node, bool isConst) const override {
    return Qen::QenType::genericIf(member(node), isConst);
  }
  EntityBase* member(Qen::HashNode* node) const override {
    return Collection::memberOf(static_cast<typename Collection::Node*>(node));
  }
  bool holds(Qen::HashNode const* node, void const* state) const override {
    return static_cast<void const*>(member(const_cast<Qen::HashNode*>(node))) == state;
  }
  Qen::Ptr<EntityBase> findOrCreate(EntityBase& owner, Arguments const& arguments,
                                    MadeHook made) const override {
    return make<false>(owner, arguments, made);
  }
  Qen::Ptr<EntityBase> makeAbsent(EntityBase& owner, Arguments const& arguments,
                                  MadeHook made) const override {
    return make<true>(owner, arguments, made);
  }

 private:
  template <bool absent>
  static Qen::Ptr<EntityBase> make(EntityBase& owner, Arguments const& arguments, MadeHook made) {
    return withArguments<typename Collection::Member>(arguments, [&](auto const&... typed) {
      Collection& collection = MembersAccess::of(owner);
      return absent ? collection.makeAbsent(owner, made, typed...)
                    : collection.findOrCreate(owner, made, typed...);
    });
  }
};

template <class T, class Collection, Collection T::*field>
class ValuesAccess final : public KeyedAccess<T, Collection, field> {
  using Key = typename Collection::Key;
  using Node = typename Collection::Node;
  using Value = typename Collection::Value;

 public:
  Qen::Ptr<Qen::GenericIf> handle(Qen::HashNode* node, bool isConst) const override {
    return handleOn(Collection::content(static_cast<Node*>(node)), isConst);
  }
  void const* value(Qen::HashNode const& node) const override {
    return &static_cast<Node const&>(node).value();
  }
  bool holds(Qen::HashNode const* node, void const* state) const override {
    if (!node || !state) return node == state;
    return static_cast<Node const*>(node)->value() == *static_cast<Value const*>(state);
  }

  void set(EntityBase& owner, AnyKey const& key, void const* address) const override {
    Value const& value = *static_cast<Value const*>(address);
    if constexpr (Node::selfKeyed) {
      this->of(owner).set(owner, Node::keyOf(value), value);
    } else {
      this->of(owner).set(owner, key.as<Key>(), value);
    }
  }

  void sendEntry(Qen::HashNode const& node, Qen::NboAttrLog::Out& out,
                 Qen::NboAttrLog::MsgHeader const& header) const override {
    auto const& entry = static_cast<Node const&>(node);
    if constexpr (Node::selfKeyed) {
      out.record(header, entry.value());
    } else {
      out.record(header, entry.qenKey(), entry.value());
    }
  }

  void receiveEntry(Qen::NboAttrLog::In& in, AnyKey& key, EntityBase* owner) const override {
    Key read{};
    if constexpr (!Node::selfKeyed) read = in.next<Key>();
    auto const value = in.next<Value>();
    if constexpr (Node::selfKeyed) read = Node::keyOf(value);
    key = read;
    if (owner) set(*owner, key, &value);
  }
};

template <class T, class Child, Child T::*field>
class ChildAccess final : public CollectionAccess {
 public:
  U32 size(EntityBase const& owner) const override { return find(owner, {}) ? 1 : 0; }
  std::uint64_t version(EntityBase const&) const override { return 0; }
  Qen::HashNode* find(EntityBase const& owner, AnyKey const&) const override {
    return (static_cast<T const&>(owner).*field).peek();
  }
  Qen::HashNode* after(EntityBase const& owner, AnyKey const* key) const override {
    return key ? nullptr : find(owner, {});
  }
  Qen::HashNode* next(EntityBase const&, Qen::HashNode const&) const override { return nullptr; }
  AnyKey keyOf(Qen::HashNode const&) const override { return {}; }
  U32 sweep(EntityBase const& owner) const override {
    return (static_cast<T const&>(owner).*field).sweep();
  }
  U32 sweepInc(EntityBase& owner) const override {
    return (static_cast<T&>(owner).*field).sweepInc();
  }
  Qen::Ptr<Qen::HashNode> erase(EntityBase& owner, AnyKey const&) const override {
    return (static_cast<T&>(owner).*field).erase(owner);
  }
  Qen::Ptr<Qen::GenericIf> handle(Qen::HashNode* node, bool isConst) const override {
    return Qen::QenType::genericIf(node, isConst);
  }
  EntityBase* member(Qen::HashNode* node) const override { return static_cast<EntityBase*>(node); }
  bool holds(Qen::HashNode const* node, void const* state) const override {
    return static_cast<void const*>(member(const_cast<Qen::HashNode*>(node))) == state;
  }
  Qen::Ptr<EntityBase> findOrCreate(EntityBase& owner, Arguments const&,
                                    MadeHook made) const override {
    return (static_cast<T&>(owner).*field).findOrCreate(owner, made);
  }
};

}  // namespace Dot1x::Frame
