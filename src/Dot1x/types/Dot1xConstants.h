#pragma once

#include <Dot1x/frame/declare/Value.h>

namespace Dot1x {

/// Numbers of 802.1X and EAP. It stores nothing, and its text form is empty.
class DOT1X_EXPORT Dot1xConstants {
  // clang-format off
  DOT1X_VALUE(Dot1xConstants,
    (constant, version2004,   U8,  2),
    (constant, eapMinSize,    U32, 4),
    // An Ethernet header and an EAPOL header.
    (constant, eapolMinSize,  U32, 18),
    (constant, eapolEthType,  U16, 0x888E),
    (constant, dot1qEthType,  U16, 0x8100),
    (constant, dot1qTagSize,  U8,  4),
    (constant, eapRespMinLen, U16, 5))
  // clang-format on
};

DOT1X_VALUE_FUNCTIONS(Dot1xConstants)

}  // namespace Dot1x
