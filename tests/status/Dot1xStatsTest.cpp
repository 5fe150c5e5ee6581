// A port's EAPOL counters, and the increment that every counter of the model shares.

#include <support/Recorder.h>

namespace Dot1x::Test {
namespace {

class StatsReactor : public Recorder<Dot1xStats::NotifieeConst> {
 public:
  void onRxStart() override { note("rxStart"); }
  void onRxInvalid() override { note("rxInvalid"); }
  void onTxReq() override { note("txReq"); }
  void onRxVersion() override { note("rxVersion"); }
  void onLastRxSrcMac() override { note("lastRxSrcMac"); }
};

// Only the counters have an increment.
template <class T>
concept HasRxVersionInc = requires(T stats) {
  // A missing member makes the concept false instead of stopping the build, which lets the
  // assertions below demand its absence.
  stats.rxVersionInc(1);
};
template <class T>
concept HasLastRxSrcMacInc = requires(T stats) {
  stats.lastRxSrcMacInc(mac(1));
};
template <class T>
concept HasSessionTimeoutInc = requires(T record) {
  record.sessionTimeoutInc(1);
};
// Checked when the test is compiled. Any ill-formed call makes a concept false, so a rename in the
// model has to be carried into the concepts, or these lines hold without testing anything.
static_assert(!HasRxVersionInc<Dot1xStats> && !HasLastRxSrcMacInc<Dot1xStats>);
static_assert(!HasSessionTimeoutInc<Dot1xSupplicant>);

/// One counter with an increment, reached through its entity's ordinary operations.
struct Counter {
  // Doubles as the attribute's name for generic lookup, so it must match the model's spelling.
  std::string name;
  // Shares ownership, because the local pointers in everyCounter are gone by the time the test
  // uses the counter.
  Qen::Ptr<Qen::Entity> entity;
  // Largest value of the attribute's own type rather than of U32, so that one test can reach the
  // wrap at every width.
  U32 max;
  std::function<U32(U32)> inc;
  std::function<void(U32)> set;
};

// Number is deduced from both member pointers, so an increment and a setter of different widths do
// not compile together. The lambdas narrow the U32 they receive to Number: for an 8-bit counter
// max is 255, and 255 passes through unchanged.
template <class T, class Number>
Counter counter(std::string name, Qen::Ptr<T> const& entity, Number (T::*inc)(Number),
                void (T::*set)(Number const&)) {
  return {name, entity, std::numeric_limits<Number>::max(),
          [entity, inc](U32 amount) { return U32((*entity.*inc)(Number(amount))); },
          [entity, set](U32 value) { (*entity.*set)(Number(value)); }};
}

// The first seven counters share one stats entity, and the two supplicant counters share one
// record. The test therefore cannot expect an entity's access and modification counts to start at
// zero. A new counter joins the test by getting a row here.
std::vector<Counter> everyCounter() {
  auto const stats = dot1xStatsFactory();
  auto const port = dot1xIntfStatusFactory(Test::port(1));
  auto const record = dot1xSupplicantFactory(mac(1));
  auto const own = dot1xIntfSupplicantStatusFactory(Test::port(1), "eth1");
  auto const store = aaaSessionIdStoreFactory("sessions");
  using S = Dot1xStats;
  return {
      counter("rxStart", stats, &S::rxStartInc, &S::rxStartIs),
      counter("rxLogoff", stats, &S::rxLogoffInc, &S::rxLogoffIs),
      counter("rxRespId", stats, &S::rxRespIdInc, &S::rxRespIdIs),
      counter("rxResp", stats, &S::rxRespInc, &S::rxRespIs),
      counter("rxInvalid", stats, &S::rxInvalidInc, &S::rxInvalidIs),
      counter("txReqId", stats, &S::txReqIdInc, &S::txReqIdIs),
      counter("txReq", stats, &S::txReqInc, &S::txReqIs),
      counter("vlanChangeCount", port, &Dot1xIntfStatus::vlanChangeCountInc,
              &Dot1xIntfStatus::vlanChangeCountIs),
      counter("supplicantTimeoutCounter", record, &Dot1xSupplicant::supplicantTimeoutCounterInc,
              &Dot1xSupplicant::supplicantTimeoutCounterIs),
      counter("supplicantAuthFailCounter", record, &Dot1xSupplicant::supplicantAuthFailCounterInc,
              &Dot1xSupplicant::supplicantAuthFailCounterIs),
      counter("passwordUpdate", own, &Dot1xIntfSupplicantStatus::passwordUpdateInc,
              &Dot1xIntfSupplicantStatus::passwordUpdateIs),
      counter("acctSessionUniqueId", store, &AaaSessionIdStore::acctSessionUniqueIdInc,
              &AaaSessionIdStore::acctSessionUniqueIdIs),
  };
}

// An increment counts an access, never a modification, wraps at its width, and notifies as a
// setter does only when the value changed.
TEST(Dot1xStats, EveryCounterIncrementsTheSameWay) {
  for (Counter const& counter : everyCounter()) {
    SCOPED_TRACE(counter.name);
    // Made afresh for each counter, so the reports hold only this counter's notifications even
    // where the entity is shared.
    Observed observed(counter.entity.get());
    Qen::Entity const& entity = *counter.entity;
    Qen::AttributeId const id = observed.handle()->attributeId(counter.name);
    auto const value = [&] { return get(observed.handle(), counter.name.c_str())->strRep(); };

    // Baselines, since earlier counters on the same entity have already raised both counts.
    U32 const accesses = entity.accessCount();
    U32 const modifications = entity.modificationCount();
    // Adding zero returns the current value and still counts as an access, but changes nothing and
    // so reports nothing.
    EXPECT_EQ(counter.inc(0), 0U);
    EXPECT_EQ(counter.inc(5), 5U);
    EXPECT_EQ(counter.inc(5), 10U);
    EXPECT_EQ(entity.accessCount(), accesses + 3);
    EXPECT_EQ(entity.modificationCount(), modifications);

    // The setter counts as a modification, unlike the increments before it. It also puts the
    // counter one step below the wrap.
    counter.set(counter.max);
    EXPECT_EQ(entity.modificationCount(), modifications + 1);
    EXPECT_EQ(counter.inc(1), 0U);
    EXPECT_EQ(value(), "0");
    // Wraps from the other side: 1 plus max is one past the width, so the result is 0. The set(0)
    // that follows then finds an equal value and adds no modification, which leaves the total at
    // 2.
    counter.set(1);
    EXPECT_EQ(counter.inc(counter.max), 0U);
    counter.set(0);
    EXPECT_EQ(entity.modificationCount(), modifications + 2);
    // Reports carry the attribute id as text, so the number is converted before comparing.
    std::string const changed = std::to_string(id);
    EXPECT_THAT(observed.reports, testing::Each(changed));
    // The six are the two inc(5), set(max), inc(1), set(1) and inc(max). The calls inc(0) and
    // set(0) left the value alone.
    EXPECT_EQ(observed.reports.size(), 6U);
  }
}

// A new instance has no key, no parent, and zero everywhere.
TEST(Dot1xStats, ANewOneHasNoKeyNoParentAndZeroEverywhere) {
  auto const stats = dot1xStatsFactory();
  EXPECT_EQ(stats->name(), "");
  EXPECT_EQ(stats->parent(), nullptr);
  // A braced list in a range-for needs one common type, so rxVersion, which is read as U8 further
  // down, is checked separately.
  for (U32 const value : {stats->rxStart(), stats->rxLogoff(), stats->rxRespId(), stats->rxResp(),
                          stats->rxInvalid(), stats->txReqId(), stats->txReq()}) {
    EXPECT_EQ(value, 0U);
  }
  EXPECT_EQ(stats->rxVersion(), 0);
  EXPECT_EQ(stats->lastRxSrcMac(), Ovrix::EthAddr());
  EXPECT_EQ(stats->attributeString(266), "lastRxSrcMac");
  // Id 267 comes right after lastRxSrcMac and gets the same text as the distant id 1000, so a new
  // attribute placed there would change this result.
  EXPECT_EQ(stats->attributeString(267), stats->attributeString(1000));
}

// Setters compare their whole value and leave the access count alone.
TEST(Dot1xStats, SettersCompareWholeValuesCountNoAccess) {
  auto const stats = dot1xStatsFactory();
  auto const reactor = watch<StatsReactor>(stats);
  // Raises the value to 10 without a modification. The two setters after it repeat values already
  // held, so the count stays at zero.
  stats->rxStartInc(10);
  stats->rxStartIs(10);
  stats->lastRxSrcMacIs(Ovrix::EthAddr());
  EXPECT_EQ(stats->modificationCount(), 0U);

  U32 const accesses = stats->accessCount();
  stats->rxStartIs(0);
  stats->rxVersionIs(3);
  stats->lastRxSrcMacIs(mac(0x0102));
  stats->lastRxSrcMacIs(mac(0x0102));
  EXPECT_EQ(stats->lastRxSrcMac(), mac(0x0102));
  EXPECT_EQ(stats->modificationCount(), 3U);
  // The single access is the lastRxSrcMac() read above; the four setter calls add none.
  EXPECT_EQ(stats->accessCount(), accesses + 1);
  // The first rxStart comes from the increment to 10, the second from the setter back to 0. The
  // repeated address is heard once.
  EXPECT_THAT(reactor->heard,
              testing::ElementsAre("rxStart", "rxStart", "rxVersion", "lastRxSrcMac"));
}

TEST(Dot1xStats, AThrowingReactorDoesNotStopTheIncrement) {
  auto const stats = dot1xStatsFactory();
  auto const thrower = watch<StatsReactor>(stats);
  auto const listener = watch<StatsReactor>(stats);
  // The exception does not reach the caller of the increment. It is kept in failed under the
  // attribute id, 262 for rxInvalid, and the other reactor still hears the change.
  thrower->then = [](std::string const&) { throw std::runtime_error("no"); };
  EXPECT_EQ(stats->rxInvalidInc(2), 2U);
  EXPECT_THAT(thrower->failed, testing::ElementsAre(262));
  EXPECT_THAT(listener->heard, testing::ElementsAre("rxInvalid"));
}

// Generic access writes absolute values and constructs from an empty list.
TEST(Dot1xStats, ByNameWritesValuesAndBuildsFromNoArguments) {
  auto const stats = dot1xStatsFactory();
  Handle const handle = boxed(stats);
  stats->rxStartInc(9);
  set(handle, "rxStart", boxed<U32>(7));
  // The 7 replaces the 9; an adding write would have left 16.
  EXPECT_EQ(stats->rxStart(), 7U);
  set(handle, "lastRxSrcMac", boxed(mac(3)));
  EXPECT_EQ(get<Ovrix::EthAddr>(handle, "lastRxSrcMac"), mac(3));
  EXPECT_EQ(get<U8>(handle, "rxVersion"), 0);
  for (char const* name : {"rxStart", "txReq", "rxVersion", "lastRxSrcMac"}) {
    EXPECT_THAT([&] { perform(handle, name, Op::erase); },
                RaisesExactly<Qen::OpNotSupportedException>(
                    Qen::concat("cannot erase from ", name, " (operation 129)")));
    EXPECT_THAT([&] { perform(handle, name, Op::read, boxed<U32>(1)); },
                RaisesExactly<Qen::BadIndexException>(Qen::concat("bad index: ", name)));
  }

  Handle const made = constructed<Dot1xStats>({});
  EXPECT_FALSE(made->isConst());
  EXPECT_EQ(made->as<Dot1xStats>().parent(), nullptr);
  // One argument is already too many, and the error names the type rather than a parameter.
  EXPECT_THAT([] { constructed<Dot1xStats>({boxed<U32>(1)}); },
              RaisesExactly<Qen::UnknownArgException>("unknown argument: Dot1xStats"));
  // The arguments must arrive boxed as a list, so a bare number is refused before any
  // construction.
  EXPECT_THAT([] { Dot1xStats::_fwkType()->genericIf(boxed<U32>(1).get(), false); },
              RaisesExactly<Qen::TypeException>("type error: Qen::GenericIf::List_"));
}

TEST(Dot1xStats, DestructionTellsNobody) {
  auto stats = dot1xStatsFactory();
  // A weak watch does not keep the entity alive, so clearing stats below really destroys it.
  auto const reactor = watchWeakly<StatsReactor>(stats);
  stats->rxStartInc(1);
  stats = nullptr;
  EXPECT_THAT(reactor->heard, testing::ElementsAre("rxStart"));
  EXPECT_FALSE(reactor->notifier());
}

TEST(Dot1xStats, ATypeObjectWrapsOnlyItsOwnType) {
  auto const stats = dot1xStatsFactory();
  // A foreign entity still yields a handle, but one whose obj() is null, so callers of genericIf_
  // have to check the object and not just the handle.
  Handle const foreign = Dot1xSupplicant::_fwkType()->genericIf_(stats.get(), false);
  EXPECT_EQ(static_cast<Qen::GenericIfEntity&>(*foreign).obj(), nullptr);
  Handle const own = Dot1xStats::_fwkType()->genericIf_(stats.get(), true);
  EXPECT_EQ(static_cast<Qen::GenericIfEntity&>(*own).obj(), stats.get());
  EXPECT_TRUE(own->isConst());
  // The pointer can be asked for as a base type such as Qen::Entity. An unrelated type raises an
  // error that names the handle's own type.
  EXPECT_EQ(own->voidPtrIs(Qen::Entity::_fwkType()), stats.get());
  EXPECT_THAT([&] { own->voidPtrIs(Dot1xSupplicant::_fwkType()); },
              RaisesExactly<Qen::TypeException>("type error: Dot1xStats"));
}

}  // namespace
}  // namespace Dot1x::Test
