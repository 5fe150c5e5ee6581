#include <Dot1x/frame/layouts/LayoutType.h>

namespace Dot1x::Frame {
namespace {

using Qen::GenericIf;

class LayoutHandle final : public GenericIf {
 public:
  LayoutHandle(LayoutType const& type, Placement placement, bool isConst)
      : GenericIf(isConst), type_(type), placement_(std::move(placement)) {}

  Qen::QenType* type() const override { return const_cast<LayoutType*>(&type_); }
  Qen::Ptr<GenericIf> clone() const override { return type_.handleAt(placement_, isConst()); }

  void* voidPtrIs(Qen::Ptr<Qen::QenType const> const& wanted) const override {
    if (wanted != &type_) throwTypeException(type_.name().view());
    return placement_.address;
  }

  Qen::Ptr<GenericIf> attributeOp(AttributeOp const& op, Qen::Ptr<GenericIf const> const& index,
                                  Qen::Ptr<GenericIf> const& value) override {
    checkAllowed(op);
    AttributeId id = Qen::firstObjectAttributeId;
    for (LayoutField const& field : type_.fields()) {
      if (id++ != op.attributeId) continue;
      return placement_.fieldOp(field, field.name, isConst(), op.operation, index.get(),
                                value.get());
    }
    return GenericIf::attributeOp(op, index, value);
  }

 private:
  LayoutType const& type_;
  Placement placement_;
};

}  // namespace

TypeSchema LayoutType::schema() const {
  // The schema gives the size that the header would have with its 16-bit fields aligned.
  TypeSchema schema{TypeKind::layout, extent_ + extent_ % 2};
  AttributeId id = Qen::firstObjectAttributeId;
  for (LayoutField const& field : fields_) {
    schema.attributes.push_back({field.name, field.kind, id++, field.type});
  }
  return schema;
}

Qen::Ptr<GenericIf> LayoutType::genericIf(void const* layout, bool isConst) const {
  return handleAt({static_cast<std::byte*>(const_cast<void*>(layout))}, isConst);
}

Qen::Ptr<GenericIf> LayoutType::handleAt(Placement const& placement, bool isConst) const {
  return placement.address ? Qen::make<LayoutHandle>(*this, placement, isConst) : nullptr;
}

}  // namespace Dot1x::Frame
