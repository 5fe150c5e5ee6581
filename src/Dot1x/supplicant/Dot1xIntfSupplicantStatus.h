#pragma once

#include <Dot1x/frame/declare/Entity.h>
#include <Dot1x/types/EapKey.h>
#include <Dot1x/types/EapMethod.h>
#include <Dot1x/types/WpaSupplicantStatus.h>

namespace Dot1x {

/// The state of the switch's own supplicant on one port.
class DOT1X_EXPORT Dot1xIntfSupplicantStatus final
    : public Frame::EntityFrame<Dot1xIntfSupplicantStatus> {
  // clang-format off
  DOT1X_ENTITY(Dot1xIntfSupplicantStatus, (),
    (key,      intfId, Ovrix::IntfId),
    // The port's device name. To change it, delete the member and make it again.
    (argument, deviceIntfId, Qen::String8),
    (constant, wpaSupplicantStatusDefault, WpaSupplicantStatus, WpaSupplicantStatus::unused),
    (settable, wpaSupplicantStatus, WpaSupplicantStatus, WpaSupplicantStatus,
               wpaSupplicantStatusDefault()),
    (settable, eapMethod, EapMethod, EapMethod, EapMethod::unset),
    (text,     identity, Identity),
    // Stored and replicated as it is given; the library has no cipher.
    (text,     encryptedPassword, EncryptedPassword),
    // Counts changes of the password.
    (counter,  passwordUpdate, PasswordUpdate, U32),
    (text,     profileName, ProfileName),
    (settable, supplicantMacAddr, SupplicantMacAddr, Ovrix::EthAddr),
    (settable, eapKey, EapKey, EapKey),
    (settable, logging, Logging, bool),
    (settable, supplicantCapable, SupplicantCapable, bool),
    (settable, supplicantWarmupTime, SupplicantWarmupTime, U32, 300))
  // clang-format on

 public:
  Dot1xIntfSupplicantStatus(Ovrix::IntfId intfId, Qen::String8 deviceIntfId)
      : intfId_(intfId), deviceIntfId_(std::move(deviceIntfId)) {}
};

DOT1X_EXPORT Qen::Ptr<Dot1xIntfSupplicantStatus> dot1xIntfSupplicantStatusFactory(
    Ovrix::IntfId intfId, Qen::String8 deviceIntfId);

}  // namespace Dot1x
