// A collection of values held by copy, on the flags of a supplicant profile.

#include <support/ByName.h>

namespace Dot1x::Test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

/// Hears the flags of a profile.
struct FlagLog : SupplicantProfile::Notifiee {
  std::vector<Ovrix::IntfId> heard;
  std::vector<Qen::AttributeId> failures;
  std::function<void(Ovrix::IntfId)> then = [](Ovrix::IntfId) {};

  void onIntf(Ovrix::IntfId key) override {
    heard.push_back(key);
    then(key);
  }
  void onNotificationException(Qen::AttributeId id) override { failures.push_back(id); }
};

class ValueCollectionTest : public testing::Test {
 protected:
  Qen::Ptr<SupplicantProfile> const profile = supplicantProfileFactory("profile");
  Qen::Ptr<FlagLog> const log = watch<FlagLog>(profile);
  Handle const handle = boxed(profile);
};

TEST_F(ValueCollectionTest, AnEntryThatHoldsFalseIsStillAnEntry) {
  // What each step should do: the value that it gives, and whether it counts and notifies.
  struct Step {
    char const* what;
    std::function<bool(SupplicantProfile&)> run;
    bool gives;
    bool changes;
    std::size_t sizeAfter;
    bool readsAfter;
  };
  Ovrix::IntfId const swp1 = port(1);
  std::vector<Step> const steps{
      {"false on an absent key", [&](auto& p) { return p.intfIs(swp1, false), false; }, false, true,
       1, false},
      {"false again", [&](auto& p) { return p.intfIs(swp1, false), false; }, false, false, 1,
       false},
      {"true", [&](auto& p) { return p.intfIs(swp1, true), false; }, false, true, 1, true},
      {"true again", [&](auto& p) { return p.intfIs(swp1, true), false; }, false, false, 1, true},
      {"false", [&](auto& p) { return p.intfIs(swp1, false), false; }, false, true, 1, false},
      {"removing an absent key", [&](auto& p) { return p.intfDel(port(2)); }, false, false, 1,
       false},
      {"removing false", [&](auto& p) { return p.intfDel(swp1); }, false, true, 0, false},
      {"true on an absent key", [&](auto& p) { return p.intfIs(swp1, true), false; }, false, true,
       1, true},
      {"removing true", [&](auto& p) { return p.intfDel(swp1); }, true, true, 0, false},
      {"removing it again", [&](auto& p) { return p.intfDel(swp1); }, false, false, 0, false},
  };

  for (Step const& step : steps) {
    SCOPED_TRACE(step.what);
    U32 const modifications = profile->modificationCount();
    std::size_t const heard = log->heard.size();

    EXPECT_EQ(step.run(*profile), step.gives);
    EXPECT_EQ(profile->modificationCount() - modifications, step.changes ? 1U : 0U);
    EXPECT_EQ(log->heard.size() - heard, step.changes ? 1U : 0U);
    EXPECT_EQ(profile->intfRange().size(), step.sizeAfter);
    EXPECT_EQ(perform(handle, "intf", Op::contains, boxed(swp1))->as<bool>(), step.sizeAfter == 1);
    EXPECT_EQ(profile->intf(swp1), step.readsAfter);
  }
  EXPECT_THAT(log->failures, IsEmpty());
}

// Reading by key counts an access and other look ups count nothing.
TEST_F(ValueCollectionTest, OnlyReadingByKeyCountsAnAccess) {
  profile->intfIs(port(1), true);
  U32 const accesses = profile->accessCount();
  EXPECT_TRUE(profile->intf(port(1)));
  EXPECT_FALSE(profile->intf(port(2)));
  EXPECT_TRUE(perform(handle, "intf", Op::read, boxed(port(1)))->as<bool>());
  EXPECT_EQ(profile->accessCount() - accesses, 3U);

  perform(handle, "intf", Op::contains, boxed(port(1)));
  perform(handle, "intf", Op::size);
  perform(handle, "intf", Op::version);
  profile->intfIs(port(1), true);
  profile->intfDel(port(3));
  EXPECT_EQ(profile->accessCount() - accesses, 3U);
}

