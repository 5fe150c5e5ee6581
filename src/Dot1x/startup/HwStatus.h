#pragma once

#include <Dot1x/frame/declare/Entity.h>

namespace Dot1x {

/// What the switch's hardware can do for 802.1X.
class DOT1X_EXPORT HwStatus final : public Frame::EntityFrame<HwStatus> {
  // clang-format off
  DOT1X_ENTITY(HwStatus, (.named = true, .root = true),
    (settable, singleHostModeSupported, SingleHostModeSupported, bool))
  // clang-format on

 public:
  explicit HwStatus(Qen::Name name) : EntityFrame(std::move(name)) {}
};

DOT1X_EXPORT Qen::Ptr<HwStatus> hwStatusFactory(Qen::Name name);

}  // namespace Dot1x
