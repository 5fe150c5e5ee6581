// What the three stores' value collections share: an equal value changes nothing, a changed one
// is replaced in place, removals answer the old value, and reactors may change the store from
// their callbacks.

#include <support/Recorder.h>

#include <map>

namespace Dot1x::Test {
namespace {

struct HostTableCase {
  using Store = HostTable;
  using Key = Ovrix::EthAddr;
  using Value = HostEntry;
  static constexpr Qen::AttributeId id = 258;

  static Qen::Ptr<Store> make() { return hostTableFactory("hosts"); }
  static Key key(int number) { return mac(U32(number)); }
  static Value value(int number, int variant) {
    HostEntry entry(mac(U32(number)), U16(variant), port(variant));
    entry.mabHost = variant % 2 == 1;
    return entry;
  }
  static void set(Store& store, Key const&, Value const& value) { store.hostEntryIs(value); }
  static Value get(Store const& store, Key const& key) { return store.hostEntry(key); }
  static Value del(Store& store, Key const& key) { return store.hostEntryDel(key); }
  static void delAll(Store& store) { store.hostEntryDelAll(); }
  static auto range(Store const& store) { return store.hostEntryRange(); }
  static std::size_t size(Store const& store) { return range(store).size(); }

  class Reactor : public Recorder<Store::Notifiee> {
   public:
    void onHostEntry(Ovrix::EthAddr const& key) override {
      argument = &key;
      note(textOf(key));
    }
    Key const* argument = nullptr;
  };
};

struct EapKeyStatusCase {
  using Store = EapKeyStatus;
  using Key = Ovrix::IntfId;
  using Value = EapKey;
  static constexpr Qen::AttributeId id = 258;

  static Qen::Ptr<Store> make() { return eapKeyStatusFactory("keys"); }
  static Key key(int number) { return port(number); }
  static Value value(int number, int variant) {
    EapKey made;
    made.dot1xType = Dot1xType{U32(variant % 3)};
    made.masterSessionKey = Qen::String8(std::to_string(number));
    made.eapSessionId = Qen::String8(std::to_string(variant));
    made.peerMacAddr = mac(U32(variant));
    return made;
  }
  static void set(Store& store, Key const& key, Value const& value) { store.keyIs(key, value); }
  static Value get(Store const& store, Key const& key) { return store.key(key); }
  static Value del(Store& store, Key const& key) { return store.keyDel(key); }
  static void delAll(Store& store) { store.keyDelAll(); }
  static auto range(Store const& store) { return store.keyRange(); }
  static std::size_t size(Store const& store) { return range(store).size(); }

  class Reactor : public Recorder<Store::Notifiee> {
   public:
    void onKey(Ovrix::IntfId key) override {
      argument = &key;
      note(textOf(key));
    }
    Key const* argument = nullptr;
  };
};

struct AaaSessionIdStoreCase {
  using Store = AaaSessionIdStore;
  using Key = Qen::String8;
  using Value = Qen::String8;
  static constexpr Qen::AttributeId id = 259;

  static Qen::Ptr<Store> make() { return aaaSessionIdStoreFactory("sessions"); }
  static Key key(int number) { return Qen::String8("session-" + std::to_string(number)); }
  static Value value(int number, int variant) {
    return Qen::String8(std::to_string(number) + "/" + std::to_string(variant));
  }
  static void set(Store& store, Key const& key, Value const& value) {
    store.acctSessionIdIs(key, value);
  }
  static Value get(Store const& store, Key const& key) { return store.acctSessionId(key); }
  static Value del(Store& store, Key const& key) { return store.acctSessionIdDel(key); }
  static void delAll(Store& store) { store.acctSessionIdDelAll(); }
  static auto range(Store const& store) { return store.acctSessionIdRange(); }
  static std::size_t size(Store const& store) { return range(store).size(); }

