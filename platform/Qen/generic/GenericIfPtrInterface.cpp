/*
 * Holds an object only if its type is exactly the handle's, yet hands it out under base types too.
 */
#include <Qen/generic/GenericIfPtrInterface.h>

namespace Qen {

GenericIfPtrInterface::GenericIfPtrInterface(QenType const* type, PtrInterface* object,
                                             bool isConst)
    : GenericIf(isConst), type_(const_cast<QenType*>(type)) {
  objIs(object);
}

void GenericIfPtrInterface::objIs(PtrInterface* object) {
  // An object of a derived type is dropped as well, just like null.
  object_ = object && object->fwkType() == type_ ? object : nullptr;
}

void* GenericIfPtrInterface::voidPtrIs(Ptr<QenType const> const& wanted) const {
  if (!type_->isA(wanted.get())) throwTypeException(type_->name().view());
  return obj();
}

}  // namespace Qen
