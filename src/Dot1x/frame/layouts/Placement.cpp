#include <Dot1x/frame/layouts/Placement.h>

namespace Dot1x::Frame {

bool Placement::has(LayoutField const& field) const {
  if (!buffer.contains(address)) return address != nullptr;
  auto const start = static_cast<std::size_t>(address - buffer.data().data());
  return start + field.offset + field.size <= buffer.data().size();
}

Qen::Ptr<Qen::GenericIf> Placement::fieldOp(LayoutField const& field, char const* name,
                                            bool isConst, std::int32_t operation,
                                            Qen::GenericIf const* index,
                                            Qen::GenericIf const* value) const {
  auto const read = [&] {
    return has(field) ? field.read(address + field.offset, isConst)
                      : field.type()->genericIf(nullptr, isConst);
  };
  auto const write = [&](Qen::GenericIf const& handle) {
    void const* const given = handle.voidPtrIs(field.type());
    if (!has(field)) Qen::throwRangeException(Qen::concat(name, ": not within the packet's data"));
    field.write(address + field.offset, given);
  };
  return scalarOp(name, true, operation, index, value, read, write);
}

}  // namespace Dot1x::Frame
