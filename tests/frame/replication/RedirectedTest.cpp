// A peer may wrap a member record or a removal in a redirected record: a list of identifiers of
// which the first collection counts, and an offset at which the member's identifier stands. This
// end reads them and never writes them.

#include "support/Connection.h"
#include "support/Records.h"

namespace Dot1x::Test {
namespace {

using Qen::U16;
using Qen::U32;
using Qen::FrameworkId::redirected;

/// Bytes written as they stand.
struct Raw {
  std::vector<std::byte> bytes;
};

Qen::NboAttrLog::Out& operator<<(Qen::NboAttrLog::Out& out, Raw const& raw) {
  out.write(raw.bytes);
  return out;
}

constexpr Qen::AttributeId members = Config::Attr::dot1xIntfConfig;
// One that the source's records name would do as well; this one is new to both ends.
constexpr Qen::EntityId freshId = Qen::EntityId::own(1000);

/// One redirected record for the key "swp5" (8 bytes in its stream form) or, in a removal, "swp1".
struct Redirected {
  std::string what{};
  bool removal = false;
  U16 listEnd = 8;
  U16 offset = 0;
  std::vector<Qen::AttributeId> list{members};
  /// Between the key and the member's identifier.
  std::size_t gap = 0;
  /// The refusal, or empty if the record applies.
  std::string refusal{};
  bool fromCopy = false;
};

void forgeRedirected(Qen::Link& link, Qen::EntityId owner, Redirected const& record) {
  Raw list;
  for (Qen::AttributeId const id : record.list) {
    for (int shift = 24; shift >= 0; shift -= 8) list.bytes.push_back(std::byte(U32(id) >> shift));
  }
  if (record.removal) {
    forge(link, {owner, -redirected}, record.listEnd, record.offset, list, port(1));
  } else {
    forge(link, {owner, redirected}, record.listEnd, record.offset, list, U32{0}, port(5),
          Raw{std::vector<std::byte>(record.gap)}, freshId);
  }
}

TEST(Redirected, LengthsAndOffsetsAreCheckedAgainstTheRecord) {
  std::vector<Redirected> const cases{
      {.what = "a member record"},
      {.what = "a member record behind another identifier", .listEnd = 12, .list = {300, members}},
      {.what = "a member record whose identifier stands at its offset", .offset = 24, .gap = 4},
      {.what = "a removal", .removal = true, .list = {-members}},
      {.what = "a removal behind another identifier",
       .removal = true,
       .listEnd = 12,
       .list = {300, -members}},
      {.what = "a removal, whose offset counts for nothing",
       .removal = true,
       .offset = 999,
       .list = {-members}},
      {.what = "a list that ends beyond the record",
       .listEnd = 200,
       .refusal = "record ends before its value does"},
      {.what = "a list that ends among the lengths",
       .listEnd = 2,
       .refusal = "redirected record with a malformed list"},
      {.what = "a list that ends inside an identifier",
       .listEnd = 6,
       .refusal = "redirected record with a malformed list"},
      {.what = "an offset inside the key",
       .offset = 14,
       .refusal = "offset in a record points backwards"},
      {.what = "an offset beyond the record",
       .offset = 400,
       .refusal = "record ends before its value does"},
      {.what = "a list without a collection",
       .listEnd = 12,
       .list = {300, Config::Attr::dot1xEnabled},
       .refusal = "record for an attribute that Config does not replicate"},
      {.what = "a list with no identifier of ours",
       .listEnd = 12,
       .list = {300, 301},
       .refusal = "record for an attribute that Config does not replicate"},
      {.what = "a removal with no identifier of ours",
       .removal = true,
       .list = {-300},
       .refusal = "record for an attribute that Config does not replicate"},
      {.what = "a member record from a read-only copy",
       .refusal = "write-update from readonly proxy",
       .fromCopy = true},
  };

  for (Redirected const& record : cases) {
    SCOPED_TRACE(record.what);
    auto const config = configFactory("config");
    config->dot1xIntfConfigIs(port(1));
    config->dot1xIntfConfigIs(port(2));
    Connection link;
    auto const copy = link.replicate(config);
    ASSERT_TRUE(copy);

    Qen::Link& sender = record.fromCopy ? link.copy : link.source;
    forgeRedirected(sender, idOn(sender, record.fromCopy ? *copy : *config), record);
    // The next record still applies.
    config->dot1xEnabledIs(true);
    link.drain();

    std::vector<Ovrix::IntfId> expected{port(1), port(2)};
    if (record.refusal.empty()) {
      if (record.removal) {
        expected.erase(expected.begin());
      } else {
        expected.push_back(port(5));
      }
    }
    std::vector<Ovrix::IntfId> ports;
    for (auto const& member : copy->dot1xIntfConfigRange()) ports.push_back(member->intfId());
    EXPECT_THAT(ports, testing::UnorderedElementsAreArray(expected));
    EXPECT_EQ(config->dot1xIntfConfigRange().size(), 2U);
    EXPECT_TRUE(copy->dot1xEnabled());

    auto const& refusals = record.fromCopy ? link.sourceRefusals : link.copyRefusals;
    if (record.refusal.empty()) {
      EXPECT_THAT(refusals, testing::IsEmpty());
    } else {
      EXPECT_THAT(refusals, testing::ElementsAre(testing::HasSubstr(record.refusal)));
    }
  }
}

/// Lets a peer with a read-only copy write anything it could.
class Lenient final : public Qen::NboAttrLog::Demuxer {
 public:
  using Demuxer::Demuxer;
  bool readOnlyRemoteOk(Qen::AttributeId) const override { return true; }
};

// Even a source that lets a read-only copy write refuses it a redirected record.
TEST(Redirected, APeerWithAReadOnlyCopyMayNeverSendOne) {
  auto const config = configFactory("config");
  ConnectionTo<Lenient> link;
  link.source->publish(config, false);
  link.drain();
  Qen::Ptr<Config> const copy = link.dir->entity<Config>("config");
  ASSERT_TRUE(copy);
  Qen::EntityId const owner = idOn(link.copy, *copy);

  forgeRedirected(link.copy, owner, {});
  link.drain();
  EXPECT_THAT(link.sourceRefusals,
              testing::ElementsAre(testing::HasSubstr("write-update from readonly proxy")));
  EXPECT_FALSE(config->dot1xIntfConfig(port(5)));

  // The plain form of the same record is one that this source lets through.
  forgeMember(link.copy, owner, members, port(6), freshId);
  link.drain();
  EXPECT_TRUE(config->dot1xIntfConfig(port(6)));
}

}  // namespace
}  // namespace Dot1x::Test
