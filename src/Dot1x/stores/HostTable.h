#pragma once

#include <Dot1x/frame/declare/Entity.h>
#include <Dot1x/types/HostEntry.h>

namespace Dot1x {

/// The hosts known on the switch, each under its own MAC address.
class DOT1X_EXPORT HostTable final : public Frame::EntityFrame<HostTable> {
  // clang-format off
  DOT1X_ENTITY(HostTable, (.named = true, .root = true),
    (selfKeyedValues, hostEntry, HostEntry, HostEntry, macAddr))
  // clang-format on

 public:
  explicit HostTable(Qen::Name name) : EntityFrame(std::move(name)) {}
};

DOT1X_EXPORT Qen::Ptr<HostTable> hostTableFactory(Qen::Name name);

}  // namespace Dot1x
