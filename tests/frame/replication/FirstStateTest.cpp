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
// entities' records interleave may differ. And a flush that must ask each attribute whether it is
// held back, as it must while the peer sweeps a collection anywhere on the link, sends the same
// records as one that may ask once for all.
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
  auto const unhindered = sent(std::nullopt, false);
  // The announcement, the port and its supplicants.
  ASSERT_EQ(unhindered.size(), std::size_t{1 + 1 + 40});
  for (bool const peerSweeps : {false, true}) {
    for (std::optional<std::size_t> const room :
         {std::optional<std::size_t>(), {0}, {1}, {20}, {33}, {100}, {1000}, {30'000}}) {
      SCOPED_TRACE(testing::Message() << (peerSweeps ? "the peer sweeps, " : "") << "room "
                                      << (room ? std::to_string(*room) : "for all"));
      EXPECT_EQ(sent(room, peerSweeps), unhindered);
    }
  }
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

}  // namespace
}  // namespace Dot1x::Test
