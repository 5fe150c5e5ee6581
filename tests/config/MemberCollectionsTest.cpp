// The collections of member entities in the configuration roots, as generic access reaches them.

#include <support/ByName.h>
#include <support/Slot.h>

namespace Dot1x::Test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// One collection under test, described so that the same tests run on each collection whatever its
// key type. The tests number the members and let `key` box the matching key, while `makeOwner`
// gives each test a root of its own.
struct CollectionCase {
  char const* name;
  std::function<Qen::Ptr<Qen::Entity>()> makeOwner;
  Qen::AttributeId id;
  /// The key of the member numbered `n`.
  std::function<Handle(int n)> key;
  /// What the type error of a missing key calls it.
  char const* indexName;
};

std::vector<CollectionCase> collectionCases() {
  // Number 1 becomes the boxed `port(1)` here and the boxed name `profile1` in `nameKey`, so
  // different numbers give different keys in both.
  auto const intfKey = [](int n) { return boxed(port(n)); };
  auto const nameKey = [](int n) { return boxed(Qen::Name("profile" + std::to_string(n))); };
  auto const config = [] { return configFactory("config"); };
  return {
      {"dot1xIntfConfigReq", [] { return configReqFactory("requests"); },
       ConfigReq::Attr::dot1xIntfConfigReq, intfKey, "intfId"},
      {"dot1xIntfConfig", config, Config::Attr::dot1xIntfConfig, intfKey, "intfId"},
      {"supplicantProfile", config, Config::Attr::supplicantProfile, nameKey,
       "supplicantProfile_Name"},
      {"supplicantIntfConfig", config, Config::Attr::supplicantIntfConfig, intfKey,
       "supplicantIntfConfig_IntfId"},
  };
}

class Members : public testing::TestWithParam<CollectionCase> {
 protected:
  void SetUp() override {
    // Notices without a key are recorded with an empty text, so `key` is tested before it is read.
    entity->observerIs([this](Qen::AttributeId id, Handle const& key) {
      heard.emplace_back(id, key ? std::string(key->strRep().view()) : "");
    });
  }
  // The observer holds `this`, and `heard` is destroyed before `owner` and `root`. Taking the
  // observer off first keeps a late notice from reaching a dead vector.
  void TearDown() override { entity->observerIs(nullptr); }

  Handle perform(std::int32_t operation, Handle const& index = nullptr,
                 Handle const& value = nullptr) {
    return owner->attributeOp({c.id, operation}, index, value);
  }
  // The key travels as the constructor argument of the new member and the index stays null; a
  // write that carries an index is refused as a bad index.
  Handle insert(int n) { return perform(Op::write, nullptr, arguments({c.key(n)})); }
  // Uses the same text form as the observer, so an entry of `heard` can be compared with it
  // directly.
  std::pair<Qen::AttributeId, std::string> keyed(int n) const {
    return {c.id, std::string(c.key(n)->strRep().view())};
  }

  // These members are initialised in the order of their declaration, and each of the next three is
  // made from the one before it: the case makes the root, the root is boxed, and the box is cast.
  CollectionCase const& c = GetParam();
  Qen::Ptr<Qen::Entity> const root = c.makeOwner();
  Handle const owner = boxed(root);
  Qen::GenericIfEntity* const entity = dynamic_cast<Qen::GenericIfEntity*>(owner.get());
  std::vector<std::pair<Qen::AttributeId, std::string>> heard;
};

// Finding or creating counts each time and notifies only when it creates.
TEST_P(Members, FindOrCreateCountsAlways) {
  // The later check takes the difference from this count: two inserts of key 1 add 2, yet only one
  // notice is heard.
  U32 const modifications = root->modificationCount();
  Handle const made = insert(1);
  Handle const found = insert(1);
  ASSERT_TRUE(made);
  Qen::Entity& member = entityOf(made);
  EXPECT_EQ(&entityOf(found), &member);
  EXPECT_EQ(root->modificationCount() - modifications, 2U);
  EXPECT_THAT(heard, ElementsAre(keyed(1)));

  EXPECT_EQ(member.parent(), root.get());
  EXPECT_EQ(member.parentAttrId(), c.id);
  EXPECT_EQ(&entityOf(perform(Op::read, c.key(1))), &member);
  // Reading an absent key gives a null handle, whereas `contains` gives a boxed `false`.
  EXPECT_FALSE(perform(Op::read, c.key(2)));
  EXPECT_TRUE(perform(Op::contains, c.key(1))->as<bool>());
  EXPECT_FALSE(perform(Op::contains, c.key(2))->as<bool>());
  EXPECT_EQ(perform(Op::size)->as<U32>(), 1U);
}

