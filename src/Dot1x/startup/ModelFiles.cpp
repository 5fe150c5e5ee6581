// The library's types, and what happens to them when it loads.
//
// A type is added to the library by one line in one of the three lists. The lists are in
// declaration order, and a later one may use the types of an earlier one.

#include <Dot1x/Dot1x.h>
#include <Dot1x/frame/layouts/HolderType.h>
#include <Dot1x/frame/layouts/LayoutType.h>
#include <Dot1x/frame/schema/ModelFile.h>
#include <Dot1x/frame/table/EntityType.h>
#include <Dot1x/frame/table/Table.h>
#include <Dot1x/frame/values/EnumerationType.h>
#include <Dot1x/frame/values/ValueType.h>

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

#define DOT1X_LISTED(file, kind, T) {#T, &Qen::typeOf<T>},
#define DOT1X_QUALIFIED(file, kind, T) "Dot1x::" #T "\0"
#define DOT1X_DEFINED(file, kind, T) DOT1X_DEFINE_##kind(T, &qenInit##file)
// clang-format on

namespace Dot1x {
namespace {

using Frame::ModelFile;

constexpr ModelFile::Type eapKeyTypes[] = {DOT1X_TYPES_Dot1xEapKey(DOT1X_LISTED, )};
constexpr ModelFile::Type supplicantTypes[] = {DOT1X_TYPES_Supplicant(DOT1X_LISTED, )};
constexpr ModelFile::Type dot1xTypes[] = {DOT1X_TYPES_Dot1x(DOT1X_LISTED, )};

constinit ModelFile eapKeyFile(eapKeyTypes);
constinit ModelFile supplicantFile(supplicantTypes);
constinit ModelFile dot1xFile(dot1xTypes);

void qenInitDot1xEapKey() { eapKeyFile.registerSchema(); }
void qenInitSupplicant() { supplicantFile.registerSchema(); }
void qenInitDot1x() { dot1xFile.registerSchema(); }

[[gnu::constructor]] void initialise() {
  eapKeyFile.initialise();
  supplicantFile.initialise();
  dot1xFile.initialise();
}

// For tools that list a library's types without loading it.
[[gnu::used, gnu::section(".qen.type")]] char qualifiedNames[] = DOT1X_ALL_TYPES(DOT1X_QUALIFIED);

}  // namespace

DOT1X_ALL_TYPES(DOT1X_DEFINED)

}  // namespace Dot1x
