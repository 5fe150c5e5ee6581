#pragma once

#include <Dot1x/frame/declare/Value.h>

namespace Dot1x {

/// The packet type of an EAPOL frame.
class DOT1X_EXPORT EapolType {
  // clang-format off
  DOT1X_VALUE(EapolType,
    (number,   type,      U16, 0),
    (constant, eapPacket, U16, 0),
    (constant, start,     U16, 1),
    (constant, logoff,    U16, 2),
    (constant, mka,       U16, 5))
  // clang-format on

  constexpr explicit EapolType(U16 type) : type_(type) {}

  /// Applied to texts and argument lists, but not to streams or by the constructor.
  void qenCheckRange() const {
    if (type_ > mka()) Qen::throwRangeException("EapolType::type < 0 or > 5 not allowed");
  }
};

DOT1X_VALUE_FUNCTIONS(EapolType)

}  // namespace Dot1x
