// A copy's side of its source's sweep: what the end marker removes, what it spares, and what the
// copy may change meanwhile.

#include <support/ByName.h>
#include <support/Connection.h>
#include <support/FailingHeap.h>
#include <support/Records.h>
#include <support/Shadow.h>

namespace Dot1x::Test {
namespace {

using Access = Qen::Link::Access;

/// A source with two ports and its copy, and records that the source would write to resynchronise
/// the copy in place.
struct Resync {
  explicit Resync(Access access) : copy(connection.replicate(source, access)) {}

  Qen::EntityId sourceId() { return idOn(connection.source, *source); }

  void begin() {
    forgeMarker(connection.source, sourceId(), collection, Marker::begin);
    carry(connection.source, connection.copy);
  }
  /// Closes the sweep; before its end marker, names the source's members again.
  void close(Marker closing) {
    for (auto const& member : source->dot1xIntfStatusRange()) {
      if (closing != Marker::end) break;
      forgeMember(connection.source, sourceId(), collection, member->intfId(),
                  idOn(connection.source, *member));
    }
    forgeMarker(connection.source, sourceId(), collection, closing);
    connection.drain();
  }

  Qen::Ptr<Status> source = [] {
    auto const made = statusFactory("status");
    made->dot1xIntfStatusIs(port(1));
    made->dot1xIntfStatusIs(port(2));
    return made;
  }();
  Qen::AttributeId collection = attributeId(*Status::_fwkType(), "dot1xIntfStatus");
  Connection connection;
  Qen::Ptr<Status> copy;
};

// A begin marker and an abort visit no entry, however many the collection holds: neither reads a
// member. The abort gives the sweep up, so an end marker after it removes nothing.
TEST(Resync, ABeginAndAnAbortVisitNoEntry) {
  constexpr int ports = 40;
  auto const config = configFactory("config");
  for (int at = 1; at <= ports; ++at) {
    config->dot1xIntfConfigIs(port(at));
    config->supplicantIntfConfigIs(port(at));
    config->supplicantProfileIs(Qen::Name("profile" + std::to_string(at)));
  }
  Connection link;
  auto const copy = link.replicate(config);
  ASSERT_TRUE(copy);
  std::vector<Qen::Ptr<Qen::Entity>> members;
  for (auto const& member : copy->dot1xIntfConfigRange()) members.emplace_back(member);
  for (auto const& member : copy->supplicantIntfConfigRange()) members.emplace_back(member);
  for (auto const& member : copy->supplicantProfileRange()) members.emplace_back(member);
  ASSERT_EQ(members.size(), 3U * ports);
  auto const reads = [&] {
    U32 sum = 0;
    for (auto const& member : members) sum += member->accessCount();
    return sum;
  };

  for (char const* const name : {"dot1xIntfConfig", "supplicantIntfConfig", "supplicantProfile"}) {
    SCOPED_TRACE(name);
    Qen::AttributeId const collection = attributeId(*Config::_fwkType(), name);
    U32 const before = reads();
    forgeMarker(link.source, idOn(link.source, *config), collection, Marker::begin);
    forgeMarker(link.source, idOn(link.source, *config), collection, Marker::abort);
    carry(link.source, link.copy);
    EXPECT_EQ(reads(), before);
    forgeMarker(link.source, idOn(link.source, *config), collection, Marker::end);
    link.drain();
    EXPECT_EQ(differenceOf(*copy, *config), "");
  }
  EXPECT_THAT(link.copyRefusals, testing::IsEmpty());
}

/// The bytes of these records, as a stream carries them.
std::vector<std::byte> bytesOf(std::span<Record const> records) {
  std::vector<std::byte> bytes;
  for (Record const& record : records) {
    std::size_t const at = bytes.size();
    bytes.resize(at + record.size());
    Qen::NboAttrLog::storeBigEndian(&bytes[at], static_cast<Qen::U32>(record.body.size()));
    record.header.store(&bytes[at]);
    std::ranges::copy(record.body, &bytes[at + MsgHeader::size]);
  }
  return bytes;
}

// A root announced again as it was, on the link that feeds its copy, reads no member, however many
// there are: the copy keeps them and their adapters, waits for its first state again, and the first
// state that follows lands on them in place.
TEST(Resync, ARepeatedAnnouncementReadsNoMember) {
  constexpr int ports = 40;
  auto const config = configFactory("config");
  for (int at = 1; at <= ports; ++at) {
    config->dot1xIntfConfigIs(port(at))->txPeriodIs(at);
    config->supplicantProfileIs(Qen::Name("profile" + std::to_string(at)));
  }
  Connection link;
  Tap stream(true);
  link.source.publish(config, Access::readOnly);
  while (carry(link.source, link.copy, &stream) + carry(link.copy, link.source) != 0) {
  }
  auto const copy = link.dir->entity<Config>("config");
  ASSERT_TRUE(copy && link.copy.synced());
  ASSERT_EQ(stream.records.front().id(), Qen::FrameworkId::announcement);
  std::vector<Qen::Ptr<Qen::Entity>> members{copy};
  for (auto const& member : copy->dot1xIntfConfigRange()) members.emplace_back(member);
  for (auto const& member : copy->supplicantProfileRange()) members.emplace_back(member);
  ASSERT_EQ(members.size(), 1U + 2 * ports);
  auto const reads = [&] {
    U32 sum = 0;
    for (auto const& member : members) sum += member->accessCount();
    return sum;
  };

  U32 const before = reads();
  link.copy.receive(bytesOf(std::span(stream.records).first(1)));
  EXPECT_EQ(reads(), before);
  EXPECT_FALSE(link.copy.synced());
  EXPECT_EQ(link.dir->entry("config")->mode(), Qen::Dir::Entry::Mode::arriving);

  link.copy.receive(bytesOf(std::span(stream.records).subspan(1)));
  EXPECT_TRUE(link.copy.synced());
  EXPECT_EQ(link.dir->entity<Config>("config"), copy);
  std::vector<Qen::Ptr<Qen::Entity>> after{copy};
  for (auto const& member : copy->dot1xIntfConfigRange()) after.emplace_back(member);
  for (auto const& member : copy->supplicantProfileRange()) after.emplace_back(member);
  EXPECT_EQ(after, members);
  config->dot1xIntfConfig(port(1))->txPeriodIs(99);
  link.drain();
  EXPECT_EQ(differenceOf(*copy, *config), "");
  EXPECT_THAT(link.copyRefusals, testing::IsEmpty());
}

// A root announced again under another identifier is taken off and mounted afresh, which walks
// its members to let their adapters go. Once they have gone there is nothing left to let go, yet
// each further announcement under a new identifier, a record of a few dozen bytes with nothing
// after it, walks every member again: a peer that sends only such announcements costs the copy
// the size of the model at each one. Disabled while that cost stands, as it fails:
// `--gtest_also_run_disabled_tests` runs it.
TEST(Resync, DISABLED_AnnouncementsUnderNewIdentifiersReadNoMemberOnceItsAdaptersHaveGone) {
  constexpr int ports = 40;
  constexpr U32 announcements = 20;
  auto const config = configFactory("config");
  for (int at = 1; at <= ports; ++at) config->dot1xIntfConfigIs(port(at));
  Connection link;
  auto const copy = link.replicate(config);
  ASSERT_TRUE(copy && link.copy.synced());
  auto const announce = [&link] {
    forgeAnnouncement(link.source, "Dot1x::Config", link.source.demuxer().newEntityId(),
                      Qen::String8("config"));
    carry(link.source, link.copy);
  };
  announce();
  U32 const before = copy->accessCount();
  for (U32 again = 0; again < announcements; ++again) announce();
  EXPECT_EQ(link.dir->entity<Config>("config"), copy);
  EXPECT_LT(copy->accessCount() - before, announcements * 2) << "each walked the members";
  EXPECT_THAT(link.copyRefusals, testing::IsEmpty());
}

// Ending a sweep makes nothing, as it runs while its removals unwind: an end or an abort with no
// sweep under way allocates nothing, and a failing allocation there is no one's to hear.
TEST(Resync, AnEndOrAnAbortWithNoSweepUnderWayAllocatesNothing) {
  if (!FailingAllocation::available()) GTEST_SKIP() << "the sanitizer's heap";
  for (Marker const closing : {Marker::end, Marker::abort}) {
    Resync test(Access::readOnly);
    forgeMarker(test.connection.source, test.sourceId(), test.collection, closing);
    auto const bytes = test.connection.source.output();
    FailingAllocation const failing(1);
    test.connection.copy.receive(bytes);
    test.connection.source.outputTaken(bytes.size());
    EXPECT_FALSE(failing.failed());
  }
}

// A sweep under way holds back the changes of its whole link until it is over, however it ends: by
// a marker, by the link closing, or by a reactor that closes the link while the end marker
// removes, itself or from the destructor of a reactor that lets go of itself there.
TEST(Resync, ASweepHoldsTheLinkBackUntilItIsOverHoweverItEnds) {
  struct Hearer final : Status::NotifieeConst {
    ~Hearer() override {
      if (onDestroy) onDestroy();
    }
    void onDot1xIntfStatus(Ovrix::IntfId) override {
      if (onRemoval) std::exchange(onRemoval, nullptr)();
    }
    std::function<void()> onRemoval;
    std::function<void()> onDestroy;
  };
  enum class Ending { end, abort, closing, closingOnRemoval, releasedOnRemoval };
  for (Ending const ending : {Ending::end, Ending::abort, Ending::closing, Ending::closingOnRemoval,
                              Ending::releasedOnRemoval}) {
    SCOPED_TRACE(static_cast<int>(ending));
    Resync resync(Access::readOnly);
    Qen::NboAttrLog::Demuxer& demuxer = resync.connection.copy.demuxer();
    Qen::NboAttrLog::Out const& out = *demuxer.out();
    resync.begin();
    EXPECT_EQ(out.peerSweeps(), 1U);

    auto hearer = Qen::make<Hearer>();
    hearer->notifierIs(resync.copy);
    hearer->isRegisteredNotifieeIs(true);
    auto const close = [&demuxer] { demuxer.close(); };
    switch (ending) {
      case Ending::end:
      case Ending::abort: resync.close(ending == Ending::end ? Marker::end : Marker::abort); break;
      case Ending::closing: close(); break;
      case Ending::closingOnRemoval:
      case Ending::releasedOnRemoval:
        if (ending == Ending::closingOnRemoval) hearer->onRemoval = close;
        if (ending == Ending::releasedOnRemoval) {
          hearer->onDestroy = close;
          hearer->onRemoval = [&hearer] { hearer = nullptr; };
        }
        forgeMarker(resync.connection.source, resync.sourceId(), resync.collection, Marker::end);
        carry(resync.connection.source, resync.connection.copy);
        EXPECT_EQ(demuxer.state(), Qen::NboAttrLog::Demuxer::State::closed);
        EXPECT_EQ(resync.copy->dot1xIntfStatusRange().size(), 1U);
        break;
    }
    EXPECT_EQ(out.peerSweeps(), 0U);
  }
}

// The copy's new member waits for the end of the sweep, which spares it; its change to a member
// that the sweep has marked goes out once the sweep has named it again, or has been given up.
TEST(Resync, AWritableCopyKeepsAndLaterSendsItsChange) {
  for (Marker const closing : {Marker::end, Marker::abort}) {
    Resync resync(Access::writable);
    resync.begin();
    resync.copy->dot1xIntfStatusIs(port(9));
    resync.copy->dot1xIntfStatus(port(1))->vlanIdIs(Bridging::VlanIdOrNone(77));
    resync.close(closing);

    ASSERT_TRUE(resync.source->dot1xIntfStatus(port(9)));
    EXPECT_EQ(resync.source->dot1xIntfStatus(port(1))->vlanId().value(), 77);
    EXPECT_EQ(differenceOf(*resync.copy, *resync.source), "");
    EXPECT_THAT(resync.connection.copyRefusals, testing::IsEmpty());
  }
}

// A read-only copy refuses the change before anything else, so the end marker does not spare it.
TEST(Resync, AReadOnlyCopyRefusesAndLosesItsChange) {
  Resync resync(Access::readOnly);
  resync.begin();
  resync.copy->dot1xIntfStatusIs(port(9));
  resync.close(Marker::end);

  EXPECT_THAT(resync.connection.copyRefusals,
              testing::ElementsAre(testing::HasSubstr("read-only copy")));
  EXPECT_EQ(differenceOf(*resync.copy, *resync.source), "");
}

// A begin marker amid a sweep starts it again: its end removes what the second sweep has not named,
// though the first one had.
TEST(Resync, ABeginAmidASweepStartsItAgain) {
  Resync test(Access::readOnly);
  auto const name = [&test](int number) {
    auto const member = test.source->dot1xIntfStatus(port(number));
    forgeMember(test.connection.source, test.sourceId(), test.collection, member->intfId(),
                idOn(test.connection.source, *member));
  };
  test.begin();
  name(1);
  test.begin();
  name(2);
  forgeMarker(test.connection.source, test.sourceId(), test.collection, Marker::end);
  test.connection.drain();
  EXPECT_FALSE(test.copy->dot1xIntfStatus(port(1)));
  EXPECT_TRUE(test.copy->dot1xIntfStatus(port(2)));
  EXPECT_THAT(test.connection.copyRefusals, testing::IsEmpty());
}

// A member that arrives amid a sweep is named by it through the adapter that it has on the link
// once its owner has heard of it: here one that a reactor made in place of the one that it arrived
// with, which the reactor keeps or lets go of. The end marker keeps that member and the one that
// the sweep named before it, and them alone.
TEST(Resync, AMemberMadeAmidASweepIsNamedThroughTheAdapterThatItEndsWith) {
  for (bool const keepsFirst : {true, false}) {
    SCOPED_TRACE(keepsFirst ? "the first adapter kept" : "the first adapter let go of");
    Resync test(Access::readOnly);
    Qen::Ptr<Qen::NboAttrLog::Out> const out = test.connection.copy.demuxer().out();
    Qen::Ptr<Qen::StreamAdapter> first;
    Qen::Ptr<Qen::StreamAdapter> fresh;
    Shadow::Listener const replace = [&](Slot const& slot) {
      if (!slot.key || !slot.read() || fresh) return;
      Qen::Ptr<Dot1xIntfStatus> const member =
          test.copy->dot1xIntfStatus(slot.key->as<Ovrix::IntfId>());
      first = member->qenNboAttrLogSaDel(out);
      if (!keepsFirst) first = nullptr;
      fresh = member->qenNboAttrLogSaIs(0, 0, out, nullptr);
    };
    Shadow const watching(*test.copy, &replace);
    test.begin();
    Qen::Ptr<Dot1xIntfStatus> const named = test.source->dot1xIntfStatus(port(1));
    forgeMember(test.connection.source, test.sourceId(), test.collection, named->intfId(),
                idOn(test.connection.source, *named));
    test.source->dot1xIntfStatusIs(port(3));
    forgeMarker(test.connection.source, test.sourceId(), test.collection, Marker::end);
    test.connection.drain();
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, first);
    EXPECT_TRUE(test.copy->dot1xIntfStatus(port(1)));
    EXPECT_TRUE(test.copy->dot1xIntfStatus(port(3)));
    EXPECT_EQ(test.copy->dot1xIntfStatusRange().size(), 2U) << "the sweep named two members";
  }
}

// The copy's reactor that hears a member arrive amid a sweep may take away what the record that
// made it goes on with: the link, by closing it; the copy's adapters, by taking the copy off it; or
// the member itself, by deleting it. The record ends with no refusal, and what remains of the link
// goes on: the sweep's end names the member again, and keeps what it named.
TEST(Resync, AReactorMayTakeAwayTheLinkOrTheMemberThatARecordMadeAmidASweep) {
  enum class Taking { link, adapters, member };
  for (Taking const taking : {Taking::link, Taking::adapters, Taking::member}) {
    SCOPED_TRACE(static_cast<int>(taking));
    Resync test(Access::writable);
    Qen::NboAttrLog::Demuxer& demuxer = test.connection.copy.demuxer();
    bool took = false;
    Shadow::Listener const takeAway = [&](Slot const& slot) {
      if (took || !slot.key || !slot.read() || slot.key->as<Ovrix::IntfId>() != port(3)) return;
      took = true;
      switch (taking) {
        case Taking::link: return demuxer.close();
        case Taking::adapters:
          for (auto const& adapter : test.copy->qenAdapters()) adapter->doRemountSelf(nullptr);
          return;
        case Taking::member: test.copy->dot1xIntfStatusDel(port(3)); return;
      }
    };
    Shadow const watching(*test.copy, &takeAway);
    test.begin();
    test.source->dot1xIntfStatusIs(port(3));
    carry(test.connection.source, test.connection.copy);
    ASSERT_TRUE(took);
    if (taking != Taking::link) test.close(Marker::end);

    EXPECT_EQ(test.copy->dot1xIntfStatusRange().size(), 3U);
    EXPECT_THAT(test.connection.copyRefusals, testing::IsEmpty());
    EXPECT_THAT(test.connection.sourceRefusals, testing::IsEmpty());
    EXPECT_EQ(demuxer.state() == Qen::NboAttrLog::Demuxer::State::closed, taking == Taking::link);
    EXPECT_EQ(test.copy->qenAdapters().empty(), taking != Taking::member);
    EXPECT_EQ(differenceOf(*test.copy, *test.source), "");
  }
}

// A member's adapter on the link that a caller lets go of, or replaces, amid a sweep makes the
// member one that the sweep awaits again, whether the sweep had named it already or had brought it
// in new. Naming it again counts it once among those awaited, so the end marker still removes the
// member that the sweep left out.
TEST(Resync, AMemberNamedAgainAfterItsAdapterWentStillLeavesTheUnnamedOneStale) {
  enum class Disturbance { dropped, replaced };
  for (bool const madeAmid : {false, true}) {
    for (Disturbance const disturbance : {Disturbance::dropped, Disturbance::replaced}) {
      SCOPED_TRACE(std::string(madeAmid ? "made amid the sweep, " : "named already, ") +
                   (disturbance == Disturbance::dropped ? "dropped" : "replaced"));
      Resync test(Access::readOnly);
      Qen::Ptr<Qen::NboAttrLog::Out> const out = test.connection.copy.demuxer().out();
      int const number = madeAmid ? 3 : 1;
      auto const name = [&test](int named) {
        auto const member = test.source->dot1xIntfStatus(port(named));
        forgeMember(test.connection.source, test.sourceId(), test.collection, member->intfId(),
                    idOn(test.connection.source, *member));
        carry(test.connection.source, test.connection.copy);
      };
      test.begin();
      if (madeAmid) {
        test.source->dot1xIntfStatusIs(port(number));
        carry(test.connection.source, test.connection.copy);
        name(1);
      } else {
        name(number);
      }
      Qen::Ptr<Dot1xIntfStatus> const member = test.copy->dot1xIntfStatus(port(number));
      ASSERT_TRUE(member);
      member->qenNboAttrLogSaDel(out);
      if (disturbance == Disturbance::replaced) member->qenNboAttrLogSaIs(0, 0, out, nullptr);
      name(number);
      forgeMarker(test.connection.source, test.sourceId(), test.collection, Marker::end);
      test.connection.drain();
      EXPECT_TRUE(test.copy->dot1xIntfStatus(port(1)));
      EXPECT_TRUE(test.copy->dot1xIntfStatus(port(number)));
      EXPECT_FALSE(test.copy->dot1xIntfStatus(port(2))) << "the sweep left it out";
      EXPECT_THAT(test.connection.copyRefusals, testing::IsEmpty());
    }
  }
}

// The end marker removes each member that the sweep has not named again, once, even if a reactor
// puts it back every time.
TEST(Resync, TheEndMarkerRemovesEachStaleMemberOnce) {
  Resync resync(Access::readOnly);
  int removals = 0;
  Shadow::Listener const restore = [&](Slot const& slot) {
    if (slot.read() || !slot.key) return;
    ++removals;
    resync.copy->dot1xIntfStatusIs(slot.key->as<Ovrix::IntfId>());
  };
  Shadow const watching(*resync.copy, &restore);
  resync.source->dot1xIntfStatusDel(port(2));
  resync.connection.drain();
  EXPECT_EQ(removals, 1);

  resync.begin();
  resync.close(Marker::end);
  EXPECT_EQ(removals, 2);
  EXPECT_TRUE(resync.copy->dot1xIntfStatus(port(2)));
}

// A text given up in the middle of the source's sweep is sent again, while the sweep goes on and
// its end removes what the source no longer has.
TEST(Resync, AnAbortedTextLeavesTheSweepsMarks) {
  for (std::size_t before = 1; before < 8; ++before) {
    auto const store = aaaSessionIdStoreFactory("sessions");
    store->acctSessionIdIs("long", std::string(100000, 'a'));
    store->acctSessionIdIs("gone", "soon");
    auto const dir = Qen::dirFactory("copies");
    Qen::Ptr<AaaSessionIdStore> const copy = Connection(dir).replicate(store);
    store->acctSessionIdDel("gone");
    store->acctSessionIdIs("long", std::string(100000, 'b'));

    Connection connection(dir);
    connection.source.publish(store, Access::readOnly);
    {
      Throttle throttle(connection.source, connection.copy, 0);
      for (std::size_t carried = 0; carried < before; ++carried) throttle.carry();
      store->acctSessionIdIs("long", std::string(100000, 'c'));
      connection.drain(throttle);
    }
    connection.drain();
    EXPECT_EQ(differenceOf(*copy, *store), "") << "changed after " << before << " records";
  }
}

/// A record of an entry of a value collection that the copy refuses, or that ends early, after
/// the entry's key.
struct Spoilt {
  char const* what;
  /// A root whose collection holds an entry under `key`.
  std::function<Qen::Ptr<Qen::Entity>()> source;
  char const* collection;
  Handle key;
  std::function<void(Qen::Link&, MsgHeader const&)> forge;
  std::string refusal;
};

// The source has an entry that the copy cannot take, so the end of the sweep removes the copy's.
TEST(Resync, ARefusedRecordKeepsItsKeyMarked) {
  EapKey unknownType;
  unknownType.dot1xType = Dot1xType(3);
  unknownType.masterSessionKey = "fresh";
  std::string const cut = "record ends before its value does";
  std::vector<Spoilt> const cases{
      {"an EapKey of an unknown type",
       [] {
         auto const store = eapKeyStatusFactory("keys");
         store->keyIs(port(1), EapKey());
         return store;
       },
       "key", boxed(port(1)),
       [&](Qen::Link& link, MsgHeader const& header) { forge(link, header, port(1), unknownType); },
       "Dot1xType"},
      {"an EapKey cut after its key",
       [] {
         auto const store = eapKeyStatusFactory("keys");
         store->keyIs(port(1), EapKey());
         return store;
       },
       "key", boxed(port(1)),
       [](Qen::Link& link, MsgHeader const& header) { forge(link, header, port(1)); }, cut},
      {"a profile's flag cut after its key",
       [] {
         auto const profile = supplicantProfileFactory("corp");
         profile->intfIs(port(1), true);
         return profile;
       },
       "intf", boxed(port(1)),
       [](Qen::Link& link, MsgHeader const& header) { forge(link, header, port(1)); }, cut},
      {"a port's flag cut after its key",
       [] {
         auto const status = dot1xIntfStatusFactory(port(1));
         status->authSupplicantIs(mac(1), true);
         return status;
       },
       "authSupplicant", boxed(mac(1)),
       [](Qen::Link& link, MsgHeader const& header) { forge(link, header, mac(1)); }, cut},
      {"a host entry cut after its key",
       [] {
         auto const table = hostTableFactory("hosts");
         table->hostEntryIs(HostEntry(mac(1), 10, port(1)));
         return table;
       },
       "hostEntry", boxed(mac(1)),
       [](Qen::Link& link, MsgHeader const& header) { forge(link, header, mac(1)); }, cut},
      {"a session identifier that outgrows the copy's limit",
       [] {
         auto const store = aaaSessionIdStoreFactory("sessions");
         store->acctSessionIdIs("s", "old");
         return store;
       },
       "acctSessionId", boxed(Qen::String8("s")),
       [](Qen::Link& link, MsgHeader const& header) {
         std::string const piece(600, 'x');
         for (int count = 0; count < 2; ++count) {
           forge(link, header, Qen::String8("s"), Qen::NboAttrLog::TextPiece{piece, false});
         }
       },
       "text longer than maxValueSize"},
  };

  for (Spoilt const& spoilt : cases) {
    SCOPED_TRACE(spoilt.what);
    Qen::Ptr<Qen::Entity> const source = spoilt.source();
    Connection link(Qen::dirFactory("copies"), 1000);
    link.source.publish(source, Access::readOnly);
    link.drain();
    auto const copy = link.dir->entity(source->qenHasKey() ? Qen::Name(source->qenKeyText())
                                                           : source->fwkType()->name());
    ASSERT_TRUE(copy);
    Handle const copied = handleOfEntity(copy.get());
    auto const holds = [&] {
      return perform(copied, spoilt.collection, Op::contains, spoilt.key)->as<bool>();
    };
    ASSERT_TRUE(holds());

    Qen::EntityId const id = idOn(link.source, *source);
    Qen::AttributeId const collection = attributeId(*source->fwkType(), spoilt.collection);
    forgeMarker(link.source, id, collection, Marker::begin);
    spoilt.forge(link.source, {id, collection});
    forgeMarker(link.source, id, collection, Marker::end);
    link.drain();
    EXPECT_FALSE(holds());
    EXPECT_THAT(link.copyRefusals, testing::ElementsAre(testing::HasSubstr(spoilt.refusal)));
  }
}

}  // namespace
}  // namespace Dot1x::Test
