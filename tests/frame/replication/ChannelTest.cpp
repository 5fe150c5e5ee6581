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

}  // namespace
}  // namespace Dot1x::Test
