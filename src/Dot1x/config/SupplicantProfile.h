#pragma once

#include <Dot1x/frame/declare/Entity.h>
#include <Dot1x/types/EapMethod.h>

namespace Dot1x {

/// Named credentials for the switch's own supplicant. Its name is its key in `Config`.
class DOT1X_EXPORT SupplicantProfile final : public Frame::EntityFrame<SupplicantProfile> {
  // clang-format off
  DOT1X_ENTITY(SupplicantProfile, (.named = true),
    (settable, eapMethod, EapMethod, EapMethod, eapMethodDefault()),
    (constant, eapMethodDefault, EapMethod, EapMethod::unset),
    (text,     identity, Identity),
    // Stored and replicated as it is given; the library has no cipher.
    (text,     encryptedPassword, EncryptedPassword),
    // A flag for each port. An entry that holds false is still an entry.
    (values,   intf, Intf, Ovrix::IntfId, bool))
  // clang-format on

 public:
  explicit SupplicantProfile(Qen::Name name) : EntityFrame(std::move(name)) {}
};

DOT1X_EXPORT Qen::Ptr<SupplicantProfile> supplicantProfileFactory(Qen::Name name);

}  // namespace Dot1x
