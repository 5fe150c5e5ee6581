/*
 * Roots the tree of per-port authenticator settings, supplicant profiles and per-port supplicant
 * settings, whose entries are made on first request for their key. Supplicant settings refer to a
 * profile by name alone, so either may be created first.
 */
#pragma once

#include <Dot1x/config/Dot1xIntfConfig.h>
#include <Dot1x/config/Dot1xIntfSupplicantConfig.h>
#include <Dot1x/config/SupplicantProfile.h>
#include <Dot1x/frame/declare/Entity.h>

namespace Dot1x {

/// The agent's configuration.
class DOT1X_EXPORT Config final : public Frame::EntityFrame<Config> {
  // clang-format off
  DOT1X_ENTITY(Config, (.named = true, .root = true),
    (settable,    dot1xEnabled, Dot1xEnabled, bool),
    (members,     dot1xIntfConfig, Dot1xIntfConfig, Dot1xIntfConfig),
    (nodeMembers, supplicantProfile, SupplicantProfile, SupplicantProfile,
                  "supplicantProfile_Name"),
    (nodeMembers, supplicantIntfConfig, SupplicantIntfConfig, Dot1xIntfSupplicantConfig,
                  "supplicantIntfConfig_IntfId"),
    (settable,    supplicantLoggingEnabled, SupplicantLoggingEnabled, bool))
  // clang-format on

 public:
  // No row stores the name: this type has no key row, so the base takes it.
  explicit Config(Qen::Name name) : EntityFrame(std::move(name)) {}
};

DOT1X_EXPORT Qen::Ptr<Config> configFactory(Qen::Name name);

}  // namespace Dot1x
