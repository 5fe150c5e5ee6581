#pragma once

#include <Dot1x/types/Eapol.h>

namespace Dot1x {

/// A packet that starts at its Ethernet header, with the `Eapol` layout over the start of its data.
///
/// The layout spans 23 bytes, and many frames are shorter: an EAPOL-Start or an EAPOL-Logoff has
/// 18, an EAP-Success or an EAP-Failure 22. By name, through the holder or through the handle that
/// `eapolPkt` reads as, a field that the data does not wholly hold reads as 0, and a write to it
/// raises `Qen::RangeException` ("eapType: not within the packet's data") and changes nothing. The
/// typed `eapolPkt()` checks nothing: beyond the data it reads the packet's padding, which is zero
/// until written, and it must not be written there.
///
/// By name the holder calls the layout's `bodyLen` `eapolLen`, and has no `eapPkt` header field.
class DOT1X_EXPORT EapolWrapper final : public Frame::Holder {
  DOT1X_HOLDER(EapolWrapper, Eapol, eapolPkt)
};

DOT1X_EXPORT Qen::Ptr<EapolWrapper> eapolWrapperFactory(Qen::Ptr<Ovrix::Pkt> const& pkt);

}  // namespace Dot1x
