#pragma once

#include <Dot1x/frame/declare/Value.h>
#include <Ovrix/EthAddr.h>
#include <Ovrix/IntfId.h>

namespace Dot1x {

/// One host of the host table.
class DOT1X_EXPORT HostEntry {
  // clang-format off
  DOT1X_VALUE(HostEntry,
    (key,      macAddr,        Ovrix::EthAddr),
    // Any 16-bit number; nothing checks it.
    (key,      vlanId,         U16),
    (key,      intfId,         Ovrix::IntfId),
    // Admitted by MAC authentication bypass.
    (field,    mabHost,        bool),
    (constant, mabHostDefault, bool, false))
  // clang-format on

  HostEntry(Ovrix::EthAddr const& mac, U16 vlan, Ovrix::IntfId intf)
      : macAddr(mac), vlanId(vlan), intfId(intf) {}
};

DOT1X_VALUE_FUNCTIONS(HostEntry)

}  // namespace Dot1x
