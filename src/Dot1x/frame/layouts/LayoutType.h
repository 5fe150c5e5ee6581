#pragma once

#include <Dot1x/frame/layouts/Placement.h>
#include <Dot1x/frame/schema/TypeObject.h>

#include <algorithm>

namespace Dot1x::Frame {

/// The type object of a frame layout.
class LayoutType : public TypeObject {
 public:
  /// `extent` is the number of bytes on the wire.
  LayoutType(char const* name, U32 extent, std::span<LayoutField const> fields)
      : TypeObject(name, Qen::NrcPtrInterface::_fwkType()), extent_(extent), fields_(fields) {}

  std::span<LayoutField const> fields() const { return fields_; }
  TypeSchema schema() const final;

  using QenType::genericIf;
  /// A handle on the bytes at that address, not on a copy; none for null.
  Qen::Ptr<Qen::GenericIf> genericIf(void const* layout, bool isConst) const final;
  /// The same for a layout that may lie in a packet.
  Qen::Ptr<Qen::GenericIf> handleAt(Placement const& placement, bool isConst) const;

 private:
  U32 extent_;
  std::span<LayoutField const> fields_;
};

/// That of one layout, for `typeObject`.
template <class Layout>
class LayoutTypeOf final : public LayoutType {
  static_assert(alignof(Layout) == 1 && std::is_trivially_copyable_v<Layout>);
  static_assert(sizeof(Layout) <= Ovrix::Pkt::paddingSize);
  static_assert(std::ranges::all_of(Layout::qenFields, [](LayoutField const& field) {
    return field.offset + field.size <= sizeof(Layout);
  }));

 public:
  LayoutTypeOf() : LayoutType(Layout::qenName, sizeof(Layout), Layout::qenFields) {}
};

}  // namespace Dot1x::Frame
