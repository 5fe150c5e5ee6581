// A writer behind a relay writes once its own link is synced, and every copy ends equal to the
// origin: the relay speaks for the whole way up.

#include "support/Connection.h"
#include "support/Records.h"
#include "support/Shadow.h"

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
  carry(chain.bc->source, chain.bc->copy);
  EXPECT_FALSE(chain.bc->copy.synced());
}

// B knows that it may write only once A's access record arrives. A write that C makes before then
// breaks the rule, and is lost; but B answers it, and refuses nothing.
TEST(RelayedWriter, AnEarlyWriteIsAnsweredAndNotRefused) {
  Chain chain;
  chain.connectUpper();
  chain.connectLower();
  while (carry(chain.bc->source, chain.bc->copy) + carry(chain.bc->copy, chain.bc->source) != 0) {
  }
  EXPECT_FALSE(chain.bc->copy.synced());
  chain.atC().acctSessionUniqueIdIs(7);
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

// B passes on a member of its copy, published by itself: it is synced only while B's copy of the
// root that holds it is, as a root would be.
TEST(RelayedWriter, AMemberPublishedByItselfHearsTheUpperLinkCut) {
  for (Access const access : {Access::writable, Access::readOnly}) {
    SCOPED_TRACE(access == Access::writable ? "writable" : "read-only");
    auto const status = statusFactory("status");
    status->dot1xIntfStatusIs(port(1))->vlanIdIs(Bridging::VlanIdOrNone(1));
    Qen::Ptr<Qen::Dir> const b = Qen::dirFactory("b");
    Qen::Ptr<Qen::Dir> const c = Qen::dirFactory("c");
    auto ab = std::make_unique<Connection>(b);
    ab->replicate(status, access);
    auto const relayed = b->entity<Status>("status")->dot1xIntfStatus(port(1));
    Connection bc(c);
    bc.source.publish(relayed, Access::readOnly);
    bc.drain();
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

}  // namespace
}  // namespace Dot1x::Test
