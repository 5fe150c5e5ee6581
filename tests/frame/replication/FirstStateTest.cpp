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

// However little room the output has at each flush, each entity of a first state goes out as the
// same records in the same order as through an output with room for all: a flush that ends for want
// of room, in the middle of an entity's scalars or of a text's pieces, resumes exactly where it
// ended, and the copy is whole. So do changes that wait for room, each sent once. Only how the
// entities' records interleave may differ.
TEST(FirstState, AnyRoomGivesTheSameRecords) {
  // With no room, the output is held all but full; without it, it has room for all.
  auto const sent = [](std::optional<std::size_t> room) {
    auto const intf = populatedPort();
    Connection link;
    Tap down(true);
    link.source.publish(intf, Access::readOnly);
    {
      std::optional<Throttle> throttle;
      if (room) throttle.emplace(link.source, link.copy, *room, &down);
      auto const drain = [&] {
        while ((throttle ? throttle->carry() : carry(link.source, link.copy, &down)) != 0) {
        }
      };
      drain();
      changeSome(*intf);
      drain();
    }
    link.drain();
    auto const copy = link.dir->entity<Dot1xIntfStatus>("swp1");
    EXPECT_TRUE(copy && Shadow(*copy).differenceFrom(Shadow(*intf)).empty());
    EXPECT_TRUE(link.copy.synced());
    return recordsOf(down);
  };
  auto const unhindered = sent(std::nullopt);
  // The announcement, the port and its supplicants.
  ASSERT_EQ(unhindered.size(), std::size_t{1 + 1 + 40});
  for (std::size_t const room : {0, 1, 20, 33, 100, 1000, 30'000}) {
    SCOPED_TRACE(room);
    EXPECT_EQ(sent(room), unhindered);
  }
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
