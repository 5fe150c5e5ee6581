// A writer behind a relay writes once its own link is synced, and every copy ends equal to the
// origin: the relay speaks for the whole way up.

#include "support/Connection.h"
#include "support/Records.h"
#include "support/Shadow.h"

#include <functional>
#include <memory>

namespace Dot1x::Test {
namespace {

using Access = Qen::Link::Access;

/// An origin A, a relay B that publishes its copy on as soon as it arrives, and a writer C behind
/// it. Each link may write back.
struct Chain {
  Chain() {
    store->acctSessionUniqueIdIs(9);
    for (int key = 0; key < 300; ++key) {
      store->acctSessionIdIs(Qen::format("k%d", key), Qen::String8("origin"));
    }
  }

  AaaSessionIdStore& atB() const { return *b.dir->entity<AaaSessionIdStore>("sessions"); }
  AaaSessionIdStore& atC() const { return *c.dir->entity<AaaSessionIdStore>("sessions"); }

  /// Connects A to B, and hands B the bytes of A's opening and announcement only.
  void connectUpper() {
    ab = std::make_unique<Connection>(b.dir);
    ab->source.publish(store, Access::writable);
    while (!b.dir->entity("sessions")) carry(ab->source, ab->copy, nullptr, 1);
  }

  /// B publishes what it has, at once.
  void connectLower() {
    bc = std::make_unique<Connection>(c.dir);
    bc->source.publish(b.dir->entity("sessions"), Access::writable);
  }

  /// Moves up to `lower` bytes each way between B and C, then up to `upper` between A and B; so
  /// what B relays waits for the next step.
  bool step(std::size_t lower, std::size_t upper) {
    std::size_t moved = 0;
    for (auto [link, most] : {std::pair(bc.get(), lower), std::pair(ab.get(), upper)}) {
      if (!link) continue;
      moved += carry(link->source, link->copy, nullptr, most);
      moved += carry(link->copy, link->source, nullptr, most);
    }
    return moved != 0;
  }

  /// Steps until nothing moves, and has C write at the first step after which its link is synced.
  void writeOnceSynced(std::size_t lower, std::size_t upper, std::function<void()> const& write) {
    bool written = false;
    while (step(lower, upper)) {
      if (written || !bc->copy.synced()) continue;
      write();
      written = true;
    }
    drain();
    ASSERT_TRUE(written);
  }

  void drain() {
    while (step(all, all)) {
    }
  }

  static constexpr std::size_t all = ~std::size_t{0};

  void expectConverged() {
    EXPECT_EQ(differenceOf(atB(), *store), "") << "at B";
    EXPECT_EQ(differenceOf(atC(), *store), "") << "at C";
    EXPECT_TRUE(ab->copy.synced());
    EXPECT_TRUE(bc->copy.synced());
    for (Connection* link : {ab.get(), bc.get()}) {
      EXPECT_THAT(link->sourceRefusals, testing::IsEmpty());
      EXPECT_THAT(link->copyRefusals, testing::IsEmpty());
    }
  }

  struct Process {
    explicit Process(char const* name) : dir(Qen::dirFactory(name)) {}
    Qen::Ptr<Qen::Dir> dir;
  };

