#pragma once

#include <Dot1x/frame/schema/TypeObject.h>
#include <Dot1x/frame/values/Enumeration.h>
#include <Qen/generic/ValueHandle.h>

namespace Dot1x::Frame {

/// Has the one attribute "value", and answers every operation on it with a copy.
template <class E>
class EnumerationHandle final : public Qen::ValueHandleBase<E, EnumerationHandle<E>> {
 public:
  using Qen::ValueHandleBase<E, EnumerationHandle>::ValueHandleBase;

  AttributeId attributeId(Qen::String8 const& name) const override {
    if (name.view() == "value") return Qen::FrameworkId::value;
    return Qen::GenericIf::attributeId(name);
  }

  Qen::Ptr<Qen::GenericIf> attributeOp(Qen::GenericIf::AttributeOp const& op,
                                       Qen::Ptr<Qen::GenericIf const> const&,
                                       Qen::Ptr<Qen::GenericIf> const&) override {
    if (op.attributeId != Qen::FrameworkId::value) {
      this->throwUnknownAttrException(qenEnumeration(E{}).name);
    }
    return Qen::make<EnumerationHandle>(this->val(), false);
  }
};

template <class E>
class EnumerationType final : public Qen::ValueType<E, EnumerationHandle<E>, TypeObject> {
 public:
  EnumerationType() : EnumerationType::ValueType(qenEnumeration(E{}).name) {}

  TypeSchema schema() const override {
    TypeSchema schema{TypeKind::enumeration, sizeof(E)};
    for (char const* name : qenEnumeration(E{}).enumerators) {
      auto const number = static_cast<AttributeId>(schema.attributes.size());
      schema.attributes.push_back({name, AttributeKind::enumerator, number, &Qen::typeOf<E>});
    }
    return schema;
  }
};

}  // namespace Dot1x::Frame
