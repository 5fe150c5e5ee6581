#pragma once

#include <Qen/generic/GenericIf.h>
#include <Qen/text/Text.h>

namespace Qen {

/// A handle that holds a copy of a value. `Self` is the class that derives from it.
template <class Value, class Self>
class ValueHandleBase : public GenericIf {
 public:
  ValueHandleBase(Value value, bool isConst) : GenericIf(isConst), value_(std::move(value)) {}

  Value& val() const { return value_; }
  void valIs(Value const& value) { value_ = value; }

  QenType* type() const final { return type_; }
  void* voidPtrIs(Ptr<QenType const> const& wanted) const override {
    if (wanted != type_) throwTypeException(type()->name().view());
    return &value_;
  }
  String8 strRep() const override { return valueToStrep(value_); }
  Ptr<GenericIf> clone() const override { return make<Self>(value_, isConst()); }

 private:
  QenType* type_ = typeOf<Value>();
  mutable Value value_;
};

/// The handle on a value that has no attributes.
template <class Value>
class ValueHandle final : public ValueHandleBase<Value, ValueHandle<Value>> {
  using ValueHandleBase<Value, ValueHandle>::ValueHandleBase;
};

/// A type object, derived from `Base`, that makes a `Handle` from an address or a text.
template <class Value, class Handle = ValueHandle<Value>, class Base = QenType>
class ValueType : public Base {
 public:
  using Base::Base;
  using Base::genericIf;

  Ptr<GenericIf> genericIf(void const* value, bool isConst) const override {
    return make<Handle>(value ? *static_cast<Value const*>(value) : Value{}, isConst);
  }
  Ptr<GenericIf> genericIf(String8 const& text, bool isConst) const override {
    return make<Handle>(strepToValue<Value>(text), isConst);
  }
};

}  // namespace Qen
