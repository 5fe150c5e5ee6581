// A record that a caller hands in from a stream of its own is no write: it is answered with what
// the entity holds now, under the usual rules. A sync mode is acted on all the same.

#include "support/Connection.h"
#include "support/Records.h"

namespace Dot1x::Test {
namespace {

using Qen::NboAttrLog::In;
using Qen::NboAttrLog::Out;

/// The body of one record.
template <class... Values>
std::vector<std::byte> body(Values const&... values) {
  Out out;
  (void)(out << ... << values);
  auto const bytes = out.pending();
  return {bytes.begin(), bytes.end()};
}

/// Hands the adapter a record from a stream of the caller's.
void handIn(Qen::StreamAdapter& adapter, Qen::AttributeId id, std::vector<std::byte> const& bytes) {
  adapter.handleAttrDeserialization(id, U32(bytes.size()), Qen::make<In>(bytes));
}

struct HandedIn {
  std::string what;
  /// Which entity hears it: the root or its profile.
  bool toProfile = false;
  Qen::AttributeId id = 0;
  std::vector<std::byte> bytes{};
  /// The attribute of the answer, and the key that it starts with, if any.
  Qen::AttributeId answer = 0;
  int answerPort = 0;
};

TEST(HandedIn, ARecordFromAnotherStreamIsAnsweredWithThePresentState) {
  using Profile = SupplicantProfile::Attr;
  constexpr Qen::AttributeId members = Config::Attr::dot1xIntfConfig;
  std::vector<HandedIn> const cases{
      {"a text, which is not even read", true, Profile::identity, body(U32{99}), Profile::identity},
      {"an entry", true, Profile::intf, body(port(1), false), Profile::intf, 1},
      {"the removal of an entry that is there", true, -Profile::intf, body(port(1)), Profile::intf,
       1},
      {"the removal of an entry that is not", true, -Profile::intf, body(port(2)), -Profile::intf,
       2},
      {"a member", false, members, body(port(1), Qen::EntityId::own(77)), members, 1},
      {"a member that is not there", false, members, body(port(3), Qen::EntityId::own(77)),
       -members, 3},
  };

  for (HandedIn const& record : cases) {
    SCOPED_TRACE(record.what);
    auto const config = configFactory("config");
    config->dot1xIntfConfigIs(port(1))->txPeriodIs(4);
    auto const profile = config->supplicantProfileIs("corp");
    profile->identityIs("alice");
    profile->intfIs(port(1), true);
    Connection link;
    auto const copy = link.replicate(config);
    ASSERT_TRUE(copy);

    Qen::Entity const& hearer =
        record.toProfile ? static_cast<Qen::Entity const&>(*profile) : *config;
    handIn(*hearer.qenNboAttrLogSa(link.source.demuxer().out()), record.id, record.bytes);
    Tap down;
    carry(link.source, link.copy, &down);

    EXPECT_EQ(profile->identity(), "alice");
    EXPECT_EQ(profile->intfRange().size(), 1U);
    EXPECT_EQ(profile->intf(port(1)), true);
    EXPECT_EQ(config->dot1xIntfConfigRange().size(), 1U);
    EXPECT_EQ(config->dot1xIntfConfig(port(1))->txPeriod(), 4);

    // The answer is the entity's, for the record's attribute and key.
    ASSERT_EQ(down.records.size(), 1U);
    Record const& answer = down.records[0];
    EXPECT_EQ(answer.header.entityId, idOn(link.source, hearer));
    EXPECT_EQ(answer.id(), record.answer);
    In in = answer.in();
    if (record.answerPort != 0) {
      EXPECT_EQ(Ovrix::IntfId(&in, Qen::StreamBogon{}), port(record.answerPort));
    } else {
      EXPECT_EQ(in.nextPiece().bytes, "alice");
    }
    if (record.answer == Profile::intf) {
      EXPECT_TRUE(in.nextbool());
    }
    link.drain();
    EXPECT_EQ(copy->supplicantProfile("corp")->identity(), "alice");
    EXPECT_THAT(link.copyRefusals, testing::IsEmpty());
  }
}

// A sync mode from another stream switches the adapter, as one from the peer does.
TEST(HandedIn, ASyncModeIsActedOn) {
  auto const config = configFactory("config");
  Connection link;
  link.replicate(config);
  auto const adapter = config->qenNboAttrLogSa(link.source.demuxer().out());
  handIn(*adapter, Qen::FrameworkId::syncMode, body(U32{2}));
  EXPECT_EQ(adapter->syncMode(), Qen::StreamAdapter::SyncMode::resynchronising);
  EXPECT_THAT([&] { handIn(*adapter, Qen::FrameworkId::syncMode, body(U32{3})); },
              Raises<Qen::RangeException>("SyncMode"));
}

}  // namespace
}  // namespace Dot1x::Test
