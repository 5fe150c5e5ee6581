#pragma once

#include <Dot1x/frame/declare/Layout.h>
#include <Dot1x/types/Dot1xConstants.h>
#include <Dot1x/types/EapHeader.h>
#include <Ovrix/EthAddr.h>

namespace Dot1x {

/// The first 23 bytes of an untagged Ethernet frame that carries EAP in EAPOL, read and written in
/// place: cast the frame's address, of any alignment. Nothing is checked, not even that the bytes
/// are there: an EAPOL-Start has only 18, an EAP-Success 22. `EapolWrapper` is safe on a frame of
/// any length.
class DOT1X_EXPORT Eapol : public Qen::NrcPtrInterface {
  // clang-format off
  DOT1X_LAYOUT(Eapol, 23,
    (field,   dst,        0, Ovrix::EthAddr),
    (field,   src,        6, Ovrix::EthAddr),
    (field,   ethType,   12, Frame::BigEndian16),
    (field,   version,   14, U8),
    (field,   eapolType, 15, U8),
    (field,   bodyLen,   16, Frame::BigEndian16, "eapolLen"),
    (field,   eapPkt,    18, EapHeader, Frame::notInHolder),
    (derived, eapCode,   18, U8),
    (derived, eapId,     19, U8),
    (derived, eapLen,    20, Frame::BigEndian16),
    (field,   eapType,   22, U8))
  // clang-format on

  /// A header to start from, addressed to the group of port access entities.
  Eapol() {
    dstIs(Ovrix::EthAddr({0x01, 0x80, 0xc2, 0x00, 0x00, 0x03}));
    ethTypeIs(Dot1xConstants::eapolEthType());
    versionIs(Dot1xConstants::version2004());
  }
};

}  // namespace Dot1x
