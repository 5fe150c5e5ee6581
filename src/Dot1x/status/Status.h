#pragma once

#include <Dot1x/frame/declare/Entity.h>
#include <Dot1x/status/Dot1xIntfStatus.h>

namespace Dot1x {

/// The authenticator's state, port by port.
class DOT1X_EXPORT Status final : public Frame::EntityFrame<Status> {
  // clang-format off
  DOT1X_ENTITY(Status, (.named = true, .root = true),
    (members, dot1xIntfStatus, Dot1xIntfStatus, Dot1xIntfStatus))
  // clang-format on

 public:
  explicit Status(Qen::Name name) : EntityFrame(std::move(name)) {}
};

DOT1X_EXPORT Qen::Ptr<Status> statusFactory(Qen::Name name);

}  // namespace Dot1x
