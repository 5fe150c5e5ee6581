#pragma once

#include <Qen/generic/GenericIf.h>

namespace Qen {

/// A handle on a counted object that is no entity. It keeps the object alive.
class QEN_EXPORT GenericIfPtrInterface : public GenericIf {
 public:
  GenericIfPtrInterface(QenType const* type, PtrInterface* object, bool isConst);

  /// Null for a handle that has no object.
  PtrInterface* obj() const { return object_.get(); }
  /// An object that is not of the handle's type leaves it without one.
  void objIs(PtrInterface* object);

  QenType* type() const override { return type_; }
  /// Answers to the handle's type and to each of its bases.
  void* voidPtrIs(Ptr<QenType const> const& wanted) const override;
  Ptr<GenericIf> clone() const override { return type_->genericIf_(obj(), isConst()); }

 private:
  QenType* type_;
  Ptr<PtrInterface> object_;
};

}  // namespace Qen
