#include <Dot1x/Dot1x.h>
#include <Qen/Link.h>

#include <iostream>

// A reactor overrides the callbacks of the attributes that it wants to hear of.
struct Printer : Dot1x::Dot1xIntfStatus::NotifieeConst {
  void onPortAuthState() override {
    std::cout << notifier()->intfId() << " is " << notifier()->portAuthState() << '\n';
  }
};

int main() {
  Ovrix::IntfId const swp1("swp1");
  auto status = Dot1x::statusFactory("status");
  auto port = status->dot1xIntfStatusIs(swp1);  // finds or creates

  // The two ends of a connection. They do no I/O; here a loop stands in for the socket.
  auto copies = Qen::dirFactory("copies");
  Qen::Link agent({.peerName = "monitor"});
  Qen::Link monitor({.peerName = "agent", .mounts = copies});
  auto carry = [&] {
    for (auto bytes = agent.output(); !bytes.empty(); bytes = agent.output()) {
      monitor.receive(bytes);
      agent.outputTaken(bytes.size());
    }
  };

  agent.publish(status, Qen::Link::Access::readOnly);
  carry();

  auto printer = Qen::make<Printer>();
  printer->notifierIs(copies->entity<Dot1x::Status>("status")->dot1xIntfStatus(swp1));
  printer->isRegisteredNotifieeIs(true);

  port->portAuthStateIs(Dot1x::PortAuthState::authorized);
  carry();  // prints "swp1 is authorized"
}
