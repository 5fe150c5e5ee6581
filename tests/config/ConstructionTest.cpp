// Making the configuration types from generic argument lists, and what a new one holds.

#include <support/ByName.h>
#include <support/Slot.h>

namespace Dot1x::Test {
namespace {

struct ConstructionCase {
  char const* type;
  Qen::QenType* typeObject;
  char const* argument;
  Handle value;
  /// What the entity made of `value` reads as its key or name.
  std::function<std::string(Qen::Entity&)> keyOf;
};

std::string nameOf(Qen::Entity& entity) { return std::string(entity.name().view()); }
template <class T>
std::string portOf(Qen::Entity& entity) {
  return std::string(static_cast<T&>(entity).intfId().name());
}

std::vector<ConstructionCase> constructionCases() {
  Handle const name = boxed(Qen::Name("made"));
  Handle const intf = boxed(port(7));
  return {
      {"Config", Config::_fwkType(), "name", name, nameOf},
      {"ConfigReq", ConfigReq::_fwkType(), "name", name, nameOf},
      {"SupplicantProfile", SupplicantProfile::_fwkType(), "name", name, nameOf},
      {"Dot1xIntfConfig", Dot1xIntfConfig::_fwkType(), "intfId", intf, portOf<Dot1xIntfConfig>},
      {"Dot1xIntfConfigReq", Dot1xIntfConfigReq::_fwkType(), "intfId", intf,
       portOf<Dot1xIntfConfigReq>},
      {"Dot1xIntfSupplicantConfig", Dot1xIntfSupplicantConfig::_fwkType(), "intfId", intf,
       portOf<Dot1xIntfSupplicantConfig>},
  };
}

class Construction : public testing::TestWithParam<ConstructionCase> {};

// One argument makes an entity without a parent.
TEST_P(Construction, FromOneArgument) {
  ConstructionCase const& c = GetParam();
  Handle const made = c.typeObject->genericIf(arguments({c.value}).get(), true);
  ASSERT_TRUE(made);
  EXPECT_FALSE(made->isConst());
  Qen::Entity& entity = entityOf(made);
  EXPECT_EQ(entity.fwkType(), c.typeObject);
  EXPECT_EQ(c.keyOf(entity), std::string(c.argument) == "name" ? "made" : "swp7");
  EXPECT_EQ(entity.parent(), nullptr);
  EXPECT_EQ(entity.modificationCount(), 0U);
}

// Argument lists that do not fit are refused by name.
TEST_P(Construction, MisfitListsFail) {
  ConstructionCase const& c = GetParam();
  std::string const argument = c.argument;
  struct Refusal {
    std::function<void()> run;
    std::string error;
  };
  std::vector<Refusal> const refusals{
      {[&] { c.typeObject->genericIf(arguments().get(), false); }, "type error: " + argument},
      {[&] { c.typeObject->genericIf(arguments({nullptr}).get(), false); },
       "type error: " + argument},
      {[&] {
         c.typeObject->genericIf(arguments({c.value, c.value}).get(), false);
       },
       "unknown argument: " + std::string(c.type)},
      {[&] { c.typeObject->genericIf(c.value.get(), false); }, "type error: Qen::GenericIf::List_"},
      {[&] { c.typeObject->genericIf(arguments({boxed(true)}).get(), false); }, "type error"},
  };
  for (Refusal const& refusal : refusals) {
    SCOPED_TRACE(refusal.error);
    EXPECT_THAT(refusal.run, Raises(refusal.error));
  }
}

// Only a root is made from a name by its type object.
TEST_P(Construction, OnlyRootsByName) {
  ConstructionCase const& c = GetParam();
  bool const root = c.type == std::string("Config") || c.type == std::string("ConfigReq");
  if (!root) {
    EXPECT_THAT([&] { c.typeObject->newEntity("made", nullptr); },
                Raises("type error: " + std::string(c.type) + " is not made from a name"));
    return;
  }
  Qen::Ptr<Qen::Entity> const made = c.typeObject->newEntity("made", nullptr);
  EXPECT_EQ(made->fwkType(), c.typeObject);
  EXPECT_EQ(made->name(), "made");
}

INSTANTIATE_TEST_SUITE_P(, Construction, testing::ValuesIn(constructionCases()),
                         [](auto const& info) { return std::string(info.param.type); });

// Only an interface config counts being linked into its collection.
TEST(ConstructionTest, OnlyAnIntfConfigCountsItsLinking) {
  auto const config = configFactory("config");
  auto const requests = configReqFactory("requests");
  // How often depends on the other members of its bucket; at least once.
  EXPECT_GE(config->dot1xIntfConfigIs(port(1))->modificationCount(), 1U);
  EXPECT_EQ(requests->dot1xIntfConfigReqIs(port(1))->modificationCount(), 0U);
  EXPECT_EQ(config->supplicantProfileIs("a")->modificationCount(), 0U);
  EXPECT_EQ(config->supplicantIntfConfigIs(port(1))->modificationCount(), 0U);
}

TEST(ConstructionTest, TextsAndNumbersAreStoredAsTheyAreGiven) {
  auto const profile = supplicantProfileFactory("profile");
  profile->eapMethodIs(EapMethod(7));
  EXPECT_EQ(U32(profile->eapMethod()), 7U);
  Qen::String8 const secret(std::string_view("p\0ss", 4));
  profile->encryptedPasswordIs(secret);
  EXPECT_EQ(profile->encryptedPassword(), secret);
  EXPECT_EQ(profile->encryptedPassword().size(), 4U);

  // The empty text is a value like any other.
  auto const port1 = dot1xIntfSupplicantConfigFactory(port(1));
  port1->profileNameIs("profile");
  U32 const modifications = port1->modificationCount();
  port1->profileNameIs("");
  EXPECT_EQ(port1->modificationCount(), modifications + 1);
  port1->profileNameIs(Qen::String8());
  EXPECT_EQ(port1->modificationCount(), modifications + 1);
}

}  // namespace
}  // namespace Dot1x::Test
