#pragma once

#include <Dot1x/frame/schema/Schema.h>
#include <Qen/text/Text.h>

namespace Dot1x::Frame {

/// The names of one enumeration, whose enumerators are numbered from 0. `qenEnumeration(E{})`
/// gives that of `E`. The conversions raise `Qen::RangeException` with the enumeration's name.
struct DOT1X_EXPORT Enumeration {
  char const* name;
  std::span<char const* const> enumerators;

  bool has(U32 number) const { return number < enumerators.size(); }
  U32 instance(U32 number) const;
  U32 instance(Qen::String8 const& enumerator) const;
  /// The enumerator's name, or "Name(7)" for a number that is none.
  Qen::String8 stringValue(U32 number) const;
};

}  // namespace Dot1x::Frame
