/*
 * Keeps the process-wide tree of types by qualified name and gives `QenType` its default
 * behaviour. The virtual factories here throw a type error naming the type, so a derived type
 * overrides just those it supports. The plain `genericIf` overloads only route a call to the
 * virtual one that fits the argument.
 */
#include <Qen/type/QenType.h>

#include <Qen/core/Memory.h>
#include <Qen/entity/Entity.h>
#include <Qen/generic/GenericIf.h>

#include <map>
#include <mutex>

namespace Qen {
namespace {

struct TypeTree {
  Memory::Guard& mutex = *new Memory::Guard;
  std::map<std::string, QenType*, std::less<>> nodes;
};

TypeTree& typeTree() {
  // Built on first use, so types can register while libraries load, in whatever order that
  // happens.
  static auto* const tree = new TypeTree;
  return *tree;
}

}  // namespace

void QenType::typeNodeIs(QenType* type, Name const& qualifiedName) {
  std::scoped_lock const lock(typeTree().mutex);
  type->qualifiedName_ = String8::forever(qualifiedName.view());
  // A second type of the same name takes over the entry; the earlier object lives on, but
  // `typeNode` no longer finds it.
  typeTree().nodes[std::string(qualifiedName.view())] = type;
}

QenType* QenType::typeNode(Name const& qualifiedName) {
  std::scoped_lock const lock(typeTree().mutex);
  auto const node = typeTree().nodes.find(qualifiedName.view());
  return node == typeTree().nodes.end() ? nullptr : node->second;
}

void QenType::isEnumTypeIs(bool is) {
  isEnumType_ = is;
  // Goes into the name table, not into `attributeQ`. Passing false later does not remove it.
  if (is) attrTable_.attrIs("value", this, {}, FrameworkId::value);
}

QenAttr* QenType::attrById(AttributeId id) const {
  // Searches this type's own queue, not its base's; if an identifier occurs twice, the first
  // registered wins.
  for (auto const& attr : attributes_) {
    if (attr->id() == id) return attr.get();
  }
  return nullptr;
}

Ptr<Entity> QenType::newEntity(Name const&, Dir*) const {
  GenericIf::throwTypeException(concat(name_, " is not made from a name"));
}

Ptr<Entity> QenType::newEntity(Ptr<NboAttrLog::In> const&, NotifieeConst::Qen_BitSet, U32,
                               PtrInterface*) const {
  GenericIf::throwTypeException(concat(name_, " is not made from a stream"));
}

void QenType::childAttrLogIs(Ptr<QenAttr const> const&, Ptr<PtrInterface> const&,
                             Ptr<NboAttrLog::Out> const&) const {
  GenericIf::throwTypeException(concat(name_, " has no members under that attribute"));
}

Ptr<GenericIf> QenType::genericIf(void const*, bool) const {
  GenericIf::throwTypeException(concat(name_, " is not made from an address"));
}

Ptr<GenericIf> QenType::genericIf(GenericIf const*, bool) const {
  GenericIf::throwTypeException(concat(name_, " is not made from an argument list"));
}

Ptr<GenericIf> QenType::genericIf(String8 const&, bool) const {
  GenericIf::throwTypeException(concat(name_, " is not made from a text"));
}

Ptr<GenericIf> QenType::genericIf_(PtrInterface*, bool) const {
  GenericIf::throwTypeException(concat(name_, " has no handle on a counted object"));
}

Ptr<GenericIf> QenType::genericIf(char const* text, bool isConst) const {
  // Without this overload a literal would convert to `void const*` sooner than to `String8`, and
  // its text would be taken for the address of a value.
  return genericIf(String8(text), isConst);
}

Ptr<GenericIf> QenType::genericIf(std::nullptr_t, bool isConst) const {
  // The cast picks one of several pointer overloads that a bare null would fit equally well.
  return genericIf(static_cast<void const*>(nullptr), isConst);
}

Ptr<GenericIf> QenType::genericIf(PtrInterface* object, bool isConst) {
  // The virtual has the trailing underscore because a static and a non-static member cannot share
  // both name and parameter types.
  return object ? object->fwkType()->genericIf_(object, isConst) : nullptr;
}

QenType* PtrInterface::_fwkType() {
  // Made once, on the first call. `newPlatformType` cuts the short name behind the last colon,
  // here "PtrInterface".
  static QenType* const type = newPlatformType("Qen::PtrInterface");
  return type;
}

QenType* NrcPtrInterface::_fwkType() {
  static QenType* const type = newPlatformType("Qen::NrcPtrInterface");
  return type;
}

}  // namespace Qen
