#pragma once

#include <Dot1x/types/Eap.h>

namespace Dot1x {

/// A packet that starts at its EAP header. `Frame::Holder` says what a short one reads as.
class DOT1X_EXPORT EapWrapper final : public Frame::Holder {
  DOT1X_HOLDER(EapWrapper, Eap, eapPkt)
};

DOT1X_EXPORT Qen::Ptr<EapWrapper> eapWrapperFactory(Qen::Ptr<Ovrix::Pkt> const& pkt);

}  // namespace Dot1x
