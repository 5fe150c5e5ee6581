#pragma once

#include <Dot1x/frame/entity/EntityBase.h>

namespace Dot1x::Frame {

/// The ways in which entity types differ, besides their attributes.
struct EntityTraits {
  /// Constructed from a name, which is also its key.
  bool named = false;
  /// Its type object makes it from a name.
  bool root = false;
  /// Its schema has "fwkKey".
  bool keyAlias = false;
  /// Being linked into its owner's collection counts as a modification of it.
  bool linkingModifies = false;
};

/// Where an entity keeps a settable field: the fields of one byte go ahead of all the others, so
/// that they fill no padding between wider ones.
enum class FieldGroup : bool { narrow, wide };

/// The field of attribute `id` in its group's place, or nothing if it is kept in the other.
/// Empty places differ in type, so that they take no room beside the fields.
template <class Type, AttributeId id, FieldGroup group,
          bool here = (alignof(Type) == 1) == (group == FieldGroup::narrow)>
struct FieldPlace {
  template <class... Initial>
  constexpr explicit FieldPlace(Initial&&... initial) : value(std::forward<Initial>(initial)...) {}
  Type value;
};
template <class Type, AttributeId id, FieldGroup group>
struct FieldPlace<Type, id, group, false> {
  template <class... Initial>
  constexpr explicit FieldPlace(Initial&&...) {}
};

/// The field, from whichever of its two places holds it.
template <class Narrow, class Wide>
auto& placed(Narrow& narrow, Wide& wide) {
  if constexpr (requires { narrow.value; }) {
    return narrow.value;
  } else {
    return wide.value;
  }
}

/// The base of `T::NotifieeConst`.
template <class T>
class DOT1X_EXPORT ReactorOf : public ReactorBase {
 public:
  /// Null while the notifier is being destroyed: a callback hears its members go, with their keys.
  Qen::Ptr<T const> notifier() const { return static_cast<T const*>(watchedLive()); }

 private:
  Qen::QenType const* watchedType() const final { return T::_fwkType(); }
};

/// The base of the entity type `T`; see DOT1X_ENTITY.
template <class T>
class DOT1X_EXPORT EntityFrame : public EntityBase {
 public:
  using QenElement = Qen::Ptr<T>;

  /// Those of a named type; a `key` row hides both. Reading the key here counts no access.
  using Key = Qen::Name;
  Key qenKey() const { return name(); }

  Qen::QenType* fwkType() const final { return T::_fwkType(); }

 protected:
  using Self = T;
  using EntityBase::EntityBase;
};

}  // namespace Dot1x::Frame
