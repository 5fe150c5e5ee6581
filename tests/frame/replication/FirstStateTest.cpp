#include "support/ByName.h"
#include "support/Connection.h"
#include "support/Records.h"
#include "support/Shadow.h"

namespace Dot1x::Test {
namespace {

using Access = Qen::Link::Access;

/// Supplicants of every kind of attribute, among them a text of several pieces, on one port.
Qen::Ptr<Dot1xIntfStatus> populatedPort() {
  auto const intf = dot1xIntfStatusFactory(port(1));
  for (std::uint64_t number = 1; number <= 40; ++number) {
    auto const supplicant = intf->supplicantIs(mac(number));
    supplicant->identityIs(Qen::String8(
        number == 7 ? std::string(70'000, 'i') : "user" + std::to_string(number) + "@example.com"));
    supplicant->vlanIs(Qen::String8(std::to_string(number)));
    supplicant->authStageIs(SuppAuthStage::successfulAuth);
    supplicant->lastActivityTimeIs(static_cast<double>(number) / 4);
    supplicant->sessionTimeoutIs(Qen::U32(number * 60));
    supplicant->mabSupplicantIs(number % 2 == 0);
    supplicant->supplicantTimeoutCounterInc(Qen::U8(number));
  }
  return intf;
}

/// Changes three numbers of some supplicants, each once and in the order of their identifiers, so
/// that a flush that sends them sends them in the order that they were made. (A text waits for more
/// room than a number does, and so may go out after numbers changed after it.)
void changeSome(Dot1xIntfStatus& intf) {
  for (std::uint64_t number = 3; number <= 40; number += 9) {
    auto const supplicant = intf.supplicant(mac(number));
    supplicant->lastActivityTimeIs(-1);
    supplicant->sessionTimeoutIs(7);
    supplicant->mabSupplicantIs(number % 2 != 0);
  }
}

/// The records of a first state about each entity, in the order that they went out.
std::map<std::string, std::vector<std::string>> recordsOf(Tap const& tap) {
  std::map<std::string, std::vector<std::string>> made;
  for (Record const& record : tap.records) {
    MsgHeader const& header = record.header;
    auto& own = made[std::string(
        Qen::format("%u.%u", header.entityId.first, header.entityId.second).view())];
    own.emplace_back(Qen::format("%d %d %u %u %zu:", header.attributeId, header.flag, header.width,
                                 header.trailer, record.body.size())
                         .view());
    for (std::byte const part : record.body) {
      own.back() += Qen::format("%02x", static_cast<unsigned>(part)).view();
    }
  }
  return made;
}

/// Carries what the source writes to the copy until nothing more goes, through `throttle` if there
/// is one.
void carryAll(Connection& link, std::optional<Throttle>& throttle, Tap& tap) {
  while ((throttle ? throttle->carry() : carry(link.source, link.copy, &tap)) != 0) {
  }
}

// However little room the output has at each flush, each entity of a first state goes out as the
// same records in the same order as through an output with room for all: a flush that ends for want
// of room, in the middle of an entity's scalars or of a text's pieces, resumes exactly where it
// ended, and the copy is whole. So do changes that wait for room, each sent once. Only how the
// entities' records interleave may differ. The same holds of a flush that must ask each attribute
// whether it is held back, as it must while the peer sweeps a collection anywhere on the link: it
// sends every value, where one that may ask once for all leaves the initial ones out, and the copy
// is whole either way.
TEST(FirstState, AnyRoomGivesTheSameRecords) {
  // With no room, the output is held all but full; without it, it has room for all.
  auto const sent = [](std::optional<std::size_t> room, bool peerSweeps) {
    auto const intf = populatedPort();
    Connection link;
    // Another root, writable, whose collection the peer may be sweeping meanwhile.
    auto const config = configFactory("config");
    config->supplicantProfileIs(Qen::Name("profile"));
    auto const copied = link.replicate(config, Access::writable);
    if (peerSweeps) {
      forgeMarker(link.copy, idOn(link.copy, *copied),
                  attributeId(*Config::_fwkType(), "supplicantProfile"), Marker::begin);
      link.drain();
    }
    EXPECT_EQ(link.source.demuxer().out()->peerSweeps(), peerSweeps ? 1U : 0U);
    Tap down;
    link.source.publish(intf, Access::readOnly);
    {
      std::optional<Throttle> throttle;
      if (room) throttle.emplace(link.source, link.copy, *room, &down);
      carryAll(link, throttle, down);
      changeSome(*intf);
      carryAll(link, throttle, down);
    }
    link.drain();
    auto const copy = link.dir->entity<Dot1xIntfStatus>("swp1");
    EXPECT_TRUE(copy && Shadow(*copy).differenceFrom(Shadow(*intf)).empty());
    EXPECT_TRUE(link.copy.synced());
    return recordsOf(down);
  };
  for (bool const peerSweeps : {false, true}) {
    auto const unhindered = sent(std::nullopt, peerSweeps);
    // The announcement, the port and its supplicants.
    ASSERT_EQ(unhindered.size(), std::size_t{1 + 1 + 40});
    for (std::optional<std::size_t> const room :
         {std::optional<std::size_t>(), {0}, {1}, {20}, {33}, {100}, {1000}, {30'000}}) {
      SCOPED_TRACE(testing::Message() << (peerSweeps ? "the peer sweeps, " : "") << "room "
                                      << (room ? std::to_string(*room) : "for all"));
      EXPECT_EQ(sent(room, peerSweeps), unhindered);
    }
  }
}

// Wherever the room runs out, byte by byte through the first records of a supplicant's state, the
// records are those of a flush with room for all: the room may end before the record of initial
// values, after it, between any two scalars, or inside a text's pieces.
TEST(FirstState, EveryRoomThroughAMembersStateGivesTheSameRecords) {
  auto const sent = [](std::optional<std::size_t> room) {
    auto const intf = dot1xIntfStatusFactory(port(1));
    auto const few = intf->supplicantIs(mac(1));
    few->identityIs("user1@example.com");
    few->sessionTimeoutIs(60);
    auto const many = intf->supplicantIs(mac(2));
    many->identityIs(Qen::String8(std::string(33'000, 'i')));
    many->vlanIs("10");
    many->authStageIs(SuppAuthStage::successfulAuth);
    many->lastActivityTimeIs(2.5);
    many->supplicantTimeoutCounterInc(3);
    many->mabSupplicantIs(true);
    Connection link;
    Tap down(true);
    link.source.publish(intf, Access::readOnly);
    {
      std::optional<Throttle> throttle;
      if (room) throttle.emplace(link.source, link.copy, *room, &down);
      carryAll(link, throttle, down);
    }
    link.drain();
    auto const copy = link.dir->entity<Dot1xIntfStatus>("swp1");
    EXPECT_TRUE(copy && differenceOf(*copy, *intf).empty());
    EXPECT_TRUE(link.copy.synced());
    return recordsOf(down);
  };
  auto const unhindered = sent(std::nullopt);
  for (std::size_t room = 0; room <= 400; ++room) {
    SCOPED_TRACE(room);
    ASSERT_EQ(sent(room), unhindered);
  }
}

// The copy hears that the root is synced only once all of its first state has arrived, however
// little room each flush has: a supplicant whose state a flush could not send whole, in the middle
// of its scalars or of a text's pieces, holds "synced" back until the rest of it has gone out.
TEST(FirstState, SyncedWaitsForTheRestOfEveryMembersState) {
  for (std::size_t const room :
       {std::size_t{0}, std::size_t{20}, std::size_t{1000}, std::size_t{30'000}}) {
    SCOPED_TRACE(room);
    auto const intf = populatedPort();
    Connection link;
    link.source.publish(intf, Access::readOnly);
    Throttle throttle(link.source, link.copy, room);
    int carries = 0;
    while (throttle.carry() != 0) {
      ++carries;
      if (!link.copy.synced()) continue;
      auto const copy = link.dir->entity<Dot1xIntfStatus>("swp1");
      ASSERT_TRUE(copy);
      ASSERT_TRUE(Shadow(*copy).differenceFrom(Shadow(*intf)).empty()) << "after " << carries;
    }
    EXPECT_TRUE(link.copy.synced());
  }
}

/// On a source's port: as a supplicant goes, lets go of its own last reference, deletes another
/// supplicant and makes the one that went again, with a text that a flush sends in pieces.
struct ReplacesWhatGoes : Dot1xIntfStatus::Notifiee {
  void onSupplicant(Ovrix::EthAddr const& key) override {
    Dot1xIntfStatus* const port = notifier().get();
    if (port->supplicant(key) || !self) return;
    Qen::Ptr<ReplacesWhatGoes> const last = std::move(self);
    port->supplicantDel(mac(8));
    port->supplicantIs(key)->identityIs(Qen::String8(std::string(70'000, 'j')));
  }
  Qen::Ptr<ReplacesWhatGoes> self;
};

// A supplicant whose state a flush could send only in part may go before the rest of it does, and
// a reactor may delete another as it goes and make it again at once: what was owed of it goes
// with it, the new one's state goes out whole, and the copy ends as the source is.
TEST(FirstState, AMemberSentInPartMayGoAndComeBackBeforeTheRest) {
  auto const intf = populatedPort();
  Connection link;
  link.source.publish(intf, Access::readOnly);
  auto replacer = watch<ReplacesWhatGoes>(intf);
  replacer->self = replacer;
  replacer = nullptr;
  // The seventh has a text longer than a flush sends.
  auto const partlySent = [&] {
    auto const seventh = intf->supplicant(mac(7));
    auto const adapter = seventh->qenNboAttrLogSa(link.source.demuxer().out());
    return adapter && adapter->flowOut();
  };
  while (!partlySent()) ASSERT_NE(carry(link.source, link.copy), 0U);

  intf->supplicantDel(mac(7));
  link.drain();
  EXPECT_TRUE(link.copy.synced());
  EXPECT_EQ(intf->supplicantRange().size(), 39U);
  auto const copy = link.dir->entity<Dot1xIntfStatus>("swp1");
  ASSERT_TRUE(copy);
  EXPECT_TRUE(Shadow(*copy).differenceFrom(Shadow(*intf)).empty());
  EXPECT_EQ(copy->supplicant(mac(7))->identity().size(), 70'000U);
}

/// What a copy's reactor does as each supplicant of a first state arrives.
enum class Arrival : std::uint8_t {
  /// Deletes it, before any of its own records are applied.
  deleted,
  /// Has it delete itself as its first record is applied, so that the rest of its records find no
  /// adapter.
  deletesItself,
  /// Keeps a reactor on it, in place of the one on the supplicant before, whose destructor deletes
  /// that supplicant: the arrival lets go of an entity, its adapter and its companion, nested.
  deletesTheOneBefore,
  /// On the twentieth, deletes it and then destroys the link that brings them.
  endsTheLink,
};

/// On a supplicant of the copy: as it goes, it deletes its supplicant from the port.
struct DeletesWhenGone : Dot1xSupplicant::NotifieeConst {
  ~DeletesWhenGone() override {
    if (port) port->supplicantDel(key);
  }
  Dot1xIntfStatus* port = nullptr;
  Ovrix::EthAddr key;
};

/// On a supplicant of the copy: deletes it from the port as it hears it change.
struct DeletesOnChange : Dot1xSupplicant::NotifieeConst {
  void onAuthStage() override { port->supplicantDel(notifier()->mac()); }
  Dot1xIntfStatus* port = nullptr;
};

struct ArrivalWatcher : Dot1xIntfStatus::Notifiee {
  void onSupplicant(Ovrix::EthAddr const& key) override {
    Dot1xIntfStatus* const port = notifier().get();
    if (!port->supplicant(key)) return;
    ++arrived;
    switch (arrival) {
      case Arrival::deleted: port->supplicantDel(key); return;
      case Arrival::deletesItself:
        deleters.push_back(watch<DeletesOnChange>(port->supplicant(key)));
        deleters.back()->port = port;
        return;
      case Arrival::deletesTheOneBefore: {
        auto next = watch<DeletesWhenGone>(port->supplicant(key));
        next->port = port;
        next->key = key;
        // The one before goes here, and with it the supplicant that it watched.
        held = std::move(next);
        return;
      }
      case Arrival::endsTheLink:
        if (arrived != 20) return;
        port->supplicantDel(key);
        link->reset();
        return;
    }
  }

  Arrival arrival = Arrival::deleted;
  int arrived = 0;
  Qen::Ptr<DeletesWhenGone> held;
  std::vector<Qen::Ptr<DeletesOnChange>> deleters;
  std::unique_ptr<Qen::Link>* link = nullptr;
};

// A copy's reactors may let go of the supplicants of a first state as they arrive, of their
// adapters with them, of one in the destructor of another's reactor, and of the link itself: the
// rest of the first state arrives, the copy is synced and the link goes on carrying changes.
TEST(FirstState, MembersLetGoOfAsTheyArriveLeaveTheCopyWhole) {
  for (Arrival const arrival : {Arrival::deleted, Arrival::deletesItself,
                                Arrival::deletesTheOneBefore, Arrival::endsTheLink}) {
    SCOPED_TRACE(static_cast<int>(arrival));
    auto const intf = populatedPort();
    Qen::Link source({.bufferSize = 0});
    auto const dir = Qen::dirFactory("c");
    auto copy = std::make_unique<Qen::Link>(Qen::LinkOptions{.mounts = dir});
    source.publish(intf, Access::writable);
    // The announcement and the port's own records, before any supplicant's.
    carry(source, *copy, nullptr, 200);
    auto const mounted = dir->entity<Dot1xIntfStatus>("swp1");
    ASSERT_TRUE(mounted);
    ASSERT_EQ(mounted->supplicantRange().size(), 0U);
    auto const watcher = watch<ArrivalWatcher>(mounted);
    watcher->arrival = arrival;
    watcher->link = &copy;

    auto const drain = [&] {
      while (copy && carry(source, *copy) + (copy ? carry(*copy, source) : 0) != 0) {
      }
    };
    drain();
    watcher->held = nullptr;
    drain();
    if (arrival == Arrival::endsTheLink) {
      EXPECT_FALSE(copy);
      EXPECT_EQ(watcher->arrived, 20);
      EXPECT_EQ(mounted->supplicantRange().size(), 19U);
      continue;
    }
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->synced());
    EXPECT_EQ(watcher->arrived, 40);
    EXPECT_EQ(mounted->supplicantRange().size(), 0U);
    // What a copy changes while its first state arrives stays there; only the last deletion, once
    // the copy was whole, reached the source.
    EXPECT_EQ(intf->supplicantRange().size(), arrival == Arrival::deletesTheOneBefore ? 39U : 40U);
    // The link goes on carrying the port's changes.
    watcher->isRegisteredNotifieeIs(false);
    intf->supplicantIs(mac(41))->identityIs("late@example.com");
    drain();
    auto const late = mounted->supplicant(mac(41));
    ASSERT_TRUE(late);
    EXPECT_TRUE(Shadow(*late).differenceFrom(Shadow(*intf->supplicant(mac(41)))).empty());
  }
}

// A key that a first state cannot carry is refused once the flush that met it has ended, and the
// refusal may let go of the root's entries, of the root and of the link, nested: nothing is
// touched after.
TEST(FirstState, ARefusalHeardAfterTheFlushMayLetGoOfEverything) {
  auto store = aaaSessionIdStoreFactory("sessions");
  for (char key = 'a'; key <= 'z'; ++key) store->acctSessionIdIs(std::string(1, key), "value");
  store->acctSessionIdIs(std::string(Frame::Adapter::maxTextKeySize + 1, 'k'), "value");
  std::vector<std::string> refusals;
  std::unique_ptr<Qen::Link> source;
  auto const refused = [&](Qen::Exception const& refusal) {
    refusals.emplace_back(refusal.what());
    store->acctSessionIdDelAll();
    store = nullptr;
    source.reset();
  };
  source = std::make_unique<Qen::Link>(Qen::LinkOptions{.bufferSize = 0, .onRefused = refused});
  auto const dir = Qen::dirFactory("c");
  Qen::Link copy({.mounts = dir});
  source->publish(store, Access::readOnly);
  while (source) {
    auto const bytes = source->output();
    if (bytes.empty()) break;
    copy.receive(bytes);
    source->outputTaken(bytes.size());
  }
  // The second is the removal of that key by the handler of the first, and is heard within it.
  EXPECT_THAT(refusals, testing::ElementsAre(testing::HasSubstr("key too long to replicate"),
                                             testing::HasSubstr("key too long to replicate")));
  EXPECT_FALSE(source);
  EXPECT_FALSE(store);
}

/// The attributes that a record of initial values names, in order.
std::vector<Qen::AttributeId> initialValuesIn(Record const& record) {
  std::vector<Qen::AttributeId> named;
  auto in = record.in();
  for (Qen::AttributeId first = Qen::firstEntityAttributeId; in.remaining() != 0; first += 32) {
    Qen::U32 const bits = in.nextU32();
    for (int bit = 0; bit < 32; ++bit) {
      if ((bits >> bit & 1) != 0) named.push_back(first + bit);
    }
  }
  return named;
}

// A supplicant that holds little but its identity goes out as its member record, one record that
// names every other scalar as holding what a new supplicant holds, and the identity.
TEST(FirstState, LeavesOutWhatANewEntityHoldsAndNamesItInOneRecord) {
  auto const intf = dot1xIntfStatusFactory(port(1));
  intf->supplicantIs(mac(1))->identityIs("user1@example.com");
  Connection link;
  Tap down(true);
  link.source.publish(intf, Access::readOnly);
  carry(link.source, link.copy, &down);
  auto const supplicant = intf->supplicant(mac(1));
  Qen::EntityId const id = idOn(link.source, *supplicant);
  std::vector<Record> own;
  for (Record const& record : down.records) {
    if (record.header.entityId == id) own.push_back(record);
  }
  using Attr = Dot1xSupplicant::Attr;
  ASSERT_EQ(own.size(), std::size_t{2});
  EXPECT_EQ(own[0].id(), Qen::FrameworkId::initialValues);
  EXPECT_EQ(own[0].body, body(Qen::U32{0xb7fa})) << "as the byte form's example gives it";
  EXPECT_EQ(initialValuesIn(own[0]),
            (std::vector<Qen::AttributeId>{
                Attr::authStage, Attr::vlan, Attr::supplicantTimeoutCounter,
                Attr::supplicantAuthFailCounter, Attr::supplicantDot1xCapable,
                Attr::lastAuthSuccessTime, Attr::lastActivityTime, Attr::authSuccessTime,
                Attr::sessionTimeout, Attr::eapKey, Attr::authenticating, Attr::mabSupplicant}));
  EXPECT_EQ(own[1].id(), Attr::identity);
  auto const copy = link.dir->entity<Dot1xIntfStatus>("swp1");
  EXPECT_TRUE(copy && Shadow(*copy).differenceFrom(Shadow(*intf)).empty());
}

/// Hears every change of a supplicant's scalars, by attribute.
class Heard : public Dot1xSupplicant::NotifieeConst {
 public:
  std::vector<std::string> log;

 private:
  void note(char const* name) { log.emplace_back(name); }
  void onAuthStage() override { note("authStage"); }
  void onIdentity() override { note("identity"); }
  void onVlan() override { note("vlan"); }
  void onSupplicantTimeoutCounter() override { note("supplicantTimeoutCounter"); }
  void onLastActivityTime() override { note("lastActivityTime"); }
  void onSessionTimeout() override { note("sessionTimeout"); }
  void onEapKey() override { note("eapKey"); }
  void onMabSupplicant() override { note("mabSupplicant"); }
};

// A copy kept across a reconnection, while its source set a value back to what a new entity holds,
// takes that value from the new link's first state, although the value has no record of its own
// there; its reactors hear that change alone. So it does in the root itself, and in a member.
TEST(FirstState, AKeptCopyTakesBackEveryValueLeftOut) {
  struct Case {
    char const* name;
    std::function<void(Dot1xSupplicant&)> setBack;
  };
  Case const cases[] = {
      {"authStage", [](Dot1xSupplicant& s) { s.authStageIs(SuppAuthStage::idle); }},
      {"identity", [](Dot1xSupplicant& s) { s.identityIs(""); }},
      {"vlan", [](Dot1xSupplicant& s) { s.vlanIs(""); }},
      {"supplicantTimeoutCounter",
       [](Dot1xSupplicant& s) { s.supplicantTimeoutCounterIs(Qen::U8(0)); }},
      {"lastActivityTime", [](Dot1xSupplicant& s) { s.lastActivityTimeIs(0); }},
      {"sessionTimeout", [](Dot1xSupplicant& s) { s.sessionTimeoutIs(0); }},
      {"eapKey", [](Dot1xSupplicant& s) { s.eapKeyIs(EapKey()); }},
      {"mabSupplicant", [](Dot1xSupplicant& s) { s.mabSupplicantIs(false); }},
  };
  for (Case const& each : cases) {
    SCOPED_TRACE(each.name);
    auto const intf = populatedPort();
    intf->portAuthStateIs(PortAuthState::authorized);
    EapKey key;
    key.masterSessionKey = "secret";
    intf->supplicant(mac(2))->eapKeyIs(key);
    auto const dir = Qen::dirFactory("copies");
    Qen::Ptr<Dot1xIntfStatus> copy;
    {
      Connection first(dir);
      copy = first.replicate(intf);
    }
    ASSERT_TRUE(copy);
    auto const supplicant = copy->supplicant(mac(2));
    auto const heard = Qen::make<Heard>();
    heard->notifierIs(supplicant);
    heard->isRegisteredNotifieeIs(true);

    each.setBack(*intf->supplicant(mac(2)));
    intf->portAuthStateIs(PortAuthState::blocked);
    Connection second(dir);
    EXPECT_EQ(second.replicate(intf), copy) << "in place";
    EXPECT_EQ(copy->supplicant(mac(2)), supplicant) << "in place";
    EXPECT_TRUE(Shadow(*copy).differenceFrom(Shadow(*intf)).empty());
    EXPECT_EQ(copy->portAuthState(), PortAuthState::blocked);
    EXPECT_EQ(heard->log, std::vector<std::string>{each.name});
    EXPECT_TRUE(second.copyRefusals.empty());
  }
}

// A record of initial values is a write like any other: a peer that holds a read-only copy has it
// refused, and one that names what has no initial value to take (a key), or is no whole number of
// words, has it refused whole, so that nothing that it names is set.
TEST(FirstState, ARecordOfInitialValuesIsRefusedWhole) {
  using Attr = Dot1xSupplicant::Attr;
  auto const intf = dot1xIntfStatusFactory(port(1));
  auto const supplicant = intf->supplicantIs(mac(1));
  supplicant->sessionTimeoutIs(60);
  Connection link;
  auto const copy = link.replicate(intf);
  ASSERT_TRUE(copy);
  auto const copied = copy->supplicant(mac(1));
  Qen::U32 const timeout = Qen::U32{1} << (Attr::sessionTimeout - Qen::firstEntityAttributeId);
  Qen::U32 const key = Qen::U32{1} << (Attr::mac - Qen::firstEntityAttributeId);
  MsgHeader const down{idOn(link.source, *supplicant), Qen::FrameworkId::initialValues};

  forge(link.copy, {idOn(link.copy, *copied), Qen::FrameworkId::initialValues}, timeout);
  link.drain();
  EXPECT_EQ(supplicant->sessionTimeout(), 60u);
  EXPECT_EQ(link.sourceRefusals.size(), std::size_t{1});

  forge(link.source, down, timeout | key);
  forge(link.source, down, Qen::U16(timeout));
  forge(link.source, down, Qen::U32{0}, Qen::U32{0}, Qen::U32{0}, Qen::U32{0}, timeout);
  link.drain();
  EXPECT_EQ(copied->sessionTimeout(), 60u);
  EXPECT_EQ(link.copyRefusals.size(), std::size_t{3});

  forge(link.source, down, timeout, Qen::U32{0});
  link.drain();
  EXPECT_EQ(copied->sessionTimeout(), 0u) << "words of 0 name nothing";
  EXPECT_EQ(link.copyRefusals.size(), std::size_t{3});
}

// Whichever way a scalar is written, the entity never takes it for one that holds its initial
// value: a first state from it carries the value, and a kept copy written that way takes back the
// source's initial value from the next link's first state.
TEST(FirstState, AValueWrittenAnyWayIsNeverTakenForAnInitialOne) {
  struct Case {
    char const* how;
    std::function<void(Dot1xSupplicant&)> write;
  };
  Case const cases[] = {
      {"its setter", [](Dot1xSupplicant& s) { s.sessionTimeoutIs(60); }},
      {"an increment", [](Dot1xSupplicant& s) { s.supplicantTimeoutCounterInc(3); }},
      {"by name",
       [](Dot1xSupplicant& s) {
         set(boxed(Qen::Ptr<Dot1xSupplicant>(&s)), "vlan", boxed(Qen::String8("10")));
       }},
  };
  for (Case const& each : cases) {
    SCOPED_TRACE(each.how);
    {
      auto const intf = dot1xIntfStatusFactory(port(1));
      each.write(*intf->supplicantIs(mac(1)));
      Connection link;
      auto const copy = link.replicate(intf);
      EXPECT_EQ(differenceOf(*copy, *intf), "") << "from the source";
    }
    auto const intf = dot1xIntfStatusFactory(port(1));
    intf->supplicantIs(mac(1));
    auto const dir = Qen::dirFactory("copies");
    Qen::Ptr<Dot1xIntfStatus> copy;
    {
      Connection first(dir);
      copy = first.replicate(intf);
    }
    ASSERT_TRUE(copy);
    each.write(*copy->supplicant(mac(1)));
    Connection second(dir);
    EXPECT_EQ(second.replicate(intf), copy) << "in place";
    EXPECT_EQ(differenceOf(*copy, *intf), "") << "in a kept copy";
  }
}

// A supplicant whose values were changed and set back goes out as one whose values never changed:
// the same records, and as many accesses, one for each scalar. So a kept copy of each takes the
// next link's record of initial values alike: nothing changes, and reactors hear nothing.
TEST(FirstState, AValueSetBackGoesAndArrivesAsOneNeverChanged) {
  auto const setBack = [](Dot1xSupplicant& supplicant) {
    supplicant.sessionTimeoutIs(60);
    supplicant.sessionTimeoutIs(0);
    supplicant.identityIs("user@example.com");
    supplicant.identityIs("");
    supplicant.supplicantTimeoutCounterInc(1);
    supplicant.supplicantTimeoutCounterInc(255);
  };
  auto const intf = dot1xIntfStatusFactory(port(1));
  Qen::Ptr<Dot1xSupplicant> const sources[] = {intf->supplicantIs(mac(1)),
                                               intf->supplicantIs(mac(2))};
  setBack(*sources[1]);
  auto const accessesOf = [](auto const& pair) {
    return std::array{pair[0]->accessCount(), pair[1]->accessCount()};
  };
  auto const dir = Qen::dirFactory("copies");
  Qen::Ptr<Dot1xIntfStatus> copy;
  {
    auto const before = accessesOf(sources);
    Connection first(dir);
    Tap down(true);
    first.source.publish(intf, Access::readOnly);
    carry(first.source, first.copy, &down);
    auto const after = accessesOf(sources);
    EXPECT_EQ(after[0] - before[0], after[1] - before[1]);
    auto const records = recordsOf(down);
    auto const own = [&](Dot1xSupplicant const& supplicant) {
      Qen::EntityId const id = idOn(first.source, supplicant);
      return records.at(std::string(Qen::format("%u.%u", id.first, id.second).view()));
    };
    EXPECT_EQ(own(*sources[0]), own(*sources[1]));
    first.drain();
    copy = dir->entity<Dot1xIntfStatus>("swp1");
  }
  ASSERT_TRUE(copy);
  Qen::Ptr<Dot1xSupplicant> const copies[] = {copy->supplicant(mac(1)), copy->supplicant(mac(2))};
  setBack(*copies[1]);
  std::vector<Qen::Ptr<Heard>> heard;
  for (auto const& copied : copies) {
    heard.push_back(Qen::make<Heard>());
    heard.back()->notifierIs(copied);
    heard.back()->isRegisteredNotifieeIs(true);
  }
  auto const before = accessesOf(copies);
  Connection second(dir);
  EXPECT_EQ(second.replicate(intf), copy) << "in place";
  auto const after = accessesOf(copies);
  EXPECT_EQ(after[0] - before[0], after[1] - before[1]);
  EXPECT_THAT(heard[0]->log, testing::IsEmpty());
  EXPECT_THAT(heard[1]->log, testing::IsEmpty());
  EXPECT_EQ(differenceOf(*copy, *intf), "");
}

// A whole state names in its record of initial values only what it still owes: a scalar that
// went out on its own before the first flush, and has been set back since, is not named again.
TEST(FirstState, TheRecordOfInitialValuesNamesOnlyWhatIsOwed) {
  using Attr = Dot1xIntfStatus::Attr;
  auto const intf = dot1xIntfStatusFactory(port(1));
  Connection link;
  link.source.publish(intf, Access::readOnly);
  intf->hostModeIs(HostMode::singleHost);
  intf->hostModeIs(HostMode::multiHost);
  intf->reauthPeriodIs(30);
  intf->reauthPeriodIs(0);
  Tap down(true);
  carry(link.source, link.copy, &down);
  std::vector<Record> const named = down.about(Qen::FrameworkId::initialValues);
  ASSERT_EQ(named.size(), std::size_t{1});
  EXPECT_EQ(
      initialValuesIn(named[0]),
      (std::vector<Qen::AttributeId>{
          Attr::portAuthState, Attr::vlanId, Attr::dynamicVlanId, Attr::reauthBehavior,
          Attr::reauthQuietPeriod, Attr::lastRequestIdentifier, Attr::lastRequestType,
          Attr::lastClearStatsTime, Attr::lastManualReauthRequestTime, Attr::vlanChangeCount}));
  EXPECT_EQ(down.about(Attr::hostMode).size(), std::size_t{2});
  link.drain();
  auto const copy = link.dir->entity<Dot1xIntfStatus>("swp1");
  ASSERT_TRUE(copy);
  EXPECT_EQ(differenceOf(*copy, *intf), "");
}

/// Runs `then` when the supplicant's authentication stage or session timeout changes, and again
/// as it is destroyed.
class Letting : public Dot1xSupplicant::NotifieeConst {
 public:
  std::function<void()> then;
  std::function<void()> atEnd;
  ~Letting() override {
    if (atEnd) atEnd();
  }

 private:
  void onAuthStage() override { run(); }
  void onSessionTimeout() override { run(); }
  void run() {
    if (auto const go = std::exchange(then, {})) go();
  }
};

// A reactor that hears a value set back by the record of initial values may let go of anything:
// here it removes its supplicant from the copy and lets go of itself, and its destructor lets go
// of another reactor. The record sets nothing more on the member that has gone, and a later link
// brings the copy up to date again.
TEST(FirstState, AReactorMayLetGoOfItsEntityWhileInitialValuesArrive) {
  auto const intf = populatedPort();
  auto const dir = Qen::dirFactory("copies");
  Qen::Ptr<Dot1xIntfStatus> copy;
  {
    Connection first(dir);
    copy = first.replicate(intf);
  }
  ASSERT_TRUE(copy);
  Qen::Ptr<Dot1xSupplicant> supplicant = copy->supplicant(mac(2));
  Qen::Ptr<Letting> letting = Qen::make<Letting>();
  letting->notifierIs(supplicant);
  letting->isRegisteredNotifieeIs(true);
  letting->then = [&] {
    copy->supplicantDel(mac(2));
    supplicant = nullptr;
    letting = nullptr;
  };
  // Its destructor lets go of another reactor, on another supplicant, and that one's destructor
  // changes that supplicant.
  Qen::Ptr<Letting> other = Qen::make<Letting>();
  other->notifierIs(copy->supplicant(mac(3)));
  other->isRegisteredNotifieeIs(true);
  bool otherGone = false;
  other->atEnd = [&] {
    otherGone = true;
    copy->supplicant(mac(3))->mabSupplicantIs(true);
  };
  letting->atEnd = [&] { other = nullptr; };

  intf->supplicant(mac(2))->authStageIs(SuppAuthStage::idle);
  intf->supplicant(mac(2))->sessionTimeoutIs(0);
  {
    Connection second(dir);
    second.replicate(intf);
    EXPECT_FALSE(letting);
    EXPECT_FALSE(copy->supplicant(mac(2)));
    EXPECT_TRUE(otherGone);
  }
  Connection third(dir);
  EXPECT_EQ(third.replicate(intf), copy);
  EXPECT_TRUE(Shadow(*copy).differenceFrom(Shadow(*intf)).empty());
}

// A new member's first state leaves its initial values out only while nothing on its way can
// refuse it, hold it back or be under way. Else it carries every scalar's own record, as before:
// from a copy that may write, which its source could refuse, and while the peer sweeps a
// collection on the link. Either way the other end ends up with the member as it is.
TEST(FirstState, LeavesValuesOutOnlyWhereNothingCanStandInTheWay) {
  struct Case {
    char const* what;
    bool fromCopy;
    bool peerSweeps;
    bool leavesOut;
  };
  Case const cases[] = {
      {"nothing in the way", false, false, true},
      {"from a copy that may write", true, false, false},
      {"while the peer sweeps", false, true, false},
  };
  for (Case const& each : cases) {
    SCOPED_TRACE(each.what);
    auto const intf = dot1xIntfStatusFactory(port(1));
    // The peer sweeps a collection of another root, which holds back nothing of this one's.
    auto const other = dot1xIntfStatusFactory(port(2));
    Connection link;
    auto const copy = link.replicate(intf, Access::writable);
    auto const swept = link.replicate(other, Access::writable);
    ASSERT_TRUE(copy && swept);
    Qen::Link& maker = each.fromCopy ? link.copy : link.source;
    Qen::Link& taker = each.fromCopy ? link.source : link.copy;
    Dot1xIntfStatus& made = each.fromCopy ? *copy : *intf;
    Qen::EntityId const sweeping = idOn(link.copy, *swept);
    if (each.peerSweeps)
      forgeMarker(link.copy, sweeping, Dot1xIntfStatus::Attr::supplicant, Marker::begin);
    link.drain();

    auto const supplicant = made.supplicantIs(mac(1));
    supplicant->identityIs("user1@example.com");
    supplicant->sessionTimeoutIs(60);
    Tap tap;
    carry(maker, taker, &tap);
    Qen::EntityId const id = idOn(maker, *supplicant);
    std::size_t own = 0;
    bool named = false;
    for (Record const& record : tap.records) {
      if (record.header.entityId != id) continue;
      ++own;
      named = named || record.id() == Qen::FrameworkId::initialValues;
    }
    EXPECT_EQ(named, each.leavesOut);
    // The member's scalars, or two of them beside the record that names the rest.
    EXPECT_EQ(own, each.leavesOut ? std::size_t{3} : std::size_t{13});

    if (each.peerSweeps)
      forgeMarker(link.copy, sweeping, Dot1xIntfStatus::Attr::supplicant, Marker::abort);
    link.drain();
    EXPECT_TRUE(Shadow(*copy).differenceFrom(Shadow(*intf)).empty());
    EXPECT_TRUE(link.sourceRefusals.empty());
    EXPECT_TRUE(link.copyRefusals.empty());
  }
}

}  // namespace
}  // namespace Dot1x::Test
