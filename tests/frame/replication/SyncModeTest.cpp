// A source may resynchronise its copy at any time by saying so: the sync mode 2 opens a sweep of
// every collection, and the sync mode 1 closes it, so that what the source did not send again in
// between is removed.

#include "support/Connection.h"
#include "support/Records.h"

namespace Dot1x::Test {
namespace {

using Mode = Qen::StreamAdapter::SyncMode;

void forgeSyncMode(Qen::Link& link, Qen::Entity const& entity, Mode mode) {
  forge(link, {idOn(link, entity), Qen::FrameworkId::syncMode}, static_cast<Qen::U32>(mode));
}

// Resynchronising removes what the source does not send again.
TEST(SyncMode, ResynchronisingRemovesWhatIsNotSentAgain) {
  auto const config = configFactory("config");
  for (int number = 1; number <= 3; ++number) config->dot1xIntfConfigIs(port(number));
  auto const profile = config->supplicantProfileIs("corp");
  for (int number = 1; number <= 3; ++number) profile->intfIs(port(number), true);
  Connection link;
  auto const copy = link.replicate(config);
  ASSERT_TRUE(copy && copy->dot1xIntfConfigRange().size() == 3);
  auto const copied = copy->supplicantProfile("corp");
  ASSERT_TRUE(copied);

  forgeSyncMode(link.source, *config, Mode::resynchronising);
  forgeSyncMode(link.source, *profile, Mode::resynchronising);
  link.drain();
  EXPECT_FALSE(link.copy.synced());

  // What the source sends meanwhile counts as sent again; a new member starts unmarked.
  config->dot1xIntfConfigNotify(port(2));
  config->supplicantProfileNotify("corp");
  config->dot1xIntfConfigIs(port(4))->txPeriodIs(7);
  profile->intfIs(port(2), false);
  link.drain();
  auto const added = copy->dot1xIntfConfig(port(4));
  ASSERT_TRUE(added);
  EXPECT_EQ(added->txPeriod(), 7);
  auto const adapter = added->qenNboAttrLogSa(link.copy.demuxer().out());
  EXPECT_FALSE(adapter->flag(Qen::AdapterFlag::applying));

  forgeSyncMode(link.source, *config, Mode::synced);
  forgeSyncMode(link.source, *profile, Mode::synced);
  link.drain();
  EXPECT_TRUE(link.copy.synced());
  std::vector<Ovrix::IntfId> ports;
  for (auto const& member : copy->dot1xIntfConfigRange()) ports.push_back(member->intfId());
  EXPECT_THAT(ports, testing::UnorderedElementsAre(port(2), port(4)));
  EXPECT_EQ(copied->intfRange().size(), 1U);
  EXPECT_EQ(copied->intf(port(2)), false);
  EXPECT_EQ(copy->supplicantProfile("corp"), copied);

  // The copy's members still follow their sources.
  config->dot1xIntfConfig(port(2))->txPeriodIs(9);
  link.drain();
  EXPECT_EQ(copy->dot1xIntfConfig(port(2))->txPeriod(), 9);
  EXPECT_THAT(link.copyRefusals, testing::IsEmpty());
}

// `synced()` speaks of copies, so a publisher's link, which holds none, never is. Its output runs
// dry once the first state has gone, but only the peer can say that it holds it: here by writing
// its copy of a root that the publisher made writable for it.
TEST(SyncMode, OnlyTheCopysSideIsSyncedAndItMaySaySo) {
  auto const status = statusFactory("status");
  status->dot1xIntfStatusIs(port(1));
  auto const requests = configReqFactory("requests");
  Connection link;
  link.source.publish(status, Qen::Link::Access::readOnly);
  link.source.publish(requests, Qen::Link::Access::writable);
  struct Requests : ConfigReq::NotifieeConst {
    void onDot1xIntfConfigReq(Ovrix::IntfId key) override { heard.push_back(key); }
    std::vector<Ovrix::IntfId> heard;
  };
  auto const reactor = watch<Requests>(requests);

  while (carry(link.source, link.copy) != 0) {
    EXPECT_FALSE(link.source.synced());
  }
  EXPECT_TRUE(link.source.output().empty());
  EXPECT_FALSE(link.source.synced()) << "nor once all has gone out";
  ASSERT_TRUE(link.copy.synced());

  link.dir->entity<ConfigReq>("requests")->dot1xIntfConfigReqIs(port(1));
  link.drain();
  EXPECT_TRUE(requests->dot1xIntfConfigReq(port(1))) << "the peer's word that it holds the state";
  EXPECT_THAT(reactor->heard, testing::ElementsAre(port(1)));
  EXPECT_FALSE(link.source.synced());
}

// A writable copy whose source resynchronises it may not write until the source says synced again:
// a change meanwhile stays local and is refused, and the source keeps what it holds.
TEST(SyncMode, AChangeOfTheCopyDuringAResynchronisationIsRefused) {
  auto const profile = supplicantProfileFactory("corp");
  profile->intfIs(port(1), true);
  profile->intfIs(port(2), true);
  Connection link;
  auto const copy = link.replicate(profile, Qen::Link::Access::writable);
  ASSERT_TRUE(copy);

  forgeSyncMode(link.source, *profile, Mode::resynchronising);
  link.drain();
  EXPECT_FALSE(link.copy.mayWrite(*copy));
  copy->intfIs(port(1), false);
  copy->intfIs(port(3), true);
  EXPECT_THAT(link.copyRefusals, testing::ElementsAre(testing::HasSubstr("read-only copy"),
                                                      testing::HasSubstr("read-only copy")));
  link.drain();
  forgeSyncMode(link.source, *profile, Mode::synced);
  link.drain();

  EXPECT_TRUE(link.copy.mayWrite(*copy));
  EXPECT_EQ(profile->intf(port(1)), true);
  EXPECT_EQ(profile->intfRange().size(), 2U) << "the copy's new key stayed local";
  EXPECT_THAT(link.sourceRefusals, testing::IsEmpty());
}

// A peer's sync mode is of its own link. A root published to two peers has the same identifier on
// both links, and one writable peer's resynchronisation leaves the other's link as it was: a member
// that the source touches then costs the other peer its member record, not its whole state again.
TEST(SyncMode, APeersModeIsOfItsOwnLinkAlone) {
  auto const config = configFactory("config");
  constexpr int ports = 16;
  for (int number = 1; number <= ports; ++number) {
    config->dot1xIntfConfigIs(port(number))->txPeriodIs(number);
  }
  Connection writer(Qen::dirFactory("writer"));
  Connection reader(Qen::dirFactory("reader"));
  auto const written = writer.replicate(config, Qen::Link::Access::writable);
  auto const read = reader.replicate(config);
  ASSERT_TRUE(written && read);
  ASSERT_EQ(idOn(writer.source, *config), idOn(reader.source, *config));

  // Bytes that the reader's link carries when each member is touched.
  auto const touchAll = [&] {
    for (int number = 1; number <= ports; ++number) config->dot1xIntfConfigNotify(port(number));
    writer.drain();
    std::size_t carried = 0;
    while (std::size_t const moved = carry(reader.source, reader.copy)) carried += moved;
    return carried;
  };
  std::size_t const alone = touchAll();
  forgeSyncMode(writer.copy, *written, Mode::resynchronising);
  writer.drain();
  EXPECT_EQ(touchAll(), alone);
  EXPECT_EQ(config->qenNboAttrLogSa(reader.source.demuxer().out())->syncMode(), Mode::initial);
  EXPECT_TRUE(reader.copy.synced());
  EXPECT_THAT(writer.sourceRefusals, testing::IsEmpty());
}

// A read-only copy may not tell its source a sync mode.
TEST(SyncMode, AReadOnlyCopyCannotSetItsSourcesMode) {
  auto const profile = supplicantProfileFactory("corp");
  profile->intfIs(port(1), true);
  Connection link;
  auto const copy = link.replicate(profile);
  ASSERT_TRUE(copy);
  forgeSyncMode(link.copy, *copy, Mode::resynchronising);
  link.drain();
  auto const adapter = profile->qenNboAttrLogSa(link.source.demuxer().out());
  EXPECT_EQ(adapter->syncMode(), Mode::initial);
  EXPECT_THAT(link.sourceRefusals,
              testing::ElementsAre(testing::HasSubstr("write-update from readonly proxy")));
  profile->intfIs(port(2), true);
  link.drain();
  EXPECT_EQ(copy->intfRange().size(), 2U);
}

// The end of a first state marks the directory entry that holds the copy, and no other: the copy
// may have moved to another name, and another entity may have taken its own.
TEST(SyncMode, AFirstStateMarksOnlyTheEntryHoldingTheCopy) {
  auto const source = hwStatusFactory("hw");
  Connection link;
  auto const copy = link.replicate(source);
  ASSERT_TRUE(copy);
  ASSERT_EQ(link.dir->entry("hw")->mode(), Qen::Dir::Entry::Mode::synced);

  auto const other = hwStatusFactory("hw");
  for (bool const nameHeld : {false, true}) {
    SCOPED_TRACE(nameHeld ? "another entity under its name" : "no entry under its name");
    link.dir->entityDel("hw");
    link.dir->entityDel("moved");
    if (nameHeld) link.dir->entityIs("hw", other);
    link.dir->entityIs("moved", copy);
    forgeSyncMode(link.source, *source, Mode::synced);
    link.drain();
    EXPECT_EQ(link.dir->entry("moved")->mode(), Qen::Dir::Entry::Mode::synced);
    if (nameHeld) {
      EXPECT_EQ(link.dir->entry("hw")->mode(), Qen::Dir::Entry::Mode::local);
    }
    EXPECT_EQ(link.dir->entity("hw"), nameHeld ? other : nullptr);
  }
  EXPECT_THAT(link.copyRefusals, testing::IsEmpty());
}

// A peer that may write a root of this process cannot make it pass for a copy: its sync-mode record
// leaves the directory entry as it was, and the root still takes no announcement.
TEST(SyncMode, APeerCannotMakeARootPassForACopy) {
  auto const dir = Qen::dirFactory("shared");
  auto const config = configFactory("config");
  dir->entityIs(config);
  config->dot1xEnabledIs(true);
  Connection link;
  auto const copy = link.replicate(config, Qen::Link::Access::writable);
  ASSERT_TRUE(copy);
  forgeSyncMode(link.copy, *copy, Mode::synced);
  link.drain();
  EXPECT_EQ(dir->entry("config")->mode(), Qen::Dir::Entry::Mode::local);

  Connection intruder(dir);
  intruder.replicate(configFactory("config"));
  EXPECT_THAT(intruder.copyRefusals,
              testing::ElementsAre("announcement refused: /shared/config is a root of this "
                                   "process, peerName: agent"));
  EXPECT_EQ(dir->entity<Config>("config"), config);
  EXPECT_TRUE(config->dot1xEnabled());
  EXPECT_THAT(link.sourceRefusals, testing::IsEmpty());
}

}  // namespace
}  // namespace Dot1x::Test
