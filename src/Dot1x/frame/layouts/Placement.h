#pragma once

#include <Dot1x/frame/layouts/Layout.h>
#include <Ovrix/Pkt.h>

namespace Dot1x::Frame {

/// Where a layout lies, and the packet buffer that is kept alive for it. While the address is in
/// that buffer, access by name is bounded by the buffer's data. Any other address is trusted.
struct Placement {
  std::byte* address = nullptr;
  Ovrix::Pkt::Buffer buffer{};

  /// Whether every byte of the field is there. At a null address none is.
  bool has(LayoutField const& field) const;

  /// One operation on a field, which errors call `name`. A field that is not there reads as zero,
  /// and a write to it raises `Qen::RangeException`.
  Qen::Ptr<Qen::GenericIf> fieldOp(LayoutField const& field, char const* name, bool isConst,
                                   std::int32_t operation, Qen::GenericIf const* index,
                                   Qen::GenericIf const* value) const;
};

}  // namespace Dot1x::Frame
