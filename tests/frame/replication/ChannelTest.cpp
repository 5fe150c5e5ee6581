// What a root and everything below it share on one link: whether the copy may write.

#include "support/Connection.h"
#include "support/Records.h"

namespace Dot1x::Test {
namespace {

using Access = Qen::Link::Access;

TEST(Channel, ARootsAccessHoldsForEverythingBelowIt) {
  auto const config = configFactory("config");
  config->dot1xIntfConfigIs(port(1));
  config->supplicantProfileIs("corp");
  Connection link;
  auto const copy = link.replicate(config, Access::writable);
  ASSERT_TRUE(copy);

  copy->dot1xIntfConfig(port(1))->txPeriodIs(5);
  copy->supplicantProfile("corp")->identityIs("bob");
  copy->dot1xIntfConfigIs(port(2))->txPeriodIs(6);
  link.drain();
  EXPECT_EQ(config->dot1xIntfConfig(port(1))->txPeriod(), 5);
  EXPECT_EQ(config->supplicantProfile("corp")->identity(), "bob");
  ASSERT_TRUE(config->dot1xIntfConfig(port(2)));
  EXPECT_EQ(config->dot1xIntfConfig(port(2))->txPeriod(), 6);

  link.source.publish(config, Access::readOnly);
  link.drain();
  copy->dot1xIntfConfig(port(2))->txPeriodIs(7);
  copy->supplicantProfile("corp")->identityIs("carol");
  link.drain();
  EXPECT_EQ(config->dot1xIntfConfig(port(2))->txPeriod(), 6);
  EXPECT_EQ(config->supplicantProfile("corp")->identity(), "bob");
  EXPECT_EQ(copy->dot1xIntfConfig(port(2))->txPeriod(), 7) << "a local change stays";
  EXPECT_THAT(link.copyRefusals, testing::ElementsAre(testing::HasSubstr("attribute: txPeriod"),
                                                      testing::HasSubstr("attribute: identity")));
  EXPECT_THAT(link.sourceRefusals, testing::IsEmpty());
}

// A copy that loses the right to write in the middle of a long text or of a sweep will never
// finish it. Its source gives up what it has of them, and its own changes go out as usual.
TEST(Channel, WhatTheCopyHadUnderWayIsAbandonedWithItsAccess) {
  auto const profile = supplicantProfileFactory("corp");
  Connection link;
  auto const copy = link.replicate(profile, Access::writable);
  ASSERT_TRUE(copy);

  copy->identityIs(Qen::String8(std::string(200000, 'c')));
  forgeMarker(link.copy, idOn(link.copy, *copy), SupplicantProfile::Attr::intf, Marker::begin);
  carry(link.copy, link.source);
  link.source.publish(profile, Access::readOnly);
  link.drain();
  EXPECT_TRUE(profile->identity().empty());
  EXPECT_THAT(link.copyRefusals, testing::ElementsAre(testing::HasSubstr("attribute: identity")));

  profile->identityIs("alice");
  profile->intfIs(port(1), true);
  link.drain();
  EXPECT_TRUE(copy->identity() == "alice");
  EXPECT_TRUE(profile->identity() == "alice");
  EXPECT_EQ(copy->intf(port(1)), true);
  EXPECT_EQ(copy->intfRange().size(), 1U);
  EXPECT_THAT(link.sourceRefusals, testing::Each(testing::HasSubstr("readonly proxy")));
}

// `mayWrite` answers for a copy and everything within it what a write there would meet: a write
// reaches the source exactly when it says yes. It says no while the first state is arriving, and
// for what the link does not feed as a copy.
TEST(Channel, MayWriteSaysWhetherAWriteReachesTheSource) {
  auto const config = configFactory("config");
  for (int n = 1; n <= 2000; ++n) config->dot1xIntfConfigIs(port(n));
  Connection link;
  // The first state fills more than the output, so the copy hears that it may write before the
  // state has all arrived.
  link.source.publish(config, Access::readOnly);
  carry(link.source, link.copy);
  link.source.publish(config, Access::writable);
  carry(link.source, link.copy);
  auto const copy = link.dir->entity<Config>("config");
  ASSERT_TRUE(copy);
  ASSERT_FALSE(link.copy.synced());
  EXPECT_FALSE(link.copy.mayWrite(*copy)) << "while the first state arrives";
  link.drain();

  double period = 1;
  for (Access const access : {Access::writable, Access::readOnly, Access::writable}) {
    bool const writable = access == Access::writable;
    SCOPED_TRACE(writable ? "writable" : "read-only");
    link.source.publish(config, access);
    link.drain();
    auto const member = copy->dot1xIntfConfig(port(1));
    EXPECT_EQ(link.copy.mayWrite(*copy), writable);
    EXPECT_EQ(link.copy.mayWrite(*member), writable);
    member->txPeriodIs(++period);
    link.drain();
    EXPECT_EQ(config->dot1xIntfConfig(port(1))->txPeriod() == period, writable);
  }

  EXPECT_FALSE(link.source.mayWrite(*config)) << "a root of its own";
  EXPECT_FALSE(link.copy.mayWrite(*config));
  EXPECT_FALSE(link.copy.mayWrite(*configFactory("elsewhere")));
  Qen::Link const unfed({.mounts = link.dir});
  EXPECT_FALSE(unfed.mayWrite(*copy)) << "fed by another link";
}

// A writable copy that has not all of its first state may not write: its write stays local and is
// refused, and nothing of it reaches the source, which the rest of the first state would
// otherwise have made differ from the copy for good.
TEST(Channel, AWriteToACopyWhoseFirstStateIsArrivingIsRefused) {
  auto const config = configFactory("config");
  for (int n = 1; n <= 2000; ++n) config->dot1xIntfConfigIs(port(n))->txPeriodIs(2);
  Connection link;
  link.source.publish(config, Access::writable);
  Tap up(true);
  carry(link.source, link.copy);
  auto const copy = link.dir->entity<Config>("config");
  ASSERT_TRUE(copy);
  ASSERT_FALSE(link.copy.mayWrite(*copy));
  auto const member = *copy->dot1xIntfConfigRange().begin();
  member->txPeriodIs(5);
  EXPECT_THAT(link.copyRefusals, testing::ElementsAre(testing::HasSubstr("read-only copy")));
  while (carry(link.source, link.copy) + carry(link.copy, link.source, &up) != 0) {
  }
  EXPECT_EQ(config->dot1xIntfConfig(member->intfId())->txPeriod(), 2);
  EXPECT_THAT(up.about(Dot1xIntfConfig::Attr::txPeriod), testing::IsEmpty());
  EXPECT_TRUE(link.copy.mayWrite(*copy));
  EXPECT_THAT(link.sourceRefusals, testing::IsEmpty());
}

// After the source restarts, a new link brings the copy up to date. A reactor there that re-asserts
// a value as the first state changes it writes while the link may not: it is refused, every time,
// and the source keeps what it holds.
TEST(Channel, AReactorThatReassertsAValueDuringAFirstStateIsRefused) {
  struct Reasserting final : Dot1xIntfConfig::NotifieeConst {
    void onTxPeriod() override {
      ++heard;
      if (notifier()->txPeriod() != 9)
        const_cast<Dot1xIntfConfig*>(notifier().get())->txPeriodIs(9);
    }
    int heard = 0;
  };
  auto const config = configFactory("config");
  config->dot1xIntfConfigIs(port(1))->txPeriodIs(9);
  auto const dir = Qen::dirFactory("copies");
  auto const copy = std::make_unique<Connection>(dir)->replicate(config, Access::writable);
  ASSERT_TRUE(copy);
  auto const reactor = watch<Reasserting>(copy->dot1xIntfConfig(port(1)));

  config->dot1xIntfConfig(port(1))->txPeriodIs(3);
  Connection again(dir);
  again.source.publish(config, Access::writable);
  Tap up(true);
  while (carry(again.source, again.copy, nullptr, 16) + carry(again.copy, again.source, &up) != 0) {
  }
  EXPECT_EQ(reactor->heard, 2);
  EXPECT_EQ(config->dot1xIntfConfig(port(1))->txPeriod(), 3);
  EXPECT_THAT(up.about(Dot1xIntfConfig::Attr::txPeriod), testing::IsEmpty());
  EXPECT_THAT(again.copyRefusals, testing::ElementsAre(testing::HasSubstr("read-only copy")));
  EXPECT_THAT(again.sourceRefusals, testing::IsEmpty());
}

}  // namespace
}  // namespace Dot1x::Test
