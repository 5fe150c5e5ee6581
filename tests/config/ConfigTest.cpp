// The configuration root, its collections and the nodes that hold members of the other model file.

#include <support/ByName.h>

namespace Dot1x::Test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

/// Hears the collections of a `Config`, as "collection key".
struct ConfigLog : Config::Notifiee {
  std::vector<std::string> heard;
  std::vector<Qen::AttributeId> failures;
  std::function<void(std::string const&)> then = [](std::string const&) {};

  void onDot1xIntfConfig(Ovrix::IntfId key) override {
    tell("dot1xIntfConfig " + std::string(key.name()));
  }
  void onSupplicantProfile(Qen::Name key) override {
    tell("supplicantProfile " + std::string(key.view()));
  }
  void onSupplicantIntfConfig(Ovrix::IntfId key) override {
    tell("supplicantIntfConfig " + std::string(key.name()));
  }
  void tell(std::string const& what) {
    heard.push_back(what);
    then(what);
  }
  void onNotificationException(Qen::AttributeId id) override { failures.push_back(id); }
};

// A new config is a root with both switches off and no members.
TEST(ConfigTest, ANewConfigIsARootWithSwitchesOffNoMembers) {
  auto const config = configFactory("config");
  EXPECT_EQ(config->name(), "config");
  EXPECT_EQ(config->parent(), nullptr);
  EXPECT_EQ(config->parentAttrId(), Qen::FrameworkId::announcement);
  EXPECT_EQ(Qen::FrameworkId::announcement, 136);
  EXPECT_FALSE(config->dot1xEnabled());
  EXPECT_FALSE(config->supplicantLoggingEnabled());
  EXPECT_TRUE(config->dot1xIntfConfigRange().empty());
  EXPECT_TRUE(config->supplicantProfileRange().empty());
  EXPECT_TRUE(config->supplicantIntfConfigRange().empty());

  auto const made = Config::_fwkType()->newEntity("made", nullptr);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->name(), "made");
  EXPECT_EQ(made->fwkType(), Config::_fwkType());
}

// A reactor's exception is told with the collection's identifier.
TEST(ConfigTest, AReactorsExceptionIsToldTheCollectionsId) {
  auto const config = configFactory("config");
  auto const failing = watch<ConfigLog>(config);
  auto const next = watch<ConfigLog>(config);
  failing->then = [](std::string const&) { throw std::runtime_error("no"); };

  config->dot1xIntfConfigNotify(port(1));
  config->supplicantProfileNotify("a");
  config->supplicantIntfConfigNotify(port(2));
  EXPECT_THAT(failing->failures, ElementsAre(259, 260, 261));
  EXPECT_THAT(next->heard, ElementsAre("dot1xIntfConfig swp1", "supplicantProfile a",
                                       "supplicantIntfConfig swp2"));
  EXPECT_THAT(next->failures, IsEmpty());
  EXPECT_TRUE(config->dot1xIntfConfigRange().empty());
}

TEST(ConfigTest, AProfileIsKeyedByItsName) {
  auto const config = configFactory("config");
  auto const profile = config->supplicantProfileIs("a");
  EXPECT_EQ(profile->name(), "a");
  EXPECT_EQ(config->supplicantProfile("a"), profile.get());
  EXPECT_EQ(config->supplicantProfile("b"), nullptr);
  EXPECT_EQ(profile->parent(), config.get());
  EXPECT_EQ(profile->parentAttrId(), Config::Attr::supplicantProfile);
  EXPECT_EQ(Config::Attr::supplicantProfile, 260);
}