  class Reactor : public Recorder<Store::Notifiee> {
   public:
    void onAcctSessionId(Qen::String8 key) override {
      argument = &key;
      note(textOf(key));
    }
    Key const* argument = nullptr;
  };
};

template <class Case>
class ValueStoreTest : public testing::Test {};
using Cases = testing::Types<HostTableCase, EapKeyStatusCase, AaaSessionIdStoreCase>;
TYPED_TEST_SUITE(ValueStoreTest, Cases);

// A value is stored once, replaced in place, and answered when removed.
TYPED_TEST(ValueStoreTest, StoredOnceReplacedInPlaceAndRemoved) {
  using C = TypeParam;
  auto const store = C::make();
  auto const reactor = watch<typename C::Reactor>(store);
  std::vector<typename C::Value> seen;
  reactor->then = [&](std::string const&) { seen.push_back(C::get(*store, C::key(1))); };
  std::string const key = textOf(C::key(1));

  C::set(*store, C::key(1), C::value(1, 1));
  C::set(*store, C::key(1), C::value(1, 1));
  EXPECT_EQ(store->modificationCount(), 1U);
  C::set(*store, C::key(1), C::value(1, 2));
  EXPECT_EQ(C::size(*store), 1U);
  EXPECT_EQ(C::get(*store, C::key(1)), C::value(1, 2));
  EXPECT_EQ(store->modificationCount(), 2U);

  U32 const accesses = store->accessCount();
  EXPECT_EQ(C::del(*store, C::key(2)), typename C::Value());
  EXPECT_EQ(store->modificationCount(), 2U);
  EXPECT_EQ(C::del(*store, C::key(1)), C::value(1, 2));
  EXPECT_EQ(store->modificationCount(), 3U);
  EXPECT_EQ(store->accessCount(), accesses + 1);
  EXPECT_EQ(C::get(*store, C::key(1)), typename C::Value());

  EXPECT_THAT(reactor->heard, testing::ElementsAre(key, key, key));
  EXPECT_THAT(seen, testing::ElementsAre(C::value(1, 1), C::value(1, 2), typename C::Value()));
}

// A throwing reactor is told and the others still hear.
TYPED_TEST(ValueStoreTest, AThrowingReactorIsToldOthersStillHear) {
  using C = TypeParam;
  auto const store = C::make();
  auto const thrower = watch<typename C::Reactor>(store);
  auto const listener = watch<typename C::Reactor>(store);
  thrower->then = [](std::string const&) { throw std::runtime_error("no"); };
  C::set(*store, C::key(1), C::value(1, 1));
  C::del(*store, C::key(1));
  EXPECT_THAT(thrower->failed, testing::ElementsAre(C::id, C::id));
  EXPECT_EQ(listener->heard.size(), 2U);
}

// A key given to the reactors is their own copy, whatever they do to the entry.
TYPED_TEST(ValueStoreTest, DeleteAllRemovesEachOnceWhileChanged) {
  using C = TypeParam;
  auto const store = C::make();
  for (int number = 0; number < 40; ++number) C::set(*store, C::key(number), C::value(number, 0));
  auto const reactor = watch<typename C::Reactor>(store);
  bool busy = false;
  int next = 1000;
  reactor->then = [&](std::string const&) {
    typename C::Key const* const argument = reactor->argument;
    typename C::Key const heard = *argument;
    if (busy) return;
    busy = true;
    if (auto const first = C::range(*store).begin()) C::del(*store, (*first).first);
    for (int more = 0; more < 3 && next < 1200; ++more) {
      C::set(*store, C::key(next), C::value(next, 0));
      ++next;
    }
    EXPECT_EQ(*argument, heard);
    busy = false;
  };

  C::delAll(*store);
  std::map<std::string, int> heard;
  for (std::string const& key : reactor->heard) ++heard[key];
  for (int number = 0; number < 40; ++number) {
    EXPECT_EQ(heard[textOf(C::key(number))], 1) << number;
  }
  for (auto const& [key, count] : heard) EXPECT_LE(count, 2) << key;
}

// Destruction empties the store without a trace.
TYPED_TEST(ValueStoreTest, DestructionLeavesNoTrace) {
  using C = TypeParam;
  auto store = C::make();
  for (int number = 0; number < 3; ++number) C::set(*store, C::key(number), C::value(number, 0));
  auto const reactor = watchWeakly<typename C::Reactor>(store);
  store = nullptr;
  EXPECT_TRUE(reactor->heard.empty());
  EXPECT_FALSE(reactor->notifier());
}

}  // namespace
}  // namespace Dot1x::Test
