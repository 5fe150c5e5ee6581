#pragma once

#include <Dot1x/types/Eap.h>

namespace Dot1x {

/// A packet that starts at its EAP header, with the `Eap` layout over the start of its data.
///
/// The layout spans 5 bytes, and an EAP-Success or an EAP-Failure has only 4. By name, through the
/// holder or through the handle that `eapPkt` reads as, a field that the data does not wholly hold
/// reads as 0, and a write to it raises `Qen::RangeException` ("type: not within the packet's
/// data") and changes nothing. The typed `eapPkt()` checks nothing: beyond the data it reads the
/// packet's padding, which is zero until written, and it must not be written there.
///
/// By name the holder has no `eapHeader` field; its parts are there.
class DOT1X_EXPORT EapWrapper final : public Frame::Holder {
  DOT1X_HOLDER(EapWrapper, Eap, eapPkt)
};

DOT1X_EXPORT Qen::Ptr<EapWrapper> eapWrapperFactory(Qen::Ptr<Ovrix::Pkt> const& pkt);

}  // namespace Dot1x
