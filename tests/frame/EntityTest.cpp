// The entity record: setters, increments and their counters, construction and destruction.

#include <support/ByName.h>
#include <support/Listener.h>

#include <cmath>
#include <limits>
#include <thread>

namespace Dot1x::Test {
namespace {

using testing::ElementsAre;

/// Sets `changed`, then an equal copy of it: only the first stores, counts and notifies.
template <class T, class Value>
void expectSetterRule(Qen::Ptr<T> const& entity, Value (T::*get)() const,
                      void (T::*set)(Value const&), std::type_identity_t<Value> const& changed,
                      Qen::AttributeId id) {
  Heard heard(boxed(entity));
  U32 const modifications = entity->modificationCount();

  ((*entity).*set)(changed);
  EXPECT_EQ(((*entity).*get)(), changed);
  EXPECT_EQ(entity->modificationCount(), modifications + 1);

  Value const equal = changed;
  ((*entity).*set)(equal);
  EXPECT_EQ(entity->modificationCount(), modifications + 1);
  EXPECT_THAT(heard.ids, ElementsAre(id));
}

// Every setter stores, counts and notifies only a different value.
TEST(Entity, EverySetterStoresCountsNotifiesOnlyAChange) {
  auto const config = dot1xIntfConfigFactory(port(1));
  auto const status = dot1xIntfStatusFactory(port(1));
  auto const stats = dot1xStatsFactory();
  auto const supplicant = dot1xSupplicantFactory(mac(1));
  auto const profile = supplicantProfileFactory("office");
  EapKey key;
  key.masterSessionKey = "secret";
  key.peerMacAddr = mac(7);

  {
    SCOPED_TRACE("bool");
    expectSetterRule(hwStatusFactory("hw"), &HwStatus::singleHostModeSupported,
                     &HwStatus::singleHostModeSupportedIs, true, 258);
  }
  {
    SCOPED_TRACE("U8");
    expectSetterRule(stats, &Dot1xStats::rxVersion, &Dot1xStats::rxVersionIs, 3,
                     Dot1xStats::Attr::rxVersion);
  }
  {
    SCOPED_TRACE("U16");
    expectSetterRule(config, &Dot1xIntfConfig::maxReauthReq, &Dot1xIntfConfig::maxReauthReqIs, 9,
                     Dot1xIntfConfig::Attr::maxReauthReq);
  }
  {
    SCOPED_TRACE("U32");
    expectSetterRule(stats, &Dot1xStats::rxStart, &Dot1xStats::rxStartIs, 70000,
                     Dot1xStats::Attr::rxStart);
  }
  {
    SCOPED_TRACE("enumeration");
    expectSetterRule(status, &Dot1xIntfStatus::portAuthState, &Dot1xIntfStatus::portAuthStateIs,
                     PortAuthState::authorized, Dot1xIntfStatus::Attr::portAuthState);
  }
  {
    SCOPED_TRACE("double");
    expectSetterRule(config, &Dot1xIntfConfig::reauthPeriod, &Dot1xIntfConfig::reauthPeriodIs, 12.5,
                     Dot1xIntfConfig::Attr::reauthPeriod);
  }
  {
    SCOPED_TRACE("VLAN");
    expectSetterRule(status, &Dot1xIntfStatus::vlanId, &Dot1xIntfStatus::vlanIdIs,
                     Bridging::VlanIdOrNone(10), Dot1xIntfStatus::Attr::vlanId);
  }
  {
    SCOPED_TRACE("address");
    expectSetterRule(stats, &Dot1xStats::lastRxSrcMac, &Dot1xStats::lastRxSrcMacIs, mac(5),
                     Dot1xStats::Attr::lastRxSrcMac);
  }
  {
    SCOPED_TRACE("EapKey");
    expectSetterRule(supplicant, &Dot1xSupplicant::eapKey, &Dot1xSupplicant::eapKeyIs, key,
                     Dot1xSupplicant::Attr::eapKey);
    key.peerMacAddr = mac(8);
    expectSetterRule(supplicant, &Dot1xSupplicant::eapKey, &Dot1xSupplicant::eapKeyIs, key,
                     Dot1xSupplicant::Attr::eapKey);
  }
  {
    SCOPED_TRACE("text");
    expectSetterRule(profile, &SupplicantProfile::identity, &SupplicantProfile::identityIs, "alice",
                     SupplicantProfile::Attr::identity);
  }
}

TEST(Entity, ANewValueIsCountedWithoutReactors) {
  auto const entity = hwStatusFactory("hw");
  EXPECT_EQ(entity->modificationCount(), 0U);
  EXPECT_EQ(entity->accessCount(), 0U);
  entity->singleHostModeSupportedIs(true);
  entity->singleHostModeSupportedIs(false);
  EXPECT_EQ(entity->modificationCount(), 2U);
  EXPECT_EQ(entity->accessCount(), 0U);
}

TEST(Entity, ANaNIsNeverEqualAndNegativeZeroEqualsZero) {
  auto const config = dot1xIntfConfigFactory(port(1));
  Heard heard(boxed(config));
  double const nan = std::numeric_limits<double>::quiet_NaN();

  config->reauthPeriodIs(nan);
  config->reauthPeriodIs(nan);
  EXPECT_TRUE(std::isnan(config->reauthPeriod()));
  EXPECT_EQ(config->modificationCount(), 2U);
  EXPECT_EQ(heard.ids.size(), 2U);

  config->reauthPeriodIs(0.0);
  config->reauthPeriodIs(-0.0);
  EXPECT_FALSE(std::signbit(config->reauthPeriod()));
  EXPECT_EQ(config->modificationCount(), 3U);
  EXPECT_EQ(heard.ids.size(), 3U);
}

TEST(Entity, AnEnumerationStoresANumberThatNamesNoEnumerator) {
  auto const status = dot1xIntfStatusFactory(port(1));
  status->portAuthStateIs(PortAuthState(77));
  EXPECT_EQ(static_cast<U32>(status->portAuthState()), 77U);
}

TEST(Entity, AnEqualTextInAnotherObjectKeepsTheStoredOne) {
  auto const profile = supplicantProfileFactory("office");
  Qen::String8 const stored("alice");
  profile->identityIs(stored);
  EXPECT_EQ(profile->identity().view().data(), stored.view().data()) << "shared, not copied";

  profile->identityIs(Qen::String8(std::string("alice")));
  EXPECT_EQ(profile->identity().view().data(), stored.view().data());
  EXPECT_EQ(profile->modificationCount(), 1U);
}

/// Hears the timeout counter of a supplicant, and may set it meanwhile.
class CounterReactor : public Dot1xSupplicant::Notifiee {
 public:
  void onSupplicantTimeoutCounter() override {
    ++calls;
    if (setTo) notifier()->supplicantTimeoutCounterIs(*setTo);
  }
  int calls = 0;
  std::optional<U8> setTo;
};

// An increment wraps, counts an access and returns what it computed.
TEST(Entity, AnIncrementWrapsCountsAnAccessAndReturnsIt) {
  auto const supplicant = dot1xSupplicantFactory(mac(1));
  auto const reactor = watch<CounterReactor>(supplicant);
  supplicant->supplicantTimeoutCounterIs(250);
  reactor->calls = 0;
  U32 const modifications = supplicant->modificationCount();
  U32 const accesses = supplicant->accessCount();

  EXPECT_EQ(supplicant->supplicantTimeoutCounterInc(0), 250);
  EXPECT_EQ(supplicant->accessCount(), accesses + 1);
  EXPECT_EQ(reactor->calls, 0);

  reactor->setTo = 99;
  EXPECT_EQ(supplicant->supplicantTimeoutCounterInc(10), 4) << "whatever the reactor set";
  EXPECT_EQ(supplicant->accessCount(), accesses + 2);
  EXPECT_EQ(reactor->calls, 2) << "once for the increment, once for the reactor's own change";
  EXPECT_EQ(supplicant->supplicantTimeoutCounter(), 99);
  EXPECT_EQ(supplicant->modificationCount(), modifications + 1) << "only the reactor's setter";

  auto const stats = dot1xStatsFactory();
  stats->rxStartIs(0xFFFFFFFF);
  EXPECT_EQ(stats->rxStartInc(2), 1U);
}

TEST(Entity, AReadCountsAnAccessAlsoThroughAConstantReference) {
  auto const entity = hwStatusFactory("hw");
  Qen::Ptr<HwStatus const> const constant = entity;
  EXPECT_FALSE(constant->singleHostModeSupported());
  HwStatus const& reference = *entity;
  EXPECT_FALSE(reference.singleHostModeSupported());
  EXPECT_EQ(entity->accessCount(), 2U);
  EXPECT_EQ(entity->modificationCount(), 0U);
}

TEST(Entity, ANewEntityHasNoParentAndItsOwnName) {
  auto const dir = Qen::dirFactory("roots");
  auto const byFactory = hwStatusFactory("hw");
  for (Qen::Dir* given : {static_cast<Qen::Dir*>(nullptr), dir.get()}) {
    auto const made = HwStatus::_fwkType()->newEntity("hw", given);
    auto const* const typed = dynamic_cast<HwStatus const*>(made.get());
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->name(), byFactory->name());
    EXPECT_EQ(typed->fwkType(), HwStatus::_fwkType());
    EXPECT_FALSE(typed->singleHostModeSupported());
    EXPECT_EQ(typed->parent(), nullptr);
    EXPECT_EQ(typed->parentAttrId(), Qen::FrameworkId::announcement);
    EXPECT_EQ(typed->modificationCount(), 0U);
    EXPECT_EQ(typed->accessCount(), 1U) << "the read above";
  }
  EXPECT_FALSE(dir->entity("hw"));
  EXPECT_THROW(Dot1xStats::_fwkType()->newEntity("stats", nullptr), Qen::Exception)
      << "only a root is made from a name";
}

// attributeString names own attributes and leaves the rest to the base.
TEST(Entity, AttributeStringNamesOwnAndLeavesTheRest) {
  auto const entity = hwStatusFactory("hw");
  EXPECT_EQ(entity->attributeString(258), "singleHostModeSupported");
  for (Qen::AttributeId const other : {0, 154, 259}) {
    EXPECT_EQ(entity->attributeString(other), entity->Qen::Entity::attributeString(other));
  }
  EXPECT_TRUE(entity->qenHasAttrLogInterface());
}

// zeroReferencesIs tells every reactor and changes nothing.
TEST(Entity, ZeroReferencesIsTellsEachReactorOnly) {
  Log log;
  auto const entity = hwStatusFactory("hw");
  entity->zeroReferencesIs(true);

  auto const first = listen(entity, "first", log);
  auto const second = listen(entity, "second", log);
  first->onZero = [] { throw std::runtime_error("refused"); };
  entity->zeroReferencesIs(false);
  entity->zeroReferencesIs(true);
  EXPECT_THAT(log, ElementsAre("first zero", "first failed 5", "second zero", "first zero",
                               "first failed 5", "second zero"));
  EXPECT_EQ(entity->modificationCount(), 0U);
  EXPECT_EQ(entity->references(), 3U);
}

// A weak reactor outlives its entity. The entity forgets it, and it forgets the entity.
TEST(Entity, ADestroyedEntityClearsEachWeakNotifier) {
  for (bool const registered : {true, false}) {
    SCOPED_TRACE(registered ? "registered" : "not registered");
    Log log;
    auto entity = hwStatusFactory("hw");
    auto const reactor = Qen::make<Listener>("weak", log);
    reactor->isWeakReferenceIs(true);
    reactor->notifierIs(entity);
    reactor->isRegisteredNotifieeIs(registered);
    EXPECT_EQ(entity->references(), 1U);

    entity = nullptr;
    EXPECT_FALSE(reactor->notifier());
    EXPECT_EQ(reactor->name(), "");
    EXPECT_EQ(log, registered ? Log{"weak zero"} : Log{});

    auto const next = hwStatusFactory("next");
    reactor->notifierIs(next);
    next->singleHostModeSupportedIs(true);
    EXPECT_EQ(log.size(), registered ? 2U : 0U);
    EXPECT_EQ(next->references(), 1U);
  }
}

// What a reactor does in `onZeroReferences` must not end the entity twice, nor keep it by mistake.
TEST(Entity, AReferenceTakenAtZeroReferencesIsHarmless) {
  Log log;
  auto entity = hwStatusFactory("hw");
  auto const reactor = listen(entity, "weak", log);
  reactor->isWeakReferenceIs(true);
  Qen::Ptr<HwStatus> kept;
  reactor->onZero = [&] {
    Qen::Ptr<HwStatus> const taken = reactor->notifier();
    taken->singleHostModeSupportedIs(!taken->singleHostModeSupported());
    if (log.size() == 2) kept = taken;
  };

  entity = nullptr;
  ASSERT_TRUE(kept) << "the second reference saves it";
  EXPECT_THAT(log, ElementsAre("weak zero", "weak"));
  EXPECT_EQ(reactor->notifier(), kept);

  kept = nullptr;
  EXPECT_THAT(log, ElementsAre("weak zero", "weak", "weak zero", "weak"));
  EXPECT_FALSE(reactor->notifier());
}

std::string textOf(Ovrix::EthAddr const& address) {
  return std::string(valueToStrep(address).view());
}

// Only reference counts may be shared between threads, and only once the switch is set.
TEST(Entity, ReferencesCountAtomicallyOnceThreadSafe) {
  auto const entity = hwStatusFactory("hw");
  Qen::VFPtrInterface::enableThreadSafePointers = true;
  auto const churn = [&entity] {
    for (int time = 0; time < 200; ++time)
      std::vector<Qen::Ptr<HwStatus>> const copies(1000, entity);
  };
  std::thread first(churn);
  std::thread second(churn);
  first.join();
  second.join();
  Qen::VFPtrInterface::enableThreadSafePointers = false;
  EXPECT_EQ(entity->references(), 1U);
}

/// Notes the members of an interface's status as it hears them, holding the owner meanwhile.
class MemberReactor : public Dot1xIntfStatus::Notifiee {
 public:
  explicit MemberReactor(Log& log) : log_(log) {}
  void onStats() override { log_.push_back("stats"); }
  // While the owner is being destroyed, the reactor hears each key and no owner.
  void onSupplicant(Ovrix::EthAddr const& key) override {
    Qen::Ptr<Dot1xIntfStatus> const owner = notifier();
    log_.push_back(owner && owner->supplicant(key) ? "still there" : textOf(key));
  }

 private:
  Log& log_;
};

// An owner removes its members while its reactors hear and then lets them go.
TEST(Entity, AnOwnerRemovesMembersAsReactorsHearThenGo) {
  Log log;
  auto status = dot1xIntfStatusFactory(port(1));
  auto const stats = status->statsIs();
  auto const first = status->supplicantIs(mac(1));
  status->supplicantIs(mac(2));
  auto const reactor = Qen::make<MemberReactor>(log);
  reactor->isWeakReferenceIs(true);
  reactor->notifierIs(status);
  reactor->isRegisteredNotifieeIs(true);

  status = nullptr;
  ASSERT_EQ(log.size(), 3U);
  EXPECT_EQ(log[0], "stats") << "the child first";
  EXPECT_THAT(log, testing::UnorderedElementsAre("stats", textOf(mac(1)), textOf(mac(2))));
  EXPECT_EQ(stats->parent(), nullptr);
  EXPECT_EQ(first->parent(), nullptr);
  EXPECT_FALSE(reactor->notifier());
}

}  // namespace
}  // namespace Dot1x::Test
