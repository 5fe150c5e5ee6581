#pragma once

#include <Bridging/VlanIdOrNone.h>
#include <Dot1x/frame/declare/Entity.h>
#include <Dot1x/types/HostMode.h>
#include <Dot1x/types/PortCtrlSetting.h>
#include <Dot1x/types/ReauthOpts.h>

namespace Dot1x {

/// The authenticator's settings for one port. Periods are in seconds.
class DOT1X_EXPORT Dot1xIntfConfig final : public Frame::EntityFrame<Dot1xIntfConfig> {
  // clang-format off
  DOT1X_ENTITY(Dot1xIntfConfig, (.keyAlias = true, .linkingModifies = true),
    (key,      intfId, Ovrix::IntfId),
    (settable, dot1xEnabled, Dot1xEnabled, bool),
    (constant, portCtrlSettingDefault, PortCtrlSetting, PortCtrlSetting::forceAuth),
    (settable, portCtrlSetting, PortCtrlSetting, PortCtrlSetting, portCtrlSettingDefault()),
    (settable, hostMode, HostMode, HostMode, HostMode::multiHost),
    // Whether supplicants authenticate again every reauthPeriod.
    (settable, reauth, Reauth, bool),
    (settable, reauthOpts, ReauthOpts, ReauthOpts, ReauthOpts::useSetTimeout),
    (constant, defaultReauthPeriod, double, 3600.0),
    (settable, reauthPeriod, ReauthPeriod, double, defaultReauthPeriod()),
    (constant, defaultQuietPeriod, double, 60.0),
    // The pause after a failed authentication.
    (settable, quietPeriod, QuietPeriod, double, defaultQuietPeriod()),
    (constant, defaultTxPeriod, double, 5.0),
    // The wait for an answer before a request is sent again.
    (settable, txPeriod, TxPeriod, double, defaultTxPeriod()),
    (constant, defaultMaxReauthReq, U16, 2),
    // How often a request is sent again.
    (settable, maxReauthReq, MaxReauthReq, U16, defaultMaxReauthReq()),
    (settable, slowPeriod, SlowPeriod, U16, slowPeriodDefault()),
    (constant, slowPeriodDefault, U16, 60),
    // For hosts that do not speak 802.1X.
    (settable, guestVlan, GuestVlan, Bridging::VlanIdOrNone),
    // For hosts that have failed authFailMaxAttempt times.
    (settable, authFailVlan, AuthFailVlan, Bridging::VlanIdOrNone),
    (constant, defaultAuthFailMaxAttempt, U16, 3),
    (settable, authFailMaxAttempt, AuthFailMaxAttempt, U16, defaultAuthFailMaxAttempt()),
    // Whether a session outlives a re-authentication that times out.
    (settable, reauthTimeoutIgnore, ReauthTimeoutIgnore, bool),
    // MAC authentication bypass.
    (settable, mabEnabled, MabEnabled, bool, mabEnabledDefault()),
    (constant, mabEnabledDefault, bool, false))
  // clang-format on

 public:
  explicit Dot1xIntfConfig(Ovrix::IntfId intfId) : intfId_(intfId) {}
};

DOT1X_EXPORT Qen::Ptr<Dot1xIntfConfig> dot1xIntfConfigFactory(Ovrix::IntfId intfId);

}  // namespace Dot1x
