// The host table, whose entries are filed under their own MAC address.

#include <support/Recorder.h>

namespace Dot1x::Test {
namespace {

HostEntry host(U32 number, U16 vlan) { return HostEntry(mac(number), vlan, port(1)); }

TEST(HostTable, AnEntryIsFiledUnderItsOwnAddressWithAnyVlan) {
  auto const table = hostTableFactory("hosts");
  for (U16 const vlan : {U16(0), U16(4095), U16(65535)}) {
    table->hostEntryIs(host(1, vlan));
    EXPECT_EQ(table->hostEntry(mac(1)).vlanId, vlan);
  }
  EXPECT_EQ(table->hostEntryRange().size(), 1U);
  for (auto const& [key, entry] : table->hostEntryRange()) EXPECT_EQ(key, entry.macAddr);

  HostEntry const absent = table->hostEntry(mac(2));
  EXPECT_EQ(absent.macAddr, Ovrix::EthAddr());
  EXPECT_EQ(absent.vlanId, 0);
  EXPECT_EQ(absent.intfId, Ovrix::IntfId(""));
  EXPECT_FALSE(absent.mabHost);
}

TEST(HostTable, GenericAccessTakesTheKeyFromTheValue) {
  auto const table = hostTableFactory("hosts");
  Handle const handle = boxed(table);
  perform(handle, "hostEntry", Op::write, nullptr, boxed(host(1, 10)));
  EXPECT_EQ(table->hostEntry(mac(1)), host(1, 10));

  U32 const accesses = table->accessCount();
  EXPECT_FALSE(perform(handle, "hostEntry", Op::contains, boxed(mac(2)))->as<bool>());
  EXPECT_EQ(table->accessCount(), accesses);
  EXPECT_EQ(perform(handle, "hostEntry", Op::read, boxed(mac(2)))->as<HostEntry>(), HostEntry());
  EXPECT_EQ(table->accessCount(), accesses + 1);
  EXPECT_EQ(perform(handle, "hostEntry", Op::erase, boxed(mac(2)))->as<HostEntry>(), HostEntry());
  EXPECT_EQ(perform(handle, "hostEntry", Op::erase, boxed(mac(1)))->as<HostEntry>(), host(1, 10));
  EXPECT_TRUE(boxed(table, true)->attributeOp({258, Op::size}, nullptr, nullptr)->isConst());

  std::vector<std::pair<std::function<void()>, std::string>> const refusals = {
      {[&] { perform(handle, "hostEntry", Op::read); }, "type error: macAddr"},
      {[&] { perform(handle, "hostEntry", Op::erase); }, "type error: macAddr"},
      {[&] { handle->attributeIteratorKeyConst(258, nullptr); }, "type error: macAddr"},
      {[&] { perform(handle, "hostEntry", Op::write, boxed(mac(1)), boxed(host(1, 1))); },
       "bad index: hostEntry"},
      {[&] { perform(handle, "hostEntry", Op::write); }, "type error: hostEntry"},
      {[&] { perform(handle, "hostEntry", 9); }, "no operation 9 on hostEntry"},
      {[&] {
         boxed(table, true)->attributeOp({258, Op::write}, nullptr, boxed(host(1, 1)));
       },
       "attempting to modify a const instance"},
  };
  for (auto const& [refused, error] : refusals) {
    EXPECT_THAT(refused, RaisesExactly<Qen::Exception>(error));
  }
  EXPECT_EQ(table->hostEntryRange().size(), 0U);
}

// Generic iterators yield the address and a copy of the entry.
TEST(HostTable, IteratorsYieldTheAddressAndACopyOfTheEntry) {
  auto const table = hostTableFactory("hosts");
  table->hostEntryIs(host(1, 10));
  Handle const handle = boxed(table, true);
  auto const it = handle->attributeIteratorKeyConst(258, boxed(mac(1)));
  ASSERT_TRUE(handle->attributeIterator_nonNull(it));
  EXPECT_EQ(handle->attributeIterator_iterKey(it)->as<Ovrix::EthAddr>(), mac(1));
  Handle const entry = handle->attributeIterator_iterObj(it);
  EXPECT_TRUE(entry->isConst());
  EXPECT_EQ(entry->as<HostEntry>(), host(1, 10));
  handle->attributeIterator_iterInc(it);
  EXPECT_FALSE(handle->attributeIterator_nonNull(it));
  EXPECT_FALSE(
      handle->attributeIterator_nonNull(handle->attributeIteratorKeyConst(258, boxed(mac(2)))));
}

TEST(HostTable, TheTypeObjectMakesEmptyTables) {
  expectMadeFromANameAlone<HostTable>();
  auto const made = HostTable::_fwkType()->newEntity(Qen::Name("copy"), nullptr);
  EXPECT_EQ(static_cast<HostTable&>(*made).hostEntryRange().size(), 0U);
  EXPECT_EQ(made->attributeString(258), "hostEntry");
}

}  // namespace
}  // namespace Dot1x::Test
