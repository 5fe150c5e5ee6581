#include "support/Connection.h"
#include "support/Records.h"
#include "support/Shadow.h"

namespace Dot1x::Test {
namespace {

using Access = Qen::Link::Access;
using Qen::NboAttrLog::storeBigEndian;

std::vector<std::byte> bytes(std::initializer_list<int> values) {
  std::vector<std::byte> made;
  for (int value : values) made.push_back(std::byte(value));
  return made;
}

/// The first 16 bytes of a record of `bodySize` bytes, for the entity `first`, `second`.
std::vector<std::byte> header(Qen::U32 bodySize, Qen::U32 first, Qen::U32 second = 1) {
  std::vector<std::byte> made(MsgHeader::size);
  storeBigEndian(made.data(), bodySize);
  storeBigEndian(made.data() + 4, first);
  storeBigEndian(made.data() + 8, second);
  storeBigEndian(made.data() + 12, Qen::U32{258} << 16);
  return made;
}

// A stream that this end cannot read ends the link: `receive` raises, now and from then on, the
// link says that it is closed, and the copies stay as they were.
TEST(Framing, AnUnreadableStreamBreaksTheLinkKeepsCopies) {
  struct Broken {
    std::string what;
    /// Bytes after the opening; none means that they stand in place of it.
    std::vector<std::byte> bytes;
    std::string error;
  };
  std::vector<Broken> const cases{
      {"another format version", {}, "it does not open with a format version that this end speaks"},
      {"a record longer than maxValueSize", header(0xfffffff0, 3),
       "a record is longer than maxValueSize"},
      {"a record without an entity", header(1, 0), "a record has no entity identifier"},
  };
  for (Broken const& broken : cases) {
    SCOPED_TRACE(broken.what);
    auto const hw = hwStatusFactory("hw");
    hw->singleHostModeSupportedIs(true);
    auto const dir = Qen::dirFactory("copies");
    auto const copy = Connection(dir).replicate(hw);
    ASSERT_TRUE(copy);

    Qen::Link link({.mounts = dir});
    // The version before this one, or this one.
    auto opening = Qen::NboAttrLog::streamOpening;
    if (broken.bytes.empty()) --opening.back();
    std::vector<std::byte> stream;
    for (Qen::U8 const byte : opening) stream.push_back(std::byte{byte});
    for (std::byte const byte : broken.bytes) stream.push_back(byte);
    EXPECT_FALSE(link.closed());
    // The body of the long record never comes: its length alone is enough.
    EXPECT_THAT([&] { link.receive(stream); },
                Raises<Qen::BrokenStreamException>("broken stream: " + broken.error));
    EXPECT_THAT([&] { link.receive({}); },
                Raises<Qen::BrokenStreamException>("the link takes no more"));
    EXPECT_TRUE(link.closed());
    EXPECT_EQ(dir->entity<HwStatus>("hw"), copy);
    EXPECT_TRUE(copy->singleHostModeSupported());

    // A new link takes them up again.
    hw->singleHostModeSupportedIs(false);
    EXPECT_EQ(Connection(dir).replicate(hw), copy);
    EXPECT_FALSE(copy->singleHostModeSupported());
  }
}

// A number record has the same bytes whether it fits the buffer or has to make it grow first.
TEST(Framing, ANumberRecordIsTheSameWhenItMakesRoom) {
  auto const recorded = [](auto number, std::size_t before) {
    Qen::NboAttrLog::Out out;
    out.write(std::vector<std::byte>(before));
    out.numberRecord(
        {.entityId = {5, 1}, .attributeId = 258, .flag = false, .width = sizeof number}, number);
    std::span<std::byte const> const written = out.pending().subspan(before);
    return std::vector<std::byte>(written.begin(), written.end());
  };
  auto const check = [&](auto number, std::vector<std::byte> const& body) {
    std::vector<std::byte> expected = header(Qen::U32(body.size()), 5);
    expected[14] = std::byte(body.size());
    expected.insert(expected.end(), body.begin(), body.end());
    EXPECT_EQ(recorded(number, 0), expected) << body.size();
    // Too little room left for any record.
    EXPECT_EQ(recorded(number, Qen::NboAttrLog::Out::minBufferSize - 8), expected) << body.size();
  };
  check(true, bytes({1}));
  check(Qen::U8{0xab}, bytes({0xab}));
  check(std::uint16_t{0xabcd}, bytes({0xab, 0xcd}));
  check(Qen::U32{0x01020304}, bytes({1, 2, 3, 4}));
  check(std::uint64_t{0x0102030405060708}, bytes({1, 2, 3, 4, 5, 6, 7, 8}));
}

// Any split of the bytes gives the same copy, down to a byte at a time.
TEST(Framing, BytesMayArriveOneByOne) {
  auto const source = dot1xIntfSupplicantStatusFactory(port(1), "eth1");
  source->identityIs(Qen::String8(std::string(70000, 'i')));
  source->eapMethodIs(EapMethod(1));
  source->supplicantMacAddrIs(mac(5));
  Connection link;
  link.source.publish(source, Access::readOnly);
  while (carry(link.source, link.copy, nullptr, 1) != 0) {
  }
  auto const copy = link.dir->entity<Dot1xIntfSupplicantStatus>("swp1");
  ASSERT_TRUE(copy);
  EXPECT_EQ(Shadow(*copy).differenceFrom(Shadow(*source)), "");
  EXPECT_TRUE(link.copy.synced());
}

// The records that are no attribute's value declare their forms as values do: the removal of an
// absent child has no body, so the flag is clear and the width 0; the access is a bool; the sync
// mode and the transaction markers hold numbers, yet set the flag.
TEST(Framing, OtherRecordsDeclareTheirFormsToo) {
  auto const status = statusFactory("status");
  status->dot1xIntfStatusIs(port(1));
  Connection link;
  Tap down(true);
  link.source.publish(status, Access::writable);
  while (carry(link.source, link.copy, &down) + carry(link.copy, link.source) != 0) {
  }

  struct Form {
    Qen::AttributeId id;
    bool flag;
    Qen::U8 width;
    std::size_t bodySize;
  };
  namespace FrameworkId = Qen::FrameworkId;
  for (auto const [id, flag, width, bodySize] : {Form{-Dot1xIntfStatus::Attr::stats, false, 0, 0},
                                                 {FrameworkId::access, false, 1, 1},
                                                 {FrameworkId::syncMode, true, 0, 4},
                                                 {FrameworkId::transactionMarker, true, 0, 9}}) {
    SCOPED_TRACE(id);
    auto const records = down.about(id);
    ASSERT_FALSE(records.empty());
    for (Record const& record : records) {
      EXPECT_EQ(record.header.flag, flag);
      EXPECT_EQ(record.header.width, width);
      EXPECT_EQ(record.body.size(), bodySize);
    }
  }
}

// Seconds and an enumeration go out as the bytes of an unsigned number of their width, yet with the
// flag set and no width in the header, as any value but an unsigned number: in a first state and in
// a change.
TEST(Framing, SecondsAndEnumerationsKeepTheFormOfValues) {
  auto const intf = dot1xIntfStatusFactory(port(1));
  auto const supplicant = intf->supplicantIs(mac(1));
  supplicant->lastActivityTimeIs(1.5);
  supplicant->authStageIs(SuppAuthStage::successfulAuth);
  Connection link;
  Tap down(true);
  link.source.publish(intf, Access::readOnly);
  carry(link.source, link.copy, &down);
  supplicant->lastActivityTimeIs(-2.25);
  supplicant->authStageIs(SuppAuthStage::failedAuth);
  carry(link.source, link.copy, &down);

  Qen::EntityId const own = supplicant->qenNboAttrLogSa(link.source.demuxer().out())->entityId();
  auto const check = [&](Qen::AttributeId id, std::vector<std::vector<std::byte>> const& bodies) {
    SCOPED_TRACE(id);
    std::vector<Record> records;
    std::ranges::copy_if(down.about(id), std::back_inserter(records),
                         [&](Record const& record) { return record.header.entityId == own; });
    ASSERT_EQ(records.size(), bodies.size());
    for (std::size_t at = 0; at < records.size(); ++at) {
      EXPECT_TRUE(records[at].header.flag);
      EXPECT_EQ(records[at].header.width, 0);
      EXPECT_EQ(records[at].body, bodies[at]);
    }
  };
  check(Dot1xSupplicant::Attr::lastActivityTime,
        {bytes({0x3f, 0xf8, 0, 0, 0, 0, 0, 0}), bytes({0xc0, 0x02, 0, 0, 0, 0, 0, 0})});
  check(Dot1xSupplicant::Attr::authStage, {bytes({0, 0, 0, int(SuppAuthStage::successfulAuth)}),
                                           bytes({0, 0, 0, int(SuppAuthStage::failedAuth)})});
  auto const copied = link.dir->entity<Dot1xIntfStatus>("swp1");
  ASSERT_TRUE(copied);
  auto const copy = copied->supplicant(mac(1));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->lastActivityTime(), -2.25);
  EXPECT_EQ(copy->authStage(), SuppAuthStage::failedAuth);
}

// An output smaller than 64 KiB is raised to 64 KiB, never refused: a first state larger than that
// leaves in pieces of the same size as from an output of 64 KiB, and a larger output takes more.
TEST(Framing, AnOutputBelow64KiBHas64KiB) {
  auto const config = configFactory("config");
  for (int n = 1; n <= 5000; ++n) config->dot1xIntfConfigIs(port(n));
  auto firstOutput = [&](std::size_t bufferSize) {
    Qen::Link link({.bufferSize = bufferSize});
    link.publish(config, Access::readOnly);
    return link.output().size();
  };
  std::size_t const least = firstOutput(64 * 1024);
  EXPECT_GT(least, 32U * 1024);
  EXPECT_LE(least, 64U * 1024);
  for (std::size_t const smaller : {std::size_t{0}, std::size_t{1}, std::size_t{32 * 1024}}) {
    EXPECT_EQ(firstOutput(smaller), least) << smaller;
  }
  EXPECT_GT(firstOutput(256 * 1024), 64U * 1024);
}

// The source tells the copy once its first state has all gone out.
TEST(Framing, ASyncModeRecordEndsTheFirstState) {
  auto const source = dot1xIntfSupplicantStatusFactory(port(1), "eth1");
  source->identityIs(Qen::String8(std::string(100000, 'i')));
  Connection link;
  Tap down(true);
  link.source.publish(source, Access::readOnly);
  carry(link.source, link.copy, &down);
  EXPECT_FALSE(link.copy.synced());
  auto const copy = link.dir->entity<Dot1xIntfSupplicantStatus>("swp1");
  auto* const entry = link.dir->entry("swp1");
  EXPECT_EQ(entry->mode(), Qen::Dir::Entry::Mode::arriving);

  while (carry(link.source, link.copy, &down) != 0) {
  }
  EXPECT_TRUE(link.copy.synced());
  EXPECT_EQ(entry->mode(), Qen::Dir::Entry::Mode::synced);
  EXPECT_EQ(copy->identity().size(), 100000U);
  auto const sync = down.about(Qen::FrameworkId::syncMode);
  ASSERT_EQ(sync.size(), 1U);
  EXPECT_EQ(sync[0].header.entityId, idOn(link.source, *source));
  EXPECT_EQ(sync[0].in().nextU32(), 1U);
  EXPECT_EQ(down.records.back().id(), Qen::FrameworkId::syncMode) << "it follows the first state";

  // A member shares its root's channel, which hears what arrived last.
  auto const adapter = copy->qenNboAttrLogSa(link.copy.demuxer().out());
  EXPECT_EQ(adapter->msgChannel()->mode(), Qen::ChannelEntry::Mode::synced);
  source->identityIs("again");
  link.drain();
  EXPECT_EQ(adapter->msgChannel()->mode(), Qen::ChannelEntry::Mode::receiving);
}

// An entity is on each link through an adapter of its own, and each link is a channel of its own.
TEST(Framing, EachLinkIsAChannelOfItsOwn) {
  auto const source = dot1xIntfConfigFactory(port(1));
  Connection first;
  Connection second;
  auto const copy = first.replicate(source);
  second.replicate(source);
  auto const one = source->qenNboAttrLogSa(first.source.demuxer().out());
  auto const other = source->qenNboAttrLogSa(second.source.demuxer().out());
  ASSERT_TRUE(one && other && one != other);
  EXPECT_FALSE(source->qenNboAttrLogSaForMsgChannel(one));
  EXPECT_FALSE(source->qenNboAttrLogSaForMsgChannel(other));
  // An adapter of no channel finds the one that carries the peer's numbering.
  auto const loose = copy->qenNboAttrLogSaIs(0, 0, second.copy.demuxer().out(), nullptr);
  EXPECT_EQ(copy->qenNboAttrLogSaForMsgChannel(loose),
            copy->qenNboAttrLogSa(first.copy.demuxer().out()));
  EXPECT_EQ(copy->qenNboAttrLogSa(nullptr), copy->qenNboAttrLogSa(first.copy.demuxer().out()));
}

}  // namespace
}  // namespace Dot1x::Test
