#pragma once

#include <Dot1x/config/Dot1xIntfConfigReq.h>
#include <Dot1x/frame/declare/Entity.h>

namespace Dot1x {

/// What operators have asked of the agent.
class DOT1X_EXPORT ConfigReq final : public Frame::EntityFrame<ConfigReq> {
  // clang-format off
  DOT1X_ENTITY(ConfigReq, (.named = true, .root = true),
    (members, dot1xIntfConfigReq, Dot1xIntfConfigReq, Dot1xIntfConfigReq))
  // clang-format on

 public:
  explicit ConfigReq(Qen::Name name) : EntityFrame(std::move(name)) {}
};

DOT1X_EXPORT Qen::Ptr<ConfigReq> configReqFactory(Qen::Name name);

}  // namespace Dot1x
