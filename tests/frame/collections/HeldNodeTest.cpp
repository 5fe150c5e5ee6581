// What a caller can do with what a collection hands out, and keeps: a value entry's node, and an
// entity's link to its parent. Neither can be changed behind the collection's back.

#include <support/Model.h>

namespace Dot1x::Test {
namespace {

// A node reads its value, and cannot be written in place: a write goes through `…Is`, which
// counts, tells the reactors and the copies, and files a self-keyed value under its new key.
template <class Node>
constexpr bool readsItsValue = requires(Node const& node) {
  { node.value() } -> std::same_as<typename Node::Value const&>;
};
template <class Node>
constexpr bool writableInPlace = requires(Node& node, typename Node::Value const& value) {
  node.value = value;
}
|| requires(Node& node, typename Node::Value const& value) { node.value() = value; };
template <class Node>
constexpr bool readOnly = readsItsValue<Node> && !writableInPlace<Node>;

static_assert(readOnly<SupplicantProfile::QenIntf>);
static_assert(readOnly<Dot1xIntfStatus::QenAuthSupplicant>);
static_assert(readOnly<EapKeyStatus::QenKey>);
static_assert(readOnly<AaaSessionIdStore::QenAcctSessionId>);
static_assert(readOnly<HostTable::QenHostEntry>);

template <class Node>
constexpr bool rekeyable = requires(Node& node, Ovrix::EthAddr const& mac) {
  node.value().macAddr = mac;
}
|| requires(Node& node, Ovrix::EthAddr const& mac) { node.value.macAddr = mac; };
static_assert(!rekeyable<HostTable::QenHostEntry>);

// Only what holds an entity sets its parent, and it clears it when it lets go or goes. So none of
// these can give an entity a parent that does not hold it, which would dangle once that went: a
// loose child handed its port, a member handed another root, a removed member handed a root.
template <class T>
constexpr bool parentSettable = requires(T& entity, Qen::Ptr<Qen::Entity> const& parent) {
  entity.parentIs(parent);
}
|| requires(T& entity, Qen::Entity* parent) { entity.qenParentIs(parent); };

static_assert(!parentSettable<Dot1xStats>);
static_assert(!parentSettable<Dot1xIntfStatus>);
static_assert(!parentSettable<Dot1xSupplicant>);
static_assert(!parentSettable<Qen::Entity>);
static_assert(!parentSettable<Qen::Dir>);

// Nor can a caller move a member to another attribute of its owner: a link finds a member's place
// by that attribute, and would refuse to send a member that is not held where it says.
template <class T>
constexpr bool placeSettable = requires(T& entity, Qen::AttributeId id) {
  entity.parentAttrIdIs(id);
};

static_assert(!placeSettable<Dot1xStats>);
static_assert(!placeSettable<Dot1xIntfStatus>);
static_assert(!placeSettable<Dot1xSupplicant>);
static_assert(!placeSettable<Qen::Entity>);
static_assert(!placeSettable<Qen::Dir>);
static_assert(requires(Dot1xSupplicant const& member) {
  { member.parentAttrId() } -> std::same_as<Qen::AttributeId>;
});

// What a caller holds of an entry follows the collection, and keeps the last value once the entry
// has gone.
TEST(HeldNode, ReadsWhatTheCollectionHolds) {
  auto const table = hostTableFactory("hosts");
  Qen::Ptr<HostTable::QenHostEntry> const node = table->newHostEntry(HostEntry(mac(1), 1, port(1)));
  HostEntry moved(mac(1), 2, port(2));
  moved.mabHost = true;
  table->hostEntryIs(moved);
  EXPECT_EQ(node->value(), moved);
  EXPECT_EQ(node->qenKey(), mac(1));

  EXPECT_EQ(table->hostEntryDel(mac(1)), moved);
  table->hostEntryIs(HostEntry(mac(1), 3, port(3)));
  EXPECT_EQ(node->value(), moved);
  EXPECT_EQ(table->hostEntryRange().size(), 1U);
}

// Entries take their memory from slabs, and give it back as they go: one that a caller holds past
// its table keeps its own block, and no more.
TEST(HeldNode, AnEntryHeldPastItsTableKeepsItsOwnBlockAlone) {
  std::size_t const before = Qen::SlabPool::takenBytes();
  Qen::Ptr<HostTable::QenHostEntry> kept;
  {
    auto const table = hostTableFactory("hosts");
    for (U32 host = 0; host < 1000; ++host) table->hostEntryIs(HostEntry(mac(host), 1, port(1)));
    EXPECT_GE(Qen::SlabPool::takenBytes() - before, 1000 * sizeof(HostEntry));
    kept = table->newHostEntry(HostEntry(mac(7), 2, port(2)));
  }
  EXPECT_EQ(Qen::SlabPool::takenBytes() - before,
            Qen::SlabPool::ofSize(sizeof(HostTable::QenHostEntry)).blockSize());
  EXPECT_EQ(kept->value(), HostEntry(mac(7), 1, port(1)));
  kept = nullptr;
  EXPECT_EQ(Qen::SlabPool::takenBytes(), before);
}

}  // namespace
}  // namespace Dot1x::Test
