// The agent owns the status of its ports. It learns it from the EAPOL frames that they see,
// publishes it to the monitor, and acts on the requests that the monitor publishes in turn.

#include "Demo.h"
#include "Frames.h"

namespace Demo {
namespace {

using Dot1x::SuppAuthStage;

/// Learns a port's status from its frames. The port talks with one supplicant at a time: what it
/// sends goes to the one that spoke last.
class Authenticator {
 public:
  Authenticator(Qen::Ptr<Dot1x::Dot1xIntfStatus> port, Ovrix::EthAddr const& address)
      : port_(std::move(port)), address_(address) {}

  void handle(std::span<std::byte const> bytes) {
    auto const frame = Dot1x::eapolWrapperFactory(Ovrix::pktFactory(bytes));
    Dot1x::Eapol const& eapol = *frame->eapolPkt();
    if (eapol.src() == address_) {
      sent(eapol);
    } else {
      received(eapol, frame->pkt()->data());
    }
  }

 private:
  void received(Dot1x::Eapol const& eapol, std::span<std::byte const> bytes) {
    auto const stats = port_->statsIs();
    peer_ = eapol.src();
    switch (eapol.eapolType()) {
      case Dot1x::EapolType::start():
        stats->rxStartInc(1);
        port_->supplicantIs(peer_);
        return;
      case Dot1x::EapolType::logoff():
        stats->rxLogoffInc(1);
        port_->supplicantDel(peer_);
        port_->authSupplicantDel(peer_);
        if (port_->authSupplicantRange().empty()) {
          port_->portAuthStateIs(Dot1x::PortAuthState::blocked);
        }
        return;
      case Dot1x::EapolType::eapPacket(): break;
      default: stats->rxInvalidInc(1); return;
    }

    // The layout checks nothing: the lengths are checked here, against the frame.
    auto const supplicant = port_->supplicant(peer_);
    unsigned const length = eapol.eapLen();
    if (!supplicant || eapol.eapCode() != Dot1x::EapCode::response() ||
        length < Dot1x::Dot1xConstants::eapRespMinLen() ||
        Dot1x::Dot1xConstants::eapolMinSize() + length > bytes.size()) {
      stats->rxInvalidInc(1);
      return;
    }
    if (eapol.eapType() != Dot1x::EapType::identity()) {
      stats->rxRespInc(1);
      return;
    }
    stats->rxRespIdInc(1);
    auto const identity = bytes.subspan(sizeof(Dot1x::Eapol), length - sizeof(Dot1x::Eap));
    supplicant->identityIs(
        std::string_view(reinterpret_cast<char const*>(identity.data()), identity.size()));
    supplicant->authStageIs(SuppAuthStage::authWaitForAuthServer);
  }

  void sent(Dot1x::Eapol const& eapol) {
    auto const supplicant = port_->supplicant(peer_);
    if (!supplicant) return;
    auto const stats = port_->statsIs();
    switch (eapol.eapCode()) {
      case Dot1x::EapCode::request():
        port_->lastRequestIdentifierIs(eapol.eapId());
        port_->lastRequestTypeIs(eapol.eapType());
        if (eapol.eapType() != Dot1x::EapType::identity()) return void(stats->txReqInc(1));
        stats->txReqIdInc(1);
        supplicant->authStageIs(SuppAuthStage::authWaitForSupplicant);
        return;
      case Dot1x::EapCode::success():
        supplicant->authStageIs(SuppAuthStage::successfulAuth);
        port_->authSupplicantIs(peer_, true);
        port_->portAuthStateIs(Dot1x::PortAuthState::authorized);
        return;
    }
  }

  Qen::Ptr<Dot1x::Dot1xIntfStatus> port_;
  Ovrix::EthAddr address_;
  Ovrix::EthAddr peer_;
};

/// Acts on the requests for one port. A request to clear its statistics that is newer than the
/// last one acted on gives the port new counters, and records the request's time.
class RequestHandler : public Dot1x::Dot1xIntfConfigReq::NotifieeConst {
 public:
  explicit RequestHandler(Qen::Ptr<Dot1x::Dot1xIntfStatus> port) : port_(std::move(port)) {}

  void onClearStatsRequestTime() override {
    double const asked = notifier()->clearStatsRequestTime();
    if (asked <= port_->lastClearStatsTime()) return;
    say("agent", "clears the statistics of ", port_->intfId(), ", as asked");
    port_->statsDel();
    port_->statsIs();
    port_->lastClearStatsTimeIs(asked);
  }

 private:
  Qen::Ptr<Dot1x::Dot1xIntfStatus> port_;
};

}  // namespace

void runAgent(int listener) {
  auto const status = Dot1x::statusFactory("status");
  auto const port = status->dot1xIntfStatusIs(Ovrix::IntfId("swp1"));
  port->statsIs();
  Authenticator swp1(port, swp1Address);

  // The monitor's requests land here. They stay, with their reactors, when the monitor goes.
  auto const copies = Qen::dirFactory("copies");
  Qen::Link::Options const options{.peerName = "monitor", .mounts = copies};
  Qen::Ptr<RequestHandler> handler;
  {
    Connection monitor(acceptFrom(listener), options);
    monitor.link().publish(status, Qen::Link::Access::readOnly);
    // The monitor publishes its requests once it has the status.
    monitor.until([&] { return monitor.link().synced(); });
    auto const requests = copies->entity<Dot1x::ConfigReq>("requests");
    handler = watch<RequestHandler>(requests->dot1xIntfConfigReq(port->intfId()), port);
    handler->onClearStatsRequestTime();  // one that came with the first state

    say("agent", "has the monitor's requests; swp1 sees an authentication");
    for (std::string_view frame : authentication) {
      swp1.handle(bytesOf(frame));
      monitor.send();
    }
    monitor.untilClosed();
  }

  say("agent", "the monitor has gone; meanwhile the supplicant logs off");
  swp1.handle(bytesOf(logoff));
  Connection monitor(acceptFrom(listener), options);
  monitor.link().publish(status, Qen::Link::Access::readOnly);
  monitor.untilClosed();
}

}  // namespace Demo
