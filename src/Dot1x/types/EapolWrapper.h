#pragma once

#include <Dot1x/types/Eapol.h>

namespace Dot1x {

/// A packet that starts at its Ethernet header. `Frame::Holder` says what a short one reads as.
class DOT1X_EXPORT EapolWrapper final : public Frame::Holder {
  DOT1X_HOLDER(EapolWrapper, Eapol, eapolPkt)
};

DOT1X_EXPORT Qen::Ptr<EapolWrapper> eapolWrapperFactory(Qen::Ptr<Ovrix::Pkt> const& pkt);

}  // namespace Dot1x
