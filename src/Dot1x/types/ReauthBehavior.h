#pragma once

#include <Dot1x/frame/declare/Enumeration.h>

namespace Dot1x {

/// What a port does when a session's time is up.
DOT1X_ENUM(ReauthBehavior, doNotReauth, reauth, dropThenReauth)

}  // namespace Dot1x
