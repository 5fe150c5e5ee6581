#pragma once

#include <Dot1x/frame/declare/Value.h>

namespace Dot1x {

/// The code of an EAP packet.
class DOT1X_EXPORT EapCode {
  // clang-format off
  DOT1X_VALUE(EapCode,
    (number,   code,     U8, 1),
    (constant, request,  U8, 1),
    (constant, response, U8, 2),
    (constant, success,  U8, 3),
    (constant, failure,  U8, 4))
  // clang-format on

  constexpr explicit EapCode(U8 code) : code_(code) {}

  /// Applied to texts and argument lists, but not to streams or by the constructor.
  void qenCheckRange() const {
    if (code_ < request() || code_ > failure()) {
      Qen::throwRangeException("EapCode::code < 1 or > 4 not allowed");
    }
  }
};

DOT1X_VALUE_FUNCTIONS(EapCode)

}  // namespace Dot1x
