// The root of the switch's own supplicant, whose members come from another model file and are
// held through nodes.

#include <support/Recorder.h>

#include <map>

namespace Dot1x::Test {
namespace {

class RootReactor : public Recorder<SupplicantStatus::Notifiee> {
 public:
  void onSupplicantIntfStatus(Ovrix::IntfId key) override {
    last = key;
    note(textOf(key));
  }
  Ovrix::IntfId last;
};

TEST(SupplicantStatus, OnlyTheFirstArgumentIsTheKey) {
  auto const root = supplicantStatusFactory("supplicant");
  auto const reactor = watch<RootReactor>(root);

  auto const member = root->supplicantIntfStatusIs(port(1), "eth1");
  EXPECT_EQ(member->parent(), root.get());
  EXPECT_EQ(member->parentAttrId(), 258);
  EXPECT_EQ(root->supplicantIntfStatusIs(port(1), "eth9"), member);
  EXPECT_EQ(member->deviceIntfId(), "eth1");
  EXPECT_EQ(root->modificationCount(), 2U);
  EXPECT_THAT(reactor->heard, testing::ElementsAre(textOf(port(1))));

  EXPECT_FALSE(root->supplicantIntfStatusDel(port(2)));
  EXPECT_EQ(root->modificationCount(), 2U);
  EXPECT_EQ(root->supplicantIntfStatusDel(port(1)), member);
  EXPECT_EQ(member->parent(), nullptr);
  EXPECT_EQ(root->modificationCount(), 3U);
  EXPECT_EQ(reactor->heard.size(), 2U);
}

// With one member the counts do not depend on how the map lays its members out.
TEST(SupplicantStatus, KeysAreReadThroughTheMembers) {
  auto const root = supplicantStatusFactory("supplicant");
  auto const member = root->supplicantIntfStatusIs(port(1), "eth1");
  U32 const rootAccesses = root->accessCount();
  U32 memberAccesses = member->accessCount();

  EXPECT_EQ(root->supplicantIntfStatus(port(1)), member);
  EXPECT_EQ(root->accessCount(), rootAccesses + 1);
  EXPECT_EQ(member->accessCount(), ++memberAccesses);
  root->supplicantIntfStatusIs(port(1), "eth1");
  EXPECT_EQ(member->accessCount(), ++memberAccesses);
  root->supplicantIntfStatusDel(port(1));
  EXPECT_EQ(member->accessCount(), ++memberAccesses);
  EXPECT_EQ(root->accessCount(), rootAccesses + 1);
}

// Each removal may take out the member that the walk would reach next, and add others.
TEST(SupplicantStatus, DeleteAllFindsItsPlaceAfterAChange) {
  auto const root = supplicantStatusFactory("supplicant");
  for (int number = 0; number < 40; ++number) root->supplicantIntfStatusIs(port(number), "eth");
  auto const reactor = watch<RootReactor>(root);
  bool busy = false;
  int next = 1000;
  reactor->then = [&](std::string const&) {
    if (busy || root->supplicantIntfStatus(reactor->last)) return;
    busy = true;
    Qen::Ptr<Dot1xIntfSupplicantStatus> const following =
        *root->supplicantIntfStatusRange().begin();
    if (following) root->supplicantIntfStatusDel(following->intfId());
    for (int more = 0; more < 4 && next < 1300; ++more) {
      root->supplicantIntfStatusIs(port(next++), "eth");
    }
    busy = false;
  };

  root->supplicantIntfStatusDelAll();
  std::map<std::string, int> heard;
  for (std::string const& key : reactor->heard) ++heard[key];
  for (int number = 0; number < 40; ++number) EXPECT_EQ(heard[textOf(port(number))], 1) << number;
  for (auto const& [key, count] : heard) EXPECT_LE(count, 2) << key;
  for (Qen::Ptr<Dot1xIntfSupplicantStatus> const left : root->supplicantIntfStatusRange()) {
    EXPECT_EQ(left->parent(), root.get());
  }
}

// Destroying the root removes each member with one delivery.
TEST(SupplicantStatus, TeardownRemovesEachMemberOnce) {
  auto root = supplicantStatusFactory("supplicant");
  std::vector<Qen::Ptr<Dot1xIntfSupplicantStatus>> members;
  for (int number = 0; number < 3; ++number) {
    members.push_back(root->supplicantIntfStatusIs(port(number), "eth"));
  }
  auto const reactor = watchWeakly<RootReactor>(root);
  root = nullptr;
  EXPECT_THAT(reactor->heard,
              testing::UnorderedElementsAre(textOf(port(0)), textOf(port(1)), textOf(port(2))));
  for (auto const& member : members) EXPECT_EQ(member->parent(), nullptr);
}

// Generic access names the index after the collection.
TEST(SupplicantStatus, ByNameNamesTheIndexAfterTheCollection) {
  auto const root = supplicantStatusFactory("supplicant");
  Handle const handle = boxed(root);
  Handle const constant = boxed(root, true);
  auto const list = [](std::size_t size) {
    Qen::GenericIf::List entries{boxed(port(1)), boxed(Qen::String8("eth1")),
                                 boxed(Qen::String8("more"))};
    Qen::GenericIf::List list;
    for (std::size_t entry = 0; entry < size; ++entry) list.push_back(entries.entries()[entry]);
    return arguments(list);
  };

  Handle const member = perform(handle, "supplicantIntfStatus", Op::write, nullptr, list(2));
  EXPECT_EQ(member->as<Dot1xIntfSupplicantStatus>().deviceIntfId(), "eth1");
  for (int number = 2; number <= 3; ++number) root->supplicantIntfStatusIs(port(number), "eth");
  EXPECT_EQ(perform(handle, "supplicantIntfStatus", Op::size)->as<U32>(), 3U);
  root->supplicantIntfStatusIs(port(1), "eth1");
  EXPECT_NE(perform(handle, "supplicantIntfStatus", Op::version)->as<U32>(),
            root->modificationCount());
  EXPECT_FALSE(perform(handle, "supplicantIntfStatus", Op::contains, boxed(port(9)))->as<bool>());
  EXPECT_TRUE(perform(constant, "supplicantIntfStatus", Op::read, boxed(port(1)))->isConst());

  std::string const missing = "type error: supplicantIntfStatus_IntfId";
  std::vector<std::pair<std::function<void()>, std::string>> const refusals = {
      {[&] { perform(handle, "supplicantIntfStatus", Op::read); }, missing},
      {[&] { perform(handle, "supplicantIntfStatus", Op::contains); }, missing},
      {[&] { perform(handle, "supplicantIntfStatus", Op::erase); }, missing},
      {[&] { handle->attributeIteratorKeyConst(258, nullptr); }, missing},
      {[&] { perform(handle, "supplicantIntfStatus", Op::write, nullptr, list(0)); },
       "type error: intfId"},
      {[&] { perform(handle, "supplicantIntfStatus", Op::write, nullptr, list(1)); },
       "type error: deviceIntfId"},
      {[&] { perform(handle, "supplicantIntfStatus", Op::write, nullptr, list(3)); },
       "unknown argument: supplicantIntfStatus"},
      {[&] { perform(handle, "supplicantIntfStatus", Op::write, boxed(port(1)), list(2)); },
       "bad index: supplicantIntfStatus"},
      {[&] { perform(constant, "supplicantIntfStatus", Op::write, boxed(port(1)), list(3)); },
       "attempting to modify a const instance"},
      {[&] { perform(handle, "supplicantIntfStatus", 6); },
       "no operation 6 on supplicantIntfStatus"},
  };
  for (auto const& [refused, error] : refusals) {
    EXPECT_THAT(refused, RaisesExactly<Qen::Exception>(error));
  }
  EXPECT_EQ(root->supplicantIntfStatusRange().size(), 3U);

  auto const it = handle->attributeIteratorKeyConst(258, boxed(port(2)));
  ASSERT_TRUE(handle->attributeIterator_nonNull(it));
  Handle const key = handle->attributeIterator_iterKey(it);
  EXPECT_TRUE(key->isConst());
  EXPECT_EQ(key->as<Ovrix::IntfId>(), port(2));
  EXPECT_FALSE(
      handle->attributeIterator_nonNull(handle->attributeIteratorKeyConst(258, boxed(port(9)))));
}

TEST(SupplicantStatus, AMemberIsReachedByTheTextOfItsPath) {
  auto const dir = Qen::dirFactory("roots");
  auto const root = supplicantStatusFactory("supplicant");
  dir->entityIs(root);
  auto const member = root->supplicantIntfStatusIs(port(1), "eth1");
  Qen::QenType const& type = *Dot1xIntfSupplicantStatus::_fwkType();
  Qen::String8 const text = Qen::referenceToStrep(member.get());
  EXPECT_EQ(type.genericIf(text, true)->voidPtrIs(&type), member.get());

  root->supplicantIntfStatusDel(port(1));
  EXPECT_EQ(static_cast<Qen::GenericIfEntity&>(*type.genericIf(text, false)).obj(), nullptr);
}

TEST(SupplicantStatus, GenericConstructionTakesOnlyAName) {
  expectMadeFromANameAlone<SupplicantStatus>();
}

}  // namespace
}  // namespace Dot1x::Test
