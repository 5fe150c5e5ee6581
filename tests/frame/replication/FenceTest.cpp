// A relay's fence: what a fenced peer sends is answered and never applied, in part or whole, and
// what fences and echoes make either end hold or send does not grow with how many come.

#include "support/Connection.h"
#include "support/Heap.h"
#include "support/Records.h"
#include "support/Shadow.h"

namespace Dot1x::Test {
namespace {

using Access = Qen::Link::Access;

/// An origin, a relay that mounts it and passes its copy on, and a peer of the relay's; every link
/// may write back. The upper link can be cut and made anew.
template <class Root>
struct Relayed {
  explicit Relayed(Qen::Ptr<Root> root) : origin(std::move(root)) {
    connectUpper();
    lower.source.publish(relay->template entity<Root>(name()), Access::writable);
    drain();
  }

  Qen::String8 name() const { return origin->qenKeyText(); }
  Root& atRelay() const { return *relay->template entity<Root>(name()); }
  Root& atPeer() const { return *lower.dir->template entity<Root>(name()); }

  void connectUpper() {
    upper = std::make_unique<Connection>(relay);
    upper->source.publish(origin, Access::writable);
    upper->drain();
  }
  /// Cuts the upper link: the relay fences its peer.
  void cutUpper() { upper.reset(); }

  void drain() {
    while ((upper ? carry(upper->source, upper->copy) + carry(upper->copy, upper->source) : 0) +
               carry(lower.source, lower.copy) + carry(lower.copy, lower.source) !=
           0) {
    }
  }

  void expectConverged() {
    EXPECT_EQ(differenceOf(atRelay(), *origin), "") << "at the relay";
    EXPECT_EQ(differenceOf(atPeer(), *origin), "") << "at the peer";
    EXPECT_TRUE(upper->copy.synced());
    EXPECT_TRUE(lower.copy.synced());
    for (Connection* link : {upper.get(), &lower}) {
      EXPECT_THAT(link->sourceRefusals, testing::IsEmpty());
      EXPECT_THAT(link->copyRefusals, testing::IsEmpty());
    }
  }

