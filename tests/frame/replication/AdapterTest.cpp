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

// A new adapter holds its entity, unless it is weak, and its companion never does; the companion
// stands before the reactors that came first, and goes with the adapter.
TEST(Adapter, ANewAdapterHoldsItsEntityUnlessItIsWeak) {
  namespace Flag = Qen::AdapterFlag;
  for (U32 const flags : {Flag::sending, Flag::sending | Flag::weak}) {
    bool const weak = (flags & Flag::weak) != 0;
    SCOPED_TRACE(weak ? "weak" : "holding");
    auto const config = dot1xIntfConfigFactory(port(1));
    auto const reactor = watch<Dot1xIntfConfig::NotifieeConst>(config);
    U32 const before = config->references();
    auto adapter = config->qenNboAttrLogSaIs(flags, 1, Qen::make<Qen::NboAttrLog::Out>(), nullptr);
    EXPECT_EQ(config->references(), before + (weak ? 0 : 1));
    EXPECT_EQ(adapter->qenNotifierEntity(), config.get());
    ASSERT_EQ(config->notifiees().size(), 2U);
    EXPECT_EQ(config->notifiees().head()->qenRawReactor(), adapter.get());
    EXPECT_EQ(config->qenNboAttrLogSa(adapter->nboAttrLogOut()), adapter);

    adapter = nullptr;
    EXPECT_EQ(config->references(), before);
    ASSERT_EQ(config->notifiees().size(), 1U);
    EXPECT_EQ(config->notifiees().head(), reactor.get());
  }
}

/// On a supplicant, weakly: as it hears a change of identity, lets go of its own last reference,
/// deletes its supplicant, whose adapters and companions go too, and makes another under the same
/// key (on the source, where nothing else holds the old one, the release build makes it at the
/// same address); the new one's adapters are made during the delivery to the old one. It watches
/// the new one with a reactor of its own making, and changes it.
struct Replaces : Dot1xSupplicant::Notifiee {
  struct Heard : Dot1xSupplicant::NotifieeConst {
    void onIdentity() override { identities.emplace_back(notifier()->identity().view()); }
    std::vector<std::string> identities;
  };

  void onIdentity() override {
    if (notifier()->identity() != "first") return;
    *held = nullptr;
    Ovrix::EthAddr const key = notifier()->mac();
    auto* const port = static_cast<Dot1xIntfStatus*>(notifier()->parent());
    port->supplicantDel(key);
    auto const next = port->supplicantIs(key);
    *heard = watch<Heard>(next);
    next->identityIs("second");
  }

  Qen::Ptr<Replaces>* held = nullptr;
  Qen::Ptr<Heard>* heard = nullptr;
};

// A reactor may replace its entity with another, perhaps at the same address, and let go of itself
// while a change of that entity is delivered, on the source or on a copy as it applies the peer's
// record: the new entity's adapters, made there, carry its changes, and both ends end up alike.
TEST(Adapter, AnEntityReplacedDuringItsOwnDeliveryGetsAdaptersThatCarryIt) {
  for (bool const onCopy : {false, true}) {
    SCOPED_TRACE(onCopy ? "on the copy, during receipt" : "on the source, during a change");
    auto const status = statusFactory("status");
    status->dot1xIntfStatusIs(port(1))->supplicantIs(mac(1))->identityIs("zero");
    Connection link;
    auto const copy = link.replicate(status, Qen::Link::Access::writable);
    ASSERT_TRUE(copy);
    Qen::Ptr<Replaces> replaces =
        watch<Replaces>((onCopy ? copy : status)->dot1xIntfStatus(port(1))->supplicant(mac(1)));
    replaces->isWeakReferenceIs(true);
    Qen::Ptr<Replaces::Heard> heard;
    replaces->held = &replaces;
    replaces->heard = &heard;

    // Through a plain pointer, so that nothing but its owner holds the supplicant of the source.
    Dot1xSupplicant* const changed = status->dot1xIntfStatus(port(1))->supplicant(mac(1)).get();
    changed->identityIs("first");
    link.drain();
    EXPECT_FALSE(replaces);
    ASSERT_TRUE(heard);
    EXPECT_THAT(heard->identities, testing::ElementsAre("second"));
    EXPECT_EQ(copy->dot1xIntfStatus(port(1))->supplicant(mac(1))->identity(), "second");
    EXPECT_EQ(Shadow(*copy).differenceFrom(Shadow(*status)), "");
    EXPECT_THAT(link.sourceRefusals, testing::IsEmpty());
    EXPECT_THAT(link.copyRefusals, testing::IsEmpty());
  }
}

