#pragma once

// The schema that the library must record for each of its types, written out by hand: one table
// per model file, with the types in declaration order and each type's own attributes in the order
// of their registration. Nothing here is derived from the library's declarations.

#include <Dot1x/frame/schema/Schema.h>
#include <support/Model.h>

#include <vector>

namespace Dot1x::Test {

/// How an attribute is recorded; it fixes the attribute's flag words.
using Kind = Frame::AttributeKind;
using Sort = Frame::TypeKind;

/// The two flag words of each kind, its introspection flags, and the flag setting of the kinds
/// that are recorded as collections (0 for the others).
struct KindWords {
  Kind kind;
  U32 first;
  U32 second;
  U32 introspection;
  U32 collection;
};

inline constexpr KindWords kindWords[] = {
    {Kind::settable, 0x00220143, 0x01000400, 2, 0},
    {Kind::constant, 0x00220001, 0x40000410, 0, 0},
    {Kind::key, 0x00220109, 0x40000400, 2, 0},
    {Kind::referenceKey, 0x08220109, 0x40000400, 2, 0},
    {Kind::field, 0x00220107, 0x00000400, 2, 0},
    {Kind::layoutField, 0x00220103, 0x00000400, 2, 0},
    {Kind::derivedField, 0x00220007, 0x00000400, 0, 0},
    {Kind::layoutPointer, 0x18020101, 0x00000400, 2, 0},
    {Kind::handler, 0x00020000, 0x00000400, 8, 0},
    {Kind::valueCollection, 0x01a20143, 0x01000400, 2, 0},
    {Kind::memberKeyedValueCollection, 0x01a20143, 0x01000400, 0, 0x22},
    {Kind::entityCollection, 0x09a20143, 0x11000400, 0, 0x22},
    {Kind::singleChild, 0x08220143, 0x11000400, 0, 0x2},
    {Kind::marker, 0x00022001, 0x00000400, 8, 0},
    {Kind::keyAlias, 0x00200001, 0x00000400, 0, 0},
    {Kind::enumerator, 0x00020001, 0x40200400, 0, 0},
};

/// A constructor argument: its name and the name of its type.
struct Argument {
  char const* name;
  char const* type;
  bool operator==(Argument const&) const = default;
};

struct Row {
  Qen::AttributeId id;
  char const* name;
  Kind kind;
  /// Qualified, as in the type tree; null for the owner itself.
  char const* type = nullptr;
  char const* keyType = nullptr;
  /// Of the collections recorded step by step.
  char const* keyName = nullptr;
  std::vector<Argument> memberArguments{};
};

struct TypeRow {
  char const* name;
  Sort sort;
  U32 size;
  std::vector<Argument> arguments;
  /// Those after the attributes copied from the base type.
  std::vector<Row> rows;
};

inline void PrintTo(TypeRow const& row, std::ostream* out) { *out << row.name; }

struct ModelFileRow {
  char const* name;
  std::vector<TypeRow> types;
};

using enum Frame::AttributeKind;
using enum Frame::TypeKind;

// The marker that every entity type carries first.
inline Row const marker154{154, "qenHasAttrLogInterface", marker, "bool"};
inline Row const portKeyAlias{0, "fwkKey", keyAlias, "Ovrix::IntfId"};

inline std::vector<Argument> const rootArguments{{"name", "Qen::Name"}};
inline std::vector<Argument> const portArguments{{"intfId", "Ovrix::IntfId"}};

/// An enumeration: one enumerator per name, numbered from 0, each of the enumeration's own type.
inline TypeRow enumerationRow(char const* name, std::vector<char const*> const& enumerators) {
  TypeRow row{name, enumeration, 4, {}, {}};
  for (char const* enumerator : enumerators) {
    row.rows.push_back(
        {static_cast<Qen::AttributeId>(row.rows.size()), enumerator, Kind::enumerator});
  }
  return row;
}

inline ModelFileRow const dot1xEapKeyFile{
    "Dot1xEapKey",
    {
        enumerationRow("Dot1xType", {"authenticator", "supplicant", "disabled"}),
        {"EapKey",
         value,
         sizeof(EapKey),
         {},
         {{2, "dot1xType", field, "Dot1x::Dot1xType"},
          {3, "masterSessionKey", field, "Qen::String8"},
          {4, "eapSessionId", field, "Qen::String8"},
          {5, "myMacAddr", field, "Ovrix::EthAddr"},
          {6, "peerMacAddr", field, "Ovrix::EthAddr"}}},
    }};

inline ModelFileRow const supplicantFile{
    "Supplicant",
    {
        enumerationRow("EapMethod", {"unset", "fast"}),
        {"SupplicantProfile",
         entity,
         sizeof(SupplicantProfile),
         rootArguments,
         {marker154,
          {258, "eapMethod", settable, "Dot1x::EapMethod"},
          {259, "eapMethodDefault", constant, "Dot1x::EapMethod"},
          {260, "identity", settable, "Qen::String8"},
          {261, "encryptedPassword", settable, "Qen::String8"},
          {262, "intf", valueCollection, "bool", "Ovrix::IntfId"}}},
        {"Dot1xIntfSupplicantConfig",
         entity,
         sizeof(Dot1xIntfSupplicantConfig),
         portArguments,
         {marker154,
          {258, "intfId", key, "Ovrix::IntfId"},
          {259, "profileName", settable, "Qen::String8"}}},
        enumerationRow("WpaSupplicantStatus",
                       {"unused", "down", "connecting", "failed", "success"}),
        {"Dot1xIntfSupplicantStatus",
         entity,
         sizeof(Dot1xIntfSupplicantStatus),
         {{"intfId", "Ovrix::IntfId"}, {"deviceIntfId", "Qen::String"}},
         {marker154,
          {258, "intfId", key, "Ovrix::IntfId"},
          {259, "deviceIntfId", key, "Qen::String8"},
          {260, "wpaSupplicantStatusDefault", constant, "Dot1x::WpaSupplicantStatus"},
          {261, "wpaSupplicantStatus", settable, "Dot1x::WpaSupplicantStatus"},
          {262, "eapMethod", settable, "Dot1x::EapMethod"},
          {263, "identity", settable, "Qen::String8"},
          {264, "encryptedPassword", settable, "Qen::String8"},
          {265, "passwordUpdate", settable, "U32"},
          {266, "profileName", settable, "Qen::String8"},
          {267, "supplicantMacAddr", settable, "Ovrix::EthAddr"},
          {268, "eapKey", settable, "Dot1x::EapKey"},
          {269, "logging", settable, "bool"},
          {270, "supplicantCapable", settable, "bool"},
          {271, "supplicantWarmupTime", settable, "U32"}}},
    }};

inline ModelFileRow const dot1xFile{
    "Dot1x",
    {
        {"Dot1xConstants",
         value,
         sizeof(Dot1xConstants),
         {},
         {{2, "version2004", constant, "U8"},
          {3, "eapMinSize", constant, "U32"},
          {4, "eapolMinSize", constant, "U32"},
          {5, "eapolEthType", constant, "U16"},
          {6, "dot1qEthType", constant, "U16"},
          {7, "dot1qTagSize", constant, "U8"},
          {8, "eapRespMinLen", constant, "U16"}}},
        {"EapCode",
         value,
         sizeof(EapCode),
         {{"code", "U8"}},
         {{2, "code", key, "U8"},
          {3, "request", constant, "U8"},
          {4, "response", constant, "U8"},
          {5, "success", constant, "U8"},
          {6, "failure", constant, "U8"}}},
        {"EapType",
         value,
         sizeof(EapType),
         {{"type", "U8"}},
         {{2, "type", key, "U8"},
          {3, "identity", constant, "U8"},
          {4, "legacyNak", constant, "U8"},
          {5, "md5Challenge", constant, "U8"},
          {6, "expandedNak", constant, "U8"}}},
        {"EapHeader",
         value,
         4,
         {},
         {{2, "code", field, "U8"}, {3, "identifier", field, "U8"}, {4, "length", field, "U16"}}},
        {"Eap",
         layout,
         6,
         {},
         {{130, "eapHeader", layoutField, "Dot1x::EapHeader"},
          {131, "code", derivedField, "U8"},
          {132, "identifier", derivedField, "U8"},
          {133, "length", derivedField, "U16"},
          {134, "type", layoutField, "U8"}}},
        {"EapKeyStatus",
         entity,
         sizeof(EapKeyStatus),
         rootArguments,
         {marker154, {258, "key", valueCollection, "Dot1x::EapKey", "Ovrix::IntfId"}}},
        {"EapWrapper",
         holder,
         sizeof(EapWrapper),
         {{"pkt", "Ovrix::Pkt"}},
         {{130, "pkt", referenceKey, "Ovrix::Pkt"},
          {131, "eapPkt", layoutPointer, "Dot1x::Eap"},
          {132, "handlePkt", handler, "void*"},
          {133, "code", derivedField, "U8"},
          {134, "identifier", derivedField, "U8"},
          {135, "length", derivedField, "U16"},
          {136, "type", derivedField, "U8"}}},
        {"EapolType",
         value,
         sizeof(EapolType),
         {{"type", "U16"}},
         {{2, "type", key, "U16"},
          {3, "eapPacket", constant, "U16"},
          {4, "start", constant, "U16"},
          {5, "logoff", constant, "U16"},
          {6, "mka", constant, "U16"}}},
        {"Eapol",
         layout,
         24,
         {},
         {{130, "dst", layoutField, "Ovrix::EthAddr"},
          {131, "src", layoutField, "Ovrix::EthAddr"},
          {132, "ethType", layoutField, "U16"},
          {133, "version", layoutField, "U8"},
          {134, "eapolType", layoutField, "U8"},
          {135, "bodyLen", layoutField, "U16"},
          {136, "eapPkt", layoutField, "Dot1x::EapHeader"},
          {137, "eapCode", derivedField, "U8"},
          {138, "eapId", derivedField, "U8"},
          {139, "eapLen", derivedField, "U16"},
          {140, "eapType", layoutField, "U8"}}},
        {"EapolWrapper",
         holder,
         sizeof(EapolWrapper),
         {{"pkt", "Ovrix::Pkt"}},
         {{130, "pkt", referenceKey, "Ovrix::Pkt"},
          {131, "eapolPkt", layoutPointer, "Dot1x::Eapol"},
          {132, "handlePkt", handler, "void*"},
          {133, "dst", derivedField, "Ovrix::EthAddr"},
          {134, "src", derivedField, "Ovrix::EthAddr"},
          {135, "ethType", derivedField, "U16"},
          {136, "version", derivedField, "U8"},
          {137, "eapolType", derivedField, "U8"},
          {138, "eapolLen", derivedField, "U16"},
          {139, "eapCode", derivedField, "U8"},
          {140, "eapId", derivedField, "U8"},
          {141, "eapLen", derivedField, "U16"},
          {142, "eapType", derivedField, "U8"}}},
        enumerationRow("ReauthOpts", {"useSetTimeout", "useAuthSrvrSettings"}),
        enumerationRow("ReauthBehavior", {"doNotReauth", "reauth", "dropThenReauth"}),
        enumerationRow("PktSendBehavior", {"newPacket", "resentPacket", "noRespNeeded"}),
        enumerationRow("HostMode", {"singleHost", "multiHost", "restrictedHost"}),
        enumerationRow("PortCtrlSetting", {"controlled", "forceAuth", "forceUnauth"}),
        enumerationRow("PortAuthState", {"blocked", "authorized", "guestVlan", "restrictedVlan"}),
        enumerationRow("SuppAuthStage",
                       {"idle", "authWaitForSupplicant", "authWaitForAuthServer",
                        "reAuthWaitForSupplicant", "reAuthWaitForAuthServer", "successfulAuth",
                        "supplicantTimeout", "authServerTimeout", "failedAuth", "failedDynVlan"}),
        enumerationRow("Policy", {"passthrough"}),
        {"Dot1xStats",
         entity,
         sizeof(Dot1xStats),
         {},
         {marker154,
          {258, "rxStart", settable, "U32"},
          {259, "rxLogoff", settable, "U32"},
          {260, "rxRespId", settable, "U32"},
          {261, "rxResp", settable, "U32"},
          {262, "rxInvalid", settable, "U32"},
          {263, "txReqId", settable, "U32"},
          {264, "txReq", settable, "U32"},
          {265, "rxVersion", settable, "U8"},
          {266, "lastRxSrcMac", settable, "Ovrix::EthAddr"}}},
        {"Dot1xIntfConfig",
         entity,
         sizeof(Dot1xIntfConfig),
         portArguments,
         {marker154,
          {258, "intfId", key, "Ovrix::IntfId"},
          {259, "dot1xEnabled", settable, "bool"},
          {260, "portCtrlSettingDefault", constant, "Dot1x::PortCtrlSetting"},
          {261, "portCtrlSetting", settable, "Dot1x::PortCtrlSetting"},
          {262, "hostMode", settable, "Dot1x::HostMode"},
          {263, "reauth", settable, "bool"},
          {264, "reauthOpts", settable, "Dot1x::ReauthOpts"},
          {265, "defaultReauthPeriod", constant, "double"},
          {266, "reauthPeriod", settable, "double"},
          {267, "defaultQuietPeriod", constant, "double"},
          {268, "quietPeriod", settable, "double"},
          {269, "defaultTxPeriod", constant, "double"},
          {270, "txPeriod", settable, "double"},
          {271, "defaultMaxReauthReq", constant, "U16"},
          {272, "maxReauthReq", settable, "U16"},
          {273, "slowPeriod", settable, "U16"},
          {274, "slowPeriodDefault", constant, "U16"},
          {275, "guestVlan", settable, "Bridging::VlanIdOrNone"},
          {276, "authFailVlan", settable, "Bridging::VlanIdOrNone"},
          {277, "defaultAuthFailMaxAttempt", constant, "U16"},
          {278, "authFailMaxAttempt", settable, "U16"},
          {279, "reauthTimeoutIgnore", settable, "bool"},
          {280, "mabEnabled", settable, "bool"},
          {281, "mabEnabledDefault", constant, "bool"},
          portKeyAlias}},
        {"Dot1xIntfConfigReq",
         entity,
         sizeof(Dot1xIntfConfigReq),
         portArguments,
         {marker154,
          {258, "intfId", key, "Ovrix::IntfId"},
          {259, "clearStatsRequestTime", settable, "double"},
          {260, "portCtrlSettingDefault", constant, "Dot1x::PortCtrlSetting"},
          {261, "lastPortCtrlSetting", settable, "Dot1x::PortCtrlSetting"},
          {262, "manualReauthRequestTime", settable, "double"},
          portKeyAlias}},
        {"ConfigReq",
         entity,
         sizeof(ConfigReq),
         rootArguments,
         {marker154,
          {258, "dot1xIntfConfigReq", entityCollection, "Dot1x::Dot1xIntfConfigReq",
           "Ovrix::IntfId", "intfId", portArguments}}},
        {"Config",
         entity,
         sizeof(Config),
         rootArguments,
         {marker154,
          {258, "dot1xEnabled", settable, "bool"},
          {259, "dot1xIntfConfig", entityCollection, "Dot1x::Dot1xIntfConfig", "Ovrix::IntfId",
           "intfId", portArguments},
          {260, "supplicantProfile", entityCollection, "Dot1x::SupplicantProfile", "Qen::Name",
           "name", rootArguments},
          {261, "supplicantIntfConfig", entityCollection, "Dot1x::Dot1xIntfSupplicantConfig",
           "Ovrix::IntfId", "intfId", portArguments},
          {262, "supplicantLoggingEnabled", settable, "bool"}}},
        {"Dot1xSupplicant",
         entity,
         sizeof(Dot1xSupplicant),
         {{"mac", "Ovrix::EthAddr"}},
         {marker154,
          {258, "mac", key, "Ovrix::EthAddr"},
          {259, "authStage", settable, "Dot1x::SuppAuthStage"},
          {260, "identity", settable, "Qen::String8"},
          {261, "vlan", settable, "Qen::String8"},
          {262, "supplicantTimeoutCounter", settable, "U8"},
          {263, "supplicantAuthFailCounter", settable, "U8"},
          {264, "supplicantDot1xCapable", settable, "bool"},
          {265, "lastAuthSuccessTime", settable, "double"},
          {266, "lastActivityTime", settable, "double"},
          {267, "authSuccessTime", settable, "double"},
          {268, "sessionTimeout", settable, "U32"},
          {269, "sessionTimeoutDefault", constant, "U32"},
          {270, "eapKey", settable, "Dot1x::EapKey"},
          {271, "authenticating", settable, "bool"},
          {272, "authenticatingDefault", constant, "bool"},
          {273, "mabSupplicant", settable, "bool"},
          {274, "mabSupplicantDefault", constant, "bool"},
          {0, "fwkKey", keyAlias, "Ovrix::EthAddr"}}},
        {"Dot1xIntfStatus",
         entity,
         sizeof(Dot1xIntfStatus),
         portArguments,
         {marker154,
          {258, "intfId", key, "Ovrix::IntfId"},
          {259, "portAuthStateDefault", constant, "Dot1x::PortAuthState"},
          {260, "portAuthState", settable, "Dot1x::PortAuthState"},
          {261, "vlanId", settable, "Bridging::VlanIdOrNone"},
          {262, "dynamicVlanId", settable, "Bridging::VlanIdOrNone"},
          {263, "dynamicVlanIdDefault", constant, "Bridging::VlanIdOrNone"},
          {264, "hostMode", settable, "Dot1x::HostMode"},
          {265, "reauthPeriod", settable, "double"},
          {266, "reauthBehavior", settable, "Dot1x::ReauthBehavior"},
          {267, "reauthQuietPeriod", settable, "double"},
          {268, "lastRequestIdentifier", settable, "U16"},
          {269, "lastRequestType", settable, "U8"},
          {270, "lastClearStatsTime", settable, "double"},
          {271, "lastManualReauthRequestTime", settable, "double"},
          {272, "stats", singleChild, "Dot1x::Dot1xStats"},
          {273,
           "supplicant",
           entityCollection,
           "Dot1x::Dot1xSupplicant",
           "Ovrix::EthAddr",
           "mac",
           {{"mac", "Ovrix::EthAddr"}}},
          {274, "authSupplicant", valueCollection, "bool", "Ovrix::EthAddr"},
          {275, "vlanChangeCount", settable, "U8"},
          portKeyAlias}},
        {"HostEntry",
         value,
         sizeof(HostEntry),
         {{"macAddr", "Ovrix::EthAddr"}, {"vlanId", "U16"}, {"intfId", "Ovrix::IntfId"}},
         {{2, "macAddr", key, "Ovrix::EthAddr"},
          {3, "vlanId", key, "U16"},
          {4, "intfId", key, "Ovrix::IntfId"},
          {5, "mabHost", field, "bool"},
          {6, "mabHostDefault", constant, "bool"}}},
        {"HostTable",
         entity,
         sizeof(HostTable),
         rootArguments,
         {marker154,
          {258, "hostEntry", memberKeyedValueCollection, "Dot1x::HostEntry", "Ovrix::EthAddr",
           "macAddr"}}},
        {"Status",
         entity,
         sizeof(Status),
         rootArguments,
         {marker154,
          {258, "dot1xIntfStatus", entityCollection, "Dot1x::Dot1xIntfStatus", "Ovrix::IntfId",
           "intfId", portArguments}}},
        {"SupplicantStatus",
         entity,
         sizeof(SupplicantStatus),
         rootArguments,
         {marker154,
          {258,
           "supplicantIntfStatus",
           entityCollection,
           "Dot1x::Dot1xIntfSupplicantStatus",
           "Ovrix::IntfId",
           "intfId",
           {{"intfId", "Ovrix::IntfId"}, {"deviceIntfId", "Qen::String"}}}}},
        {"HwStatus",
         entity,
         sizeof(HwStatus),
         rootArguments,
         {marker154, {258, "singleHostModeSupported", settable, "bool"}}},
        {"AaaSessionIdStore",
         entity,
         sizeof(AaaSessionIdStore),
         rootArguments,
         {marker154,
          {258, "acctSessionUniqueId", settable, "U32"},
          {259, "acctSessionId", valueCollection, "Qen::String8", "Qen::String8"}}},
    }};

/// The three model files, in the order in which the library initialises them.
inline std::vector<ModelFileRow> const& modelFiles() {
  static std::vector<ModelFileRow> const files{dot1xEapKeyFile, supplicantFile, dot1xFile};
  return files;
}

}  // namespace Dot1x::Test
