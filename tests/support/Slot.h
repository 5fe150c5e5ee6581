#pragma once

// The model as introspection and generic access show it. Code that is written against this covers
// a new attribute without being touched.

#include <Dot1x/Dot1x.h>
#include <Qen/generic/GenericIfEntity.h>

#include <array>
#include <vector>

namespace Dot1x::Test {

using Handle = Qen::Ptr<Qen::GenericIf>;

inline std::array<Qen::QenType*, 8> rootTypes() {
  return {Config::_fwkType(),
          ConfigReq::_fwkType(),
          Status::_fwkType(),
          SupplicantStatus::_fwkType(),
          HostTable::_fwkType(),
          EapKeyStatus::_fwkType(),
          AaaSessionIdStore::_fwkType(),
          HwStatus::_fwkType()};
}

/// The attributes that can change: neither constants nor constructor arguments.
inline std::vector<Qen::QenAttr const*> writableAttrs(Qen::QenType const& type) {
  constexpr U32 writableFlag = 0x2;
  std::vector<Qen::QenAttr const*> attrs;
  attrs.reserve(type.attributeQ().size());
  for (auto const& attr : type.attributeQ()) {
    if (attr->flags().first & writableFlag) attrs.push_back(attr.get());
  }
  return attrs;
}

template <class Value>
Handle handleOf(Value const& value) {
  return Qen::typeOf<Value>()->genericIf(static_cast<void const*>(&value), false);
}

inline Handle handleOfEntity(Qen::Entity* entity) { return Qen::QenType::genericIf(entity, false); }

inline Qen::Entity& entityOf(Handle const& handle) { return handle->as<Qen::Entity>(); }

/// One place of an entity that holds a value or a member: an attribute, and for a collection a key.
struct Slot {
  using Op = Qen::GenericIf::AttributeOp;

  Handle owner;
  Qen::QenAttr const* attr;
  Handle key{};

  static Slot named(Handle const& owner, Qen::Name const& name) {
    return {owner, owner->type()->attr(name)};
  }

  /// The slot that holds `member`; its owner is null for a root and for a removed member.
  static Slot holding(Qen::Entity& member) {
    Qen::Entity* const parent = member.parent();
    if (!parent || parent->fwkType() == Qen::Dir::_fwkType()) return {nullptr, nullptr};
    Slot slot{handleOfEntity(parent), parent->fwkType()->attrById(member.parentAttrId())};
    if (slot.keyType()) slot.key = named(handleOfEntity(&member), slot.keyName()).read();
    return slot;
  }

  bool holdsMember() const { return attr->type()->isEntity(); }
  /// Null unless the attribute is a collection.
  Qen::QenType const* keyType() const { return attr->settings().keyType; }
  /// The constructor argument of the member or value that is its key; empty if none is.
  Qen::Name const& keyName() const { return attr->settings().keyName; }

  /// The value or the member; null if there is none.
  Handle read() const {
    return key && !perform(Op::contains)->as<bool>() ? nullptr : perform(Op::read);
  }
  /// Stores a value, or finds or makes the member of a list of arguments.
  Handle write(Handle const& value) const {
    return owner->attributeOp({attr->id(), Op::write}, keyName().empty() ? key : nullptr, value);
  }
  void erase() const { perform(Op::erase); }

  /// The slots of the attribute: one for each entry of a collection, else this one.
  std::vector<Slot> all() const {
    if (!keyType()) return {*this};
    std::vector<Slot> slots;
    auto const it = owner->attributeIteratorConst(attr->id());
    for (; owner->attributeIterator_nonNull(it); owner->attributeIterator_iterInc(it)) {
      slots.push_back({owner, attr, owner->attributeIterator_iterKey(it)});
    }
    return slots;
  }

 private:
  Handle perform(std::int32_t operation) const {
    return owner->attributeOp({attr->id(), operation}, key, nullptr);
  }
};

/// Whether values of the type have fields.
inline bool isComposite(Qen::QenType const& type) {
  return !type.isEnumType() && !type.attributeQ().empty();
}

/// A text that two values of one type share exactly if they are equal; empty for null. Unlike the
/// text form it escapes nothing, which would take most of the time where texts are long.
inline Qen::String8 textOf(Handle const& value) {
  if (!value) return {};
  Qen::QenType const* const type = value->type();
  if (type == Qen::typeOf<Qen::String8>()) return value->as<Qen::String8>();
  if (type == Qen::typeOf<Qen::Name>()) return value->as<Qen::Name>();
  if (type == Qen::typeOf<double>() && value->as<double>() == 0) return "0";
  if (!isComposite(*type)) return value->strRep();

  std::string fields;
  for (auto const& attr : type->attributeQ()) {
    Qen::String8 const field = textOf(Slot{value, attr.get()}.read());
    fields.append(std::to_string(field.size())).append(":").append(field.view());
  }
  return fields;
}

}  // namespace Dot1x::Test
