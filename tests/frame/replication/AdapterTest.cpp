// An adapter's life on a link: moved to another link with everything below its entity, or marked
// as a zombie and back.

#include "support/Connection.h"
#include "support/Records.h"
#include "support/Shadow.h"

namespace Dot1x::Test {
namespace {

Qen::Ptr<Status> portsWithSupplicants() {
  auto const status = statusFactory("status");
  for (int number = 1; number <= 3; ++number) {
    auto const intf = status->dot1xIntfStatusIs(port(number));
    intf->statsIs()->rxStartInc(U32(number));
    intf->supplicantIs(mac(U32(number)))->identityIs("alice");
  }
  return status;
}

// The members and children go along, and the old link keeps no adapter.
TEST(Adapter, RemountingTakesTheWholeTreeToTheOtherLink) {
  auto const status = portsWithSupplicants();
  Connection first;
  Connection second;
  auto const firstCopy = first.replicate(status);
  ASSERT_TRUE(firstCopy);
  // The root, and each port with its counters and its supplicant.
  ASSERT_EQ(first.source.demuxer().reactors(), 10U);

  auto const adapter = status->qenNboAttrLogSa(first.source.demuxer().out());
  adapter->doRemountSelf(second.source.demuxer().out());
  EXPECT_TRUE(adapter->dropped());
  EXPECT_FALSE(status->qenNboAttrLogSa(first.source.demuxer().out()));
  EXPECT_EQ(first.source.demuxer().reactors(), 0U);
  auto const swp1 = status->dot1xIntfStatus(port(1));
  swp1->stats()->rxStartInc(10);
  swp1->supplicant(mac(1))->identityIs("bob");
  status->dot1xIntfStatusDel(port(3));
  first.drain();
  second.drain();

  auto const secondCopy = second.dir->entity<Status>("status");
  ASSERT_TRUE(secondCopy);
  EXPECT_EQ(Shadow(*secondCopy).differenceFrom(Shadow(*status)), "");
  EXPECT_EQ(firstCopy->dot1xIntfStatus(port(1))->stats()->rxStart(), 1U);
  EXPECT_EQ(firstCopy->dot1xIntfStatusRange().size(), 3U);
  EXPECT_EQ(second.source.demuxer().reactors(), 7U);

  // Remounting onto nothing takes the tree off its link.
  EXPECT_TRUE(status->qenNboAttrLogSaDel(second.source.demuxer().out()));
  EXPECT_EQ(second.source.demuxer().reactors(), 0U);
  EXPECT_FALSE(status->qenNboAttrLogSaDel(second.source.demuxer().out()));
  EXPECT_THAT(first.copyRefusals, testing::IsEmpty());
  EXPECT_THAT(second.copyRefusals, testing::IsEmpty());
}

// Marking switches the adapter and its companion off, so the link hears no change; unmarking
// switches only the companion on, through which changes reach the adapter again.
TEST(Adapter, AZombieHearsNothingUntilItIsUnmarked) {
  auto const config = dot1xIntfConfigFactory(port(1));
  Connection link;
  auto const copy = link.replicate(config);
  auto const adapter = config->qenNboAttrLogSa(link.source.demuxer().out());
  ASSERT_EQ(config->notifiees().size(), 1U);

  for (int time = 0; time < 2; ++time) {
    adapter->qenDoZombieReactors(true);
    EXPECT_TRUE(adapter->qenMarkedForDeletion());
    EXPECT_FALSE(adapter->hasNotificationActive());
    EXPECT_EQ(config->notifiees().size(), 0U);
  }
  EXPECT_EQ(config->qenNboAttrLogSa(link.source.demuxer().out()), adapter)
      << "it is still the entity's adapter on that link";
  config->txPeriodIs(5);
  link.drain();
  EXPECT_EQ(copy->txPeriod(), Dot1xIntfConfig::defaultTxPeriod());

  adapter->qenDoZombieReactors(false);
  EXPECT_FALSE(adapter->qenMarkedForDeletion());
  EXPECT_FALSE(adapter->hasNotificationActive());
  ASSERT_EQ(config->notifiees().size(), 1U);
  EXPECT_EQ(config->notifiees().head()->qenRawReactor(), adapter.get());
  config->txPeriodIs(6);
  link.drain();
  EXPECT_EQ(copy->txPeriod(), 6);
}

// A number goes out at once only while nothing asks for more: a muted adapter sends nothing, and
// one that is set to defer waits for the flush.
TEST(Adapter, ANumberGoesOutAtOnceOnlyWhileNothingHoldsIt) {
  namespace Flag = Qen::AdapterFlag;
  struct Case {
    char const* name;
    U32 flag;
    bool atOnce;
    bool reaches;
  };
  for (auto const [name, flag, atOnce, reaches] : {Case{"plain", 0, true, true},
                                                   {"muted", Flag::muted, false, false},
                                                   {"deferring", Flag::deferAlways, false, true}}) {
    SCOPED_TRACE(name);
    auto const stats = dot1xStatsFactory();
    Connection link;
    auto const copy = link.replicate(stats);
    ASSERT_TRUE(copy);
    stats->qenNboAttrLogSa(link.source.demuxer().out())->flagIs(flag, true);
    Qen::NboAttrLog::Out const& out = *link.source.demuxer().out();
    std::size_t const before = out.pendingSize();
    stats->rxStartInc(3);
    EXPECT_EQ(out.pendingSize() != before, atOnce);
    link.drain();
    EXPECT_EQ(copy->rxStart(), reaches ? 3U : 0U);
    EXPECT_THAT(link.sourceRefusals, testing::IsEmpty());
  }
}

// The marks that a link sets while it applies or changes sync mode are its own: a caller cannot
// hand them to a new adapter, or it would stay mute.
TEST(Adapter, ANewAdapterTakesOnlyTheSettingsOfItsFlags) {
  namespace Flag = Qen::AdapterFlag;
  auto const config = dot1xIntfConfigFactory(port(1));
  auto const out = Qen::make<Qen::NboAttrLog::Out>();
  auto const adapter = config->qenNboAttrLogSaIs(
      Flag::sending | Flag::weak | Flag::applying | Flag::changingSyncMode, 1, out, nullptr);
  EXPECT_TRUE(adapter->flag(Flag::sending));
  EXPECT_TRUE(adapter->flag(Flag::weak));
  EXPECT_FALSE(adapter->flag(Flag::applying | Flag::changingSyncMode));
}

}  // namespace
}  // namespace Dot1x::Test
