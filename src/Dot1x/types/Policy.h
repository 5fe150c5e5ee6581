#pragma once

#include <Dot1x/frame/declare/Enumeration.h>

namespace Dot1x {

/// What the authenticator does with EAP: it relays it to the server.
DOT1X_ENUM(Policy, passthrough)

}  // namespace Dot1x
