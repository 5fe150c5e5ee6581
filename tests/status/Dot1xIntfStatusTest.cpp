// One port's authentication status: its scalars, its counters child, its supplicants and its
// authorised addresses.

#include <support/Recorder.h>

#include <set>

namespace Dot1x::Test {
namespace {

class PortReactor : public Recorder<Dot1xIntfStatus::Notifiee> {
 public:
  void onPortAuthState() override { note("portAuthState"); }
  void onVlanChangeCount() override { note("vlanChangeCount"); }
  void onStats() override { note("stats"); }
  void onSupplicant(Ovrix::EthAddr const& mac) override { note("supplicant " + textOf(mac)); }
  void onAuthSupplicant(Ovrix::EthAddr const& mac) override {
    note("authSupplicant " + textOf(mac));
  }
};

// A new port holds its initial values and its constants stay put.
TEST(Dot1xIntfStatus, ANewPortHoldsItsInitialValues) {
  auto const status = dot1xIntfStatusFactory(port(1));
  EXPECT_EQ(status->name(), "");
  EXPECT_EQ(status->intfId(), port(1));
  EXPECT_EQ(status->portAuthState(), PortAuthState::blocked);
  EXPECT_EQ(status->hostMode(), HostMode::multiHost);
  EXPECT_EQ(status->reauthBehavior(), ReauthBehavior::doNotReauth);
  EXPECT_EQ(status->vlanId().value(), 0);
  EXPECT_EQ(status->dynamicVlanId().value(), 0);
  for (double const value : {status->reauthPeriod(), status->reauthQuietPeriod(),
                             status->lastClearStatsTime(), status->lastManualReauthRequestTime()}) {
    EXPECT_EQ(value, 0.0);
  }
  EXPECT_EQ(status->lastRequestIdentifier(), 0);
  EXPECT_EQ(status->lastRequestType(), 0);
  EXPECT_EQ(status->vlanChangeCount(), 0);
  EXPECT_FALSE(status->stats());
  EXPECT_EQ(status->supplicantRange().size(), 0U);
  EXPECT_EQ(status->authSupplicantRange().size(), 0U);
  EXPECT_EQ(status->modificationCount(), 0U);

  status->portAuthStateIs(PortAuthState::authorized);
  status->dynamicVlanIdIs(Bridging::VlanIdOrNone(30));
  Handle const handle = boxed(status, true);
  U32 const accesses = status->accessCount();
  EXPECT_EQ(get<PortAuthState>(handle, "portAuthStateDefault"), PortAuthState::blocked);
  EXPECT_EQ(get<Bridging::VlanIdOrNone>(handle, "dynamicVlanIdDefault").value(), 0);
  EXPECT_EQ(status->accessCount(), accesses);
  EXPECT_EQ(get<HostMode>(handle, "hostMode"), HostMode::multiHost);
  EXPECT_EQ(status->accessCount(), accesses + 1);

  EXPECT_EQ(status->attributeString(263), "dynamicVlanIdDefault");
  EXPECT_EQ(status->attributeString(275), "vlanChangeCount");
  for (Qen::AttributeId const framework : {0, 154}) {
    Qen::QenAttr const* const attr = Qen::Entity::_fwkType()->attrById(framework);
    EXPECT_EQ(status->attributeString(framework), attr ? attr->name() : Qen::Name("unknown"));
  }
}

// The stats child is made on demand and removed with one callback each.
TEST(Dot1xIntfStatus, StatsIsMadeOnDemandWithOneCallbackEach) {
  auto const status = dot1xIntfStatusFactory(port(1));
  auto const reactor = watch<PortReactor>(status);

  auto const child = status->statsIs();
  EXPECT_EQ(status->statsIs(), child);
  EXPECT_EQ(child->parent(), status.get());
  EXPECT_EQ(child->parentAttrId(), 272);
  EXPECT_EQ(status->modificationCount(), 2U);
  EXPECT_THAT(reactor->heard, testing::ElementsAre("stats"));

  child->rxStartInc(4);
  EXPECT_EQ(status->statsDel(), child);
  EXPECT_EQ(child->parent(), nullptr);
  EXPECT_EQ(status->modificationCount(), 3U);
  EXPECT_FALSE(status->statsDel());
  EXPECT_EQ(status->modificationCount(), 3U);
  EXPECT_THAT(reactor->heard, testing::ElementsAre("stats", "stats"));

  auto const fresh = status->statsIs();
  EXPECT_NE(fresh, child);
  EXPECT_EQ(fresh->rxStart(), 0U);
}

// The creation step's child is not the port's until the port holds it, so that it can outlive the
// port: its names are then read from the child alone.
TEST(Dot1xIntfStatus, AChildNotYetHeldHasNoParent) {
  auto status = dot1xIntfStatusFactory(port(1));
  Qen::Ptr<Dot1xStats> const loose = status->newStats();
  EXPECT_EQ(loose->parent(), nullptr);
  EXPECT_EQ(loose->parentAttrId(), 272);
  EXPECT_FALSE(status->stats());
  status = nullptr;
  Qen::Ptr<Dot1xStats> const unplaced = dot1xStatsFactory();
  EXPECT_EQ(loose->fullName(), unplaced->fullName());
  EXPECT_EQ(boxed(loose, true)->strRep(), boxed(unplaced, true)->strRep());
}

// The reactors see the child in place when they hear of it.
TEST(Dot1xIntfStatus, ReactorsSeeTheChildInPlaceWhenTold) {
  auto const status = dot1xIntfStatusFactory(port(1));
  auto const reactor = watch<PortReactor>(status);
  std::vector<Qen::Ptr<Dot1xStats>> seen;
  reactor->then = [&](std::string const&) { seen.push_back(status->stats()); };

  auto const child = status->statsIs();
  status->statsDel();
  EXPECT_THAT(seen, testing::ElementsAre(child, nullptr));
}

// An authorised address that holds false is still an entry.
TEST(Dot1xIntfStatus, AnAuthSupplicantOfFalseIsStillAnEntry) {
  auto const status = dot1xIntfStatusFactory(port(1));
  auto const reactor = watch<PortReactor>(status);
  Handle const handle = boxed(status);

  status->authSupplicantIs(mac(1), false);
  status->authSupplicantIs(mac(1), false);
  EXPECT_FALSE(status->authSupplicant(mac(1)));
  EXPECT_EQ(status->modificationCount(), 1U);
  EXPECT_THAT(reactor->heard, testing::ElementsAre("authSupplicant " + textOf(mac(1))));
  EXPECT_TRUE(perform(handle, "authSupplicant", Op::contains, boxed(mac(1)))->as<bool>());
  EXPECT_FALSE(perform(handle, "authSupplicant", Op::contains, boxed(mac(2)))->as<bool>());

  status->authSupplicantIs(mac(1), true);
  EXPECT_TRUE(status->authSupplicant(mac(1)));
  EXPECT_FALSE(status->authSupplicantDel(mac(2)));
  EXPECT_TRUE(status->authSupplicantDel(mac(1)));
  EXPECT_EQ(status->modificationCount(), 3U);
  EXPECT_EQ(reactor->heard.size(), 3U);
}

// Destroying a port removes its child, then its supplicants, but not its entries.
TEST(Dot1xIntfStatus, TeardownRemovesStatsThenSupplicants) {
  auto status = dot1xIntfStatusFactory(port(1));
  auto const child = status->statsIs();
  auto const first = status->supplicantIs(mac(1));
  auto const second = status->supplicantIs(mac(2));
  for (U32 number = 1; number <= 3; ++number) status->authSupplicantIs(mac(number), true);
  auto const reactor = watchWeakly<PortReactor>(status);

  status = nullptr;
  ASSERT_EQ(reactor->heard.size(), 3U);
  EXPECT_EQ(reactor->heard[0], "stats");
  EXPECT_THAT(std::set(reactor->heard.begin() + 1, reactor->heard.end()),
              testing::ElementsAre("supplicant " + textOf(mac(1)), "supplicant " + textOf(mac(2))));
  for (Qen::Entity* removed :
       std::initializer_list<Qen::Entity*>{child.get(), first.get(), second.get()}) {
    EXPECT_EQ(removed->parent(), nullptr);
  }
  EXPECT_FALSE(reactor->notifier());
}

// A reactor that adds members while the port goes must not leave them pointing at it. It cannot
// take the port then, so it uses the port as it was handed it.
TEST(Dot1xIntfStatus, WhatReactorsAddInTeardownIsDetached) {
  auto status = dot1xIntfStatusFactory(port(1));
  for (U32 number = 0; number < 20; ++number) status->supplicantIs(mac(number));
  status->statsIs();
  auto const reactor = watchWeakly<PortReactor>(status);
  std::vector<Qen::Ptr<Qen::Entity>> added;
  Dot1xIntfStatus* const port = status.get();
  reactor->then = [&](std::string const& what) {
    EXPECT_FALSE(reactor->notifier()) << "no reference is had to a port being destroyed";
    if (added.size() >= 200) return;
    if (what == "stats") added.push_back(port->statsIs());
    for (U32 more = 0; more < 10; ++more) {
      added.push_back(port->supplicantIs(mac(1000 + U32(added.size()))));
    }
  };

  status = nullptr;
  ASSERT_GT(added.size(), 100U);
  for (auto const& member : added) EXPECT_EQ(member->parent(), nullptr);
}

// vlanChangeCount is counted only by its increment.
TEST(Dot1xIntfStatus, VlanChangeCountMovesOnlyByIncrement) {
  auto const status = dot1xIntfStatusFactory(port(1));
  auto const reactor = watch<PortReactor>(status);
  status->vlanIdIs(Bridging::VlanIdOrNone(10));
  status->dynamicVlanIdIs(Bridging::VlanIdOrNone(4094));
  EXPECT_EQ(status->vlanChangeCount(), 0);
  EXPECT_EQ(status->dynamicVlanId().value(), 4094);

  status->vlanChangeCountIs(255);
  U32 const modifications = status->modificationCount();
  EXPECT_EQ(status->vlanChangeCountInc(1), 0);
  EXPECT_EQ(status->modificationCount(), modifications);
  EXPECT_THAT(reactor->heard, testing::ElementsAre("vlanChangeCount", "vlanChangeCount"));
}

// A reactor that throws is told with the attribute and the others still hear.
TEST(Dot1xIntfStatus, AThrowingReactorIsToldOthersStillHear) {
  auto const status = dot1xIntfStatusFactory(port(1));
  auto const thrower = watch<PortReactor>(status);
  auto const listener = watch<PortReactor>(status);
  thrower->then = [](std::string const&) { throw std::runtime_error("no"); };

  status->portAuthStateIs(PortAuthState::authorized);
  status->statsIs();
  status->supplicantIs(mac(1));
  status->authSupplicantIs(mac(1), true);
  status->vlanChangeCountInc(2);
  EXPECT_THAT(thrower->failed, testing::ElementsAre(260, 272, 273, 274, 275));
  EXPECT_EQ(listener->heard.size(), 5U);
  EXPECT_TRUE(listener->failed.empty());
  EXPECT_EQ(status->portAuthState(), PortAuthState::authorized);
}

struct Refusal {
  char const* attribute;
  std::int32_t operation;
  std::function<Handle()> index;
  std::function<Handle()> value;
  std::string error;
};

// The order of the checks shows in which error wins.
TEST(Dot1xIntfStatus, ByNameRefusalsNameWhatIsMissingOrWrong) {
  auto const none = [] { return Handle(); };
  auto const key = [] { return boxed(mac(1)); };
  auto const list = [](std::size_t entries) {
    return [entries] {
      Qen::GenericIf::List list;
      for (std::size_t entry = 0; entry < entries; ++entry) list.push_back(boxed(mac(1)));
      return arguments(list);
    };
  };
  std::vector<Refusal> const cases = {
      {"vlanId", Op::read, key, none, "bad index: vlanId"},
      {"portAuthStateDefault", Op::read, key, none, "bad index: portAuthStateDefault"},
      {"intfId", Op::write, none, key, "cannot write intfId (operation 128)"},
      {"dynamicVlanIdDefault", Op::write, none, key,
       "cannot write dynamicVlanIdDefault (operation 128)"},
      {"hostMode", Op::write, none, none, "type error: hostMode"},
      {"stats", Op::read, key, none, "bad index: stats"},
      {"stats", Op::size, none, none, "cannot count the entries of stats (operation 1)"},
      {"stats", Op::write, none, none, "type error: Qen::GenericIf::List_"},
      {"stats", Op::write, none, key, "type error: Qen::GenericIf::List_"},
      {"stats", Op::write, none, list(1), "unknown argument: stats"},
      {"supplicant", Op::read, none, none, "type error: mac"},
      {"supplicant", Op::erase, none, none, "type error: mac"},
      {"supplicant", Op::write, key, list(1), "bad index: supplicant"},
      {"supplicant", Op::write, none, list(0), "type error: mac"},
      {"supplicant", Op::write, none, list(2), "unknown argument: supplicant"},
      {"supplicant", 4, none, none, "no operation 4 on supplicant"},
      {"authSupplicant", Op::read, none, none, "type error: qen_index"},
      {"authSupplicant", Op::write, none, none, "type error: qen_index"},
      {"authSupplicant", Op::write, key, none, "type error: authSupplicant"},
  };
  auto const status = dot1xIntfStatusFactory(port(1));
  Handle const handle = boxed(status);
  for (Refusal const& refusal : cases) {
    SCOPED_TRACE(refusal.error);
    EXPECT_THAT(
        [&] {
          perform(handle, refusal.attribute, refusal.operation, refusal.index(), refusal.value());
        },
        RaisesExactly<Qen::Exception>(refusal.error));
  }
  EXPECT_EQ(status->modificationCount(), 0U);
  EXPECT_FALSE(status->stats());
  EXPECT_EQ(status->supplicantRange().size(), 0U);

  Handle const constant = boxed(status, true);
  for (char const* name : {"vlanId", "stats", "supplicant", "authSupplicant", "name"}) {
    for (std::int32_t const operation : {Op::write, Op::erase}) {
      EXPECT_THAT([&] { perform(constant, name, operation); },
                  RaisesExactly<Qen::ConstException>("attempting to modify a const instance"));
    }
  }
}

// Generic access reaches the child, the members and the entries.
TEST(Dot1xIntfStatus, ByNameReachesChildMembersAndEntries) {
  auto const status = dot1xIntfStatusFactory(port(1));
  auto const reactor = watch<PortReactor>(status);
  Handle const handle = boxed(status);

  EXPECT_FALSE(get(handle, "stats"));
  EXPECT_FALSE(perform(handle, "stats", Op::erase));
  Handle const child = perform(handle, "stats", Op::write, nullptr, arguments());
  EXPECT_EQ(&child->as<Dot1xStats>(), status->stats().get());
  EXPECT_EQ(perform(handle, "stats", Op::write, nullptr, arguments())->strRep(), child->strRep());
  EXPECT_THAT(reactor->heard, testing::ElementsAre("stats"));

  Handle const member =
      perform(handle, "supplicant", Op::write, nullptr, arguments({boxed(mac(7))}));
  EXPECT_EQ(&member->as<Dot1xSupplicant>(), status->supplicant(mac(7)).get());
  EXPECT_EQ(perform(handle, "supplicant", Op::size)->as<U32>(), 1U);
  U32 const accesses = status->accessCount();
  EXPECT_TRUE(perform(handle, "supplicant", Op::contains, boxed(mac(7)))->as<bool>());
  EXPECT_EQ(status->accessCount(), accesses);

  perform(handle, "authSupplicant", Op::write, boxed(mac(7)), boxed(false));
  EXPECT_TRUE(perform(handle, "authSupplicant", Op::contains, boxed(mac(7)))->as<bool>());
  EXPECT_FALSE(perform(handle, "authSupplicant", Op::read, boxed(mac(7)))->as<bool>());
  EXPECT_FALSE(perform(handle, "authSupplicant", Op::erase, boxed(mac(7)))->as<bool>());
  EXPECT_FALSE(perform(handle, "authSupplicant", Op::contains, boxed(mac(7)))->as<bool>());

  Handle const removed = perform(handle, "supplicant", Op::erase, boxed(mac(7)));
  EXPECT_EQ(removed->strRep(), member->strRep());
  EXPECT_FALSE(perform(handle, "supplicant", Op::erase, boxed(mac(7))));
  EXPECT_EQ(&perform(handle, "stats", Op::erase)->as<Dot1xStats>(), &child->as<Dot1xStats>());
  EXPECT_FALSE(status->stats());
}

TEST(Dot1xIntfStatus, AnIteratorAtItsEndStaysThere) {
  auto const status = dot1xIntfStatusFactory(port(1));
  status->authSupplicantIs(mac(1), true);
  Handle const handle = boxed(status, true);
  Qen::AttributeId const id = handle->attributeId("authSupplicant");

  EXPECT_THAT([&] { handle->attributeIteratorKeyConst(id, nullptr); },
              RaisesExactly<Qen::TypeException>("type error: qen_index"));
  auto const absent = handle->attributeIteratorKeyConst(id, boxed(mac(2)));
  EXPECT_FALSE(handle->attributeIterator_nonNull(absent));

  auto const it = handle->attributeIteratorKeyConst(id, boxed(mac(1)));
  ASSERT_TRUE(handle->attributeIterator_nonNull(it));
  EXPECT_TRUE(handle->attributeIterator_iterObj(it)->as<bool>());
  EXPECT_TRUE(handle->attributeIterator_iterKey(it)->isConst());
  for (int step = 0; step < 3; ++step) handle->attributeIterator_iterInc(it);
  EXPECT_FALSE(handle->attributeIterator_nonNull(it));
  EXPECT_FALSE(handle->attributeIterator_iterObj(it));
  EXPECT_FALSE(handle->attributeIterator_iterKey(it));
}

// Deferred notifications fold into one report per collection.
TEST(Dot1xIntfStatus, DeferredChangesFoldOncePerCollection) {
  auto const status = dot1xIntfStatusFactory(port(1));
  auto const activity = Qen::make<Qen::ActivityConfig>();
  Observed observed(status.get(), activity);

  status->supplicantIs(mac(1));
  activity->run();
  EXPECT_THAT(observed.reports,
              testing::ElementsAre("273 " + std::string(boxed(mac(1))->strRep().view())));

  observed.reports.clear();
  status->supplicantIs(mac(10));
  status->supplicantIs(mac(11));
  activity->run();
  EXPECT_THAT(observed.reports, testing::ElementsAre("273"));

  // The pending count saturates: 256 changes still report.
  observed.reports.clear();
  for (U32 number = 0; number < 256; ++number) status->authSupplicantIs(mac(number), true);
  activity->run();
  EXPECT_THAT(observed.reports, testing::ElementsAre("274"));

  observed.reports.clear();
  status->portAuthStateIs(PortAuthState::authorized);
  status->statsIs();
  status->supplicantIs(mac(2));
  status->authSupplicantIs(mac(2), false);
  activity->run();
  // Several attributes changed: every scalar is reported, each collection as far as it changed.
  std::string const key = std::string(boxed(mac(2))->strRep().view());
  EXPECT_THAT(observed.reports,
              testing::ElementsAre("260", "261", "262", "264", "265", "266", "267", "268", "269",
                                   "270", "271", "272", "273 " + key, "274 " + key, "275"));

  // Everything, whole.
  observed.reports.clear();
  status->supplicantIs(mac(4));
  static_cast<Qen::GenericIfEntity&>(*observed.handle()).pendingAttributeIs(-2);
  activity->run();
  EXPECT_THAT(observed.reports,
              testing::ElementsAre("260", "261", "262", "264", "265", "266", "267", "268", "269",
                                   "270", "271", "272", "273", "274", "275"));
  observed.reports.clear();
  activity->run();
  EXPECT_TRUE(observed.reports.empty());
}

}  // namespace
}  // namespace Dot1x::Test
