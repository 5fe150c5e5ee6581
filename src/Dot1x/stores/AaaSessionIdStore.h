#pragma once

#include <Dot1x/frame/declare/Entity.h>

namespace Dot1x {

/// AAA accounting session identifiers. What the keys and values hold is up to the callers.
class DOT1X_EXPORT AaaSessionIdStore final : public Frame::EntityFrame<AaaSessionIdStore> {
  // clang-format off
  DOT1X_ENTITY(AaaSessionIdStore, (.named = true, .root = true),
    // The source of fresh identifiers.
    (counter, acctSessionUniqueId, AcctSessionUniqueId, U32),
    // Values may have any length; keys of more than 49,118 bytes are not replicated.
    (values,  acctSessionId, AcctSessionId, Qen::String8, Qen::String8))
  // clang-format on

 public:
  explicit AaaSessionIdStore(Qen::Name name) : EntityFrame(std::move(name)) {}
};

DOT1X_EXPORT Qen::Ptr<AaaSessionIdStore> aaaSessionIdStoreFactory(Qen::Name name);

}  // namespace Dot1x
