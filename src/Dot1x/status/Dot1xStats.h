#pragma once

#include <Dot1x/frame/declare/Entity.h>

namespace Dot1x {

/// The EAPOL frames that one port has received and sent, by kind. The counters wrap.
class DOT1X_EXPORT Dot1xStats final : public Frame::EntityFrame<Dot1xStats> {
  // clang-format off
  DOT1X_ENTITY(Dot1xStats, (),
    (counter,  rxStart, RxStart, U32),
    (counter,  rxLogoff, RxLogoff, U32),
    // EAP Response/Identity.
    (counter,  rxRespId, RxRespId, U32),
    (counter,  rxResp, RxResp, U32),
    (counter,  rxInvalid, RxInvalid, U32),
    // EAP Request/Identity.
    (counter,  txReqId, TxReqId, U32),
    (counter,  txReq, TxReq, U32),
    // The protocol version of the last frame received.
    (settable, rxVersion, RxVersion, U8),
    (settable, lastRxSrcMac, LastRxSrcMac, Ovrix::EthAddr))
  // clang-format on

 public:
  Dot1xStats() = default;
};

DOT1X_EXPORT Qen::Ptr<Dot1xStats> dot1xStatsFactory();

}  // namespace Dot1x
