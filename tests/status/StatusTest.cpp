// The root of the ports' authentication status, and the entity collection that it stands on.

#include <support/Recorder.h>

#include <map>
#include <random>
#include <set>

namespace Dot1x::Test {
namespace {

// The notification is the same for an insertion and a removal and carries only the key. A test
// that must tell them apart looks the key up: present means inserted, absent means removed.
class RootReactor : public Recorder<Status::Notifiee> {
 public:
  void onDot1xIntfStatus(Ovrix::IntfId key) override {
    // Set before note, since the callbacks in then read last to learn which key is meant.
    last = key;
    note(textOf(key));
  }
  Ovrix::IntfId last;
};

TEST(Status, FindOrCreateNotifiesOnlyWhatItMakes) {
  auto const status = statusFactory("status");
  auto const reactor = watch<RootReactor>(status);
  std::vector<Qen::Entity*> seenParents;
  // Looks the member up during the notification, which proves that it is already in the collection
  // and has its parent when reactors hear of it.
  reactor->then = [&](std::string const&) {
    seenParents.push_back(status->dot1xIntfStatus(port(1))->parent());
  };

  auto const member = status->dot1xIntfStatusIs(port(1));
  EXPECT_EQ(member->intfId(), port(1));
  EXPECT_EQ(member->parent(), status.get());
  EXPECT_EQ(member->parentAttrId(), 258);
  EXPECT_THAT(seenParents, testing::ElementsAre(status.get()));
  U32 const accesses = status->accessCount();
  EXPECT_EQ(status->dot1xIntfStatusIs(port(1)), member);
  // The second call only finds the member, yet it counts as a modification too. It adds no access
  // and no notification.
  EXPECT_EQ(status->modificationCount(), 2U);
  EXPECT_EQ(status->accessCount(), accesses);
  EXPECT_THAT(reactor->heard, testing::ElementsAre(textOf(port(1))));
}

// Find or create returns what it made even if a reactor removed it.
TEST(Status, FindOrCreateReturnsWhatItMadeThoughRemoved) {
  auto const status = statusFactory("status");
  auto const reactor = watch<RootReactor>(status);
  // The removal notifies again and so enters this callback a second time. That inner call finds
  // the key gone and removes nothing, which ends the recursion after two notifications.
  reactor->then = [&](std::string const&) { status->dot1xIntfStatusDel(reactor->last); };
  auto const member = status->dot1xIntfStatusIs(port(1));
  // The caller gets a usable member that is no longer in the collection, so a result from find or
  // create does not prove membership.
  ASSERT_TRUE(member);
  EXPECT_EQ(member->intfId(), port(1));
  EXPECT_EQ(member->parent(), nullptr);
  EXPECT_FALSE(status->dot1xIntfStatus(port(1)));
  EXPECT_THAT(reactor->heard, testing::ElementsAre(textOf(port(1)), textOf(port(1))));
}

TEST(Status, DeleteRemovesOnceAndLeavesTheMemberUsable) {
  auto const status = statusFactory("status");
  auto const member = status->dot1xIntfStatusIs(port(1));
  auto const reactor = watch<RootReactor>(status);
  bool presentWhenHeard = true;
  // Records whether the key can still be found at the moment of the notification; a removal is
  // heard only after the member has left.
  reactor->then = [&](std::string const&) {
    presentWhenHeard = bool(status->dot1xIntfStatus(port(1)));
  };

  // An absent key yields a null pointer, with neither a modification nor a notification.
  EXPECT_FALSE(status->dot1xIntfStatusDel(port(2)));
  EXPECT_EQ(status->modificationCount(), 1U);
  EXPECT_TRUE(reactor->heard.empty());

  EXPECT_EQ(status->dot1xIntfStatusDel(port(1)), member);
  EXPECT_FALSE(presentWhenHeard);
  EXPECT_EQ(member->parent(), nullptr);
  // Only the parent pointer is cleared; the attribute id stays, so it must not be used to tell
  // whether a member is attached.
  EXPECT_EQ(member->parentAttrId(), 258);
  EXPECT_EQ(status->modificationCount(), 2U);
  member->portAuthStateIs(PortAuthState::authorized);
  EXPECT_EQ(member->portAuthState(), PortAuthState::authorized);

  // On an empty collection this counts and notifies nothing.
  status->dot1xIntfStatusDelAll();
  EXPECT_EQ(status->modificationCount(), 2U);
  EXPECT_THAT(reactor->heard, testing::ElementsAre(textOf(port(1))));
}

TEST(Status, DeletingTwiceAtOneIteratorRemovesOnce) {
  auto const status = statusFactory("status");
  for (int number = 0; number < 3; ++number) status->dot1xIntfStatusIs(port(number));
  auto it = status->dot1xIntfStatusRange().begin();
  // Keeps the member alive past its removal, so that its key can be used again below.
  Qen::Ptr<Dot1xIntfStatus> const current = *it;
  EXPECT_EQ(status->dot1xIntfStatusDel(it), current);
  EXPECT_FALSE(status->dot1xIntfStatusDel(it));
  // Three insertions and one removal; the second attempt counted nothing.
  EXPECT_EQ(status->modificationCount(), 4U);

  // Neither is a member that took the key meanwhile.
  auto const successor = status->dot1xIntfStatusIs(current->intfId());
  // The key is present again, but the iterator stands for the earlier member, so deletion goes by
  // identity and spares the successor.
  EXPECT_FALSE(status->dot1xIntfStatusDel(it));
  EXPECT_EQ(status->dot1xIntfStatus(current->intfId()), successor);
  // An iterator whose member was deleted can still move on to the members that remain.
  ++it;
  EXPECT_TRUE(it);
  // A default-constructed iterator points at nothing, and deleting at it returns null.
  EXPECT_FALSE(status->dot1xIntfStatusDel(decltype(it)()));
}

// The model: every member that was there when the walk began, and has not been deleted before the
// walk reached it, is visited once; a member that a reactor adds is visited at most once.
TEST(Status, AWalkSurvivesInsertionsAndDeletionsAcrossGrowth) {
  auto const status = statusFactory("status");
  std::set<int> present;
  for (int number = 0; number < 40; ++number) {
    status->dot1xIntfStatusIs(port(number));
    present.insert(number);
  }
  // Frozen before the walk, as only these members are promised a visit; present keeps following
  // the collection.
  std::set<int> const original = present;
  std::set<int> deletedEarly;
  std::map<std::string, int> visits;
  // The fixed seed gives the same random numbers in each run. The victims picked from them may
  // still vary with the standard library's distribution.
  std::mt19937 random(7);
  int next = 1000;

  std::size_t peak = 0;
  // Holds each member by its own pointer, not by reference, because the body may delete the very
  // member in hand.
  for (Qen::Ptr<Dot1xIntfStatus> const member : status->dot1xIntfStatusRange()) {
    ++visits[textOf(member->intfId())];
    // Eight insertions against one deletion per visit make the collection grow during the walk.
    // The limit of 1400 lets the walk come to an end.
    for (int more = 0; more < 8 && next < 1400; ++more) {
      status->dot1xIntfStatusIs(port(next));
      present.insert(next++);
    }
    peak = std::max<std::size_t>(peak, status->dot1xIntfStatusRange().size());
    // With nothing present, size() - 1 below would wrap to a huge number, so the choice of a
    // victim has to be skipped.
    if (present.empty()) continue;
    // Every third time the member in hand, else any.
    auto victim = present.begin();
    if (visits.size() % 3 == 0) {
      // Drops the first three characters of the port's name and reads the rest as the number
      // stored in present.
      victim = present.find(std::stoi(std::string(member->intfId().name().substr(3))));
    } else {
      std::advance(victim,
                   std::uniform_int_distribution<std::size_t>(0, present.size() - 1)(random));
    }
    // Must come before the deletion's bookkeeping is forgotten: a member deleted unvisited is
    // excused from the check after the loop.
    if (!visits.contains(textOf(port(*victim)))) deletedEarly.insert(*victim);
    status->dot1xIntfStatusDel(port(*victim));
    present.erase(victim);
  }

  for (int number : original) {
    if (!deletedEarly.contains(number)) {
      // The subscript creates a zero for a port that was never visited, so a skipped member fails
      // here instead of being passed over.
      EXPECT_EQ(visits[textOf(port(number))], 1) << number;
    }
  }
  for (auto const& [key, count] : visits) EXPECT_EQ(count, 1) << key;
  // Makes sure that the walk really went through growth. At the 31st visit, for example, 40 + 248
  // - 30 gives 258 members.
  EXPECT_GT(peak, 256U);
}

TEST(Status, AGenericIteratorFindsItsPlaceAgainAfterChanges) {
  auto const status = statusFactory("status");
  for (int number = 0; number < 30; ++number) status->dot1xIntfStatusIs(port(number));
  // The handle is const, but the collection is changed through status, so the iterator meets
  // changes that it did not make.
  Handle const handle = boxed(status, true);
  std::map<std::string, int> visits;
  int next = 1000;
  for (auto it = handle->attributeIteratorConst(258); handle->attributeIterator_nonNull(it);
       handle->attributeIterator_iterInc(it)) {
    // A copy of the key, which stays valid after the member is deleted two lines on.
    auto const key = handle->attributeIterator_iterKey(it)->as<Ovrix::IntfId>();
    ++visits[textOf(key)];
    // Removes the member under the iterator, so the following increment has to find its place
    // without it.
    status->dot1xIntfStatusDel(key);
    for (int more = 0; more < 5 && next < 1300; ++more) status->dot1xIntfStatusIs(port(next++));
  }
  // Only members already visited are deleted here, so all 30 first ones must be seen, with no
  // exceptions as in the test before.
  for (int number = 0; number < 30; ++number) EXPECT_EQ(visits[textOf(port(number))], 1) << number;
  for (auto const& [key, count] : visits) EXPECT_EQ(count, 1) << key;
}

TEST(Status, DeleteAllSurvivesReactorsThatChangeTheCollection) {
  auto const status = statusFactory("status");
  for (int number = 0; number < 30; ++number) status->dot1xIntfStatusIs(port(number));
  auto const reactor = watch<RootReactor>(status);
  int next = 1000;
  int removals = 0;
  bool busy = false;
  reactor->then = [&](std::string const&) {
    if (busy || status->dot1xIntfStatus(reactor->last)) return;  // its own change, or an insertion
    ++removals;
    // Set around the callback's own changes, whose nested notifications would otherwise start
    // further rounds of insertions and removals.
    busy = true;
    // Five additions per counted removal use up the 200 numbers after 40 removals, which keeps the
    // work finite.
    if (next < 1200) {
      for (int more = 0; more < 5; ++more) status->dot1xIntfStatusIs(port(next++));
    }
    // Takes out one that the walk has yet to reach, or has just passed.
    if (auto const first = status->dot1xIntfStatusRange().begin()) {
      status->dot1xIntfStatusDel((*first)->intfId());
    }
    busy = false;
  };

  status->dot1xIntfStatusDelAll();
  std::map<std::string, int> heard;
  for (std::string const& key : reactor->heard) ++heard[key];
  // The reactor was attached after these insertions, so the one notification for each is its
  // removal.
  for (int number = 0; number < 30; ++number) EXPECT_EQ(heard[textOf(port(number))], 1) << number;
  // A member added during the walk can be heard twice, once coming and once going.
  for (auto const& [key, count] : heard) EXPECT_LE(count, 2) << key;
  // Removals by the callback itself are not counted, so more than 30 means that the walk also took
  // out members added while it ran.
  EXPECT_GT(removals, 30);
  // Members may remain after the call, but they must still be properly attached to the root.
  for (Qen::Ptr<Dot1xIntfStatus> const left : status->dot1xIntfStatusRange()) {
    EXPECT_EQ(left->parent(), status.get());
  }
}

// Destroying the root removes each member before it lets go of its reactors.
TEST(Status, TeardownRemovesMembersBeforeReactorsGo) {
  auto status = statusFactory("status");
  std::vector<Qen::Ptr<Dot1xIntfStatus>> members;
  for (int number = 0; number < 3; ++number)
    members.push_back(status->dot1xIntfStatusIs(port(number)));
  // Both watches are weak, so that status stays the only owner and clearing it runs the teardown.
  // They start after the insertions and hear removals only.
  auto const first = watchWeakly<RootReactor>(status);
  auto const second = watchWeakly<RootReactor>(status);

  status = nullptr;
  for (auto const& reactor : {first, second}) {
    // The order of removal is left open; each reactor must hear all three keys.
    EXPECT_THAT(reactor->heard,
                testing::UnorderedElementsAre(textOf(port(0)), textOf(port(1)), textOf(port(2))));
    EXPECT_FALSE(reactor->notifier());
  }
  for (auto const& member : members) EXPECT_EQ(member->parent(), nullptr);
}

TEST(Status, TheTypeObjectMakesParentlessEmptyRoots) {
  expectMadeFromANameAlone<Status>();
  auto const made = Status::_fwkType()->newEntity(Qen::Name("copy"), nullptr);
  EXPECT_EQ(static_cast<Status&>(*made).dot1xIntfStatusRange().size(), 0U);
  // A port status needs an interface id, so its type object refuses to build one from a name.
  EXPECT_THROW(Dot1xIntfStatus::_fwkType()->newEntity(Qen::Name("port"), nullptr),
               Qen::TypeException);
}

TEST(Status, GenericAccessOfTheCollection) {
  auto const status = statusFactory("status");
  auto const reactor = watch<RootReactor>(status);
  Handle const handle = boxed(status);
  // A write to the collection takes the new member's constructor arguments as a list in place of a
  // value; the key is not passed as an index.
  auto const one = [](int number) { return arguments({boxed(port(number))}); };

  Handle const inserted = perform(handle, "dot1xIntfStatus", Op::write, nullptr, one(1));
  // Writing the same key again returns the existing member. The handles are compared by their
  // text, and the single notification confirms that nothing new was made.
  EXPECT_EQ(perform(handle, "dot1xIntfStatus", Op::write, nullptr, one(1))->strRep(),
            inserted->strRep());
  EXPECT_THAT(reactor->heard, testing::ElementsAre(textOf(port(1))));

  // Testing for a key counts no access, whereas reading the member counts one.
  U32 accesses = status->accessCount();
  EXPECT_TRUE(perform(handle, "dot1xIntfStatus", Op::contains, boxed(port(1)))->as<bool>());
  EXPECT_EQ(status->accessCount(), accesses);
  EXPECT_EQ(perform(handle, "dot1xIntfStatus", Op::read, boxed(port(1)))->strRep(),
            inserted->strRep());
  EXPECT_EQ(status->accessCount(), accesses + 1);
  EXPECT_FALSE(perform(handle, "dot1xIntfStatus", Op::read, boxed(port(2))));
  // Port 9 is not in the collection: size and version concern the whole collection and ignore an
  // index.
  EXPECT_EQ(perform(handle, "dot1xIntfStatus", Op::size, boxed(port(9)))->as<U32>(), 1U);
  EXPECT_EQ(perform(handle, "dot1xIntfStatus", Op::version, boxed(port(9)))->as<U32>(),
            perform(handle, "dot1xIntfStatus", Op::version)->as<U32>());
  // Constness carries over from the root's handle to the members read through it.
  EXPECT_TRUE(
      boxed(status, true)->attributeOp({258, Op::read}, boxed(port(1)), nullptr)->isConst());

  // Pairs each refused call with its message. The calls raise different exception types, so the
  // loop checks them through the common Qen::Exception and tells them apart by text.
  std::vector<std::pair<std::function<void()>, std::string>> const refusals = {
      {[&] { perform(handle, "dot1xIntfStatus", Op::read); }, "type error: intfId"},
      {[&] { perform(handle, "dot1xIntfStatus", Op::contains); }, "type error: intfId"},
      {[&] { perform(handle, "dot1xIntfStatus", Op::erase); }, "type error: intfId"},
      {[&] { perform(handle, "dot1xIntfStatus", Op::write, boxed(port(1)), one(1)); },
       "bad index: dot1xIntfStatus"},
      {[&] { perform(handle, "dot1xIntfStatus", Op::write, nullptr, boxed(port(1))); },
       "type error: Qen::GenericIf::List_"},
      {[&] { perform(handle, "dot1xIntfStatus", Op::write, nullptr, arguments()); },
       "type error: intfId"},
      {[&] {
         perform(handle, "dot1xIntfStatus", Op::write, nullptr,
                 arguments({boxed(port(1)), boxed(port(2))}));
       },
       "unknown argument: dot1xIntfStatus"},
      {[&] { perform(handle, "dot1xIntfStatus", 5); }, "no operation 5 on dot1xIntfStatus"},
      {[&] {
         boxed(status, true)->attributeOp({154, Op::erase}, nullptr, nullptr);
       },
       "attempting to modify a const instance"},
  };
  for (auto const& [refused, error] : refusals) {
    EXPECT_THAT(refused, RaisesExactly<Qen::Exception>(error));
  }

  // Erasing an absent key gives an empty handle and no error; erasing a present one hands back the
  // removed member itself, as the equal addresses show.
  EXPECT_FALSE(perform(handle, "dot1xIntfStatus", Op::erase, boxed(port(2))));
  EXPECT_EQ(&perform(handle, "dot1xIntfStatus", Op::erase, boxed(port(1)))->as<Dot1xIntfStatus>(),
            &inserted->as<Dot1xIntfStatus>());
  // One insertion and one removal: the repeated write, the reads and all the refused calls were
  // silent.
  EXPECT_EQ(reactor->heard.size(), 2U);
}

}  // namespace
}  // namespace Dot1x::Test