  Qen::Ptr<Root> origin;
  Qen::Ptr<Qen::Dir> relay = Qen::dirFactory("relay");
  std::unique_ptr<Connection> upper;
  Connection lower{Qen::dirFactory("peer")};
};

Qen::Ptr<Status> statusWithSupplicants(int supplicants) {
  auto status = statusFactory("status");
  auto const intf = status->dot1xIntfStatusIs(port(1));
  for (int number = 1; number <= supplicants; ++number) {
    intf->supplicantIs(mac(U32(number)))->identityIs("alice");
  }
  return status;
}

/// The bytes of a link's output up to the end of the first record that `matches`.
template <class Matches>
std::size_t upToFirst(Qen::Link& link, Matches const& matches) {
  Tap tap;
  tap.see(link.output());
  std::size_t size = 0;
  for (Record const& record : tap.records) {
    size += record.size();
    if (matches(record)) return size;
  }
  ADD_FAILURE() << "no such record";
  return size;
}

// The peer remakes a port. The relay takes the member record, and is cut off from the origin, so
// fences its peer, before the port's sweep of its supplicants arrives. That sweep's end would
// remove at the relay, and so at the origin, what the origin holds and the peer did not name.
TEST(Fence, SweepMarkersFromAFencedPeerAreAnsweredNotApplied) {
  Relayed<Status> net(statusWithSupplicants(2));
  Status& peer = net.atPeer();
  peer.dot1xIntfStatusDel(port(1));
  peer.dot1xIntfStatusIs(port(1))->supplicantIs(mac(3))->identityIs("bob");

  std::size_t const memberRecord = upToFirst(net.lower.copy, [](Record const& record) {
    return record.id() == Status::Attr::dot1xIntfStatus;
  });
  carry(net.lower.copy, net.lower.source, nullptr, memberRecord);
  net.cutUpper();
  net.connectUpper();
  // The markers and the supplicant arrive with the fence still up.
  Tap rest;
  carry(net.lower.copy, net.lower.source, &rest);
  ASSERT_THAT(rest.about(Dot1xIntfStatus::Attr::supplicant), testing::Not(testing::IsEmpty()));
  net.drain();

  EXPECT_TRUE(net.origin->dot1xIntfStatus(port(1))->supplicant(mac(1)));
  net.expectConverged();
}

// The peer's text comes in pieces: the first before the fence, the next while it is up, and the
// rest after the peer's echo, when the relay's copy is whole again. No part of it is applied.
TEST(Fence, ATextWhosePiecesStraddleAFenceAndItsEchoIsNeverApplied) {
  auto const store = aaaSessionIdStoreFactory("sessions");
  store->acctSessionIdIs("held", Qen::String8("origin"));
  Relayed<AaaSessionIdStore> net(store);
  Connection& lower = net.lower;
  Qen::EntityId const id = idOn(lower.copy, net.atPeer());
  auto const piece = [&](std::string_view bytes, bool last) {
    forge(lower.copy, {id, AaaSessionIdStore::Attr::acctSessionId}, Qen::String8("k"),
          Qen::NboAttrLog::TextPiece{bytes, last});
    carry(lower.copy, lower.source);
  };

  piece("before the fence, ", false);
  net.cutUpper();
  piece("under it, ", false);
  net.connectUpper();
  // The fence reaches the peer, and its echo the relay, which is whole again.
  carry(lower.source, lower.copy);
  carry(lower.copy, lower.source);
  ASSERT_FALSE(
      lower.source.demuxer().reactor(idOn(lower.source, net.atRelay()))->msgChannel()->fenced());
  piece("and after ", false);
  piece("its echo", true);
  net.drain();

  EXPECT_EQ(net.atRelay().acctSessionId("k"), "");
  EXPECT_EQ(store->acctSessionId("k"), "");
  net.expectConverged();
}

// An echo counts only as the answer to the fence outstanding: any other takes down nothing, and
// raises none.
TEST(Fence, AnEchoThatNoFenceAskedForFencesNothing) {
  Connection link;
  auto const store = aaaSessionIdStoreFactory("sessions");
  store->acctSessionUniqueIdIs(9);
  auto const copy = link.replicate(store, Access::writable);
  for (Qen::U32 const number : {5U, 0U, 1U}) {
    forge(link.copy, {idOn(link.copy, *copy), Qen::FrameworkId::fence, false, 4}, number);
  }
  link.drain();
  copy->acctSessionUniqueIdIs(7);
  link.drain();
  EXPECT_EQ(store->acctSessionUniqueId(), 7U);
  EXPECT_TRUE(link.copy.synced());
  EXPECT_THAT(link.sourceRefusals, testing::IsEmpty());
  EXPECT_THAT(link.copyRefusals, testing::IsEmpty());
}

// A source that never reads sends fence after fence: the copy owes one echo, and holds no more
// for a hundred thousand than for a thousand.
TEST(Fence, AFloodOfFencesMakesOneEcho) {
  std::vector<std::size_t> pending;
  std::vector<std::size_t> held;
  for (Qen::U32 const fences : {1000U, 100000U}) {
    Connection link;
    auto const store = aaaSessionIdStoreFactory("sessions");
    auto const copy = link.replicate(store, Access::writable);
    Qen::EntityId const id = idOn(link.source, *store);
    for (Qen::U32 number = 1; number <= fences; ++number) {
      forge(link.source, {id, Qen::FrameworkId::fence, false, 4}, number);
    }
    auto const bytes = link.source.output();
    std::size_t const before = heapInUse();
    link.copy.receive(bytes);
    Tap up;
    up.see(link.copy.output());
    held.push_back(heapInUse() - before);
    pending.push_back(link.copy.output().size());
    link.source.outputTaken(bytes.size());
    ASSERT_EQ(up.about(Qen::FrameworkId::fence).size(), 1U) << fences;
  }
  EXPECT_EQ(pending[0], pending[1]);
  EXPECT_LE(held[1], held[0] + 4096);
}

// A reader repeats its echo of the relay's fence while it reads nothing: the relay holds no more
// for it, and writes no more.
TEST(Fence, AFloodOfEchoesHoldsNothingAtTheRelay) {
  std::vector<std::size_t> held;
  std::vector<std::size_t> pending;
  for (Qen::U32 const echoes : {1000U, 100000U}) {
    Relayed<AaaSessionIdStore> net(aaaSessionIdStoreFactory("sessions"));
    Connection& lower = net.lower;
    net.cutUpper();
    net.connectUpper();
    carry(lower.source, lower.copy);
    Qen::EntityId const id = idOn(lower.copy, net.atPeer());
    for (Qen::U32 repeat = 0; repeat < echoes; ++repeat) {
      forge(lower.copy, {id, Qen::FrameworkId::fence, false, 4}, Qen::U32{1});
    }
    auto const bytes = lower.copy.output();
    std::size_t const before = heapInUse();
    lower.source.receive(bytes);
    pending.push_back(lower.source.output().size());
    held.push_back(heapInUse() - before);
    lower.copy.outputTaken(bytes.size());
    EXPECT_LT(pending.back(), 4096U) << echoes;
  }
  EXPECT_LE(held[1], held[0] + 4096);
  EXPECT_EQ(pending[0], pending[1]);
}

// While the fence is up, a peer that repeats a member record is answered with the whole member
// once: what it makes the relay send is bounded by the member, not by how often it repeats.
TEST(Fence, ARepeatedMemberRecordIsAnsweredOnceWhileTheFenceIsUp) {
  std::vector<std::size_t> sent;
  for (int const repeats : {1, 200}) {
    Relayed<Status> net(statusWithSupplicants(1000));
    Connection& lower = net.lower;
    Dot1xIntfStatus const& member = *net.atPeer().dot1xIntfStatus(port(1));
    Qen::EntityId const owner = idOn(lower.copy, net.atPeer());
    Qen::EntityId const named = idOn(lower.copy, member);
    net.cutUpper();
    std::size_t out = 0;
    for (int repeat = 0; repeat < repeats; ++repeat) {
      forgeMember(lower.copy, owner, Status::Attr::dot1xIntfStatus, port(1), named);
      carry(lower.copy, lower.source);
      while (std::size_t const moved = carry(lower.source, lower.copy)) out += moved;
    }
    sent.push_back(out);
    EXPECT_THAT(lower.sourceRefusals, testing::IsEmpty());
  }
  // Each repeat of the 30-odd bytes may cost as much again, and no more.
  EXPECT_LT(sent[1], sent[0] + 200 * 64) << sent[0];
  EXPECT_GT(sent[0], 1000U * 20) << "the whole member";
}

// While the fence is up, a peer that repeats a small record naming a long text, an entry's or a
// scalar's, is answered with the text once: the relay sends no more for 200 repeats than for one,
// and gives the peer, which only repeats what it wrote, no cause to be given up.
TEST(Fence, ARepeatedValueRecordIsAnsweredOnceWhileTheFenceIsUp) {
  std::string const longText(16384, 't');
  // Once the upstream is back, the peer and the relay hold what the origin holds.
  auto const heal = [](auto& net) {
    net.connectUpper();
    net.drain();
    net.expectConverged();
  };
  auto const sentFor = [&](int repeats, bool entry) {
    std::unique_ptr<Relayed<Status>> status;
    std::unique_ptr<Relayed<AaaSessionIdStore>> store;
    std::function<void()> forgeRecord;
    Connection* lower = nullptr;
    if (entry) {
      auto const root = aaaSessionIdStoreFactory("sessions");
      root->acctSessionIdIs("k", Qen::String8(longText));
      store = std::make_unique<Relayed<AaaSessionIdStore>>(root);
      lower = &store->lower;
      Qen::EntityId const id = idOn(lower->copy, store->atPeer());
      forgeRecord = [lower, id] {
        forge(lower->copy, {id, AaaSessionIdStore::Attr::acctSessionId}, Qen::String8("k"),
              Qen::NboAttrLog::TextPiece{"x", true});
      };
      store->cutUpper();
    } else {
      auto const root = statusWithSupplicants(1);
      root->dot1xIntfStatus(port(1))->supplicant(mac(1))->identityIs(longText);
      status = std::make_unique<Relayed<Status>>(root);
      lower = &status->lower;
      Qen::EntityId const id =
          idOn(lower->copy, *status->atPeer().dot1xIntfStatus(port(1))->supplicant(mac(1)));
      forgeRecord = [lower, id] {
        forgePiece(lower->copy, id, Dot1xSupplicant::Attr::identity, "x", true);
      };
      status->cutUpper();
    }
    std::size_t out = 0;
    for (int repeat = 0; repeat < repeats; ++repeat) {
      forgeRecord();
      carry(lower->copy, lower->source);
      while (std::size_t const moved = carry(lower->source, lower->copy)) out += moved;
    }
    EXPECT_THAT(lower->sourceRefusals, testing::IsEmpty());
    EXPECT_THAT(lower->copyRefusals, testing::IsEmpty());
    EXPECT_FALSE(lower->source.closed());
    if (store) heal(*store);
    if (status) heal(*status);
    return out;
  };
  for (bool const entry : {true, false}) {
    std::size_t const once = sentFor(1, entry);
    EXPECT_GT(once, longText.size()) << entry << ": the text itself";
    EXPECT_LT(sentFor(200, entry), once + 4096) << entry;
  }
}

}  // namespace
}  // namespace Dot1x::Test
