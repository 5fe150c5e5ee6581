// The monitor mounts the agent's status read-only, and prints what its reactors hear of it. It
// publishes its own requests to the agent.

#include "Demo.h"

#include <chrono>
#include <map>
#include <vector>

namespace Demo {
namespace {

using Dot1x::Dot1xIntfStatus;
using Dot1x::Dot1xStats;
using Dot1x::Dot1xSupplicant;

// Prints one port's counters, a line for each change it hears of. A callback says only that its
// counter changed, so it reads the new value from the notifier and hands it to `tell`. The port is
// given at construction because the callbacks take nothing but counters from the notifier.
class StatsPrinter : public Dot1xStats::NotifieeConst {
 public:
  explicit StatsPrinter(Ovrix::IntfId port) : port_(port) {}

  void onRxStart() override { tell("rxStart", notifier()->rxStart()); }
  void onRxLogoff() override { tell("rxLogoff", notifier()->rxLogoff()); }
  void onRxRespId() override { tell("rxRespId", notifier()->rxRespId()); }
  void onRxResp() override { tell("rxResp", notifier()->rxResp()); }
  void onRxInvalid() override { tell("rxInvalid", notifier()->rxInvalid()); }
  void onTxReqId() override { tell("txReqId", notifier()->txReqId()); }
  void onTxReq() override { tell("txReq", notifier()->txReq()); }

 private:
  void tell(char const* counter, unsigned value) const {
    say("monitor", port_, ' ', counter, ' ', value);
  }

  Ovrix::IntfId port_;
};

class SupplicantPrinter : public Dot1xSupplicant::NotifieeConst {
 public:
  void onIdentity() override {
    say("monitor", notifier()->mac(), " identity ", notifier()->identity());
  }
  void onAuthStage() override {
    say("monitor", notifier()->mac(), " authStage ", notifier()->authStage());
  }
};

/// Prints what it hears of a port, and watches its supplicants and counters as they come and go.
class PortPrinter : public Dot1xIntfStatus::NotifieeConst {
 public:
  /// Watches what the port holds already.
  void watchMembers() {
    // The notifier must be set by now, which `watch` has done before `runMonitor` calls this.
    // Storing by address lets a later `onSupplicant` replace or erase the same entry.
    for (Qen::Ptr<Dot1xSupplicant> const supplicant : notifier()->supplicantRange()) {
      supplicants_[supplicant->mac()] = watch<SupplicantPrinter>(supplicant);
    }
    stats_ = watch<StatsPrinter>(notifier()->stats(), notifier()->intfId());
  }

  void onPortAuthState() override {
    say("monitor", notifier()->intfId(), " portAuthState ", notifier()->portAuthState());
  }
  // Its value is the monitor's own request time, which varies from run to run.
  void onLastClearStatsTime() override {
    say("monitor", notifier()->intfId(), " lastClearStatsTime changes");
  }
  // The counters can be replaced as a whole object. The reactor on the old one is then swapped for
  // one on the new, or, when the port has none, let go by the null pointer.
  void onStats() override {
    Qen::Ptr<Dot1xStats const> const stats = notifier()->stats();
    stats_ = stats ? watch<StatsPrinter>(stats, notifier()->intfId()) : nullptr;
    say("monitor", notifier()->intfId(), stats ? " has new counters" : " has no counters");
  }
  // One callback serves both arrival and departure, and the lookup tells which it was. If an
  // address is already in the map, the assignment replaces its reactor.
  void onSupplicant(Ovrix::EthAddr const& mac) override {
    if (Qen::Ptr<Dot1xSupplicant const> const supplicant = notifier()->supplicant(mac)) {
      supplicants_[mac] = watch<SupplicantPrinter>(supplicant);
      say("monitor", mac, " appears on ", notifier()->intfId());
    } else {
      supplicants_.erase(mac);
      say("monitor", mac, " leaves ", notifier()->intfId());
    }
  }

 private:
  std::map<Ovrix::EthAddr, Qen::Ptr<SupplicantPrinter>> supplicants_;
  Qen::Ptr<StatsPrinter> stats_;
};

// With no supplicants the loop decides nothing, and the port's own state settles the answer.
bool authorized(Dot1xIntfStatus const& port) {
  for (Qen::Ptr<Dot1xSupplicant> const supplicant : port.supplicantRange()) {
    if (supplicant->authStage() != Dot1x::SuppAuthStage::successfulAuth) return false;
  }
  return port.portAuthState() == Dot1x::PortAuthState::authorized;
}

// Compares the times exactly, so the port must hold the very number that was asked for; a rounded
// one would keep the monitor waiting. The null test comes before the reads through `stats`, and a
// port without counters does not pass as cleared.
bool cleared(Dot1xIntfStatus const& port, double asked) {
  auto const stats = port.stats();
  return port.lastClearStatsTime() == asked && stats && stats->rxStart() == 0 &&
         stats->rxRespId() == 0 && stats->rxResp() == 0 && stats->txReqId() == 0 &&
         stats->txReq() == 0;
}

double now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

void runMonitor(std::string const& path) {
  auto const requests = Dot1x::configReqFactory("requests");
  auto const request = requests->dot1xIntfConfigReqIs(Ovrix::IntfId("swp1"));

  // The agent's status lands here. It stays, with its reactors, when the connection drops.
  auto const copies = Qen::dirFactory("copies");
  Qen::Link::Options const options{
      .peerName = "agent", .mounts = copies, .onRefused = [](Qen::Exception const& error) {
        std::cerr << "monitor: the link refuses " << error.what() << std::endl;
      }};
  std::vector<Qen::Ptr<PortPrinter>> printers;
  // Declared outside the block, like `printers`, because it is still read after the second
  // connection is in sync.
  Qen::Ptr<Dot1xIntfStatus> port;
  {
    Connection agent(connectTo(path), options);
    // The lookups below read the copy, so the first state has to arrive before them.
    agent.until([&] { return agent.link().synced(); });
    auto const status = copies->entity<Dot1x::Status>("status");
    for (Qen::Ptr<Dot1xIntfStatus> const each : status->dot1xIntfStatusRange()) {
      say("monitor", "has the status: ", each->intfId(), " is ", each->portAuthState(), " with ",
          each->supplicantRange().size(), " supplicants");
      printers.push_back(watch<PortPrinter>(each));
      printers.back()->watchMembers();
    }
    port = status->dot1xIntfStatus(request->intfId());
    // Published only once the printers are in place, so that they hear what the agent changes in
    // answer.
    agent.link().publish(requests, Qen::Link::Access::readOnly);
    agent.until([&] { return authorized(*port); });

    // Kept in a variable, since `cleared` looks for the same number that the request sends.
    double const asked = now();
    say("monitor", "asks the agent to clear the statistics of ", request->intfId());
    request->clearStatsRequestTimeIs(asked);
    agent.until([&] { return cleared(*port, asked); });
    say("monitor", "sees its request acted on, and drops the connection");
  }

  // A new link on the same directory brings the copy up to date in place.
  Connection agent(connectTo(path), options);
  // What the first link published went with it, so the new link is given `requests` again, which
  // still carries the earlier clear time.
  agent.link().publish(requests, Qen::Link::Access::readOnly);
  // Without this wait, the count printed next could be the one from before the drop.
  agent.until([&] { return agent.link().synced(); });
  say("monitor", "is in sync again: ", port->intfId(), " has ", port->supplicantRange().size(),
      " supplicants");
}

}  // namespace Demo
