#pragma once

#include <Dot1x/frame/declare/Entity.h>
#include <Dot1x/supplicant/Dot1xIntfSupplicantStatus.h>

namespace Dot1x {

/// The state of the switch's own supplicant, port by port.
class DOT1X_EXPORT SupplicantStatus final : public Frame::EntityFrame<SupplicantStatus> {
  // clang-format off
  DOT1X_ENTITY(SupplicantStatus, (.named = true, .root = true),
    (nodeMembers, supplicantIntfStatus, SupplicantIntfStatus, Dot1xIntfSupplicantStatus,
                  "supplicantIntfStatus_IntfId"))
  // clang-format on

 public:
  explicit SupplicantStatus(Qen::Name name) : EntityFrame(std::move(name)) {}
};

DOT1X_EXPORT Qen::Ptr<SupplicantStatus> supplicantStatusFactory(Qen::Name name);

}  // namespace Dot1x
