#pragma once

#include <Dot1x/frame/declare/Enumeration.h>

namespace Dot1x {

/// Which side of an authentication a key belongs to.
DOT1X_ENUM(Dot1xType, authenticator, supplicant, disabled)

}  // namespace Dot1x
