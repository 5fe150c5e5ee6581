/*
 * Enters attributes in a type's table, newly made or copied from another type.
 */
#include <Qen/type/QenAttr.h>

#include <Qen/type/QenType.h>

namespace Qen {

Ptr<QenAttr> QenAttr::Table::attrIs(Name const& name, QenType const* type, AttrFlags flags,
                                    AttributeId id) {
  attrDel(name);
  return attrs_.insert(make<QenAttr>(name, type, flags, id));
}

Ptr<QenAttr> QenAttr::copyFor(QenType& derived) const {
  // Enters the table only; `attributeQ` and `attrById` of the derived type do not show it.
  Ptr<QenAttr> copy = derived.attrTable().attrIs(name_, type_, flags_, id_);
  copy->settingsIs(settings_);
  return copy;
}

}  // namespace Qen
