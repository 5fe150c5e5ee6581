#pragma once

#include <Dot1x/frame/declare/Value.h>
#include <Dot1x/types/Dot1xType.h>
#include <Ovrix/EthAddr.h>

namespace Dot1x {

/// The keys that one EAP authentication yielded. The two strings are opaque bytes.
///
/// The text form shows `masterSessionKey`, since it must parse back. Never log it.
class DOT1X_EXPORT EapKey {
  // clang-format off
  DOT1X_VALUE(EapKey,
    (field, dot1xType,        Dot1xType),
    (field, masterSessionKey, Qen::String8),
    (field, eapSessionId,     Qen::String8),
    (field, myMacAddr,        Ovrix::EthAddr),
    (field, peerMacAddr,      Ovrix::EthAddr))
  // clang-format on

  /// Its text may hold a key, even where the value read holds none (a field given twice, the
  /// later one empty), so the parser's error texts never quote it.
  static constexpr bool textHoldsSecret = true;
};

DOT1X_VALUE_FUNCTIONS(EapKey)

}  // namespace Dot1x
