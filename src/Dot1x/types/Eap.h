#pragma once

#include <Dot1x/frame/declare/Layout.h>
#include <Dot1x/types/EapHeader.h>

namespace Dot1x {

/// The first five bytes of an EAP packet, read and written in place: cast the packet's address, of
/// any alignment. Nothing is checked, not even that the bytes are there; a Success or a Failure has
/// only four. `EapWrapper` is safe on a packet of any length.
class DOT1X_EXPORT Eap : public Qen::NrcPtrInterface {
  // clang-format off
  DOT1X_LAYOUT(Eap, 5,
    (field,   eapHeader,  0, EapHeader, Frame::notInHolder),
    (derived, code,       0, U8),
    (derived, identifier, 1, U8),
    (derived, length,     2, Frame::BigEndian16),
    (field,   type,       4, U8))
  // clang-format on
};

}  // namespace Dot1x
