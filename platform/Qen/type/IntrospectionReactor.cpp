/*
 * Holds the process-wide reactor and records a complete attribute in one call.
 */
#include <Qen/type/IntrospectionReactor.h>

namespace Qen {

Ptr<IntrospectionReactor> IntrospectionReactor::global() {
  // Never freed, so it stays usable while static objects are destroyed.
  static auto* const reactor = new Ptr(make<IntrospectionReactor>());
  return *reactor;
}

Ptr<QenAttr> IntrospectionReactor::defNoninstantiatingAttr(
    Ptr<QenType> const& owner, Name const& name, Ptr<QenType> const& type,
    Ptr<QenType> const& keyType, QenAttr::AttrFlags const& flags,
    QenAttr::QenAttrIntrospectionFlags introspectionFlags, AttributeId id) {
  Ptr<QenAttr> attr = owner->attrTable().attrIs(name, type.get(), flags, id);
  attr->settingsIs({.keyType = keyType.get(), .introspectionFlags = introspectionFlags});
  owner->attributeQEnq(attr);
  // The handler hears of the attribute in the exit call, so its settings must be in place by then.
  handleAttr(attr);
  handleAttrContextExit();
  return attr;
}

}  // namespace Qen
