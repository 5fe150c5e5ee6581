// The adapter's writers of one key and its maker of member adapters, as a caller calls them.

#include <support/Connection.h>
#include <support/Records.h>
#include <support/Shadow.h>

namespace Dot1x::Test {
namespace {

template <class T>
typename T::QenNboAttrLogSa& adapterOf(T const& entity, Qen::Link& link) {
  return static_cast<typename T::QenNboAttrLogSa&>(*entity.qenNboAttrLogSa(link.demuxer().out()));
}

/// The records that the source writes until it has nothing more to say.
std::vector<Record> carried(Connection& connection) {
  Tap tap;
  while (carry(connection.source, connection.copy, &tap) +
         carry(connection.copy, connection.source)) {
  }
  return tap.records;
}

// A copy that lost an entry by a change of its own gets it back when the source's adapter writes
// the key again; the writer takes only what the collection holds.
TEST(CallerWriters, AValueWriterSendsOnlyWhatIsHeld) {
  auto const table = hostTableFactory("hosts");
  HostEntry entry;
  entry.macAddr = mac(1);
  entry.vlanId = 7;
  table->hostEntryIs(entry);
  Connection connection;
  Qen::Ptr<HostTable> const copy = connection.replicate(table);
  copy->hostEntryDel(mac(1));  // refused on the copy's link only
  connection.copyRefusals.clear();
  ASSERT_NE(differenceOf(*copy, *table), "");
  auto& adapter = adapterOf(*table, connection.source);

  HostEntry other = entry;
  other.vlanId = 8;
  EXPECT_THROW(adapter.qenHandleHostEntrySerializeSing(mac(1), other, false), Qen::RangeException);
  EXPECT_THROW(adapter.qenHandleHostEntrySerializeSing(mac(1), entry, true), Qen::RangeException);
  EXPECT_THROW(adapter.qenHandleHostEntrySerializeSing(mac(2), entry, false), Qen::RangeException);
  EXPECT_THAT(carried(connection), testing::IsEmpty());

  EXPECT_TRUE(adapter.qenHandleHostEntrySerializeSing(mac(1), entry, false));
  EXPECT_TRUE(adapter.qenHandleHostEntrySerializeSing(mac(2), entry, true));
  EXPECT_EQ(carried(connection).size(), 2U);
  EXPECT_EQ(differenceOf(*copy, *table), "");
  EXPECT_THAT(connection.copyRefusals, testing::IsEmpty());
}

TEST(CallerWriters, MemberWritersTakeOnlyTheOwnersMember) {
  auto const status = statusFactory("status");
  Qen::Ptr<Dot1xIntfStatus> const member = status->dot1xIntfStatusIs(port(1));
  Connection connection;
  Qen::Ptr<Status> const copy = connection.replicate(status);
  copy->dot1xIntfStatusDel(port(1));
  ASSERT_NE(differenceOf(*copy, *status), "");
  auto& adapter = adapterOf(*status, connection.source);
  Qen::Ptr<Qen::NboAttrLog::Out> const out = connection.source.demuxer().out();

  auto const elsewhere = statusFactory("elsewhere")->dot1xIntfStatusIs(port(1));
  EXPECT_THROW(adapter.qenHandleDot1xIntfStatusSerializeSing(port(1), nullptr),
               Qen::RangeException);
  EXPECT_THROW(adapter.qenHandleDot1xIntfStatusSerializeSing(port(1), elsewhere),
               Qen::RangeException);
  EXPECT_THROW(
      adapter.dot1xIntfStatusNboAttrLogAdapterIs(adapter.flags(), elsewhere, 1, out, nullptr),
      Qen::RangeException);
  EXPECT_THAT(carried(connection), testing::IsEmpty());

  EXPECT_TRUE(adapter.qenHandleDot1xIntfStatusSerializeSing(port(1), member));
  EXPECT_EQ(carried(connection).size(), 1U);
  EXPECT_EQ(differenceOf(*copy, *status), "");

  copy->dot1xIntfStatusDel(port(1));
  auto const made =
      adapter.dot1xIntfStatusNboAttrLogAdapterIs(adapter.flags(), member, 1, out, nullptr);
  EXPECT_EQ(made, member->qenNboAttrLogSa(out));
  EXPECT_EQ(carried(connection).size(), 1U);
  EXPECT_EQ(differenceOf(*copy, *status), "");
  // Those of the copy's own two removals.
  EXPECT_EQ(connection.copyRefusals.size(), 2U);
}

}  // namespace
}  // namespace Dot1x::Test
