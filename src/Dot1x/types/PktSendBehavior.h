#pragma once

#include <Dot1x/frame/declare/Enumeration.h>

namespace Dot1x {

/// Whether a frame is new, a repeat, or one that expects no answer.
DOT1X_ENUM(PktSendBehavior, newPacket, resentPacket, noRespNeeded)

}  // namespace Dot1x