/// Weakly, on a port of the copy: deletes the port as a supplicant arrives in it, so that the
/// record that made the supplicant goes on about a port that its owner has let go of. Given the
/// port's adapter, it first makes that weak.
struct DeletesItsPort : Dot1xIntfStatus::NotifieeConst {
  void onSupplicant(Ovrix::EthAddr const& /*key*/) override {
    // Its teardown removes the supplicant again, with no port to hand.
    auto* const port = const_cast<Dot1xIntfStatus*>(notifier().get());
    if (!port || !port->parent()) return;
    if (adapter) adapter->isWeakReferenceIs(true);
    static_cast<Status*>(port->parent())->dot1xIntfStatusDel(port->intfId());
  }
  void onZeroReferences() override { letGo = true; }
  bool letGo = false;
  Qen::Ptr<Qen::StreamAdapter> adapter;
};

// A record goes on to its end about an entity that a reactor lets go of on the way, whether the
// entity's adapter holds it, as a link's adapters do, or leaves that to the record, as a weak one
// does, or the reactor makes the adapter weak first. The entity is gone once the record is done,
// and the rest of its member's records find no adapter.
TEST(Adapter, AnEntityLetGoOfAsARecordIsAppliedLastsUntilTheRecordIsDone) {
  enum class Holding { holding, weak, weakenedByTheReactor };
  for (Holding const holding : {Holding::holding, Holding::weak, Holding::weakenedByTheReactor}) {
    SCOPED_TRACE(static_cast<int>(holding));
    auto const status = statusFactory("status");
    status->dot1xIntfStatusIs(port(1));
    status->dot1xIntfStatusIs(port(2));
    Connection link;
    auto const copy = link.replicate(status, Qen::Link::Access::writable);
    ASSERT_TRUE(copy);
    Dot1xIntfStatus* const copied = copy->dot1xIntfStatus(port(1)).get();
    auto const deleter = watch<DeletesItsPort>(copy->dot1xIntfStatus(port(1)));
    deleter->isWeakReferenceIs(true);
    if (holding != Holding::holding) {
      auto adapter = copied->qenNboAttrLogSa(link.copy.demuxer().out());
      if (holding == Holding::weak) adapter->isWeakReferenceIs(true);
      if (holding == Holding::weakenedByTheReactor) deleter->adapter = std::move(adapter);
    }

    status->dot1xIntfStatus(port(1))->supplicantIs(mac(1))->identityIs("alice");
    status->dot1xIntfStatus(port(2))->supplicantIs(mac(2))->identityIs("bob");
    link.drain();
    EXPECT_TRUE(deleter->letGo);
    EXPECT_FALSE(copy->dot1xIntfStatus(port(1)));
    EXPECT_EQ(copy->dot1xIntfStatus(port(2))->supplicant(mac(2))->identity(), "bob");
    EXPECT_EQ(Shadow(*copy).differenceFrom(Shadow(*status)), "");
    EXPECT_THAT(link.sourceRefusals, testing::IsEmpty());
    EXPECT_THAT(link.copyRefusals, testing::IsEmpty());
  }
}

/// On a port of the copy: as a supplicant arrives in it, has the port's adapter watch `next`
/// instead, which may be null.
struct MovesItsAdapter : Dot1xIntfStatus::NotifieeConst {
  void onSupplicant(Ovrix::EthAddr const& /*key*/) override {
    if (adapter) std::exchange(adapter, nullptr)->notifierIs(next);
  }
  Qen::Ptr<Qen::StreamAdapter> adapter;
  Qen::Ptr<Dot1xIntfStatus> next;
};

