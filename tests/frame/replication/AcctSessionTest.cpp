// The accounting session identifiers: texts keyed by texts, both of any length up to a limit.

#include <support/Connection.h>
#include <support/Model.h>
#include <support/Shadow.h>

namespace Dot1x::Test {
namespace {

constexpr std::size_t longestKey = Frame::Adapter::maxTextKeySize;

Qen::String8 text(std::size_t size, char fill) { return std::string(size, fill); }

bool owesNothing(Qen::Link const& link, Qen::Entity const& entity) {
  auto const adapter = entity.qenNboAttrLogSa(link.demuxer().out());
  return adapter && !adapter->flowOut();
}

// Around the sizes at which a key leaves a piece of its record little room, or none.
TEST(AcctSession, KeysUpToTheLimitTravelWithValuesOfAnySize) {
  std::size_t const keySizes[] = {0, 32700, 32734, 32735, 32736, 40000, longestKey};
  std::size_t const valueSizes[] = {0, 1, 40002, 100003};
  for (bool const swept : {true, false}) {
    auto const store = aaaSessionIdStoreFactory("sessions");
    Connection connection;
    Qen::Ptr<AaaSessionIdStore> copy;
    if (!swept) copy = connection.replicate(store);
    for (std::size_t const keySize : keySizes) {
      for (std::size_t const valueSize : valueSizes) {
        // Keys of one size differ in their last byte.
        std::string key(keySize, 'k');
        if (!key.empty()) key.back() = char('0' + valueSize % 10);
        store->acctSessionIdIs(key, text(valueSize, 'v'));
      }
    }
    if (swept) copy = connection.replicate(store);
    connection.drain();
    EXPECT_EQ(differenceOf(*copy, *store), "") << (swept ? "in the sweep" : "as changes");

    for (auto const& [key, value] : store->acctSessionIdRange()) {
      if (key.size() % 2 == 0) store->acctSessionIdDel(key);
    }
    connection.drain();
    EXPECT_EQ(differenceOf(*copy, *store), "") << (swept ? "in the sweep" : "as changes");
    EXPECT_THAT(connection.sourceRefusals, testing::IsEmpty());
  }
}

// A longer key is reported, and the link goes on without it.
TEST(AcctSession, ALongerKeyIsReportedAndNotOwed) {
  for (bool const swept : {true, false}) {
    auto const store = aaaSessionIdStoreFactory("sessions");
    Connection connection;
    Qen::Ptr<AaaSessionIdStore> copy;
    if (!swept) copy = connection.replicate(store);
    store->acctSessionIdIs(text(longestKey + 1, 'k'), "value");
    store->acctSessionIdIs("short", "value");
    if (swept) copy = connection.replicate(store);
    connection.drain();

    EXPECT_THAT(connection.sourceRefusals,
                testing::ElementsAre(testing::HasSubstr("key too long to replicate")));
    EXPECT_EQ(copy->acctSessionId("short"), "value");
    EXPECT_EQ(copy->acctSessionIdRange().size(), 1U);
    EXPECT_TRUE(owesNothing(connection.source, *store));
  }
}

}  // namespace
}  // namespace Dot1x::Test