  Qen::Ptr<AaaSessionIdStore> store = aaaSessionIdStoreFactory("sessions");
  Process b{"b"};
  Process c{"c"};
  std::unique_ptr<Connection> ab;
  std::unique_ptr<Connection> bc;
};

// C writes once its link is synced, while the rest of A's first state is still on its way down.
TEST(RelayedWriter, WritesOnceSyncedAndEveryCopyConverges) {
  Chain chain;
  chain.connectUpper();
  chain.connectLower();
  chain.writeOnceSynced(200, 200, [&chain] {
    chain.atC().acctSessionUniqueIdIs(7);
    chain.atC().acctSessionIdIs("k1", "writer");
  });
  EXPECT_EQ(chain.store->acctSessionUniqueId(), 7U);
  EXPECT_EQ(chain.store->acctSessionId("k1"), "writer");
  chain.expectConverged();
}

// A fence makes the copy no longer synced, and it sends the fence back after what it wrote before,
// whatever its access.
TEST(RelayedWriter, AFenceIsEchoedAfterTheWritesBeforeIt) {
  for (Access const access : {Access::writable, Access::readOnly}) {
    SCOPED_TRACE(access == Access::writable ? "writable" : "read-only");
    Connection link;
    auto const store = aaaSessionIdStoreFactory("sessions");
    auto const copy = link.replicate(store, access);
    ASSERT_TRUE(link.copy.synced());
    if (access == Access::writable) copy->acctSessionUniqueIdIs(7);
    forge(link.source, {idOn(link.source, *store), Qen::FrameworkId::fence, false, 4}, Qen::U32{5});
    carry(link.source, link.copy);
    EXPECT_FALSE(link.copy.synced());

    Tap up;
    carry(link.copy, link.source, &up);
    ASSERT_EQ(up.records.size(), access == Access::writable ? 2U : 1U);
    Record const& echo = up.records.back();
    EXPECT_EQ(echo.id(), Qen::FrameworkId::fence);
    EXPECT_FALSE(echo.header.flag);
    EXPECT_EQ(echo.header.width, 4);
    EXPECT_EQ(echo.in().nextU32(), 5U);
    EXPECT_THAT(link.sourceRefusals, testing::IsEmpty());
    EXPECT_THAT(link.copyRefusals, testing::IsEmpty());
  }
}

// A link that takes no more bytes feeds its copy no more: what B passes on is no longer synced.
TEST(RelayedWriter, AnUpperLinkThatBreaksFencesAtOnce) {
  Chain chain;
  chain.connectUpper();
  chain.connectLower();
  chain.drain();
  ASSERT_TRUE(chain.bc->copy.synced());
  std::array<std::byte, 16> const unassigned{};
  EXPECT_THROW(chain.ab->copy.receive(unassigned), Qen::BrokenStreamException);
  EXPECT_TRUE(chain.ab->copy.closed());
  EXPECT_FALSE(chain.ab->copy.synced());
  carry(chain.bc->source, chain.bc->copy);
  EXPECT_FALSE(chain.bc->copy.synced());
}

// B knows that it may write only once A's access record arrives, and C only once B has said that
// its copy is synced. A write that C makes before then stays local and is refused there; B hears
// nothing of it, and refuses nothing.
TEST(RelayedWriter, AnEarlyWriteIsRefusedAtTheWriter) {
  Chain chain;
  chain.connectUpper();
  chain.connectLower();
  while (carry(chain.bc->source, chain.bc->copy) + carry(chain.bc->copy, chain.bc->source) != 0) {
  }
  EXPECT_FALSE(chain.bc->copy.synced());
  chain.atC().acctSessionUniqueIdIs(7);
  EXPECT_THAT(chain.bc->copyRefusals, testing::ElementsAre(testing::HasSubstr("read-only copy")));
  chain.bc->copyRefusals.clear();
  chain.drain();
  EXPECT_EQ(chain.store->acctSessionUniqueId(), 9U);
  chain.expectConverged();
}

// A and B are cut apart while C's first write is on its way up, and joined anew. C writes again
// once its link is synced, while what the new link overwrote at B may still be on its way down.
TEST(RelayedWriter, ConvergesWhenTheUpperLinkIsCutUnderAWrite) {
  Chain chain;
  chain.connectUpper();
  chain.connectLower();
  chain.drain();
  chain.atC().acctSessionUniqueIdIs(0);
  chain.atC().acctSessionIdIs("k2", "lost");
  // The write reaches B, and goes no further.
  carry(chain.bc->copy, chain.bc->source);
  chain.store->acctSessionUniqueIdIs(2);
  chain.ab.reset();
  chain.connectUpper();

  chain.writeOnceSynced(20, Chain::all, [&chain] { chain.atC().acctSessionUniqueIdIs(3); });
  EXPECT_EQ(chain.store->acctSessionUniqueId(), 3U);
  EXPECT_EQ(chain.store->acctSessionId("k2"), "origin");
  chain.expectConverged();
}

// B's upper link is cut, and C hears the fence: a write that C makes then stays local and is
// refused there, and nothing of it goes up to B.
TEST(RelayedWriter, AWriteBehindACutRelayIsRefusedAtTheWriter) {
  Chain chain;
  chain.connectUpper();
  chain.connectLower();
  chain.drain();
  ASSERT_TRUE(chain.bc->copy.mayWrite(chain.atC()));
  chain.ab.reset();
  carry(chain.bc->source, chain.bc->copy);
  ASSERT_FALSE(chain.bc->copy.mayWrite(chain.atC()));

  chain.atC().acctSessionUniqueIdIs(200);
  EXPECT_THAT(chain.bc->copyRefusals, testing::ElementsAre(testing::HasSubstr("read-only copy")));
  Tap up;
  while (carry(chain.bc->copy, chain.bc->source, &up) + carry(chain.bc->source, chain.bc->copy)) {
  }
  EXPECT_THAT(up.about(AaaSessionIdStore::Attr::acctSessionUniqueId), testing::IsEmpty());
  EXPECT_EQ(chain.atB().acctSessionUniqueId(), 9U);
  EXPECT_THAT(chain.bc->sourceRefusals, testing::IsEmpty());
}

// A root without a key is held under its type's name. Relayed before the link above is cut or
// after, it is synced only while that link lives, as a root with a key is.
TEST(RelayedWriter, ARootWithOrWithoutAKeyIsNotSyncedOnceTheUpperLinkIsCut) {
  std::pair<Qen::Ptr<Qen::Entity>, Qen::Name> const roots[] = {
      {statusFactory("status"), "status"}, {dot1xStatsFactory(), Dot1xStats::qenName}};
  for (auto const& [root, name] : roots) {
    for (bool const relayedFirst : {true, false}) {
      SCOPED_TRACE(Qen::concat(name.view(), relayedFirst ? ", relayed first" : ", cut first"));
      Qen::Ptr<Qen::Dir> const b = Qen::dirFactory("b");
      auto ab = std::make_unique<Connection>(b);
      ab->source.publish(root, Access::readOnly);
      ab->drain();
      ASSERT_TRUE(b->entity(name));
      Connection bc(Qen::dirFactory("c"));
      if (relayedFirst) {
        bc.source.publish(b->entity(name), Access::readOnly);
        bc.drain();
        ASSERT_TRUE(bc.copy.synced());
      }
      ab.reset();
      if (!relayedFirst) bc.source.publish(b->entity(name), Access::readOnly);
      bc.drain();
      EXPECT_FALSE(bc.copy.synced());
      EXPECT_THAT(bc.copyRefusals, testing::IsEmpty());
    }
  }
}

/// An origin A of a port, a relay B that mounts it, and C, to which B publishes its copy of the
/// port by itself, drained.
struct RelayedMember {
  RelayedMember(Access upper, Access lower) {
    status->dot1xIntfStatusIs(port(1))->vlanIdIs(Bridging::VlanIdOrNone(1));
    ab->replicate(status, upper);
    relayed = b->entity<Status>("status")->dot1xIntfStatus(port(1));
    bc.source.publish(relayed, lower);
    bc.drain();
  }