// Removing detaches the member once and keeps its parent attribute.
TEST_P(Members, RemovingDetachesOnce) {
  // This reference keeps the member alive after the erase, so that its parent can still be read.
  Qen::Ptr<Qen::Entity> const member = &entityOf(insert(1));
  U32 const version = perform(Op::version)->as<U32>();
  // Drops the notice of the insertion, leaving only what the erasures tell.
  heard.clear();

  EXPECT_EQ(&entityOf(perform(Op::erase, c.key(1))), member.get());
  EXPECT_EQ(member->parent(), nullptr);
  EXPECT_EQ(member->parentAttrId(), c.id);
  EXPECT_EQ(perform(Op::version)->as<U32>(), version + 1);

  // Counted after the first erase, so the second, which finds nothing, must add 0.
  U32 const modifications = root->modificationCount();
  EXPECT_FALSE(perform(Op::erase, c.key(1)));
  EXPECT_EQ(root->modificationCount(), modifications);
  EXPECT_THAT(heard, ElementsAre(keyed(1)));
  EXPECT_EQ(perform(Op::size)->as<U32>(), 0U);
}

// Refusals name the collection or its key and change nothing.
TEST_P(Members, RefusalsNameTheCollection) {
  // Member 1 gives the refused erase something to remove, and the final size of 1 shows that it
  // stayed.
  insert(1);
  heard.clear();
  U32 const modifications = root->modificationCount();
  // A const handle on the same root; `owner` remains writable, so the other refusals come from
  // their arguments.
  Handle const reader = boxed(root, true);
  std::string const name = c.name;
  struct Refusal {
    std::function<void()> run;
    std::string error;
  };
  // Keys 2 and 3 are not in the collection, so a write that took effect would raise the size above
  // 1.
  std::vector<Refusal> const refusals{
      {[&] {
         reader->attributeOp({c.id, Op::write}, nullptr, arguments({c.key(2)}));
       },
       "attempting to modify a const instance"},
      {[&] {
         reader->attributeOp({c.id, Op::erase}, c.key(1), nullptr);
       },
       "attempting to modify a const instance"},
      {[&] { perform(Op::write, c.key(2), arguments({c.key(2)})); }, "bad index: " + name},
      {[&] {
         perform(Op::write, nullptr, arguments({c.key(2), c.key(3)}));
       },
       "unknown argument: " + name},
      {[&] { perform(Op::write, nullptr, c.key(2)); }, "type error: Qen::GenericIf::List_"},
      {[&] { perform(Op::write); }, "type error: Qen::GenericIf::List_"},
      {[&] { perform(Op::read); }, "type error: " + std::string(c.indexName)},
      {[&] { perform(Op::read, boxed(true)); }, "type error"},
      {[&] { perform(Op::equals, c.key(1)); }, "cannot compare " + name + " (operation 100)"},
  };
  for (Refusal const& refusal : refusals) {
    SCOPED_TRACE(refusal.error);
    EXPECT_THAT(refusal.run, Raises(refusal.error));
  }
  // Checked once after the loop, since all the refusals ran against the same root.
  EXPECT_EQ(root->modificationCount(), modifications);
  EXPECT_EQ(perform(Op::size)->as<U32>(), 1U);
  EXPECT_THAT(heard, IsEmpty());
}

// The prefix is empty, so a test is named like `Members.RemovingDetachesOnce/supplicantProfile`.
INSTANTIATE_TEST_SUITE_P(, Members, testing::ValuesIn(collectionCases()),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Dot1x::Test
