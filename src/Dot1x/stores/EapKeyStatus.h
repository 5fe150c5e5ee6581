#pragma once

#include <Dot1x/frame/declare/Entity.h>
#include <Dot1x/types/EapKey.h>

namespace Dot1x {

/// The EAP keys of each port.
class DOT1X_EXPORT EapKeyStatus final : public Frame::EntityFrame<EapKeyStatus> {
  // clang-format off
  DOT1X_ENTITY(EapKeyStatus, (.named = true, .root = true),
    (values, key, Key, Ovrix::IntfId, EapKey))
  // clang-format on

 public:
  explicit EapKeyStatus(Qen::Name name) : EntityFrame(std::move(name)) {}
};

DOT1X_EXPORT Qen::Ptr<EapKeyStatus> eapKeyStatusFactory(Qen::Name name);

}  // namespace Dot1x
