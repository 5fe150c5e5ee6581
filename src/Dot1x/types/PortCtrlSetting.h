#pragma once

#include <Dot1x/frame/declare/Enumeration.h>

namespace Dot1x {

/// Whether authentication decides a port's state, or the operator has fixed it.
DOT1X_ENUM(PortCtrlSetting, controlled, forceAuth, forceUnauth)

}  // namespace Dot1x
