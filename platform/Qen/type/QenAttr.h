#pragma once

#include <Qen/core/HashMap.h>
#include <Qen/core/String8.h>

#include <vector>

namespace Qen {

/// The identifiers that the framework keeps for itself.
namespace FrameworkId {
inline constexpr AttributeId fwkKey = 0;
inline constexpr AttributeId value = 1;
inline constexpr AttributeId zeroReferences = 5;
inline constexpr AttributeId name = 130;
inline constexpr AttributeId syncMode = 135;
/// Also the parent attribute identifier of an entity that is no member.
inline constexpr AttributeId announcement = 136;
inline constexpr AttributeId transactionMarker = 137;
inline constexpr AttributeId access = 138;
/// From a relay: the copy is no longer whole. From the copy: it has heard so.
inline constexpr AttributeId fence = 139;
/// The attributes that an entity's whole state leaves out, as they hold what a new entity holds.
inline constexpr AttributeId initialValues = 140;
inline constexpr AttributeId redirected = 144;
inline constexpr AttributeId entityId = 151;
inline constexpr AttributeId qenNboAttrLogSaForMsgChannel = 153;
inline constexpr AttributeId qenHasAttrLogInterface = 154;
}  // namespace FrameworkId

/// Where the identifiers of a type's own attributes start.
inline constexpr AttributeId firstValueAttributeId = 2;
inline constexpr AttributeId firstObjectAttributeId = 130;
inline constexpr AttributeId firstEntityAttributeId = 258;

/// The arguments of a constructor: two queues of equal length.
class ConstructorArgs {
 public:
  std::vector<Name> const& constructorArgNameQ() const { return names_; }
  std::vector<Name> const& constructorArgTypeQ() const { return types_; }
  // The texts of a type object's description, which any thread may copy.
  void constructorArgNameQEnq(Name const& name) {
    names_.emplace_back(String8::forever(name.view()));
  }
  void constructorArgTypeQEnq(Name const& type) {
    types_.emplace_back(String8::forever(type.view()));
  }

 private:
  std::vector<Name> names_;
  std::vector<Name> types_;
};

/// The description of one attribute. Its constructor arguments are those of a collection's members.
/// It lives as long as its type, and any thread may use it: a `Ptr` to one counts nothing.
class QEN_EXPORT QenAttr final : public HashNode, public ConstructorArgs, public Immortal {
 public:
  /// Recorded for introspection. The framework reads only the bits that `Flag` names, for callers
  /// that tell kinds of attribute apart.
  struct AttrFlags {
    U32 first = 0;
    U32 second = 0;
    bool operator==(AttrFlags const&) const = default;
  };
  struct Flag {
    // In the first word.
    static constexpr U32 writable = 1U << 1;
    static constexpr U32 key = 1U << 3;
    static constexpr U32 notifying = 1U << 6;
    static constexpr U32 collection = 1U << 23;
    static constexpr U32 holdsEntities = 1U << 27;
    // In the second word.
    static constexpr U32 constant = 1U << 4;
  };
  using QenAttrIntrospectionFlags = U32;

  /// What only some attributes have.
  struct Settings {
    QenType const* keyType = nullptr;
    Name keyName{};
    QenAttr const* keyAttr = nullptr;
    QenAttrIntrospectionFlags introspectionFlags = 0;
    U32 collectionFlags = 0;
    /// A settable number that also has an increment, which wraps.
    bool counter = false;
  };

  /// A type's attributes by name.
  class QEN_EXPORT Table {
   public:
    QenAttr* attr(String8 const& name) const { return attrs_.find(name); }
    /// Replaces an attribute of the same name.
    Ptr<QenAttr> attrIs(Name const& name, QenType const* type, AttrFlags flags, AttributeId id);
    Ptr<QenAttr> attrDel(Name const& name) { return attrs_.remove(name); }

   private:
    HashMap<QenAttr, String8, QenAttr> attrs_;
  };

  QenAttr(Name const& name, QenType const* type, AttrFlags flags, AttributeId id)
      : name_(String8::forever(name.view())), type_(type), flags_(flags), id_(id) {}

  /// Like the texts of a type object, read it in place or copy its bytes.
  Name const& name() const { return name_; }
  Name const& qenKey() const { return name_; }
  /// Of a collection: the type of its members or values.
  QenType const* type() const { return type_; }
  AttrFlags flags() const { return flags_; }
  /// A constructor argument that identifies the object.
  bool isKey() const { return flags_.first & Flag::key; }
  /// A value of the type, not of an instance.
  bool isConstant() const { return flags_.second & Flag::constant; }
  /// A keyed collection of members or values; `settings().keyType` is the type of its keys.
  bool isCollection() const { return flags_.first & Flag::collection; }
  /// A stored value that a write by name changes, and that tells reactors; a counter too.
  bool isSettable() const {
    U32 const word = flags_.first;
    return (word & Flag::writable) && (word & Flag::notifying) &&
           !(word & (Flag::collection | Flag::holdsEntities));
  }
  bool isCounter() const { return settings_.counter; }
  AttributeId id() const { return id_; }
  Settings const& settings() const { return settings_; }
  /// Keeps its own copy of the key's name, which no thread counts.
  void settingsIs(Settings settings) {
    settings.keyName = String8::forever(settings.keyName.view());
    settings_ = std::move(settings);
  }

  /// Enters a copy of this description in the table of a derived type.
  Ptr<QenAttr> copyFor(QenType& derived) const;

 private:
  Name name_;
  QenType const* type_;
  AttrFlags flags_;
  AttributeId id_;
  Settings settings_;
};

}  // namespace Qen
