#pragma once

#include <Dot1x/frame/schema/Schema.h>

namespace Dot1x::Frame {

/// A 16-bit number that is stored in network order, at any alignment, and used as a host number.
class BigEndian16 {
 public:
  using Presented = U16;

  constexpr BigEndian16(U16 value = 0)
      : high_(static_cast<U8>(value >> 8)), low_(static_cast<U8>(value)) {}
  constexpr operator U16() const { return static_cast<U16>(high_ << 8 | low_); }

 private:
  U8 high_;
  U8 low_;
};

}  // namespace Dot1x::Frame