// Removing at an iterator removes its entry once.
TEST_F(ValueCollectionTest, RemovingAtAnIteratorRemovesOnce) {
  profile->intfIs(port(1), true);
  auto const at = profile->intfRange().begin();
  log->heard.clear();

  EXPECT_TRUE(profile->intfDel(at));
  EXPECT_THAT(log->heard, ElementsAre(port(1)));
  // The iterator stands on the removed entry, and a new entry of the same key is another one.
  profile->intfIs(port(1), true);
  U32 const modifications = profile->modificationCount();
  EXPECT_FALSE(profile->intfDel(at));
  EXPECT_TRUE(profile->intf(port(1)));
  EXPECT_EQ(profile->modificationCount(), modifications);

  EXPECT_FALSE(profile->intfDel(profile->intfRange().end()));
  EXPECT_EQ(profile->intfRange().size(), 1U);
  EXPECT_EQ(log->heard.size(), 2U);
}

// Removing everything tells each key in the order of a walk.
TEST_F(ValueCollectionTest, RemovingAllTellsEachKeyInWalkOrder) {
  profile->intfDelAll();
  EXPECT_THAT(log->heard, IsEmpty());

  std::vector<Ovrix::IntfId> walked;
  for (int number = 1; number <= 3; ++number) profile->intfIs(port(number), number == 2);
  for (auto const& [key, value] : profile->intfRange()) walked.push_back(key);
  log->heard.clear();
  U32 const modifications = profile->modificationCount();

  profile->intfDelAll();
  EXPECT_EQ(log->heard, walked);
  EXPECT_EQ(profile->modificationCount() - modifications, 3U);
  EXPECT_TRUE(profile->intfRange().empty());
}

// The map's counter moves only when an entry comes or goes.
TEST_F(ValueCollectionTest, TheVersionMovesAsEntriesComeOrGo) {
  auto const counter = [&] { return perform(handle, "intf", Op::version)->as<U32>(); };
  U32 const start = counter();
  profile->intfIs(port(1), false);
  EXPECT_EQ(counter(), start + 1);

  U32 const modifications = profile->modificationCount();
  profile->intfIs(port(1), true);
  EXPECT_EQ(counter(), start + 1);
  EXPECT_EQ(profile->modificationCount(), modifications + 1);

  profile->intfDel(port(1));
  EXPECT_EQ(counter(), start + 2);
  EXPECT_EQ(perform(handle, "intf", Op::size)->as<U32>(), 0U);
}

// Generic access sets, reads and removes by key.
TEST_F(ValueCollectionTest, ByNameSetsReadsAndRemovesByKey) {
  EXPECT_FALSE(perform(handle, "intf", Op::write, boxed(port(1)), boxed(false)));
  EXPECT_EQ(profile->intfRange().size(), 1U);
  EXPECT_FALSE(perform(handle, "intf", Op::read, boxed(port(1)))->as<bool>());
  perform(handle, "intf", Op::write, boxed(port(1)), boxed(true));
  EXPECT_TRUE(perform(handle, "intf", Op::read, boxed(port(1)))->as<bool>());
  EXPECT_EQ(perform(handle, "intf", Op::size, boxed(port(9)))->as<U32>(), 1U);

  EXPECT_TRUE(perform(handle, "intf", Op::erase, boxed(port(1)))->as<bool>());
  EXPECT_FALSE(perform(handle, "intf", Op::erase, boxed(port(1)))->as<bool>());
  EXPECT_FALSE(perform(handle, "intf", Op::read, boxed(port(1)))->as<bool>());
  EXPECT_EQ(log->heard.size(), 3U);

  // Results carry the constant flag of the handle.
  Handle const reader = boxed(profile, true);
  EXPECT_TRUE(perform(reader, "intf", Op::read, boxed(port(1)))->isConst());
  EXPECT_FALSE(perform(handle, "intf", Op::read, boxed(port(1)))->isConst());
}

