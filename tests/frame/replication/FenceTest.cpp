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

// While the fence is up, a peer that repeats a member record, plain or redirected, is answered
// with the whole member once: what it makes the relay send is bounded by the member, not by how
// often it repeats.
TEST(Fence, ARepeatedMemberRecordIsAnsweredOnceWhileTheFenceIsUp) {
  constexpr Qen::AttributeId collection = Status::Attr::dot1xIntfStatus;
  for (bool const redirected : {false, true}) {
    SCOPED_TRACE(redirected ? "redirected" : "plain");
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
        if (redirected) {
          // The list of one collection ends at byte 8; the member's identifier follows its key.
          forge(lower.copy, {owner, Qen::FrameworkId::redirected}, Qen::U16{8}, Qen::U16{0},
                Qen::U32(collection), Qen::U32{0}, port(1), named);
        } else {
          forgeMember(lower.copy, owner, collection, port(1), named);
        }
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

/// What a flood of records from a fenced peer cost the relay.
struct FloodCost {
  std::size_t held = 0;
  std::size_t mostPending = 0;
  /// To the peer, while its fence is up; and once it is down, until the copies are equal.
  std::size_t sentFenced = 0;
  std::size_t sentHealing = 0;
};

/// Records from a fenced peer, each naming a key of one collection that the relay does not hold.
struct UnheldCase {
  char const* what;
  /// The origin, whose collection holds `heldKeys`.
  std::function<Qen::Ptr<Qen::Entity>()> make;
  /// The entity that holds the collection, given the root.
  std::function<Qen::Entity&(Qen::Entity& root)> holder;
  /// Writes the record that names the `n`th key past those held, of the holder called `id`.
  std::function<void(Qen::NboAttrLog::Out& out, Qen::EntityId id, U32 n)> forgeRecord;
  /// `floodOfUnheldKeys` for the root's type.
  FloodCost (*flood)(UnheldCase const& shape, U32 records, U32 perReceive);
};

constexpr U32 heldKeys = 100;

/// Floods the relay with `records` such records while its upstream is cut, `perReceive` at a
/// time (or all at once, if 0), the peer reading what the relay sends after each; then heals the
/// cut. Another peer of the
/// relay's reads it all along.
template <class Root>
FloodCost floodOfUnheldKeys(UnheldCase const& shape, U32 records, U32 perReceive) {
  Relayed<Root> net(Qen::Ptr<Root>(static_cast<Root*>(shape.make().get())));
  Connection& lower = net.lower;
  Connection other(Qen::dirFactory("other"));
  other.source.publish(Qen::Ptr<Root>(&net.atRelay()), Access::readOnly);
  other.drain();
  net.cutUpper();
  net.drain();

  FloodCost cost;
  Qen::EntityId const id = idOn(lower.copy, shape.holder(net.atPeer()));
  U32 const chunk = perReceive == 0 ? records : perReceive;
  // Room for them all, made once, as the peer's own output would grow a block at a time.
  auto const flood = Qen::make<Qen::NboAttrLog::Out>(std::size_t{chunk} * 64);
  std::size_t const before = heapInUse();
  for (U32 sent = 0; sent < records;) {
    for (U32 const end = std::min(records, sent + chunk); sent < end; ++sent) {
      shape.forgeRecord(*flood, id, sent);
    }
    auto const bytes = flood->pending();
    lower.source.receive(bytes);
    flood->taken(bytes.size());
    if (lower.source.closed()) break;
    cost.mostPending = std::max(cost.mostPending, lower.source.output().size());
    cost.sentFenced += carry(lower.source, lower.copy);
    other.drain();
  }
  cost.held = heapInUse() - std::min(heapInUse(), before);
  EXPECT_THAT(lower.sourceRefusals, testing::IsEmpty());
  if (lower.source.closed()) {
    ADD_FAILURE() << "the peer was given up";
    return cost;
  }

  net.connectUpper();
  Connection& upper = *net.upper;
  while (std::size_t const moved =
             carry(lower.source, lower.copy) + carry(lower.copy, lower.source) +
             carry(upper.source, upper.copy) + carry(upper.copy, upper.source)) {
    cost.sentHealing += moved;
  }
  other.drain();
  net.expectConverged();
  EXPECT_EQ(differenceOf(*other.dir->template entity<Root>(net.name()), *net.origin), "");
  EXPECT_TRUE(other.copy.synced());
  return cost;
}

Qen::String8 sessionKey(U32 n) { return Qen::String8(Qen::concat("k", std::to_string(n))); }

Qen::Ptr<Qen::Entity> hostTableWithHeldKeys() {
  auto const hosts = hostTableFactory("hosts");
  for (U32 n = 0; n < heldKeys; ++n) hosts->hostEntryIs(HostEntry(mac(n), 1, port(1)));
  return hosts;
}

Qen::Entity& theRoot(Qen::Entity& root) { return root; }

std::vector<UnheldCase> unheldCases() {
  return {
      {"host entries", hostTableWithHeldKeys, theRoot,
       [](Qen::NboAttrLog::Out& out, Qen::EntityId id, U32 n) {
         out.record({id, HostTable::Attr::hostEntry}, HostEntry(mac(heldKeys + n), 1, port(1)));
       },
       floodOfUnheldKeys<HostTable>},
      {"removals of host entries", hostTableWithHeldKeys, theRoot,
       [](Qen::NboAttrLog::Out& out, Qen::EntityId id, U32 n) {
         out.record({id, -HostTable::Attr::hostEntry}, mac(heldKeys + n));
       },
       floodOfUnheldKeys<HostTable>},
      {"supplicants", [] { return Qen::Ptr<Qen::Entity>(statusWithSupplicants(heldKeys)); },
       [](Qen::Entity& root) -> Qen::Entity& {
         return *static_cast<Status&>(root).dot1xIntfStatus(port(1));
       },
       [](Qen::NboAttrLog::Out& out, Qen::EntityId id, U32 n) {
         out.record({.entityId = id,
                     .attributeId = Dot1xIntfStatus::Attr::supplicant,
                     .trailer = Qen::FrameworkId::entityId},
                    mac(heldKeys + 1 + n), Qen::EntityId::own(1'000'000 + n));
       },
       floodOfUnheldKeys<Status>},
      {"texts in pieces",
       [] {
         auto const store = aaaSessionIdStoreFactory("sessions");
         for (U32 n = 0; n < heldKeys; ++n) {
           store->acctSessionIdIs(sessionKey(n), Qen::String8("text"));
         }
         return Qen::Ptr<Qen::Entity>(store);
       },
       theRoot,
       [](Qen::NboAttrLog::Out& out, Qen::EntityId id, U32 n) {
         out.record({id, AaaSessionIdStore::Attr::acctSessionId}, sessionKey(heldKeys + n),
                    Qen::NboAttrLog::TextPiece{"x", true});
       },
       floodOfUnheldKeys<AaaSessionIdStore>},
  };
}

// While the fence is up, a peer names key after key that the relay does not hold. The relay
// answers as many as a sweep of the collection would send, and an allowance, then sweeps the
// collection once the fence is down: what a million records at once, or a hundred thousand that
// the peer reads between, cost it is what a thousand do, and the peer is not given up.
TEST(Fence, AFloodOfKeysThatTheRelayDoesNotHoldCostsWhatTheCollectionHolds) {
  for (UnheldCase const& shape : unheldCases()) {
    // All at once, and a thousand at a time.
    for (U32 const perReceive : {0U, 1000U}) {
      SCOPED_TRACE(testing::Message() << shape.what << ", " << perReceive << " at a time");
      FloodCost const few = shape.flood(shape, 1000, perReceive);
      FloodCost const many = shape.flood(shape, perReceive == 0 ? 1'000'000 : 100'000, perReceive);
      EXPECT_EQ(many.sentFenced, few.sentFenced);
      EXPECT_LE(many.sentHealing, few.sentHealing + 64);
      EXPECT_LE(many.mostPending, few.mostPending + 64);
      EXPECT_LE(many.held, few.held + 4096);
    }
  }
}

/// What a flood of records of initial values cost the end that read it.
struct InitialValuesFlood {
  std::size_t held = 0;
  std::size_t mostPending = 0;
  std::size_t sent = 0;
};

/// `peer` names its supplicant `id` as holding its initial authentication stage, VLAN and session
/// timeout, `records` times, and `reader` takes them ten thousand at a time, `peer` reading what it
/// sends after each.
InitialValuesFlood floodOfInitialValues(Qen::Link& reader, Qen::Link& peer, Qen::EntityId id,
                                        U32 records) {
  using Attr = Dot1xSupplicant::Attr;
  U32 const named = [] {
    U32 bits = 0;
    for (Qen::AttributeId const attr : {Attr::authStage, Attr::vlan, Attr::sessionTimeout}) {
      bits |= U32{1} << (attr - Qen::firstEntityAttributeId);
    }
    return bits;
  }();
  constexpr U32 chunk = 10'000;
  auto const flood = Qen::make<Qen::NboAttrLog::Out>(std::size_t{chunk} * 64);
  InitialValuesFlood cost;
  std::size_t const before = heapInUse();
  for (U32 sent = 0; sent < records;) {
    for (U32 const end = std::min(records, sent + chunk); sent < end; ++sent) {
      flood->record({id, Qen::FrameworkId::initialValues}, named);
    }
    auto const bytes = flood->pending();
    reader.receive(bytes);
    flood->taken(bytes.size());
    cost.mostPending = std::max(cost.mostPending, reader.output().size());
    cost.sent += carry(reader, peer);
  }
  cost.held = heapInUse() - std::min(heapInUse(), before);
  EXPECT_FALSE(reader.closed());
  return cost;
}

// A peer repeats a record of initial values a million times: one that may write, whose records are
// applied; one that holds a read-only copy, whose records are refused; and a peer of a relay whose
// upstream is cut, whose records are answered while the fence is up. What the end that reads them
// sends, keeps pending and holds is what a thousand cost, and the copies end up equal.
TEST(Fence, AFloodOfInitialValuesCostsWhatAThousandDo) {
  enum class Peer : std::uint8_t { writes, readsOnly, fenced };
  auto const flooded = [](Peer peer, U32 records) {
    auto const status = statusWithSupplicants(1);
    if (peer == Peer::fenced) {
      Relayed<Status> net(status);
      net.cutUpper();
      net.drain();
      Connection& lower = net.lower;
      auto const& supplicant = *net.atPeer().dot1xIntfStatus(port(1))->supplicant(mac(1));
      auto const cost =
          floodOfInitialValues(lower.source, lower.copy, idOn(lower.copy, supplicant), records);
      net.connectUpper();
      net.drain();
      net.expectConverged();
      return cost;
    }
    std::size_t refusals = 0;
    auto const dir = Qen::dirFactory("copies");
    Qen::Link source({.bufferSize = 0, .onRefused = [&](Qen::Exception const&) { ++refusals; }});
    Qen::Link copy({.mounts = dir, .bufferSize = 0});
    source.publish(status, peer == Peer::writes ? Access::writable : Access::readOnly);
    auto const drain = [&] {
      while (carry(source, copy) + carry(copy, source) != 0) {
      }
    };
    drain();
    auto const copied = dir->entity<Status>("status");
    auto const& supplicant = *copied->dot1xIntfStatus(port(1))->supplicant(mac(1));
    auto const cost = floodOfInitialValues(source, copy, idOn(copy, supplicant), records);
    drain();
    EXPECT_EQ(refusals, peer == Peer::readsOnly ? records : 0);
    EXPECT_EQ(differenceOf(*copied, *status), "");
    EXPECT_TRUE(copy.synced());
    return cost;
  };
  for (Peer const peer : {Peer::writes, Peer::readsOnly, Peer::fenced}) {
    SCOPED_TRACE(static_cast<int>(peer));
    InitialValuesFlood const few = flooded(peer, 1000);
    InitialValuesFlood const many = flooded(peer, 1'000'000);
    EXPECT_EQ(many.sent, few.sent);
    EXPECT_LE(many.mostPending, few.mostPending + 64);
    EXPECT_LE(many.held, few.held + 4096);
    if (peer == Peer::fenced) {
      EXPECT_GT(few.sent, 0U) << "the values, once";
    }
  }
}

/// Before it hears the fence of a relay whose upstream is cut, the peer writes `write`; then the
/// upstream comes back.
template <class Root>
void writeBehindACut(Qen::Ptr<Qen::Entity> const& origin,
                     std::function<void(Qen::Entity&)> const& write) {
  Relayed<Root> net(Qen::Ptr<Root>(static_cast<Root*>(origin.get())));
  net.cutUpper();
  write(net.atPeer());
  net.drain();
  net.connectUpper();
  net.drain();
  net.expectConverged();
  EXPECT_FALSE(net.lower.source.closed());
}

// A writer that has yet to hear the relay's fence removes every key that the relay holds, makes
// keys and removes them, or makes keys and keeps them, many more than the collection holds. It is
// not given up, and once the upstream is back its copy is the origin's again.
TEST(Fence, AWriterBehindACutRelayThatChangesManyKeysConverges) {
  constexpr U32 many = 2000;
  auto const hosts = [](Qen::Entity& copy) -> HostTable& { return static_cast<HostTable&>(copy); };
  auto const removeHeld = [&](Qen::Entity& copy) {
    for (U32 n = 0; n < heldKeys; ++n) hosts(copy).hostEntryDel(mac(n));
  };
  auto const makeAndRemove = [&](Qen::Entity& copy) {
    for (U32 n = heldKeys; n < heldKeys + many; ++n) {
      hosts(copy).hostEntryIs(HostEntry(mac(n), 2, port(2)));
      hosts(copy).hostEntryDel(mac(n));
    }
  };
  auto const makeAndKeep = [&](Qen::Entity& copy) {
    for (U32 n = heldKeys; n < heldKeys + many; ++n) {
      hosts(copy).hostEntryIs(HostEntry(mac(n), 2, port(2)));
    }
  };
  struct Writes {
    char const* what;
    std::function<void(Qen::Entity&)> write;
  };
  for (Writes const& writes : std::vector<Writes>{
           {"removes the keys held", removeHeld},
           {"makes keys and removes them", makeAndRemove},
           {"makes keys", makeAndKeep},
           {"all of these",
            [&](Qen::Entity& copy) {
              removeHeld(copy);
              makeAndRemove(copy);
              makeAndKeep(copy);
            }},
       }) {
    SCOPED_TRACE(writes.what);
    writeBehindACut<HostTable>(hostTableWithHeldKeys(), writes.write);
  }
  SCOPED_TRACE("makes supplicants");
  writeBehindACut<Status>(statusWithSupplicants(heldKeys), [](Qen::Entity& copy) {
    auto const port1 = static_cast<Status&>(copy).dot1xIntfStatus(port(1));
    for (U32 n = heldKeys + 1; n <= heldKeys + many; ++n) port1->supplicantIs(mac(n));
  });
}

}  // namespace
}  // namespace Dot1x::Test
