#include <Dot1x/frame/values/Enumeration.h>

#include <algorithm>

namespace Dot1x::Frame {

U32 Enumeration::instance(U32 number) const {
  if (!has(number)) Qen::throwRangeException(name);
  return number;
}

U32 Enumeration::instance(Qen::String8 const& enumerator) const {
  auto const found = std::find(enumerators.begin(), enumerators.end(), enumerator.view());
  return instance(static_cast<U32>(found - enumerators.begin()));
}

Qen::String8 Enumeration::stringValue(U32 number) const {
  return has(number) ? enumerators[number] : Qen::format("%s(%d)", name, static_cast<int>(number));
}

}  // namespace Dot1x::Frame
