#pragma once

// The library's types, in the three lists of its model files. A type is added to the library by one
// line in one of them. The lists are in declaration order, and a later one may use the types of an
// earlier one. X(file, kind, Type) is called for each type, in order; `kind` is one of
// enumeration, value, layout, holder and entity.

#include <Dot1x/Dot1x.h>

// clang-format off
#define DOT1X_TYPES_Dot1xEapKey(X, file) \
  X(file, enumeration, Dot1xType) \
  X(file, value,       EapKey)

#define DOT1X_TYPES_Supplicant(X, file) \
  X(file, enumeration, EapMethod) \
  X(file, entity,      SupplicantProfile) \
  X(file, entity,      Dot1xIntfSupplicantConfig) \
  X(file, enumeration, WpaSupplicantStatus) \
  X(file, entity,      Dot1xIntfSupplicantStatus)

#define DOT1X_TYPES_Dot1x(X, file) \
  X(file, value,       Dot1xConstants) \
  X(file, value,       EapCode) \
  X(file, value,       EapType) \
  X(file, value,       EapHeader) \
  X(file, layout,      Eap) \
  X(file, entity,      EapKeyStatus) \
  X(file, holder,      EapWrapper) \
  X(file, value,       EapolType) \
  X(file, layout,      Eapol) \
  X(file, holder,      EapolWrapper) \
  X(file, enumeration, ReauthOpts) \
  X(file, enumeration, ReauthBehavior) \
  X(file, enumeration, PktSendBehavior) \
  X(file, enumeration, HostMode) \
  X(file, enumeration, PortCtrlSetting) \
  X(file, enumeration, PortAuthState) \
  X(file, enumeration, SuppAuthStage) \
  X(file, enumeration, Policy) \
  X(file, entity,      Dot1xStats) \
  X(file, entity,      Dot1xIntfConfig) \
  X(file, entity,      Dot1xIntfConfigReq) \
  X(file, entity,      ConfigReq) \
  X(file, entity,      Config) \
  X(file, entity,      Dot1xSupplicant) \
  X(file, entity,      Dot1xIntfStatus) \
  X(file, value,       HostEntry) \
  X(file, entity,      HostTable) \
  X(file, entity,      Status) \
  X(file, entity,      SupplicantStatus) \
  X(file, entity,      HwStatus) \
  X(file, entity,      AaaSessionIdStore)

#define DOT1X_ALL_TYPES(X) \
  DOT1X_TYPES_Dot1xEapKey(X, Dot1xEapKey) DOT1X_TYPES_Supplicant(X, Supplicant) DOT1X_TYPES_Dot1x(X, Dot1x)
// clang-format on
