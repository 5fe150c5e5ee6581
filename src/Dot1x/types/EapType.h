#pragma once

#include <Dot1x/frame/declare/Value.h>

namespace Dot1x {

/// The type, or method, of an EAP request or response.
class DOT1X_EXPORT EapType {
  // clang-format off
  DOT1X_VALUE(EapType,
    (number,   type,         U8, 0),
    (constant, identity,     U8, 1),
    (constant, legacyNak,    U8, 3),
    (constant, md5Challenge, U8, 4),
    (constant, expandedNak,  U8, 254))
  // clang-format on

  constexpr explicit EapType(U8 type) : type_(type) {}
};

DOT1X_VALUE_FUNCTIONS(EapType)

}  // namespace Dot1x
