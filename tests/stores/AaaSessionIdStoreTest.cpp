// The store of accounting session identifiers: a counter and texts by text.

#include <support/Recorder.h>

namespace Dot1x::Test {
namespace {

class SessionReactor : public Recorder<AaaSessionIdStore::NotifieeConst> {
 public:
  void onAcctSessionUniqueId() override { note("acctSessionUniqueId"); }
  void onAcctSessionId(Qen::String8 key) override { note(textOf(key)); }
};

TEST(AaaSessionIdStore, TheEmptyStringIsAValueLikeAnyOther) {
  auto const store = aaaSessionIdStoreFactory("sessions");
  auto const reactor = watch<SessionReactor>(store);
  Handle const handle = boxed(store);

  store->acctSessionIdIs("a", "");
  store->acctSessionIdIs("a", "");
  EXPECT_EQ(store->acctSessionId("a"), "");
  EXPECT_TRUE(perform(handle, "acctSessionId", Op::contains, boxed(Qen::String8("a")))->as<bool>());
  EXPECT_FALSE(
      perform(handle, "acctSessionId", Op::contains, boxed(Qen::String8("b")))->as<bool>());
  EXPECT_EQ(perform(handle, "acctSessionId", Op::size)->as<U32>(), 1U);
  EXPECT_EQ(store->modificationCount(), 1U);
  EXPECT_EQ(store->acctSessionIdDel("b"), "");
  EXPECT_EQ(store->acctSessionIdDel("a"), "");
  EXPECT_THAT(reactor->heard, testing::ElementsAre("a", "a"));
}

// The counter and the texts notify in their own callbacks.
TEST(AaaSessionIdStore, CounterAndTextsHaveTheirOwnCallbacks) {
  auto const store = aaaSessionIdStoreFactory("sessions");
  auto const reactor = watch<SessionReactor>(store);
  EXPECT_EQ(store->acctSessionUniqueId(), 0U);
  store->acctSessionUniqueIdInc(3);
  store->acctSessionIdIs("k", "v");
  store->acctSessionUniqueIdIs(3);
  EXPECT_THAT(reactor->heard, testing::ElementsAre("acctSessionUniqueId", "k"));
  EXPECT_EQ(store->attributeString(258), "acctSessionUniqueId");
  EXPECT_EQ(store->attributeString(259), "acctSessionId");
  EXPECT_EQ(store->attributeString(260), "unknown");
}

// Generic access of the counter and of the texts.
TEST(AaaSessionIdStore, GenericAccessOfTheCounterAndTexts) {
  auto const store = aaaSessionIdStoreFactory("sessions");
  Handle const handle = boxed(store);
  Qen::String8 const key("k");
  set(handle, "acctSessionUniqueId", boxed<U32>(41));
  EXPECT_EQ(get<U32>(handle, "acctSessionUniqueId"), 41U);
  perform(handle, "acctSessionId", Op::write, boxed(key), boxed(Qen::String8("v")));
  EXPECT_EQ(perform(handle, "acctSessionId", Op::read, boxed(key))->as<Qen::String8>(), "v");
  EXPECT_EQ(perform(handle, "acctSessionId", Op::erase, boxed(key))->as<Qen::String8>(), "v");
  EXPECT_EQ(perform(handle, "acctSessionId", Op::erase, boxed(key))->as<Qen::String8>(), "");
  EXPECT_EQ(perform(handle, "acctSessionId", Op::read, boxed(key))->as<Qen::String8>(), "");

  std::vector<std::pair<std::function<void()>, std::string>> const refusals = {
      {[&] { perform(handle, "acctSessionUniqueId", Op::read, boxed(key)); },
       "bad index: acctSessionUniqueId"},
      {[&] { perform(handle, "acctSessionUniqueId", Op::size); },
       "cannot count the entries of acctSessionUniqueId (operation 1)"},
      {[&] { perform(handle, "acctSessionUniqueId", Op::write); },
       "type error: acctSessionUniqueId"},
      {[&] { perform(handle, "acctSessionId", Op::read); }, "type error: qen_index"},
      {[&] { perform(handle, "acctSessionId", Op::write); }, "type error: qen_index"},
      {[&] { perform(handle, "acctSessionId", Op::write, boxed(key)); },
       "type error: acctSessionId"},
      {[&] { perform(handle, "acctSessionId", 7); }, "no operation 7 on acctSessionId"},
      {[&] {
         boxed(store, true)->attributeOp({258, Op::write}, nullptr, boxed<U32>(1));
       },
       "attempting to modify a const instance"},
  };
  for (auto const& [refused, error] : refusals) {
    EXPECT_THAT(refused, RaisesExactly<Qen::Exception>(error));
  }
  EXPECT_EQ(store->acctSessionUniqueId(), 41U);
  EXPECT_EQ(store->acctSessionIdRange().size(), 0U);
}

// The type object makes stores from a name alone.
TEST(AaaSessionIdStore, TheTypeObjectMakesOneFromAName) {
  expectMadeFromANameAlone<AaaSessionIdStore>();
}

}  // namespace
}  // namespace Dot1x::Test
