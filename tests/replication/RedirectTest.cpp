// Member records in the redirected form, which names the collection in a list of candidates and
// may put the member's identifier further on. This end reads them and never writes them.

#include <support/Connection.h>
#include <support/Records.h>
#include <support/Shadow.h>

namespace Dot1x::Test {
namespace {

using Frame::AnyKey;
using Qen::FrameworkId::redirected;
using Qen::NboAttrLog::Out;

Qen::AttributeId const collection = attributeId(*Status::_fwkType(), "dot1xIntfStatus");

/// Bytes that go into a record as they are.
struct Raw {
  std::vector<std::byte> bytes;
};

Out& operator<<(Out& out, Raw const& raw) {
  out.write(raw.bytes);
  return out;
}

/// The body of a redirected record. Offsets count from its start; -1 puts them where they belong.
struct Redirected {
  std::vector<Qen::AttributeId> list;
  int listEnd = -1;
  int idOffset = 0;
  /// Between the key and the identifier.
  std::size_t padding = 0;

  Raw body(AnyKey const& key, Qen::EntityId member, bool removes) const {
    constexpr std::size_t offsets = 2 * sizeof(U16);
    std::size_t const end = offsets + list.size() * sizeof(U32);
    std::size_t const id = end + (removes ? 0 : sizeof(U32)) + sizeOf(key) + padding;
    Qen::Ptr<Out> const out = Qen::make<Out>();
    *out << U16(listEnd < 0 ? end : listEnd) << U16(idOffset < 0 ? id : idOffset);
    for (Qen::AttributeId const listed : list) *out << U32(listed);
    if (!removes) *out << U32{0};
    *out << key;
    for (std::size_t count = 0; count < padding; ++count) *out << U8{0};
    if (!removes) *out << member;
    auto const bytes = out->pending();
    return {{bytes.begin(), bytes.end()}};
  }

  static std::size_t sizeOf(AnyKey const& key) {
    Qen::Ptr<Out> const out = Qen::make<Out>();
    *out << key;
    return out->pendingSize();
  }
};

struct RedirectCase {
  char const* name;
  Redirected redirected;
  bool removes;
  bool applies;
};

// One that the source's records name would do as well; this one is new to both ends.
constexpr Qen::EntityId freshId = Qen::EntityId::own(1000);

TEST(Redirect, ARecordAppliesOnlyIfItsOffsetsFitIt) {
  RedirectCase const cases[] = {
      {"a member, after another identifier", {{300, collection}}, false, true},
      {"a member whose identifier lies further on", {{collection}, -1, -1, 6}, false, true},
      {"a member, with no identifier of ours", {{300, 301}}, false, false},
      {"a removal", {{300, -collection}}, true, true},
      {"a removal with no identifier of ours", {{-300}}, true, false},
      {"a list that ends beyond the record", {{collection}, 4000}, false, false},
      {"a list that ends inside its offsets", {{collection}, 2}, false, false},
      {"a list that ends inside an identifier", {{300, collection}, 10}, false, false},
      {"an identifier offset inside the key", {{collection}, -1, 14}, false, false},
      {"an identifier offset beyond the record", {{collection}, -1, 4000}, false, false},
  };
  for (RedirectCase const& test : cases) {
    auto const status = statusFactory("status");
    status->dot1xIntfStatusIs(port(1));
    Connection connection;
    Qen::Ptr<Status> const copy = connection.replicate(status);
    Ovrix::IntfId const key = port(test.removes ? 1 : 5);

    Qen::AttributeId const id = test.removes ? -redirected : redirected;
    forge(connection.source, {idOn(connection.source, *status), id},
          test.redirected.body(key, freshId, test.removes));
    connection.drain();

    bool const present = copy->dot1xIntfStatus(key) != nullptr;
    EXPECT_EQ(present != test.removes, test.applies) << test.name;
    EXPECT_EQ(connection.copyRefusals.size(), test.applies ? 0U : 1U) << test.name;
    // The stream goes on.
    status->dot1xIntfStatusIs(port(2));
    connection.drain();
    EXPECT_TRUE(copy->dot1xIntfStatus(port(2))) << test.name;
  }
}

/// Lets a peer with a read-only copy write anything it could.
class Lenient final : public Qen::NboAttrLog::Demuxer {
 public:
  using Demuxer::Demuxer;
  bool readOnlyRemoteOk(Qen::AttributeId) const override { return true; }
};

TEST(Redirect, APeerWithAReadOnlyCopyMayNeverSendOne) {
  auto const status = statusFactory("status");
  ConnectionTo<Lenient> connection;
  connection.source->publish(status, false);
  connection.drain();
  Qen::Ptr<Status> const copy = connection.dir->entity<Status>("status");
  ASSERT_TRUE(copy);
  Qen::EntityId const owner = idOn(connection.copy, *copy);

  forge(connection.copy, {owner, redirected},
        Redirected{{collection}}.body(port(5), freshId, false));
  connection.drain();
  EXPECT_THAT(connection.sourceRefusals,
              testing::ElementsAre(testing::HasSubstr("write-update from readonly proxy")));
  EXPECT_FALSE(status->dot1xIntfStatus(port(5)));

  // The plain form of the same record is one that this source lets through.
  forgeMember(connection.copy, owner, collection, port(6), freshId);
  connection.drain();
  EXPECT_TRUE(status->dot1xIntfStatus(port(6)));
}

}  // namespace
}  // namespace Dot1x::Test
