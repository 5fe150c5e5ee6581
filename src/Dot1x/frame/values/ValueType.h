#pragma once

#include <Dot1x/frame/generic/ScalarOp.h>
#include <Dot1x/frame/schema/TypeObject.h>
#include <Dot1x/frame/values/Value.h>
#include <Qen/generic/ValueHandle.h>

namespace Dot1x::Frame {

/// The handle on a value type: it reads every attribute, writes the fields, and compares.
template <class V>
class ValueHandle final : public Qen::ValueHandleBase<V, ValueHandle<V>> {
  using GenericIf = Qen::GenericIf;

 public:
  using Qen::ValueHandleBase<V, ValueHandle>::ValueHandleBase;

  /// The keys by position; no arguments at all give the default value.
  static Qen::Ptr<GenericIf> genericIfListConstructor(GenericIf const* arguments) {
    GenericIf::List const& list = GenericIf::List::of(arguments);
    V value;
    std::size_t used = 0;
    V::qenVisit(value, [&]<class Field>(AttributeKind kind, char const* name, Field&& field) {
      using Type = Presented<Field>;
      if (kind != AttributeKind::key || list.size() == 0) return;
      field = *static_cast<Type const*>(list.argument(used++, Qen::typeOf<Type>(), name));
    });
    list.checkAtMost(used, V::qenName);
    checkRange(value);
    return Qen::make<ValueHandle>(value, false);
  }

  Qen::Ptr<GenericIf> attributeOp(GenericIf::AttributeOp const& op,
                                  Qen::Ptr<GenericIf const> const& index,
                                  Qen::Ptr<GenericIf> const& value) override {
    this->checkAllowed(op);
    if (op.attributeId == 0 && op.operation == GenericIf::AttributeOp::equals) {
      void const* const other = GenericIf::required(index.get(), this->type(), "qenOpArg");
      return handleOn(this->val() == *static_cast<V const*>(other), this->isConst());
    }

    Qen::Ptr<GenericIf> result;
    AttributeId id = Qen::firstValueAttributeId;
    V::qenVisit(this->val(), [&]<class Field>(AttributeKind kind, char const* name, Field&& field) {
      if (id++ != op.attributeId) return;
      result = scalarOp(
          name, kind == AttributeKind::field, op.operation, index.get(), value.get(),
          [&] { return handleOn<Presented<Field>>(field, this->isConst()); },
          [&](GenericIf const& given) { field = given.as<Presented<Field>>(); });
    });
    bool const own = op.attributeId >= Qen::firstValueAttributeId && op.attributeId < id;
    return own ? result : GenericIf::attributeOp(op, index, value);
  }
};

template <class V>
class ValueType final : public Qen::ValueType<V, ValueHandle<V>, TypeObject> {
  using Base = Qen::ValueType<V, ValueHandle<V>, TypeObject>;

 public:
  ValueType() : Base(V::qenName) {}

  using Base::genericIf;
  Qen::Ptr<Qen::GenericIf> genericIf(Qen::GenericIf const* arguments, bool) const override {
    return ValueHandle<V>::genericIfListConstructor(arguments);
  }

  TypeSchema schema() const override {
    TypeSchema schema{TypeKind::value, sizeof(V)};
    V sample;
    AttributeId id = Qen::firstValueAttributeId;
    V::qenVisit(sample, [&]<class Field>(AttributeKind kind, char const* name, Field&&) {
      TypeFn const type = &Qen::typeOf<Presented<Field>>;
      schema.attributes.push_back({name, kind, id++, type});
      if (kind == AttributeKind::key) schema.arguments.push_back({name, type()->qualifiedName()});
    });
    return schema;
  }
};

}  // namespace Dot1x::Frame
