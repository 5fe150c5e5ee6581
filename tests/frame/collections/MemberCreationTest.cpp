// What a caller can do with the creation step of an entity collection and with the nodes that some
// collections hold their members through.

#include <support/Model.h>

#include <functional>

namespace Dot1x::Test {
namespace {

using testing::ElementsAre;

/// What a collection hands out: the member, or the node that holds it.
template <class T>
Qen::Ptr<Qen::Entity> memberIn(Qen::Ptr<T> const& made) {
  if constexpr (std::derived_from<T, Qen::Entity>) {
    return made;
  } else {
    return made ? made->qenElement() : nullptr;
  }
}

struct CreationCase {
  char const* name;
  std::function<Qen::Ptr<Qen::Entity>()> owner;
  /// `new…` on the owner for the key numbered `n`; gives the member of what it returns.
  std::function<Qen::Ptr<Qen::Entity>(Qen::Entity& owner, int n)> create;
  /// The find-or-create of the same collection.
  std::function<Qen::Ptr<Qen::Entity>(Qen::Entity& owner, int n)> findOrCreate;
};

template <class T>
T& as(Qen::Entity& entity) {
  return static_cast<T&>(entity);
}

Qen::Name profile(int n) { return Qen::Name("profile" + std::to_string(n)); }

std::vector<CreationCase> creationCases() {
  return {
      {"dot1xIntfConfigReq", [] { return configReqFactory("requests"); },
       [](Qen::Entity& o, int n) {
         return memberIn(as<ConfigReq>(o).newDot1xIntfConfigReq(port(n)));
       },
       [](Qen::Entity& o, int n) {
         return memberIn(as<ConfigReq>(o).dot1xIntfConfigReqIs(port(n)));
       }},
      {"dot1xIntfConfig", [] { return configFactory("config"); },
       [](Qen::Entity& o, int n) { return memberIn(as<Config>(o).newDot1xIntfConfig(port(n))); },
       [](Qen::Entity& o, int n) { return memberIn(as<Config>(o).dot1xIntfConfigIs(port(n))); }},
      {"supplicantProfile", [] { return configFactory("config"); },
       [](Qen::Entity& o, int n) {
         return memberIn(as<Config>(o).newSupplicantProfile(profile(n)));
       },
       [](Qen::Entity& o, int n) {
         return memberIn(as<Config>(o).supplicantProfileIs(profile(n)));
       }},
      {"supplicantIntfConfig", [] { return configFactory("config"); },
       [](Qen::Entity& o, int n) {
         return memberIn(as<Config>(o).newSupplicantIntfConfig(port(n)));
       },
       [](Qen::Entity& o, int n) {
         return memberIn(as<Config>(o).supplicantIntfConfigIs(port(n)));
       }},
      {"dot1xIntfStatus", [] { return statusFactory("status"); },
       [](Qen::Entity& o, int n) { return memberIn(as<Status>(o).newDot1xIntfStatus(port(n))); },
       [](Qen::Entity& o, int n) { return memberIn(as<Status>(o).dot1xIntfStatusIs(port(n))); }},
      {"supplicant", [] { return dot1xIntfStatusFactory(port(1)); },
       [](Qen::Entity& o, int n) { return memberIn(as<Dot1xIntfStatus>(o).newSupplicant(mac(n))); },
       [](Qen::Entity& o, int n) { return memberIn(as<Dot1xIntfStatus>(o).supplicantIs(mac(n))); }},
      {"supplicantIntfStatus", [] { return supplicantStatusFactory("supplicant"); },
       [](Qen::Entity& o, int n) {
         return memberIn(as<SupplicantStatus>(o).newSupplicantIntfStatus(port(n), "wlan"));
       },
       [](Qen::Entity& o, int n) {
         return memberIn(as<SupplicantStatus>(o).supplicantIntfStatusIs(port(n), "wlan"));
       }},
  };
}

class MemberCreation : public testing::TestWithParam<CreationCase> {
 protected:
  CreationCase const& c = GetParam();
  Qen::Ptr<Qen::Entity> const owner = c.owner();
};

// The creation step on a held key gives what the collection holds, and changes nothing: not the
// member's parent, nor any count. On another key it counts the member that it makes.
TEST_P(MemberCreation, KeepsAHeldKey) {
  Qen::Ptr<Qen::Entity> const held = c.findOrCreate(*owner, 1);
  U32 const ownerModifications = owner->modificationCount();
  U32 const memberModifications = held->modificationCount();
  Qen::AttributeId const place = held->parentAttrId();

  Qen::Ptr<Qen::Entity> const again = c.create(*owner, 1);
  EXPECT_EQ(again.get(), held.get());
  EXPECT_EQ(c.findOrCreate(*owner, 1).get(), held.get());
  EXPECT_EQ(held->parent(), owner.get());
  EXPECT_EQ(held->parentAttrId(), place);
  EXPECT_EQ(held->modificationCount(), memberModifications);
  EXPECT_EQ(owner->modificationCount(), ownerModifications + 1);  // the find-or-create's own

  // On a key that it does not hold, it makes the member as the find-or-create would.
  U32 const beforeOther = owner->modificationCount();
  Qen::Ptr<Qen::Entity> const other = c.create(*owner, 2);
  EXPECT_NE(other.get(), held.get());
  EXPECT_EQ(other->parent(), owner.get());
  EXPECT_EQ(owner->modificationCount(), beforeOther + 1);
  EXPECT_EQ(c.findOrCreate(*owner, 2).get(), other.get());
}

INSTANTIATE_TEST_SUITE_P(, MemberCreation, testing::ValuesIn(creationCases()),
                         [](auto const& info) { return std::string(info.param.name); });

class RootReactor : public SupplicantStatus::Notifiee {
 public:
  void onSupplicantIntfStatus(Ovrix::IntfId key) override { heard.push_back(key); }
  std::vector<Ovrix::IntfId> heard;
};

// A node that its owner holds keeps its key and its member; a caller reaches it through the range
// or the creation step.
TEST(MemberNode, ALinkedNodeRefusesAnotherKeyAndEmptying) {
  auto const config = configFactory("config");
  Qen::Ptr<SupplicantProfile> const kept = config->supplicantProfileIs(profile(1));
  auto const profiles = config->supplicantProfileRange();
  Qen::Ptr<Config::QenSupplicantProfile> const node = profiles.begin().node();
  Qen::Ptr<Config::QenSupplicantIntfConfig> const intfNode =
      config->newSupplicantIntfConfig(port(1));
  U32 const modifications = config->modificationCount();

  EXPECT_THROW(node->supplicantProfileIs(profile(2)), Qen::RangeException);
  EXPECT_THROW(node->supplicantProfileDel(), Qen::RangeException);
  EXPECT_THROW(intfNode->supplicantIntfConfigIs(port(2)), Qen::RangeException);
  EXPECT_THROW(intfNode->supplicantIntfConfigDel(), Qen::RangeException);
  EXPECT_EQ(node->supplicantProfileIs(profile(1)), kept);
  EXPECT_EQ(config->modificationCount(), modifications);

  EXPECT_EQ(config->supplicantProfile(profile(1)), kept);
  EXPECT_FALSE(config->supplicantProfile(profile(2)));
  EXPECT_EQ(kept->parent(), config.get());
  EXPECT_EQ(config->supplicantIntfConfig(port(1)), intfNode->qenElement());
  EXPECT_FALSE(config->supplicantIntfConfig(port(2)));
  for (auto const& member : config->supplicantProfileRange()) EXPECT_TRUE(member);
  EXPECT_EQ(config->supplicantProfileDel(profile(1)), kept);
  EXPECT_EQ(config->supplicantProfileRange().size(), 0U);

  // Out of its collection, the node is the caller's to change.
  Qen::Ptr<SupplicantProfile> const moved = node->supplicantProfileIs(profile(2));
  EXPECT_EQ(moved->name(), profile(2));
  EXPECT_FALSE(moved->parent());
  EXPECT_EQ(node->supplicantProfileDel(), moved);
  EXPECT_FALSE(node->supplicantProfileDel());
  EXPECT_FALSE(config->supplicantProfile(profile(2)));
}

// Other further arguments under the same key make a new member, which takes the old one's place as
// find-or-create would have placed it, and the owner's reactors hear of the key.
TEST(MemberNode, ALinkedNodeReplacesItsMemberUnderItsKey) {
  auto const root = supplicantStatusFactory("supplicant");
  Qen::Ptr<Dot1xIntfSupplicantStatus> const old = root->supplicantIntfStatusIs(port(1), "wlan0");
  auto const reactor = watch<RootReactor>(root);
  Qen::Ptr<SupplicantStatus::QenSupplicantIntfStatus> const node =
      root->supplicantIntfStatusRange().begin().node();
  U32 const modifications = root->modificationCount();

  EXPECT_EQ(node->supplicantIntfStatusIs(port(1), "wlan0"), old);
  EXPECT_THAT(reactor->heard, testing::IsEmpty());

  Qen::Ptr<Dot1xIntfSupplicantStatus> const fresh = node->supplicantIntfStatusIs(port(1), "wlan1");
  EXPECT_NE(fresh, old);
  EXPECT_EQ(fresh->deviceIntfId(), "wlan1");
  EXPECT_EQ(fresh->parent(), root.get());
  EXPECT_EQ(fresh->parentAttrId(), SupplicantStatus::Attr::supplicantIntfStatus);
  EXPECT_FALSE(old->parent());
  EXPECT_EQ(root->supplicantIntfStatus(port(1)), fresh);
  EXPECT_EQ(root->modificationCount(), modifications + 1);
  EXPECT_THAT(reactor->heard, ElementsAre(port(1)));
}

}  // namespace
}  // namespace Dot1x::Test
