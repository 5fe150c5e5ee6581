#include "support/Connection.h"
#include "support/Records.h"

namespace Dot1x::Test {
namespace {

/// A record that no copy should apply, and what its refusal says.
struct Refused {
  std::string what;
  /// Writes it into the output of the link that `from` names, and gives that link.
  std::function<Qen::Link&(Connection&, Qen::Entity const& source, Qen::Entity const& copy)> forge;
  std::string refusal;
};

void announce(Qen::Link& link, std::string_view type, Ovrix::IntfId key) {
  forgeAnnouncement(link, type, Qen::EntityId::own(999), key);
}

// Each is refused by the end that receives it, which changes nothing, tells `onRefused` once, and
// applies the next record as usual. No refusal quotes the record.
TEST(Refusal, ARefusedRecordChangesNothingAndTheStreamGoesOn) {
  constexpr Qen::AttributeId reauthPeriod = Dot1xIntfConfig::Attr::reauthPeriod;
  std::vector<Refused> const cases{
      {"a write from a read-only peer",
       [](Connection& link, Qen::Entity const&, Qen::Entity const& copy) -> Qen::Link& {
         forge(link.copy, {idOn(link.copy, copy), reauthPeriod}, 1.5);
         return link.copy;
       },
       "write-update from readonly proxy: swp1 peerName: monitor"},
      {"a value of the wrong size",
       [](Connection& link, Qen::Entity const& source, Qen::Entity const&) -> Qen::Link& {
         forge(link.source, {idOn(link.source, source), reauthPeriod}, Qen::U32{7});
         return link.source;
       },
       "record ends before its value does"},
      {"an attribute that the type does not replicate",
       [](Connection& link, Qen::Entity const& source, Qen::Entity const&) -> Qen::Link& {
         forge(link.source, {idOn(link.source, source), Dot1xIntfConfig::Attr::defaultTxPeriod},
               Qen::String8("secret"));
         return link.source;
       },
       "record for an attribute that Dot1xIntfConfig does not replicate"},
      {"an unknown type name, which it names",
       [](Connection& link, Qen::Entity const&, Qen::Entity const&) -> Qen::Link& {
         announce(link.source, "Dot1x::Missing", port(2));
         return link.source;
       },
       "announcement refused: unknown type name 'Dot1x::Missing'; is the library that defines "
       "it loaded?"},
      {"an overlong unknown type name, which it names in part",
       [](Connection& link, Qen::Entity const&, Qen::Entity const&) -> Qen::Link& {
         announce(link.source, std::string(128, 'T') + "secret", port(2));
         return link.source;
       },
       "unknown type name '" + std::string(64, 'T') + "... (134 bytes)'"},
      {"an announcement whose name holds another type",
       [](Connection& link, Qen::Entity const&, Qen::Entity const&) -> Qen::Link& {
         announce(link.source, "Dot1x::Dot1xIntfConfigReq", port(1));
         return link.source;
       },
       "announcement refused: its name holds another type"},
      {"an announcement to the peer, which mounts nothing",
       [](Connection& link, Qen::Entity const&, Qen::Entity const&) -> Qen::Link& {
         announce(link.copy, "Dot1x::Dot1xIntfConfig", port(2));
         return link.copy;
       },
       "announcement refused: this link accepts no roots"},
  };

  for (Refused const& refused : cases) {
    SCOPED_TRACE(refused.what);
    auto const source = dot1xIntfConfigFactory(port(1));
    Connection link;
    auto const copy = link.replicate(source);
    Qen::Link& sender = refused.forge(link, *source, *copy);
    bool const down = &sender == &link.source;
    // The next record, in the same bytes, still applies.
    if (down) source->reauthPeriodIs(2.5);
    carry(sender, down ? link.copy : link.source);

    auto const& refusals = down ? link.copyRefusals : link.sourceRefusals;
    EXPECT_THAT(refusals, testing::ElementsAre(testing::HasSubstr(refused.refusal)));
    EXPECT_THAT(refusals, testing::Each(testing::Not(testing::HasSubstr("secret"))));
    EXPECT_EQ(copy->reauthPeriod(), source->reauthPeriod());
    if (!down) {
      link.source.publish(source, Qen::Link::Access::writable);
      link.drain();
      copy->reauthPeriodIs(2.5);
      link.drain();
      EXPECT_EQ(source->reauthPeriod(), 2.5);
    }
    EXPECT_EQ(source->reauthPeriod(), 2.5);
    EXPECT_EQ(refusals.size(), 1U);
    EXPECT_EQ(link.dir->entity<Dot1xIntfConfig>("swp1"), copy);
    EXPECT_FALSE(link.dir->entity("swp2"));
    EXPECT_EQ(link.copy.demuxer().reactors(), 1U);
  }
}

// However long an entity's name, a refusal that quotes it quotes its first bytes and its length,
// and keeps its fixed text whole.
TEST(Refusal, ARefusalQuotesALongNameInPart) {
  std::string const name = "corp" + std::string(1 << 20, 'n') + "secret";
  std::string const quoted = "corp" + std::string(60, 'n') + "... (1048586 bytes)";
  struct Case {
    std::string what;
    /// Makes the refusal, and gives where it lands.
    std::function<std::vector<std::string> const&(Connection&, SupplicantProfile& copy)> refuse;
    std::string refusal;
  };
  std::vector<Case> const cases{
      {"a write from a read-only peer",
       [](Connection& link, SupplicantProfile& copy) -> std::vector<std::string> const& {
         forgePiece(link.copy, idOn(link.copy, copy), SupplicantProfile::Attr::identity, "new",
                    true);
         link.drain();
         return link.sourceRefusals;
       },
       "write-update from readonly proxy: " + quoted + " peerName: monitor"},
      {"a local write to a read-only copy",
       [](Connection& link, SupplicantProfile& copy) -> std::vector<std::string> const& {
         copy.identityIs("new");
         return link.copyRefusals;
       },
       "write to a read-only copy: /copies/" + quoted + " attribute: identity"},
      {"an announcement onto a root of this process",
       [&](Connection& link, SupplicantProfile&) -> std::vector<std::string> const& {
         link.dir->entityIs(Qen::Name(name + "2"), supplicantProfileFactory(name + "2"));
         link.replicate(supplicantProfileFactory(name + "2"));
         return link.copyRefusals;
       },
       "announcement refused: /copies/corp" + std::string(60, 'n') +
           "... (1048587 bytes) is a root of this process, peerName: agent"},
  };
  for (Case const& refused : cases) {
    SCOPED_TRACE(refused.what);
    auto const profile = supplicantProfileFactory(name);
    Connection link;
    auto const copy = link.replicate(profile);
    ASSERT_TRUE(copy);
    EXPECT_THAT(refused.refuse(link, *copy), testing::ElementsAre(refused.refusal));
    EXPECT_EQ(profile->identity(), "");
  }
}

// A peer with a read-only copy may not sweep a collection either, which would empty it.
TEST(Refusal, AReadOnlyPeerSendsNoTransactionMarkers) {
  auto const profile = supplicantProfileFactory("corp");
  profile->intfIs(port(1), true);
  profile->identityIs("old");
  Connection link;
  auto const copy = link.replicate(profile);
  ASSERT_TRUE(copy);
  Qen::EntityId const id = idOn(link.copy, *copy);

  constexpr Qen::AttributeId intf = SupplicantProfile::Attr::intf;
  forgeMarker(link.copy, id, intf, Marker::begin);
  forgeMarker(link.copy, id, intf, Marker::end);
  forgePiece(link.copy, id, SupplicantProfile::Attr::identity, "new", true);
  link.drain();
  EXPECT_EQ(profile->intfRange().size(), 1U);
  EXPECT_EQ(profile->identity(), "old");
  EXPECT_THAT(link.sourceRefusals,
              testing::ElementsAre(testing::HasSubstr("write-update from readonly proxy"),
                                   testing::HasSubstr("write-update from readonly proxy"),
                                   testing::HasSubstr("write-update from readonly proxy")));

  // From a writable one they are taken.
  link.source.publish(profile, Qen::Link::Access::writable);
  link.drain();
  forgeMarker(link.copy, id, intf, Marker::begin);
  forgeMarker(link.copy, id, intf, Marker::end);
  link.drain();
  EXPECT_EQ(profile->intfRange().size(), 0U);
  EXPECT_EQ(link.sourceRefusals.size(), 3U);
}

}  // namespace
}  // namespace Dot1x::Test
