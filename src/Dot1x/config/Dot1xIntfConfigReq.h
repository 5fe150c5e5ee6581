#pragma once

#include <Dot1x/frame/declare/Entity.h>
#include <Dot1x/types/PortCtrlSetting.h>

namespace Dot1x {

/// The requests against one port. A request is raised by setting its time, in seconds.
class DOT1X_EXPORT Dot1xIntfConfigReq final : public Frame::EntityFrame<Dot1xIntfConfigReq> {
  // clang-format off
  DOT1X_ENTITY(Dot1xIntfConfigReq, (.keyAlias = true),
    (key,      intfId, Ovrix::IntfId),
    (settable, clearStatsRequestTime, ClearStatsRequestTime, double),
    (constant, portCtrlSettingDefault, PortCtrlSetting, PortCtrlSetting::forceAuth),
    (settable, lastPortCtrlSetting, LastPortCtrlSetting, PortCtrlSetting, portCtrlSettingDefault()),
    (settable, manualReauthRequestTime, ManualReauthRequestTime, double))
  // clang-format on

 public:
  explicit Dot1xIntfConfigReq(Ovrix::IntfId intfId) : intfId_(intfId) {}
};

DOT1X_EXPORT Qen::Ptr<Dot1xIntfConfigReq> dot1xIntfConfigReqFactory(Ovrix::IntfId intfId);

}  // namespace Dot1x
