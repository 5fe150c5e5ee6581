// Generic walks over keyed collections, and the generic notifications of their changes.

#include <support/ByName.h>
#include <support/Slot.h>

namespace Dot1x::Test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using Heard = std::pair<Qen::AttributeId, std::string>;

/// The text of a key handle; empty for none.
std::string keyText(Handle const& key) {
  if (!key) return "";
  if (key->type() == Qen::typeOf<Qen::Name>()) return std::string(key->as<Qen::Name>().view());
  return std::string(key->as<Ovrix::IntfId>().name());
}

/// A handle whose notifications are deferred until `run`, and what it reported.
struct Deferred {
  explicit Deferred(Handle const& on)
      : handle(Qen::Ptr<Qen::GenericIfEntity>(dynamic_cast<Qen::GenericIfEntity*>(on.get()))) {
    handle->observerIs(
        [this](Qen::AttributeId id, Handle const& key) { heard.emplace_back(id, keyText(key)); });
    handle->activityIs(activity);
  }
  ~Deferred() { handle->observerIs(nullptr); }

  std::vector<Heard> run() {
    heard.clear();
    activity->run();
    return heard;
  }

  Qen::Ptr<Qen::GenericIfEntity> handle;
  Qen::Ptr<Qen::ActivityConfig> activity = Qen::make<Qen::ActivityConfig>();
  std::vector<Heard> heard;
};

class KeyedGenericTest : public testing::Test {
 protected:
  Qen::Ptr<ConfigReq> const requests = configReqFactory("requests");
  Handle const handle = boxed(requests);
  Qen::AttributeId const id = ConfigReq::Attr::dot1xIntfConfigReq;
};

TEST_F(KeyedGenericTest, AnIteratorAtItsEndStaysThere) {
  auto const it = handle->attributeIteratorConst(id);
  for (int step = 0; step < 2; ++step) {
    EXPECT_FALSE(handle->attributeIterator_nonNull(it));
    EXPECT_FALSE(handle->attributeIterator_iterObj(it));
    EXPECT_FALSE(handle->attributeIterator_iterKey(it));
    EXPECT_FALSE(handle->attributeIterator_iterInc(it));
  }

  requests->dot1xIntfConfigReqIs(port(1));
  auto const absent = handle->attributeIteratorKeyConst(id, boxed(port(2)));
  EXPECT_FALSE(handle->attributeIterator_nonNull(absent));
  auto const walk = handle->attributeIteratorConst(id);
  handle->attributeIterator_iterInc(walk);
  handle->attributeIterator_iterInc(walk);
  EXPECT_FALSE(handle->attributeIterator_nonNull(walk));
}

// An iterator at a key stands on its member and keeps it when it goes.
TEST_F(KeyedGenericTest, AnIteratorAtAKeyKeepsItsMember) {
  for (int number = 1; number <= 5; ++number) requests->dot1xIntfConfigReqIs(port(number));
  Qen::Ptr<Dot1xIntfConfigReq> const third = requests->dot1xIntfConfigReq(port(3));
  auto const it = handle->attributeIteratorKeyConst(id, boxed(port(3)));

  ASSERT_TRUE(handle->attributeIterator_nonNull(it));
  Handle const key = handle->attributeIterator_iterKey(it);
  EXPECT_EQ(key->as<Ovrix::IntfId>(), port(3));
  EXPECT_TRUE(key->isConst());
  EXPECT_EQ(&entityOf(handle->attributeIterator_iterObj(it)), third.get());

  requests->dot1xIntfConfigReqDel(port(3));
  EXPECT_EQ(&entityOf(handle->attributeIterator_iterObj(it)), third.get());
  EXPECT_EQ(handle->attributeIterator_iterKey(it)->as<Ovrix::IntfId>(), port(3));
  // It goes on to what followed the removed member, or to its end.
  handle->attributeIterator_iterInc(it);
  EXPECT_NE(keyText(handle->attributeIterator_iterKey(it)), "swp3");
}

