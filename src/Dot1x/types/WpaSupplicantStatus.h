#pragma once

#include <Dot1x/frame/declare/Enumeration.h>

namespace Dot1x {

/// How far the switch's own supplicant has got on a port.
DOT1X_ENUM(WpaSupplicantStatus, unused, down, connecting, failed, success)

}  // namespace Dot1x
