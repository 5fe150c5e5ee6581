// What happens to the library's types when it loads.

#include <Dot1x/frame/layouts/HolderType.h>
#include <Dot1x/frame/layouts/LayoutType.h>
#include <Dot1x/frame/schema/ModelFile.h>
#include <Dot1x/frame/table/EntityType.h>
#include <Dot1x/frame/table/Table.h>
#include <Dot1x/frame/values/EnumerationType.h>
#include <Dot1x/frame/values/ValueType.h>
#include <Dot1x/startup/ModelFiles.h>

// clang-format off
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
