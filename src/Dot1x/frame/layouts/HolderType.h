#pragma once

#include <Dot1x/frame/layouts/Holder.h>
#include <Dot1x/frame/schema/TypeObject.h>
#include <Qen/entity/Path.h>

namespace Dot1x::Frame {

/// What tells one packet holder from another.
struct HolderTable {
  char const* name;
  U32 size;
  /// Of the attribute that is the layout pointer.
  char const* pointerName;
  /// Gives a `LayoutType`.
  TypeFn layoutType;
  std::span<LayoutField const> fields;
};

/// The type object of a packet holder.
class HolderType : public TypeObject {
 public:
  explicit HolderType(HolderTable const& table)
      : TypeObject(table.name, PtrInterface::_fwkType()), table_(table) {}

  TypeSchema schema() const final;
  Qen::Ptr<Qen::GenericIf> genericIf_(PtrInterface* object, bool isConst) const final;

 protected:
  /// The packet that is the one entry of a constructor's argument list; never null.
  Qen::Ptr<Ovrix::Pkt> pktOf(Qen::GenericIf const* arguments) const;

 private:
  HolderTable table_;
};

/// That of one holder, for `typeObject`.
template <class H>
class HolderTypeOf final : public HolderType {
  using Layout = typename H::QenLayout;

 public:
  HolderTypeOf()
      : HolderType(
            {H::qenName, sizeof(H), H::qenPointerName, &Qen::typeOf<Layout>, Layout::qenFields}) {}

  using QenType::genericIf;
  Qen::Ptr<Qen::GenericIf> genericIf(Qen::GenericIf const* arguments, bool) const override {
    return genericIf_(Qen::make<H>(pktOf(arguments)).get(), false);
  }
  Qen::Ptr<Qen::GenericIf> genericIf(Qen::String8 const& text, bool isConst) const override {
    return genericIf_(Qen::strepToValue<Qen::Ptr<H>>(text).get(), isConst);
  }
};

}  // namespace Dot1x::Frame
