#pragma once

#include <Qen/generic/GenericIf.h>

namespace Dot1x::Frame {

/// The rule for an operation on an attribute that holds one value, whatever it belongs to.
/// `read()` gives a handle. `write(handle)` stores what the handle holds, and is called only if the
/// attribute is `writable`.
template <class Read, class Write>
Qen::Ptr<Qen::GenericIf> scalarOp(char const* name, bool writable, std::int32_t operation,
                                  Qen::GenericIf const* index, Qen::GenericIf const* value,
                                  Read read, Write write) {
  using Qen::GenericIf;
  if (index) GenericIf::throwBadIndexAttrException(name);
  if (operation == GenericIf::AttributeOp::read) return read();
  if (operation != GenericIf::AttributeOp::write || !writable) {
    GenericIf::throwOpNotSupportedException(name, operation);
  }
  if (!value) GenericIf::throwTypeException(name);
  write(*value);
  return nullptr;
}

/// A handle on a copy of `value`.
template <class Value>
Qen::Ptr<Qen::GenericIf> handleOn(Value const& value, bool isConst) {
  return Qen::typeOf<Value>()->genericIf(static_cast<void const*>(&value), isConst);
}

}  // namespace Dot1x::Frame
