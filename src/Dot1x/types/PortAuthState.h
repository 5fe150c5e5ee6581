#pragma once

#include <Dot1x/frame/declare/Enumeration.h>

namespace Dot1x {

/// What a port forwards.
DOT1X_ENUM(PortAuthState, blocked, authorized, guestVlan, restrictedVlan)

}  // namespace Dot1x
