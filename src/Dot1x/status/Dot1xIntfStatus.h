#pragma once

#include <Bridging/VlanIdOrNone.h>
#include <Dot1x/frame/declare/Entity.h>
#include <Dot1x/status/Dot1xStats.h>
#include <Dot1x/status/Dot1xSupplicant.h>
#include <Dot1x/types/HostMode.h>
#include <Dot1x/types/PortAuthState.h>
#include <Dot1x/types/ReauthBehavior.h>

namespace Dot1x {

/// The authenticator's state on one port. Periods and times are in seconds.
class DOT1X_EXPORT Dot1xIntfStatus final : public Frame::EntityFrame<Dot1xIntfStatus> {
  // clang-format off
  DOT1X_ENTITY(Dot1xIntfStatus, (.keyAlias = true),
    (key,      intfId, Ovrix::IntfId),
    (constant, portAuthStateDefault, PortAuthState, PortAuthState::blocked),
    (settable, portAuthState, PortAuthState, PortAuthState, portAuthStateDefault()),
    (settable, vlanId, VlanId, Bridging::VlanIdOrNone),
    // The VLAN that the authentication server assigned.
    (settable, dynamicVlanId, DynamicVlanId, Bridging::VlanIdOrNone, dynamicVlanIdDefault()),
    (constant, dynamicVlanIdDefault, Bridging::VlanIdOrNone, 0),
    (settable, hostMode, HostMode, HostMode, HostMode::multiHost),
    (settable, reauthPeriod, ReauthPeriod, double),
    (settable, reauthBehavior, ReauthBehavior, ReauthBehavior, ReauthBehavior::doNotReauth),
    (settable, reauthQuietPeriod, ReauthQuietPeriod, double),
    // Of the last EAP request sent.
    (settable, lastRequestIdentifier, LastRequestIdentifier, U16),
    (settable, lastRequestType, LastRequestType, U8),
    // The last requests of Dot1xIntfConfigReq that were acted on.
    (settable, lastClearStatsTime, LastClearStatsTime, double),
    (settable, lastManualReauthRequestTime, LastManualReauthRequestTime, double),
    (child,    stats, Stats, Dot1xStats),
    (members,  supplicant, Supplicant, Dot1xSupplicant),
    // Whether each address is authenticated. An entry that holds false is still an entry.
    (values,   authSupplicant, AuthSupplicant, Ovrix::EthAddr, bool),
    // Wraps at 256.
    (counter,  vlanChangeCount, VlanChangeCount, U8))
  // clang-format on

 public:
  explicit Dot1xIntfStatus(Ovrix::IntfId intfId) : intfId_(intfId) {}
};

DOT1X_EXPORT Qen::Ptr<Dot1xIntfStatus> dot1xIntfStatusFactory(Ovrix::IntfId intfId);

}  // namespace Dot1x
