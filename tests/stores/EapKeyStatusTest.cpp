// The EAP keys of each port.

#include <support/Recorder.h>

namespace Dot1x::Test {
namespace {

TEST(EapKeyStatus, TheDefaultKeyIsAnEntryLikeAnyOther) {
  auto const store = eapKeyStatusFactory("keys");
  Handle const handle = boxed(store);
  Observed observed(store.get());

  store->keyIs(port(1), EapKey());
  EXPECT_EQ(perform(handle, "key", Op::size)->as<U32>(), 1U);
  EXPECT_TRUE(perform(handle, "key", Op::contains, boxed(port(1)))->as<bool>());
  EXPECT_EQ(perform(handle, "key", Op::read, boxed(port(1)))->as<EapKey>(), EapKey());
  EXPECT_EQ(store->modificationCount(), 1U);
  EXPECT_THAT(observed.reports,
              testing::ElementsAre("258 " + std::string(boxed(port(1))->strRep().view())));
}

TEST(EapKeyStatus, LongKeysAreKeptWhole) {
  auto const store = eapKeyStatusFactory("keys");
  EapKey key;
  key.masterSessionKey = Qen::String8(std::string(8192, '\x5a') + std::string(1, '\0') + "end");
  store->keyIs(port(1), key);
  EXPECT_EQ(store->key(port(1)).masterSessionKey, key.masterSessionKey);
  EXPECT_EQ(store->key(port(1)).masterSessionKey.view().size(), 8196U);
  key.masterSessionKey = Qen::String8(std::string(8192, '\x5a') + std::string(1, '\0') + "enD");
  store->keyIs(port(1), key);
  EXPECT_EQ(store->modificationCount(), 2U);
}

TEST(EapKeyStatus, GenericAccessChecksTheIndexBeforeTheValue) {
  auto const store = eapKeyStatusFactory("keys");
  Handle const handle = boxed(store);
  EapKey key;
  key.eapSessionId = "abc";
  perform(handle, "key", Op::write, boxed(port(1)), boxed(key));
  EXPECT_EQ(store->key(port(1)), key);
  EXPECT_EQ(perform(handle, "key", Op::erase, boxed(port(1)))->as<EapKey>(), key);
  EXPECT_EQ(perform(handle, "key", Op::erase, boxed(port(1)))->as<EapKey>(), EapKey());

  std::vector<std::pair<std::function<void()>, std::string>> const refusals = {
      {[&] { perform(handle, "key", Op::write); }, "type error: qen_index"},
      {[&] { perform(handle, "key", Op::write, boxed(port(1))); }, "type error: key"},
      {[&] { perform(handle, "key", Op::read); }, "type error: qen_index"},
      {[&] { perform(handle, "key", Op::contains); }, "type error: qen_index"},
      {[&] { handle->attributeIteratorKeyConst(258, nullptr); }, "type error: qen_index"},
      {[&] { perform(handle, "key", 4); }, "no operation 4 on key"},
      {[&] {
         boxed(store, true)->attributeOp({258, Op::erase}, boxed(port(1)), nullptr);
       },
       "attempting to modify a const instance"},
      {[&] { handle->voidPtrIs(HostTable::_fwkType()); }, "type error: EapKeyStatus"},
  };
  for (auto const& [refused, error] : refusals) {
    EXPECT_THAT(refused, RaisesExactly<Qen::Exception>(error));
  }
  EXPECT_EQ(store->keyRange().size(), 0U);
}

TEST(EapKeyStatus, TheTypeObjectMakesStoresFromANameAlone) {
  expectMadeFromANameAlone<EapKeyStatus>();
}

}  // namespace
}  // namespace Dot1x::Test