// Generic access refuses what it cannot do and changes nothing.
TEST_F(ValueCollectionTest, ByNameRefusalsChangeNothing) {
  profile->intfIs(port(1), true);
  Handle const reader = boxed(profile, true);
  struct Refusal {
    Handle on;
    std::int32_t operation;
    Handle index;
    Handle value;
    char const* error;
  };
  std::vector<Refusal> const refusals{
      // The constant handle is refused before anything else is looked at.
      {reader, Op::write, nullptr, nullptr, "attempting to modify a const instance"},
      {reader, Op::erase, boxed(port(1)), nullptr, "attempting to modify a const instance"},
      {handle, Op::read, nullptr, nullptr, "type error: qen_index"},
      {handle, Op::contains, nullptr, nullptr, "type error: qen_index"},
      {handle, Op::write, nullptr, boxed(true), "type error: qen_index"},
      {handle, Op::write, nullptr, nullptr, "type error: qen_index"},
      {handle, Op::erase, nullptr, nullptr, "type error: qen_index"},
      {handle, Op::write, boxed(port(1)), nullptr, "type error: intf"},
      {handle, Op::read, boxed(U32{1}), nullptr, "type error"},
      {handle, Op::write, boxed(port(1)), boxed(U32{0}), "type error"},
      {handle, Op::equals, boxed(port(1)), nullptr, "cannot compare intf (operation 100)"},
      {handle, 4, nullptr, nullptr, "no operation 4 on intf"},
  };
  U32 const modifications = profile->modificationCount();
  for (Refusal const& refusal : refusals) {
    SCOPED_TRACE(refusal.error);
    EXPECT_THAT(
        [&] { perform(refusal.on, "intf", refusal.operation, refusal.index, refusal.value); },
        Raises(refusal.error));
  }
  EXPECT_EQ(profile->modificationCount(), modifications);
  EXPECT_TRUE(profile->intf(port(1)));
  EXPECT_EQ(log->heard.size(), 1U);
}

// A reactor's exception stays with that reactor.
TEST_F(ValueCollectionTest, AnExceptionStaysWithItsReactor) {
  auto const second = watch<FlagLog>(profile);
  log->then = [](Ovrix::IntfId) { throw std::runtime_error("no"); };

  profile->intfIs(port(1), true);
  EXPECT_EQ(profile->intfDel(port(1)), true);
  EXPECT_THAT(log->failures,
              ElementsAre(SupplicantProfile::Attr::intf, SupplicantProfile::Attr::intf));
  EXPECT_EQ(SupplicantProfile::Attr::intf, 262);
  EXPECT_THAT(second->heard, ElementsAre(port(1), port(1)));
  EXPECT_THAT(second->failures, IsEmpty());
}

// A reactor that only the delivery still holds is not called.
TEST_F(ValueCollectionTest, AnOrphanedReactorIsNotCalled) {
  Qen::Ptr<FlagLog> second = watch<FlagLog>(profile);
  bool calledAfterDrop = false;
  second->then = [&](Ovrix::IntfId) { calledAfterDrop = true; };
  log->then = [&](Ovrix::IntfId) { second = nullptr; };

  profile->intfIs(port(1), true);
  EXPECT_FALSE(calledAfterDrop);
  EXPECT_EQ(log->heard.size(), 1U);
}

// A reactor hears a key that another one has removed.
TEST_F(ValueCollectionTest, AReactorHearsAKeyAnotherRemoved) {
  auto const second = watch<FlagLog>(profile);
  profile->intfIs(port(1), true);
  log->then = [&](Ovrix::IntfId key) { profile->intfDel(key); };
  profile->intfIs(port(1), false);
  // The first reactor's removal is heard by both while the second has yet to hear the change.
  EXPECT_THAT(second->heard, ElementsAre(port(1), port(1), port(1)));
  EXPECT_TRUE(profile->intfRange().empty());
}

TEST_F(ValueCollectionTest, DestroyingTheOwnerTellsNoReactor) {
  Qen::Ptr<SupplicantProfile> doomed = supplicantProfileFactory("doomed");
  auto const quiet = watch<FlagLog>(doomed);
  quiet->isWeakReferenceIs(true);
  for (int number = 0; number < 40; ++number) doomed->intfIs(port(number), true);
  quiet->heard.clear();

  doomed = nullptr;
  EXPECT_THAT(quiet->heard, IsEmpty());
  EXPECT_FALSE(quiet->notifier());
}

}  // namespace
}  // namespace Dot1x::Test
