// Each link's sweep of a collection is its own: what one peer's sweep names, another's never
// undoes.

#include "support/Connection.h"
#include "support/Records.h"
#include "support/Shadow.h"

#include <functional>
#include <optional>

namespace Dot1x::Test {
namespace {

using Access = Qen::Link::Access;

/// Carries the records of `from`'s output one at a time, until the first for which `stop` holds:
/// that one too if `through`. Gives whether it was found. The output must stand at a record.
bool carryUntil(Qen::Link& from, Qen::Link& to, std::function<bool(Record const&)> const& stop,
                bool through) {
  for (auto bytes = from.output(); bytes.size() >= MsgHeader::size; bytes = from.output()) {
    Tap tap;
    std::size_t const size =
        MsgHeader::size + Qen::NboAttrLog::loadBigEndian<Qen::U32>(bytes.data());
    if (bytes.size() < size) break;
    tap.see(bytes.first(size));
    bool const found = stop(tap.records.at(0));
    if (found && !through) return true;
    to.receive(bytes.first(size));
    from.outputTaken(size);
    if (found) return true;
  }
  return false;
}

bool isMarker(Record const& record, Qen::AttributeId id, Marker kind) {
  return record.id() == Qen::FrameworkId::transactionMarker && record.marker().first == id &&
         record.marker().second == kind;
}

/// A collection of two entries, on a root that two peers may write.
struct Shared {
  std::string what;
  std::function<Qen::Ptr<Qen::Entity>()> make;
  Qen::AttributeId collection;
  /// Names both entries of the copy on the link, as the copy's sweep would.
  std::function<void(Qen::Link&, Qen::Entity& copy)> nameBoth;
  std::function<std::size_t(Qen::Entity&)> size;
};

// Peer 1 names both entries in its sweep, peer 2 begins one of its own, and peer 1 ends its sweep:
// it has named every entry, so nothing goes. Peer 2's end, which named nothing, removes both.
TEST(PeerSweeps, OneLinksSweepNeverUndoesAnothersNames) {
  std::vector<Shared> const cases{
      {"members",
       [] {
         auto const status = statusFactory("status");
         status->dot1xIntfStatusIs(port(1));
         status->dot1xIntfStatusIs(port(2));
         return Qen::Ptr<Qen::Entity>(status);
       },
       Status::Attr::dot1xIntfStatus,
       [](Qen::Link& link, Qen::Entity& copy) {
         auto& status = static_cast<Status&>(copy);
         for (int number : {1, 2}) {
           forgeMember(link, idOn(link, status), Status::Attr::dot1xIntfStatus, port(number),
                       idOn(link, *status.dot1xIntfStatus(port(number))));
         }
       },
       [](Qen::Entity& root) { return static_cast<Status&>(root).dot1xIntfStatusRange().size(); }},
      {"values",
       [] {
         auto const hosts = hostTableFactory("hosts");
         hosts->hostEntryIs(HostEntry(mac(1), 1, port(1)));
         hosts->hostEntryIs(HostEntry(mac(2), 1, port(1)));
         return Qen::Ptr<Qen::Entity>(hosts);
       },
       HostTable::Attr::hostEntry,
       [](Qen::Link& link, Qen::Entity& copy) {
         for (U32 number : {1U, 2U}) {
           forge(link, {idOn(link, copy), HostTable::Attr::hostEntry},
                 HostEntry(mac(number), 1, port(1)));
         }
       },
       [](Qen::Entity& root) { return static_cast<HostTable&>(root).hostEntryRange().size(); }},
  };
  for (Shared const& shared : cases) {
    SCOPED_TRACE(shared.what);
    Qen::Ptr<Qen::Entity> const root = shared.make();
    Connection first(Qen::dirFactory("first"));
    Connection second(Qen::dirFactory("second"));
    auto const replicate = [&root](Connection& connection) {
      connection.source.publish(root, Access::writable);
      connection.drain();
      return connection.dir->entity(root->name());
    };
    Qen::Ptr<Qen::Entity> const one = replicate(first);
    Qen::Ptr<Qen::Entity> const two = replicate(second);
    ASSERT_TRUE(one && two);

    forgeMarker(first.copy, idOn(first.copy, *one), shared.collection, Marker::begin);
    shared.nameBoth(first.copy, *one);
    first.drain();
    forgeMarker(second.copy, idOn(second.copy, *two), shared.collection, Marker::begin);
    second.drain();
    forgeMarker(first.copy, idOn(first.copy, *one), shared.collection, Marker::end);
    first.drain();
    second.drain();
    EXPECT_EQ(shared.size(*root), 2U) << "the first peer's end";
    EXPECT_EQ(differenceOf(*one, *root), "");
    EXPECT_EQ(differenceOf(*two, *root), "");

    forgeMarker(second.copy, idOn(second.copy, *two), shared.collection, Marker::end);
    second.drain();
    first.drain();
    // The second peer said that it holds neither, so it is not told of their removal.
    EXPECT_EQ(shared.size(*root), 0U) << "the second peer's end";
    EXPECT_EQ(differenceOf(*one, *root), "");
    EXPECT_THAT(first.sourceRefusals, testing::IsEmpty());
    EXPECT_THAT(second.sourceRefusals, testing::IsEmpty());
  }
}

// A member that peer 1 makes is named by it, whatever its making sets off: here a sweep of peer
// 2's, which begins while the member's owner hears of it. Peer 2's end then removes what was there
// before and peer 2 has not named, and keeps the member.
TEST(PeerSweeps, ASweepBegunAsAPeersMemberArrivesKeepsThatMember) {
  auto const config = configFactory("config");
  config->supplicantProfileIs("old");
  Connection first(Qen::dirFactory("first"));
  Connection second(Qen::dirFactory("second"));
  auto const replicate = [&config](Connection& connection) {
    connection.source.publish(config, Access::writable);
    connection.drain();
    return connection.dir->entity<Config>("config");
  };
  Qen::Ptr<Config> const one = replicate(first);
  Qen::Ptr<Config> const two = replicate(second);
  ASSERT_TRUE(one && two);

  bool begun = false;
  Shadow::Listener const beginning = [&](Slot const& slot) {
    if (!slot.key || slot.attr->id() != Config::Attr::supplicantProfile || !slot.read()) return;
    if (std::exchange(begun, true)) return;
    forgeMarker(second.copy, idOn(second.copy, *two), Config::Attr::supplicantProfile,
                Marker::begin);
    carry(second.copy, second.source);
  };
  Shadow const watching(*config, &beginning);
  one->supplicantProfileIs("new");
  first.drain();
  ASSERT_TRUE(begun);
  second.drain();
  forgeMarker(second.copy, idOn(second.copy, *two), Config::Attr::supplicantProfile, Marker::end);
  second.drain();
  first.drain();
  EXPECT_FALSE(config->supplicantProfile("old")) << "peer 2 named it not";
  EXPECT_TRUE(config->supplicantProfile("new")) << "peer 1 named it";
  EXPECT_EQ(differenceOf(*one, *config), "");
  // Peer 2 said that it holds no "old", so it is not told of its removal.
  EXPECT_TRUE(two->supplicantProfile("new"));
}

// S publishes to a relay R, which publishes its copy to W, the only writer. W makes a profile with
// three ports; while its sweep of them reaches R, the link from S to R is cut and made again, and
// S's first state, which knows two of the ports, begins its own sweep there. W's end removes
// nothing; S's end removes the third port, and R tells W, so that all three agree.
TEST(PeerSweeps, AWritersSweepAndTheSourcesResyncAtARelayAgree) {
  constexpr Qen::AttributeId intf = SupplicantProfile::Attr::intf;
  auto const source = configFactory("config");
  Qen::Ptr<Qen::Dir> const relayed = Qen::dirFactory("relay");
  std::optional<Connection> toRelay(std::in_place, relayed);
  Qen::Ptr<Config> const relay = toRelay->replicate(source, Access::writable);
  ASSERT_TRUE(relay);
  Connection toWriter(Qen::dirFactory("writer"));
  Qen::Ptr<Config> const writer = toWriter.replicate(relay, Access::writable);
  ASSERT_TRUE(writer);

  {
    // Held, so that the profile's first state goes out whole, its ports in a sweep.
    Throttle const hold(toWriter.copy, toWriter.source, 0);
    Qen::Ptr<SupplicantProfile> const profile = writer->supplicantProfileIs(Qen::Name("P"));
    for (int number = 1; number <= 3; ++number) profile->intfIs(port(number), true);
  }
  ASSERT_TRUE(carryUntil(
      toWriter.copy, toWriter.source,
      [](Record const& record) { return isMarker(record, intf, Marker::end); }, false))
      << "the writer sent no sweep of the ports";
  int entries = 0;
  ASSERT_TRUE(carryUntil(
      toRelay->copy, toRelay->source,
      [&entries](Record const& record) { return record.id() == intf && ++entries == 3; }, false));

  toRelay.reset();
  toRelay.emplace(relayed);
  toRelay->source.publish(source, Access::writable);
  carry(toRelay->source, toRelay->copy, nullptr, Qen::NboAttrLog::streamOpening.size());
  ASSERT_TRUE(carryUntil(
      toRelay->source, toRelay->copy,
      [](Record const& record) { return isMarker(record, intf, Marker::begin); }, true));
  toWriter.drain();
  toRelay->drain();
  toWriter.drain();

  Qen::Ptr<SupplicantProfile> const profile = source->supplicantProfile(Qen::Name("P"));
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->intfRange().size(), 2U);
  EXPECT_EQ(differenceOf(*relay, *source), "");
  EXPECT_EQ(differenceOf(*writer, *source), "");
  EXPECT_THAT(toRelay->sourceRefusals, testing::IsEmpty());
  EXPECT_THAT(toWriter.sourceRefusals, testing::IsEmpty());
}

}  // namespace
}  // namespace Dot1x::Test
