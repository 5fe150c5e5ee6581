#pragma once

#include <Qen/core/Notifiee.h>
#include <Qen/type/QenAttr.h>

namespace Qen {

class Dir;
class Entity;
class GenericIf;
namespace NboAttrLog {
class In;
class Out;
}  // namespace NboAttrLog

/// The one object that stands for a type at run time. It describes the type and makes its entities
/// and generic handles. Type objects are set up while their library loads and are never freed, and
/// any thread may use them: a `Ptr` to one counts nothing.
class QEN_EXPORT QenType : public PtrInterface, public ConstructorArgs, public Immortal {
 public:
  // Its texts count nothing either, so any thread may copy them.
  explicit QenType(Name const& name, QenType* base = nullptr)
      : name_(String8::forever(name.view())), base_(base) {}

  /// Without the namespace.
  Name const& name() const { return name_; }
  /// With the namespace, once `typeNodeIs` has given it.
  Name const& qualifiedName() const { return qualifiedName_; }
  QenType* base() const { return base_; }
  /// Whether `other` is this type or one of its bases.
  bool isA(QenType const* other) const { return this == other || (base_ && base_->isA(other)); }

  /// Enters the type in the type tree.
  static void typeNodeIs(QenType* type, Name const& qualifiedName);
  /// The type of that qualified name, or null.
  static QenType* typeNode(Name const& qualifiedName);

  std::vector<Ptr<QenType>> const& derivedTypeQ() const { return derivedTypes_; }
  void derivedTypeQEnq(Ptr<QenType> const& derived) { derivedTypes_.push_back(derived); }

  U32 size() const { return size_; }
  void sizeIs(U32 size) { size_ = size; }
  bool isValue() const { return isValue_; }
  void isValueIs(bool is) { isValue_ = is; }
  bool isEnumType() const { return isEnumType_; }
  /// An enumeration has the attribute "value".
  void isEnumTypeIs(bool is);
  bool isEntity() const { return isEntity_; }
  void isEntityIs(bool is) { isEntity_ = is; }
  bool hasGenericIfSupport() const { return hasGenericIfSupport_; }
  void hasGenericIfSupportIs(bool has) { hasGenericIfSupport_ = has; }
  QenAttr const* valAttr() const { return valAttr_; }
  void valAttrIs(QenAttr const* attr) { valAttr_ = attr; }

  QenAttr::Table& attrTable() { return attrTable_; }
  /// Null if the type has no such attribute.
  QenAttr* attr(String8 const& name) const { return attrTable_.attr(name); }
  QenAttr* attrById(AttributeId id) const;
  /// The attributes in the order of their registration.
  std::vector<Ptr<QenAttr>> const& attributeQ() const { return attributes_; }
  void attributeQEnq(Ptr<QenAttr> const& attr) { attributes_.push_back(attr); }

  /// A fingerprint of what the type's records depend on: its constructor arguments, the names,
  /// identifiers, kinds and types of the attributes that travel, but no constant, and the
  /// fingerprints of the types below. Two builds whose types have the same fingerprint read each
  /// other's records of it and of all below it. It is the same in every process and from every
  /// compiler; 0 for a type whose entities never travel.
  virtual std::uint64_t declarationDigest() const { return 0; }

  // A type overrides those of the following that suit it; the others raise the type error.

  /// A new root, which is entered in no directory.
  virtual Ptr<Entity> newEntity(Name const& name, Dir* dir) const;
  /// A new entity from the constructor arguments that come next in `in`.
  virtual Ptr<Entity> newEntity(Ptr<NboAttrLog::In> const& in, NotifieeConst::Qen_BitSet flags,
                                U32 number, PtrInterface* channel) const;
  /// Attaches `child`, a member of `attr`, to an output that its parent is attached to.
  virtual void childAttrLogIs(Ptr<QenAttr const> const& attr, Ptr<PtrInterface> const& child,
                              Ptr<NboAttrLog::Out> const& out) const;

  /// A handle on a copy of the value at that address, or on the default value for null.
  virtual Ptr<GenericIf> genericIf(void const* value, bool isConst) const;
  /// A handle, never constant, on what the constructor makes of a `GenericIf::List`.
  virtual Ptr<GenericIf> genericIf(GenericIf const* arguments, bool isConst) const;
  /// A handle on the value that the text is the form of, or on the object that it refers to.
  virtual Ptr<GenericIf> genericIf(String8 const& text, bool isConst) const;
  /// A handle on a counted object; on nothing if the object is not of this type.
  virtual Ptr<GenericIf> genericIf_(PtrInterface* object, bool isConst) const;

  Ptr<GenericIf> genericIf(char const* text, bool isConst) const;
  Ptr<GenericIf> genericIf(std::nullptr_t, bool isConst) const;
  /// A handle made by the object's own type, or null for null.
  static Ptr<GenericIf> genericIf(PtrInterface* object, bool isConst);

 private:
  Name name_;
  Name qualifiedName_;
  QenType* base_;
  std::vector<Ptr<QenType>> derivedTypes_;
  U32 size_ = 0;
  bool isValue_ = false;
  bool isEnumType_ = false;
  bool isEntity_ = false;
  bool hasGenericIfSupport_ = false;
  QenAttr const* valAttr_ = nullptr;
  QenAttr::Table attrTable_;
  std::vector<Ptr<QenAttr>> attributes_;
};

/// Builds a platform type object for good and enters it in the type tree.
template <class Type = QenType, class... Args>
QenType* newPlatformType(Name const& qualifiedName, Args... args) {
  std::string_view const text = qualifiedName.view();
  auto* const type = new Type(text.substr(text.rfind(':') + 1), args...);
  type->referencesLeak();
  QenType::typeNodeIs(type, qualifiedName);
  return type;
}

/// The type objects of `bool`, `U8`, `U16`, `U32`, `double`, `String8` and `void*`.
template <class Value>
struct Builtin {
  static QenType* _fwkType();
};
template <>
QEN_EXPORT QenType* Builtin<bool>::_fwkType();
template <>
QEN_EXPORT QenType* Builtin<U8>::_fwkType();
template <>
QEN_EXPORT QenType* Builtin<U16>::_fwkType();
template <>
QEN_EXPORT QenType* Builtin<U32>::_fwkType();
template <>
QEN_EXPORT QenType* Builtin<double>::_fwkType();
template <>
QEN_EXPORT QenType* Builtin<String8>::_fwkType();
template <>
QEN_EXPORT QenType* Builtin<void*>::_fwkType();

/// The type object of any type. An enumeration declares `qenTypeOf` beside itself.
template <class T>
QenType* typeOf() {
  if constexpr (std::is_enum_v<T>) {
    return qenTypeOf(T{});
  } else if constexpr (requires { T::_fwkType(); }) {
    return T::_fwkType();
  } else {
    return Builtin<T>::_fwkType();
  }
}

}  // namespace Qen
