// A record that a caller hands in from a stream of its own is no write: it is read and checked,
// and answered with what the entity holds now, under the usual rules. A sync mode is acted on all
// the same.

#include "support/Connection.h"
#include "support/Records.h"
#include "support/Shadow.h"

namespace Dot1x::Test {
namespace {

using Qen::NboAttrLog::In;
using Qen::NboAttrLog::TextPiece;

/// Hands the adapter a record from a stream of the caller's; gives how much of it is left unread.
std::size_t handIn(Qen::StreamAdapter& adapter, Qen::AttributeId id,
                   std::vector<std::byte> const& bytes) {
  auto const in = Qen::make<In>(bytes);
  adapter.handleAttrDeserialization(id, U32(bytes.size()), in);
  return in->remaining();
}

/// The entity that hears the record: the root, its profile or its member.
enum class Hearer { root, profile, member };

struct HandedIn {
  std::string what;
  Hearer hearer = Hearer::root;
  Qen::AttributeId id = 0;
  std::vector<std::byte> bytes{};
  /// Followed by an identifier in use: the root's on the link.
  bool rootsId = false;
  /// The attribute of the answer, and what its body starts with.
  Qen::AttributeId answer = 0;
  std::vector<std::byte> answerStart{};
  /// What the record is refused with, if it is; then nothing answers it.
  std::string refusal{};
};

// A record from another stream is answered with the present state.
TEST(HandedIn, ARecordFromAnotherStreamGetsThePresentState) {
  using Profile = SupplicantProfile::Attr;
  using Intf = Dot1xIntfConfig::Attr;
  constexpr Qen::AttributeId members = Config::Attr::dot1xIntfConfig;
  std::vector<HandedIn> const cases{
      {.what = "a text, which is not even read",
       .hearer = Hearer::profile,
       .id = Profile::identity,
       .bytes = body(U32{99}),
       .answer = Profile::identity,
       .answerStart = body(TextPiece{"alice", true})},
      {.what = "a text in one piece",
       .hearer = Hearer::profile,
       .id = Profile::identity,
       .bytes = body(TextPiece{"new", true}),
       .answer = Profile::identity,
       .answerStart = body(TextPiece{"alice", true})},
      {.what = "a scalar",
       .hearer = Hearer::member,
       .id = Intf::slowPeriod,
       .bytes = body(U16{99}),
       .answer = Intf::slowPeriod,
       .answerStart = body(U16{30})},
      {.what = "a scalar that is out of range",
       .hearer = Hearer::member,
       .id = Intf::guestVlan,
       .bytes = body(U16{5000}),
       .refusal = "VlanIdOrNone::value > 4094 not allowed"},
      {.what = "an entry",
       .hearer = Hearer::profile,
       .id = Profile::intf,
       .bytes = body(port(1), false),
       .answer = Profile::intf,
       .answerStart = body(port(1), true)},
      {.what = "the removal of an entry that is there",
       .hearer = Hearer::profile,
       .id = -Profile::intf,
       .bytes = body(port(1)),
       .answer = Profile::intf,
       .answerStart = body(port(1), true)},
      {.what = "the removal of an entry that is not",
       .hearer = Hearer::profile,
       .id = -Profile::intf,
       .bytes = body(port(2)),
       .answer = -Profile::intf,
       .answerStart = body(port(2))},
      {.what = "a member",
       .id = members,
       .bytes = body(port(1), Qen::EntityId::own(77)),
       .answer = members,
       .answerStart = body(port(1))},
      {.what = "a member under an identifier in use",
       .id = members,
       .bytes = body(port(1)),
       .rootsId = true,
       .answer = members,
       .answerStart = body(port(1))},
      {.what = "a member that is not there",
       .id = members,
       .bytes = body(port(3), Qen::EntityId::own(77)),
       .answer = -members,
       .answerStart = body(port(3))},
  };

  for (HandedIn const& record : cases) {
    SCOPED_TRACE(record.what);
    auto const config = configFactory("config");
    auto const member = config->dot1xIntfConfigIs(port(1));
    member->txPeriodIs(4);
    member->slowPeriodIs(30);
    auto const profile = config->supplicantProfileIs("corp");
    profile->identityIs("alice");
    profile->intfIs(port(1), true);
    Connection link;
    auto const copy = link.replicate(config);
    ASSERT_TRUE(copy);

    Qen::Entity const* const hearers[] = {config.get(), profile.get(), member.get()};
    Qen::Entity const& hearer = *hearers[static_cast<int>(record.hearer)];
    auto const adapter = hearer.qenNboAttrLogSa(link.source.demuxer().out());
    std::vector<std::byte> bytes = record.bytes;
    if (record.rootsId)
      std::ranges::copy(body(idOn(link.source, *config)), std::back_inserter(bytes));
    if (record.refusal.empty()) {
      EXPECT_EQ(handIn(*adapter, record.id, bytes), 0U) << "the record is consumed";
    } else {
      EXPECT_THAT([&] { handIn(*adapter, record.id, bytes); }, Raises(record.refusal));
    }
    Tap down;
    carry(link.source, link.copy, &down);

    EXPECT_EQ(profile->identity(), "alice");
    EXPECT_EQ(profile->intfRange().size(), 1U);
    EXPECT_EQ(profile->intf(port(1)), true);
    EXPECT_EQ(config->dot1xIntfConfigRange().size(), 1U);
    EXPECT_EQ(config->dot1xIntfConfig(port(1)), member);
    EXPECT_EQ(member->txPeriod(), 4);
    EXPECT_EQ(member->slowPeriod(), 30);

    // The answer is the entity's, for the record's attribute and key.
    if (record.refusal.empty()) {
      ASSERT_EQ(down.records.size(), 1U);
      Record const& answer = down.records[0];
      EXPECT_EQ(answer.header.entityId, idOn(link.source, hearer));
      EXPECT_EQ(answer.id(), record.answer);
      std::size_t const compared = std::min(answer.body.size(), record.answerStart.size());
      EXPECT_EQ(std::vector(answer.body.begin(), answer.body.begin() + compared),
                record.answerStart);
    } else {
      EXPECT_THAT(down.records, testing::IsEmpty());
    }
    link.drain();
    EXPECT_EQ(copy->supplicantProfile("corp")->identity(), "alice");
    EXPECT_EQ(differenceOf(*copy, *config), "");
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
