#include <Dot1x/frame/layouts/HolderType.h>

#include <Dot1x/frame/layouts/LayoutType.h>
#include <Qen/generic/GenericIfPtrInterface.h>

namespace Dot1x::Frame {
namespace {

using Qen::GenericIf;

enum : AttributeId { pktId = Qen::firstObjectAttributeId, pointerId, handlePktId, firstFieldId };

constexpr char const* pktName = "pkt";
constexpr char const* handlePktName = "handlePkt";

template <class Read>
Qen::Ptr<GenericIf> readOnlyOp(char const* name, std::int32_t operation, GenericIf const* index,
                               Read read) {
  return scalarOp(name, false, operation, index, nullptr, read, [](GenericIf const&) {});
}

// A call is a read, with its arguments in the place of the index.
void handlePktOp(Holder& holder, std::int32_t operation, GenericIf const* arguments) {
  if (operation != GenericIf::AttributeOp::read) {
    GenericIf::throwOpNotSupportedException(handlePktName, operation);
  }
  GenericIf::List::of(arguments).checkAtMost(0, handlePktName);
  holder.handlePkt();
}

class HolderHandle final : public Qen::GenericIfPtrInterface {
 public:
  HolderHandle(HolderType const* type, HolderTable const& table, PtrInterface* object, bool isConst)
      : GenericIfPtrInterface(type, object, isConst), table_(table) {}

  Qen::Ptr<GenericIf> attributeOp(AttributeOp const& op, Qen::Ptr<GenericIf const> const& index,
                                  Qen::Ptr<GenericIf> const& value) override {
    checkAllowed(op);
    if (!obj()) throwOnNothing();
    auto& holder = static_cast<Holder&>(*obj());

    switch (op.attributeId) {
      case pktId:
        return readOnlyOp(pktName, op.operation, index.get(),
                          [&] { return Qen::QenType::genericIf(holder.pkt().get(), isConst()); });
      case pointerId:
        return readOnlyOp(table_.pointerName, op.operation, index.get(),
                          [&] { return layoutType().handleAt(holder.qenPlacement(), isConst()); });
      case handlePktId: handlePktOp(holder, op.operation, index.get()); return nullptr;
      default: break;
    }
    AttributeId id = firstFieldId;
    for (LayoutField const& field : table_.fields) {
      if (field.nameInHolder == notInHolder || id++ != op.attributeId) continue;
      return holder.qenPlacement().fieldOp(field, field.nameInHolder, isConst(), op.operation,
                                           index.get(), value.get());
    }
    return GenericIfPtrInterface::attributeOp(op, index, value);
  }

 private:
  LayoutType const& layoutType() const { return static_cast<LayoutType&>(*table_.layoutType()); }

  HolderTable const& table_;
};

}  // namespace

TypeSchema HolderType::schema() const {
  using enum AttributeKind;
  TypeSchema schema{TypeKind::holder,
                    table_.size,
                    {{pktName, Ovrix::Pkt::_fwkType()->qualifiedName()}},
                    {{pktName, referenceKey, pktId, &Qen::typeOf<Ovrix::Pkt>},
                     {table_.pointerName, layoutPointer, pointerId, table_.layoutType},
                     {handlePktName, handler, handlePktId, &Qen::typeOf<void*>}}};
  AttributeId id = firstFieldId;
  for (LayoutField const& row : table_.fields) {
    if (row.nameInHolder == notInHolder) continue;
    schema.attributes.push_back({row.nameInHolder, derivedField, id++, row.type});
  }
  return schema;
}

Qen::Ptr<GenericIf> HolderType::genericIf_(PtrInterface* object, bool isConst) const {
  return Qen::make<HolderHandle>(this, table_, object, isConst);
}

Qen::Ptr<Ovrix::Pkt> HolderType::pktOf(GenericIf const* arguments) const {
  GenericIf::List const& list = GenericIf::List::of(arguments);
  auto* const pkt = static_cast<Ovrix::Pkt*>(list.argument(0, Ovrix::Pkt::_fwkType(), pktName));
  if (!pkt) GenericIf::throwTypeException(pktName);
  list.checkAtMost(1, table_.name);
  return pkt;
}

}  // namespace Dot1x::Frame