// A reactor may have the adapter that applies a record watch another entity of its type, or none,
// as the record makes a member, or as the old member of a replacement goes: the record ends there,
// about the entity that it began with, and what the adapter watches from then on goes its own way.
TEST(Adapter, AnAdapterMadeToWatchAnotherEntityAsItAppliesARecordEndsTheRecordThere) {
  enum class Moving { toAnotherPort, toNothing, toNothingAsTheOldMemberGoes };
  for (Moving const moving :
       {Moving::toAnotherPort, Moving::toNothing, Moving::toNothingAsTheOldMemberGoes}) {
    SCOPED_TRACE(static_cast<int>(moving));
    bool const replacing = moving == Moving::toNothingAsTheOldMemberGoes;
    auto const status = statusFactory("status");
    status->dot1xIntfStatusIs(port(1));
    status->dot1xIntfStatusIs(port(2));
    if (replacing) status->dot1xIntfStatus(port(1))->supplicantIs(mac(1))->identityIs("alice");
    Connection link;
    auto const copy = link.replicate(status, Qen::Link::Access::writable);
    ASSERT_TRUE(copy);
    auto const mover = watch<MovesItsAdapter>(copy->dot1xIntfStatus(port(1)));
    mover->adapter = copy->dot1xIntfStatus(port(1))->qenNboAttrLogSa(link.copy.demuxer().out());
    if (moving == Moving::toAnotherPort) mover->next = copy->dot1xIntfStatus(port(2));

    // Made again while the output is full, the supplicant goes out as a replacement of the old.
    Qen::NboAttrLog::Out& out = *link.source.demuxer().out();
    if (replacing) out.extend(Qen::NboAttrLog::Out::minBufferSize);
    status->dot1xIntfStatus(port(1))->supplicantDel(mac(1));
    status->dot1xIntfStatus(port(1))->supplicantIs(mac(1))->identityIs("bob");
    if (replacing) out.taken(Qen::NboAttrLog::Out::minBufferSize);
    link.drain();
    EXPECT_FALSE(mover->adapter);
    auto const arrived = copy->dot1xIntfStatus(port(1))->supplicant(mac(1));
    EXPECT_EQ(arrived ? arrived->identity() : "none", replacing ? "none" : "bob");
    EXPECT_FALSE(copy->dot1xIntfStatus(port(2))->supplicant(mac(1)));
  }
}

/// On a copy: as it hears the peer's change, has the copy's adapter apply another record of the
/// peer's, which the adapter refuses, as it is applying one already.
struct AppliesAgain : HwStatus::NotifieeConst {
  void onSingleHostModeSupported() override {
    try {
      adapter->handleAttrDeserialization(HwStatus::Attr::singleHostModeSupported, 1, nullptr);
    } catch (Qen::Exception const& refusal) {
      refusals.emplace_back(refusal.what());
    }
  }
  Qen::Ptr<Qen::StreamAdapter> adapter;
  std::vector<std::string> refusals;
};

// However it reaches the adapter, a record that comes while another is applied is refused, and the
// first goes on to its end.
TEST(Adapter, ARecordAppliedWhileAnotherIsIsRefused) {
  auto const hw = hwStatusFactory("hw");
  Connection link;
  auto const copy = link.replicate(hw);
  ASSERT_TRUE(copy);
  auto const again = watch<AppliesAgain>(copy);
  again->adapter = copy->qenNboAttrLogSa(link.copy.demuxer().out());
  ASSERT_TRUE(again->adapter);

  hw->singleHostModeSupportedIs(true);
  link.drain();
  EXPECT_THAT(again->refusals, testing::ElementsAre("entity reactor is already active"));
  EXPECT_TRUE(copy->singleHostModeSupported());
  EXPECT_THAT(link.copyRefusals, testing::IsEmpty());
  again->adapter = nullptr;
}

}  // namespace
}  // namespace Dot1x::Test