// Only looking up an interface config reads the keys of its members.
TEST(ConfigTest, OnlyLookingUpAnIntfConfigReadsMemberKeys) {
  auto const config = configFactory("config");
  auto const intf = config->dot1xIntfConfigIs(port(1));
  auto const profile = config->supplicantProfileIs("a");
  auto const supplicant = config->supplicantIntfConfigIs(port(1));
  // Through a node, the key is read by the member's accessor; a member's own key and a name are
  // not.
  struct Case {
    char const* what;
    std::function<void()> lookUp;
    Qen::Entity* member;
    bool counts;
  };
  std::vector<Case> const cases{
      {"dot1xIntfConfig", [&] { config->dot1xIntfConfig(port(1)); }, intf.get(), false},
      {"supplicantProfile", [&] { config->supplicantProfile("a"); }, profile.get(), false},
      {"supplicantIntfConfig", [&] { config->supplicantIntfConfig(port(1)); }, supplicant.get(),
       true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    U32 const accesses = c.member->accessCount();
    U32 const own = config->accessCount();
    c.lookUp();
    EXPECT_EQ(c.member->accessCount() > accesses, c.counts);
    EXPECT_EQ(config->accessCount(), own + 1);
  }
}

// Out of its collection, a node is no member's holder: it lets go of its member for another key,
// and leaves the parent of each to what holds it.
TEST(ConfigTest, ANodeAskedForAnotherKeyLetsGoOfItsMember) {
  auto const node = Qen::make<Config::QenSupplicantIntfConfig>();
  EXPECT_FALSE(node->supplicantIntfConfigDel());

  auto const dir = Qen::dirFactory("loose");
  Qen::Ptr<Dot1xIntfSupplicantConfig> const first = node->supplicantIntfConfigIs(port(1));
  dir->entityIs("first", first);
  EXPECT_EQ(node->supplicantIntfConfigIs(port(1)), first);

  Qen::Ptr<Dot1xIntfSupplicantConfig> const second = node->supplicantIntfConfigIs(port(2));
  EXPECT_NE(second, first);
  EXPECT_EQ(second->intfId(), port(2));
  EXPECT_EQ(second->parent(), nullptr);
  EXPECT_EQ(first->parent(), dir.get());
  EXPECT_EQ(first->fullName(), "/loose/first");

  dir->entityIs("second", second);
  EXPECT_EQ(node->supplicantIntfConfigDel(), second);
  EXPECT_EQ(second->parent(), dir.get());
  EXPECT_FALSE(node->supplicantIntfConfigDel());
}

TEST(ConfigTest, RemovingAtAnIteratorRemovesItsMemberOnce) {
  auto const config = configFactory("config");
  auto const log = watch<ConfigLog>(config);
  auto const profile = config->supplicantProfileIs("a");
  auto const at = config->supplicantProfileRange().begin();
  log->heard.clear();

  EXPECT_EQ(config->supplicantProfileDel(at), profile);
  EXPECT_EQ(profile->parent(), nullptr);
  auto const again = config->supplicantProfileIs("a");
  EXPECT_FALSE(config->supplicantProfileDel(at));
  EXPECT_EQ(config->supplicantProfile("a"), again.get());
  EXPECT_FALSE(config->supplicantProfileDel(config->supplicantProfileRange().end()));
  EXPECT_THAT(log->heard, ElementsAre("supplicantProfile a", "supplicantProfile a"));
}

// Find or create gives the member that it made even if a reactor removed it.
TEST(ConfigTest, FindOrCreateGivesWhatItMadeThoughRemoved) {
  auto const config = configFactory("config");
  auto const remover = watch<ConfigLog>(config);
  auto const other = watch<ConfigLog>(config);
  remover->then = [&](std::string const&) { config->supplicantProfileDel("a"); };

  auto const profile = config->supplicantProfileIs("a");
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->name(), "a");
  EXPECT_EQ(profile->parent(), nullptr);
  EXPECT_EQ(config->supplicantProfile("a"), nullptr);
  // The second reactor hears the removal's key first, and then the creation's, both intact.
  EXPECT_THAT(other->heard, ElementsAre("supplicantProfile a", "supplicantProfile a"));
}

// Destruction removes each collection in turn and detaches what reactors add.
TEST(ConfigTest, DestructionRemovesEachCollectionAndAdditions) {
  Qen::Ptr<Config> config = configFactory("config");
  for (int number = 1; number <= 2; ++number) {
    config->dot1xIntfConfigIs(port(number));
    config->supplicantIntfConfigIs(port(number));
  }
  config->supplicantProfileIs("a");
  auto const log = watch<ConfigLog>(config);
  log->isWeakReferenceIs(true);

  // A reactor that adds a member while the owner goes, to a collection already emptied.
  Config* const raw = config.get();
  Qen::Ptr<Dot1xIntfConfig> late;
  log->then = [&](std::string const& what) {
    if (what != "supplicantProfile a") return;
    late = raw->dot1xIntfConfigIs(port(9));
  };
  Qen::Ptr<Dot1xIntfConfig> const kept = config->dot1xIntfConfig(port(1));
  config = nullptr;

  std::vector<std::string> kinds;
  for (auto const& what : log->heard) kinds.push_back(what.substr(0, what.find(' ')));
  EXPECT_THAT(kinds,
              ElementsAre("dot1xIntfConfig", "dot1xIntfConfig", "supplicantProfile",
                          "dot1xIntfConfig", "supplicantIntfConfig", "supplicantIntfConfig"));
  EXPECT_EQ(kept->parent(), nullptr);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->parent(), nullptr);
}

}  // namespace
}  // namespace Dot1x::Test
