#pragma once

#include <Dot1x/frame/declare/Entity.h>
#include <Dot1x/types/EapKey.h>
#include <Dot1x/types/SuppAuthStage.h>

namespace Dot1x {

/// One supplicant seen on a port, from its first frame until it leaves. Times are in seconds.
class DOT1X_EXPORT Dot1xSupplicant final : public Frame::EntityFrame<Dot1xSupplicant> {
  // clang-format off
  DOT1X_ENTITY(Dot1xSupplicant, (.keyAlias = true),
    (key,      mac, Ovrix::EthAddr),
    (settable, authStage, AuthStage, SuppAuthStage, SuppAuthStage::idle),
    (text,     identity, Identity),
    // A name or a number, as text; the library does not read it.
    (text,     vlan, Vlan),
    // Both wrap at 256.
    (counter,  supplicantTimeoutCounter, SupplicantTimeoutCounter, U8),
    (counter,  supplicantAuthFailCounter, SupplicantAuthFailCounter, U8),
    (settable, supplicantDot1xCapable, SupplicantDot1xCapable, bool),
    (settable, lastAuthSuccessTime, LastAuthSuccessTime, double),
    (settable, lastActivityTime, LastActivityTime, double),
    (settable, authSuccessTime, AuthSuccessTime, double),
    (settable, sessionTimeout, SessionTimeout, U32, sessionTimeoutDefault()),
    (constant, sessionTimeoutDefault, U32, 0),
    (settable, eapKey, EapKey, EapKey),
    // An authentication is under way.
    (settable, authenticating, Authenticating, bool, authenticatingDefault()),
    (constant, authenticatingDefault, bool, false),
    // Handled by MAC authentication bypass.
    (settable, mabSupplicant, MabSupplicant, bool, mabSupplicantDefault()),
    (constant, mabSupplicantDefault, bool, false))
  // clang-format on

 public:
  explicit Dot1xSupplicant(Ovrix::EthAddr const& mac) : mac_(mac) {}
};

DOT1X_EXPORT Qen::Ptr<Dot1xSupplicant> dot1xSupplicantFactory(Ovrix::EthAddr const& mac);

}  // namespace Dot1x