// A clone walks on its own and ending a walk changes nothing.
TEST_F(KeyedGenericTest, ACloneWalksAloneEndingChangesNothing) {
  for (int number = 1; number <= 3; ++number) requests->dot1xIntfConfigReqIs(port(number));
  auto const it = handle->attributeIteratorConst(id);
  auto const clone = handle->attributeIterator_iterClone(it);
  handle->attributeIterator_iterInc(clone);
  EXPECT_NE(keyText(handle->attributeIterator_iterKey(it)),
            keyText(handle->attributeIterator_iterKey(clone)));

  U32 const modifications = requests->modificationCount();
  EXPECT_FALSE(handle->attributeIterator_iterDel(it));
  EXPECT_FALSE(handle->attributeIterator_nonNull(it));
  EXPECT_TRUE(handle->attributeIterator_nonNull(clone));
  EXPECT_EQ(requests->dot1xIntfConfigReqRange().size(), 3U);
  EXPECT_EQ(requests->modificationCount(), modifications);
}

// Members and values come with the constant flag of the handle.
TEST_F(KeyedGenericTest, EntriesHaveTheConstantFlagOfTheHandle) {
  requests->dot1xIntfConfigReqIs(port(1));
  auto const profile = supplicantProfileFactory("profile");
  profile->intfIs(port(1), true);
  for (bool const constant : {false, true}) {
    SCOPED_TRACE(constant);
    Handle const owner = boxed(requests, constant);
    auto const member = owner->attributeIteratorConst(id);
    EXPECT_EQ(owner->attributeIterator_iterObj(member)->isConst(), constant);
    EXPECT_TRUE(owner->attributeIterator_iterKey(member)->isConst());

    Handle const flags = boxed(profile, constant);
    auto const value = flags->attributeIteratorConst(SupplicantProfile::Attr::intf);
    EXPECT_EQ(flags->attributeIterator_iterObj(value)->isConst(), constant);
    EXPECT_TRUE(flags->attributeIterator_iterObj(value)->as<bool>());
    EXPECT_EQ(flags->attributeIterator_iterKey(value)->as<Ovrix::IntfId>(), port(1));
  }
}

