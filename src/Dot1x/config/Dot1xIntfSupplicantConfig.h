#pragma once

#include <Dot1x/frame/declare/Entity.h>

namespace Dot1x {

/// The settings of the switch's own supplicant for one port.
class DOT1X_EXPORT Dot1xIntfSupplicantConfig final
    : public Frame::EntityFrame<Dot1xIntfSupplicantConfig> {
  // clang-format off
  DOT1X_ENTITY(Dot1xIntfSupplicantConfig, (),
    (key,  intfId, Ovrix::IntfId),
    // Names a SupplicantProfile; nothing checks that there is one.
    (text, profileName, ProfileName))
  // clang-format on

 public:
  explicit Dot1xIntfSupplicantConfig(Ovrix::IntfId intfId) : intfId_(intfId) {}
};

DOT1X_EXPORT Qen::Ptr<Dot1xIntfSupplicantConfig> dot1xIntfSupplicantConfigFactory(
    Ovrix::IntfId intfId);

}  // namespace Dot1x
