#include <Dot1x/frame/entity/AnyKey.h>

#include <gtest/gtest.h>

#include <vector>

namespace Dot1x::Frame {
namespace {

Ovrix::EthAddr address(std::uint8_t last) {
  return Ovrix::EthAddr(std::array<std::uint8_t, 6>{2, 0, 0, 0, 0, last});
}

// In their order: none first, then by type, and within a type by key.
std::vector<AnyKey> orderedKeys() {
  return {AnyKey(),
          AnyKey(Ovrix::IntfId("Ethernet1")),
          AnyKey(Ovrix::IntfId("Ethernet2")),
          AnyKey(address(1)),
          AnyKey(address(2)),
          AnyKey(Qen::Name("alpha")),
          AnyKey(Qen::Name("beta")),
          AnyKey(Qen::String8("alpha")),
          AnyKey(Qen::String8("beta"))};
}

TEST(AnyKey, OrdersByTypeThenByKeyAndEqualsOnlyItself) {
  std::vector<AnyKey> const keys = orderedKeys();
  for (std::size_t left = 0; left < keys.size(); ++left) {
    for (std::size_t right = 0; right < keys.size(); ++right) {
      EXPECT_EQ(keys[left] == keys[right], left == right) << left << " and " << right;
      EXPECT_EQ(keys[left] < keys[right], left < right) << left << " and " << right;
    }
  }
  // A name and a text of the same letters are keys of two types.
  EXPECT_EQ(keys[5].text(), keys[7].text());
}

TEST(AnyKey, CopiesMovesAndAssignmentsKeepTheKey) {
  std::vector<AnyKey> const keys = orderedKeys();
  for (std::size_t index = 0; index < keys.size(); ++index) {
    AnyKey copy(keys[index]);
    EXPECT_EQ(copy, keys[index]) << index;
    AnyKey moved(std::move(copy));
    EXPECT_EQ(moved, keys[index]) << index;
    // Over a key of every other type, by copy and by move.
    for (AnyKey target : orderedKeys()) {
      target = keys[index];
      EXPECT_EQ(target, keys[index]) << index;
      AnyKey source(keys[index]);
      target = AnyKey(Qen::String8("other"));
      target = std::move(source);
      EXPECT_EQ(target, keys[index]) << index;
    }
    EXPECT_EQ(moved.text(), keys[index].text()) << index;
  }
}

TEST(AnyKey, GivesItsKeyOnlyAsItsOwnType) {
  AnyKey const name(Qen::Name("alpha"));
  EXPECT_EQ(name.as<Qen::Name>(), Qen::Name("alpha"));
  EXPECT_THROW(name.as<Qen::String8>(), std::bad_variant_access);
  AnyKey const text(Qen::String8("alpha"));
  EXPECT_EQ(text.as<Qen::String8>(), Qen::String8("alpha"));
  EXPECT_THROW(text.as<Qen::Name>(), std::bad_variant_access);
  EXPECT_THROW(AnyKey().as<Ovrix::EthAddr>(), std::bad_variant_access);
  EXPECT_EQ(AnyKey(address(7)).as<Ovrix::EthAddr>(), address(7));
}

}  // namespace
}  // namespace Dot1x::Frame
