#pragma once

#include <Dot1x/frame/declare/Enumeration.h>

namespace Dot1x {

/// Where a port's re-authentication period comes from.
DOT1X_ENUM(ReauthOpts, useSetTimeout, useAuthSrvrSettings)

}  // namespace Dot1x
