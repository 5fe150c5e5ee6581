#pragma once

#include <Dot1x/frame/declare/Enumeration.h>

namespace Dot1x {

/// How many hosts an authorised port lets through.
DOT1X_ENUM(HostMode, singleHost, multiHost, restrictedHost)

}  // namespace Dot1x