// A missing key is named as each collection calls it.
TEST_F(KeyedGenericTest, AMissingKeyIsNamedAsItsCollectionDoes) {
  struct Case {
    Handle owner;
    Qen::AttributeId id;
    char const* error;
  };
  Handle const config = boxed(configFactory("config"));
  Handle const profile = boxed(supplicantProfileFactory("profile"));
  std::vector<Case> const cases{
      {handle, ConfigReq::Attr::dot1xIntfConfigReq, "type error: intfId"},
      {config, Config::Attr::dot1xIntfConfig, "type error: intfId"},
      {config, Config::Attr::supplicantProfile, "type error: supplicantProfile_Name"},
      {config, Config::Attr::supplicantIntfConfig, "type error: supplicantIntfConfig_IntfId"},
      {profile, SupplicantProfile::Attr::intf, "type error: qen_index"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_THAT([&] { c.owner->attributeIteratorKeyConst(c.id, nullptr); }, Raises(c.error));
    for (auto const operation : {Op::read, Op::contains, Op::erase}) {
      EXPECT_THAT(
          [&] {
            c.owner->attributeOp({c.id, operation}, nullptr, nullptr);
          },
          Raises(c.error));
    }
  }
}

// Without an activity each change is reported with its key.
TEST_F(KeyedGenericTest, UndeferredChangesComeWithTheirKeys) {
  std::vector<Heard> heard;
  auto const entity = dynamic_cast<Qen::GenericIfEntity*>(handle.get());
  entity->observerIs(
      [&](Qen::AttributeId at, Handle const& key) { heard.emplace_back(at, keyText(key)); });
  requests->dot1xIntfConfigReqIs(port(1));
  requests->dot1xIntfConfigReqIs(port(1));
  requests->dot1xIntfConfigReqDel(port(1));
  EXPECT_THAT(heard, ElementsAre(Heard{id, "swp1"}, Heard{id, "swp1"}));
  entity->observerIs(nullptr);
}

// Deferred changes of one collection fold into one report.
TEST_F(KeyedGenericTest, DeferredChangesFoldIntoOneReport) {
  struct Case {
    int changes;
    std::vector<Heard> reported;
  };
  std::vector<Case> const cases{
      {0, {}},
      {1, {{id, "swp1"}}},
      {2, {{id, ""}}},
      // The count stops at its top, and does not start again from nothing.
      {256, {{id, ""}}},
      {600, {{id, ""}}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.changes);
    Deferred deferred(boxed(requests));
    for (int change = 0; change < c.changes; ++change) {
      if (change % 2 == 0) requests->dot1xIntfConfigReqIs(port(1));
      if (change % 2 == 1) requests->dot1xIntfConfigReqDel(port(1));
    }
    EXPECT_THAT(deferred.heard, IsEmpty());
    EXPECT_EQ(deferred.run(), c.reported);
    EXPECT_THAT(deferred.run(), IsEmpty());
    requests->dot1xIntfConfigReqDelAll();
  }
}

// A request for everything reports collections as they changed or whole.
TEST_F(KeyedGenericTest, AllPendingReportsCollectionsAsChanged) {
  auto const config = configFactory("config");
  using A = Config::Attr;
  Deferred deferred(boxed(config));

  // Changes of more than one attribute: each scalar again, and each collection by its count.
  config->supplicantIntfConfigIs(port(1));
  config->supplicantProfileIs("a");
  config->supplicantProfileIs("b");
  EXPECT_THAT(
      deferred.run(),
      ElementsAre(Heard{A::dot1xEnabled, ""}, Heard{A::supplicantProfile, ""},
                  Heard{A::supplicantIntfConfig, "swp1"}, Heard{A::supplicantLoggingEnabled, ""}));

  // Everything, whole.
  config->dot1xIntfConfigIs(port(2));
  deferred.handle->pendingAttributeIs(Qen::GenericIfEntity::allPending);
  EXPECT_THAT(deferred.run(),
              ElementsAre(Heard{A::dot1xEnabled, ""}, Heard{A::dot1xIntfConfig, ""},
                          Heard{A::supplicantProfile, ""}, Heard{A::supplicantIntfConfig, ""},
                          Heard{A::supplicantLoggingEnabled, ""}));

  // The counts were reset by the last run.
  deferred.handle->pendingAttributeIs(Qen::GenericIfEntity::severalPending);
  EXPECT_THAT(deferred.run(),
              ElementsAre(Heard{A::dot1xEnabled, ""}, Heard{A::supplicantLoggingEnabled, ""}));

  // An identifier that is not the type's own is the framework's business alone.
  deferred.handle->pendingAttributeIs(999);
  EXPECT_THAT(deferred.run(), IsEmpty());
  EXPECT_EQ(deferred.handle->pendingAttribute(), Qen::GenericIfEntity::nothingPending);
}

// A deferred value change is reported with its key.
TEST_F(KeyedGenericTest, ADeferredValueChangeHasItsKey) {
  auto const profile = supplicantProfileFactory("profile");
  Deferred deferred(boxed(profile));
  profile->intfIs(port(4), true);
  EXPECT_THAT(deferred.run(), ElementsAre(Heard{SupplicantProfile::Attr::intf, "swp4"}));
  profile->intfIs(port(4), false);
  profile->intfIs(port(5), false);
  EXPECT_THAT(deferred.run(), ElementsAre(Heard{SupplicantProfile::Attr::intf, ""}));
}

}  // namespace
}  // namespace Dot1x::Test
