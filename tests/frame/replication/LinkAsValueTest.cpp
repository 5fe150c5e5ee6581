// A link as a caller's program holds it: moved, kept in a container, reassigned to reconnect, even
// from its own `onRefused`; and asked whether a copy may be written the way the caller holds it.

#include <Dot1x/Dot1x.h>
#include <Qen/Link.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using Access = Qen::Link::Access;

void carry(Qen::Link& from, Qen::Link& to) {
  for (auto bytes = from.output(); !bytes.empty(); bytes = from.output()) {
    to.receive(bytes);
    from.outputTaken(bytes.size());
  }
}

void exchange(Qen::Link& a, Qen::Link& b) {
  carry(a, b);
  carry(b, a);
  carry(a, b);
}

struct Agent {
  Ovrix::IntfId const swp1{"swp1"};
  Qen::Ptr<Dot1x::Status> status = Dot1x::statusFactory("status");
  Qen::Ptr<Qen::Dir> copies = Qen::dirFactory("copies");
  Qen::Ptr<Dot1x::Dot1xIntfStatus> port = status->dot1xIntfStatusIs(swp1);

  Qen::Ptr<Dot1x::Dot1xIntfStatus> copy() const {
    auto const root = copies->entity<Dot1x::Status>("status");
    return root ? root->dot1xIntfStatus(swp1) : nullptr;
  }
};

// Links moved into a vector and out of it carry on where they were; a new pair assigned over the
// old brings the copy up to date in place.
TEST(LinkAsValue, AMovedLinkCarriesOnAndAnAssignedOneReconnects) {
  Agent agent;
  std::vector<Qen::Link> links;
  {
    Qen::Link source({.peerName = "monitor"});
    source.publish(agent.status, Access::writable);
    links.push_back(std::move(source));
    links.emplace_back(Qen::LinkOptions{.peerName = "agent", .mounts = agent.copies});
    links.reserve(16);  // moves both again
  }
  exchange(links[0], links[1]);
  ASSERT_TRUE(links[1].synced());
  auto const copy = agent.copy();
  ASSERT_TRUE(copy);

  agent.port->portAuthStateIs(Dot1x::PortAuthState::authorized);
  Qen::Link moved = std::move(links[0]);
  carry(moved, links[1]);
  EXPECT_EQ(copy->portAuthState(), Dot1x::PortAuthState::authorized);

  agent.port->portAuthStateIs(Dot1x::PortAuthState::blocked);
  moved = Qen::Link({.peerName = "monitor"});
  links[1] = Qen::Link({.peerName = "agent", .mounts = agent.copies});
  EXPECT_FALSE(links[1].synced());
  moved.publish(agent.status, Access::writable);
  exchange(moved, links[1]);
  EXPECT_TRUE(links[1].synced());
  EXPECT_EQ(agent.copy(), copy) << "in place";
  EXPECT_EQ(copy->portAuthState(), Dot1x::PortAuthState::blocked);
  EXPECT_TRUE(links[1].mayWrite(copy));
}

// A link that its own `onRefused` replaces, in the middle of `receive()`: the refused call ends on
// the old link, and the new one works.
TEST(LinkAsValue, OnRefusedMayReplaceItsOwnLink) {
  Agent agent;
  Qen::Link source({.peerName = "monitor"});
  source.publish(agent.status, Access::readOnly);
  // The name is taken by a root of the monitor's own, so the announcement is refused.
  agent.copies->entityIs(Dot1x::statusFactory("status"));
  std::optional<Qen::Link> copy;
  int refusals = 0;
  copy.emplace(Qen::LinkOptions{
      .peerName = "agent", .mounts = agent.copies, .onRefused = [&](Qen::Exception const&) {
        ++refusals;
        agent.copies->entityDel("status");
        *copy = Qen::Link({.peerName = "agent", .mounts = agent.copies});
      }});
  carry(source, *copy);
  EXPECT_EQ(refusals, 1);

  source = Qen::Link({.peerName = "monitor"});
  source.publish(agent.status, Access::readOnly);
  exchange(source, *copy);
  EXPECT_TRUE(copy->synced());
  ASSERT_TRUE(agent.copy());
}

// `mayWrite` takes the copy as the caller holds it: a `Qen::Ptr` of its own type, a plain pointer
// or a reference, and null may not be written.
TEST(LinkAsValue, MayWriteTakesACopyHoweverItIsHeld) {
  for (Access const access : {Access::readOnly, Access::writable}) {
    Agent agent;
    Qen::Link source({.peerName = "monitor"});
    Qen::Link copy({.peerName = "agent", .mounts = agent.copies});
    source.publish(agent.status, access);
    exchange(source, copy);
    Qen::Ptr<Dot1x::Dot1xIntfStatus> const port = agent.copy();
    ASSERT_TRUE(port);
    bool const writable = access == Access::writable;
    EXPECT_EQ(copy.mayWrite(port), writable);
    EXPECT_EQ(copy.mayWrite(port.get()), writable);
    EXPECT_EQ(copy.mayWrite(*port), writable);
    EXPECT_EQ(copy.mayWrite(agent.copies->entity("status")), writable) << "a Ptr of an entity";
    EXPECT_FALSE(copy.mayWrite(nullptr));
    EXPECT_FALSE(copy.mayWrite(Qen::Ptr<Dot1x::Status>()));
    EXPECT_FALSE(source.mayWrite(agent.status)) << "a root of its own";
  }
}

// The README's relay: it publishes the copy onward after each receive, from the first one on.
TEST(LinkAsValue, ARelayPublishesItsCopyOnAsItArrives) {
  Agent agent;
  Qen::Ptr<Qen::Dir> const copies = Qen::dirFactory("relayed");
  Qen::Link source({.peerName = "relay"});
  Qen::Link upstream({.peerName = "agent", .mounts = copies});
  Qen::Link downstream({.peerName = "monitor"});
  Qen::Link monitor({.peerName = "relay", .mounts = agent.copies});
  source.publish(agent.status, Access::readOnly);
  auto const relay = [&](std::span<std::byte const> bytes) {
    upstream.receive(bytes);
    if (auto const copy = copies->entity("status")) {
      downstream.publish(copy, Qen::Link::Access::readOnly);
    }
  };
  // In pieces, each passed on before the next comes.
  auto const carryAll = [&] {
    for (auto bytes = source.output(); !bytes.empty(); bytes = source.output()) {
      for (std::size_t at = 0; at < bytes.size(); at += 7) {
        relay(bytes.subspan(at, std::min<std::size_t>(7, bytes.size() - at)));
        exchange(downstream, monitor);
      }
      source.outputTaken(bytes.size());
    }
  };
  carryAll();
  agent.port->portAuthStateIs(Dot1x::PortAuthState::authorized);
  carryAll();
  EXPECT_TRUE(monitor.synced());
  ASSERT_TRUE(agent.copy());
  EXPECT_EQ(agent.copy()->portAuthState(), Dot1x::PortAuthState::authorized);
}

}  // namespace
