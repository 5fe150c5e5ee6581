#pragma once

#include <Dot1x/frame/declare/Enumeration.h>

namespace Dot1x {

/// The EAP method of the switch's own supplicant.
DOT1X_ENUM(EapMethod, unset, fast)

}  // namespace Dot1x
