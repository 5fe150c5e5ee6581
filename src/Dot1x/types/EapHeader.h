#pragma once

#include <Dot1x/frame/declare/Value.h>
#include <Dot1x/frame/values/BigEndian16.h>

namespace Dot1x {

/// The header of an EAP packet (RFC 3748). Its four bytes are those on the wire.
class DOT1X_EXPORT EapHeader {
  // clang-format off
  DOT1X_VALUE(EapHeader,
    (field, code,       U8),
    (field, identifier, U8),
    (field, length,     Frame::BigEndian16))
  // clang-format on
};

DOT1X_VALUE_FUNCTIONS(EapHeader)

}  // namespace Dot1x