  Qen::Ptr<Status> status = statusFactory("status");
  Qen::Ptr<Qen::Dir> b = Qen::dirFactory("b");
  Qen::Ptr<Qen::Dir> c = Qen::dirFactory("c");
  std::unique_ptr<Connection> ab = std::make_unique<Connection>(b);
  Connection bc{c};
  Qen::Ptr<Dot1xIntfStatus> relayed;
};

// B passes on a member of its copy, published by itself: it is synced only while B's copy of the
// root that holds it is, as a root would be.
TEST(RelayedWriter, AMemberPublishedByItselfHearsTheUpperLinkCut) {
  for (Access const access : {Access::writable, Access::readOnly}) {
    SCOPED_TRACE(access == Access::writable ? "writable" : "read-only");
    RelayedMember test(access, Access::readOnly);
    auto& [status, b, c, ab, bc, relayed] = test;
    ASSERT_TRUE(bc.copy.synced());

    ab.reset();
    status->dot1xIntfStatus(port(1))->vlanIdIs(Bridging::VlanIdOrNone(2));
    bc.drain();
    EXPECT_FALSE(bc.copy.synced());

    ab = std::make_unique<Connection>(b);
    ab->source.publish(status, access);
    while (carry(ab->source, ab->copy) + carry(ab->copy, ab->source) + carry(bc.source, bc.copy) +
               carry(bc.copy, bc.source) !=
           0) {
    }
    EXPECT_TRUE(bc.copy.synced());
    auto const atC = c->entity<Dot1xIntfStatus>(relayed->qenKeyText());
    ASSERT_TRUE(atC);
    EXPECT_EQ(differenceOf(*atC, *status->dot1xIntfStatus(port(1))), "");
    for (Connection* link : {ab.get(), &bc}) {
      EXPECT_THAT(link->sourceRefusals, testing::IsEmpty());
      EXPECT_THAT(link->copyRefusals, testing::IsEmpty());
    }
  }
}

// A new link from A to B, as after a cut, leaves the link below, whose member has left its root,
// not synced: `write`, to the member's copy `atLeaf`, is refused there and nothing reaches its
// source.
void stayRefusedOverANewUpperLink(std::unique_ptr<Connection>& ab, Qen::Ptr<Qen::Dir> const& b,
                                  Qen::Ptr<Status> const& status, Access access, Connection& leaf,
                                  Qen::Entity const& atLeaf, std::function<void()> const& write) {
  ab = std::make_unique<Connection>(b);
  ab->source.publish(status, access);
  ab->drain();
  leaf.drain();
  EXPECT_FALSE(leaf.copy.synced());
  EXPECT_FALSE(leaf.copy.mayWrite(atLeaf));
  write();
  EXPECT_THAT(leaf.copyRefusals, testing::ElementsAre(testing::HasSubstr("read-only copy")));
  leaf.drain();
  EXPECT_THAT(leaf.sourceRefusals, testing::IsEmpty());
}

// A removes the member that B passes on by itself and makes it again. What C holds is no longer
// part of anything that A changes, and C's link says so: it is not synced, whatever happens above,
// and a write there is refused, not lost.
TEST(RelayedWriter, AMemberPublishedByItselfFollowsItsRemovalAtTheOrigin) {
  for (Access const access : {Access::writable, Access::readOnly}) {
    SCOPED_TRACE(access == Access::writable ? "writable" : "read-only");
    RelayedMember test(access, access);
    auto& [status, b, c, ab, bc, relayed] = test;
    auto const atC = c->entity<Dot1xIntfStatus>(relayed->qenKeyText());
    ASSERT_TRUE(atC);
    ASSERT_TRUE(bc.copy.synced());

    status->dot1xIntfStatusDel(port(1));
    status->dot1xIntfStatusIs(port(1))->vlanIdIs(Bridging::VlanIdOrNone(2));
    ab->drain();
    bc.drain();
    EXPECT_EQ(b->entity<Status>("status")->dot1xIntfStatus(port(1))->vlanId().value(), 2);
    EXPECT_FALSE(bc.copy.synced());
    stayRefusedOverANewUpperLink(ab, b, status, access, bc, *atC,
                                 [&atC] { atC->vlanIdIs(Bridging::VlanIdOrNone(3)); });
  }
}

// A removes the port that holds a supplicant published by itself, by A or by the relay B, and the
// port lives on. The supplicant has left what A changes as surely as if it had been removed itself:
// its link is not synced again, and a write there is refused, not lost.
TEST(RelayedWriter, AMemberPublishedByItselfFollowsTheRemovalOfWhatHoldsIt) {
  for (bool const relayed : {true, false}) {
    for (Access const access : {Access::writable, Access::readOnly}) {
      SCOPED_TRACE(relayed ? "relayed" : "from the origin");
      SCOPED_TRACE(access == Access::writable ? "writable" : "read-only");
      auto const status = statusFactory("status");
      status->dot1xIntfStatusIs(port(1))->supplicantIs(mac(0))->identityIs("alice");
      auto const a = Qen::dirFactory("a");
      a->entityIs(status);
      auto const b = Qen::dirFactory("b");
      auto ab = std::make_unique<Connection>(b);
      Connection toC(Qen::dirFactory("c"));
      Qen::Ptr<Status> const source = relayed ? ab->replicate(status, access) : status;
      // Whoever holds the port keeps the supplicant in it once it has gone.
      auto const holder = source->dot1xIntfStatus(port(1));
      auto const supplicant = holder->supplicant(mac(0));
      toC.source.publish(supplicant, access);
      toC.drain();
      auto const atC = toC.dir->entity<Dot1xSupplicant>(supplicant->qenKeyText());
      ASSERT_TRUE(atC);
      ASSERT_TRUE(toC.copy.synced());

      status->dot1xIntfStatusDel(port(1));
      status->dot1xIntfStatusIs(port(1))->supplicantIs(mac(0))->identityIs("bob");
      ab->drain();
      toC.drain();
      EXPECT_FALSE(toC.copy.synced());
      stayRefusedOverANewUpperLink(ab, b, status, access, toC, *atC,
                                   [&atC] { atC->identityIs("carol"); });
    }
  }
}

}  // namespace
}  // namespace Dot1x::Test
