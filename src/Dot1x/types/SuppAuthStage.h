#pragma once

#include <Dot1x/frame/declare/Enumeration.h>

namespace Dot1x {

/// How far one supplicant's authentication has got.
DOT1X_ENUM(SuppAuthStage, idle, authWaitForSupplicant, authWaitForAuthServer,
           reAuthWaitForSupplicant, reAuthWaitForAuthServer, successfulAuth, supplicantTimeout,
           authServerTimeout, failedAuth, failedDynVlan)

}  // namespace Dot1x
