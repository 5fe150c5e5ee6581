#include "support/Connection.h"
#include "support/FailingHeap.h"
#include "support/Heap.h"
#include "support/Records.h"
#include "support/Shadow.h"

#include <array>
#include <functional>
#include <map>
#include <optional>

namespace Dot1x::Test {

using Status = Dot1xIntfSupplicantStatus;

namespace {

using Qen::NboAttrLog::Out;

constexpr Qen::AttributeId identity = Status::Attr::identity;
constexpr Qen::AttributeId encryptedPassword = Status::Attr::encryptedPassword;
constexpr Qen::AttributeId profileName = Status::Attr::profileName;

/// Remembers every text that a copy's attributes take.
struct Texts final : Status::Notifiee {
  void onIdentity() override { identities.push_back(notifier()->identity()); }
  void onProfileName() override { profileNames.push_back(notifier()->profileName()); }
  std::vector<Qen::String8> identities;
  std::vector<Qen::String8> profileNames;
};

/// `size` bytes in which no short stretch repeats, different for each `seed`.
Qen::String8 text(std::size_t size, char seed) {
  std::string made(size, '\0');
  for (std::size_t at = 0; at < size; ++at) made[at] = char(seed + at * 7 + (at >> 8) * 13);
  return made;
}

/// A supplicant status published by itself, its copy, and a reactor on the copy.
struct Texting {
  explicit Texting(std::size_t maxValueSize = Qen::LinkOptions().maxValueSize)
      : link(Qen::dirFactory("copies"), maxValueSize),
        copy(link.replicate(source)),
        texts(watch<Texts>(copy)) {}

  /// Carries in steps of `step` bytes, calling `between` after each, until both ends are idle.
  template <class Between>
  void carryInSteps(std::size_t step, Between between) {
    while (carry(link.source, link.copy, &down, step) + carry(link.copy, link.source, &up) != 0) {
      EXPECT_LE(link.source.demuxer().out()->pendingSize(), Out::minBufferSize);
      between();
    }
  }

  /// The kind of each text record of the attribute: a piece, a last piece or an abort.
  std::string pieces(Qen::AttributeId id) const {
    std::string found;
    for (Record const& record : down.about(id)) {
      if (record.id() != id) {
        found += record.marker().second == Marker::abort ? 'A' : '?';
      } else {
        found += record.in().nextbool() ? 'L' : 'p';
      }
    }
    return found;
  }

  Qen::Ptr<Status> const source = dot1xIntfSupplicantStatusFactory(port(1), "eth1");
  Connection link;
  Qen::Ptr<Status> const copy;
  Qen::Ptr<Texts> const texts;
  Tap down;
  Tap up;
};

TEST(Text, AMegabyteArrivesWholeThroughTheSmallestOutput) {
  Texting test;
  Qen::String8 const first = text(1 << 20, 'a');
  Qen::String8 const second = text((1 << 20) + 5, 'b');
  test.source->identityIs(first);

  // Its neighbours change all the while, long and short, and it changes once on its way.
  U32 step = 0;
  test.carryInSteps(10000, [&] {
    if (++step > 300) return;
    test.source->passwordUpdateInc(1);
    test.source->encryptedPasswordIs(std::to_string(step));
    test.source->profileNameIs(step == 300 ? Qen::String8("last") : text(step % 5 * 20000, 'p'));
    if (step == 40) test.source->identityIs(second);
  });
  ASSERT_GT(step, 300U);
  EXPECT_TRUE(test.copy->identity() == second);
  EXPECT_EQ(test.copy->profileName(), "last");
  EXPECT_EQ(test.copy->passwordUpdate(), 300U);
  EXPECT_TRUE(test.texts->identities == std::vector{second});
  for (Record const& record : test.down.records) EXPECT_LE(record.size(), Out::maxMessageSize());
  EXPECT_THAT(test.link.copyRefusals, testing::IsEmpty());
}

TEST(Text, AChangeDropsWhatWentOutOfTheOldTextAndIsSentWhole) {
  Texting test;
  // The first piece goes out at once, and the other two wait.
  test.source->identityIs(text(80000, 'a'));
  auto const some = test.link.source.output().first(40000);
  test.down.see(some);
  test.link.copy.receive(some);
  test.source->identityIs("short");
  test.link.source.outputTaken(some.size());
  test.carryInSteps(~std::size_t{0}, [] {});
  EXPECT_EQ(test.copy->identity(), "short");
  EXPECT_THAT(test.texts->identities, testing::ElementsAre("short"));
  EXPECT_THAT(test.pieces(identity), testing::MatchesRegex("p+AL"));

  // Nothing of it went out: no abort.
  test.down = Tap();
  while (test.link.source.demuxer().out()->hasSufficientBuffer()) test.source->passwordUpdateInc(1);
  test.source->identityIs(text(80000, 'b'));
  test.source->identityIs("shorter");
  test.carryInSteps(~std::size_t{0}, [] {});
  EXPECT_EQ(test.copy->identity(), "shorter");
  EXPECT_EQ(test.pieces(identity), "L");
}

// Each text keeps its own place. One that a flush leaves unfinished ends that flush, and the next
// flush takes it up first; one that was left by a change outside a flush waits for its turn.
TEST(Text, TextsInPiecesKeepTheirOwnPlaces) {
  Texting test;
  test.source->profileNameIs(text(70000, 'p'));
  test.source->identityIs(text(90000, 'i'));
  test.source->encryptedPasswordIs(text(65000, 'e'));
  test.carryInSteps(5000, [] {});
  EXPECT_EQ(test.copy->identity(), test.source->identity());
  EXPECT_EQ(test.copy->encryptedPassword(), test.source->encryptedPassword());
  EXPECT_EQ(test.copy->profileName(), test.source->profileName());

  std::string order;
  for (Record const& record : test.down.records) {
    if (record.id() == identity || record.id() == encryptedPassword || record.id() == profileName) {
      order += char('0' + record.id() - identity);
    }
  }
  EXPECT_EQ(order, "30001133");
}

TEST(Text, EachAttributeGathersItsOwnPieces) {
  Texting test;
  Qen::Link& peer = test.link.source;
  Qen::EntityId const id = idOn(peer, *test.source);
  auto const deliver = [&] { carry(peer, test.link.copy); };

  forgePiece(peer, id, identity, "al", false);
  forgePiece(peer, id, encryptedPassword, "se", false);
  forgePiece(peer, id, identity, "ice", true);
  forgePiece(peer, id, encryptedPassword, "cret", true);
  deliver();
  EXPECT_EQ(test.copy->identity(), "alice");
  EXPECT_EQ(test.copy->encryptedPassword(), "secret");

  // An abort or an end drops the partial text of its own attribute only.
  forgePiece(peer, id, identity, "bo", false);
  forgeMarker(peer, id, encryptedPassword, Marker::abort);
  forgePiece(peer, id, identity, "b", true);
  forgePiece(peer, id, identity, "ca", false);
  forgeMarker(peer, id, identity, Marker::abort);
  forgePiece(peer, id, identity, "dave", true);
  forgePiece(peer, id, profileName, "x", false);
  forgeMarker(peer, id, profileName, Marker::end);
  deliver();
  EXPECT_EQ(test.copy->profileName(), "");
  EXPECT_THAT(test.texts->identities, testing::ElementsAre("alice", "bob", "dave"));

  // A begin is accepted. A record without a piece is the empty text, or nothing amid pieces.
  forgeMarker(peer, id, identity, Marker::begin);
  forgePiece(peer, id, identity, "eve", true);
  forgePiece(peer, id, profileName, "x", true);
  forge(peer, {id, profileName});
  forgePiece(peer, id, identity, "fr", false);
  forge(peer, {id, identity});
  forgePiece(peer, id, identity, "ed", true);
  deliver();
  EXPECT_THAT(test.texts->identities, testing::ElementsAre("alice", "bob", "dave", "eve", "fred"));
  EXPECT_THAT(test.texts->profileNames, testing::ElementsAre("x", ""));
  EXPECT_THAT(test.link.copyRefusals, testing::IsEmpty());
}

/// A store of session identifiers, texts under texts, and its copy.
struct Sessions {
  static constexpr Qen::AttributeId sessions = AaaSessionIdStore::Attr::acctSessionId;

  Sessions() : copy(link.replicate(store)) {}

  Qen::EntityId id() { return idOn(link.source, *store); }
  void piece(std::string_view key, std::string_view bytes, bool last) {
    forge(link.source, {id(), sessions}, Qen::String8(key),
          Qen::NboAttrLog::TextPiece{bytes, last});
  }
  void mark(Marker kind) { forgeMarker(link.source, id(), sessions, kind); }
  /// Carries both ways until both ends are idle, with what the source sends seen by `down`.
  void drain() {
    while (carry(link.source, link.copy, &down) + carry(link.copy, link.source) != 0) {
    }
  }
  std::map<std::string, std::string> copied() const {
    std::map<std::string, std::string> held;
    for (auto const& [key, value] : copy->acctSessionIdRange()) {
      held.emplace(key.view(), value.view());
    }
    return held;
  }

  Qen::Ptr<AaaSessionIdStore> const store = aaaSessionIdStoreFactory("sessions");
  Connection link;
  Qen::Ptr<AaaSessionIdStore> const copy;
  Tap down;
};

// In a collection of texts, a whole text of one piece under another key leaves the text under way
// as it is, and so does the empty text, with or without its last byte. A first piece of another
// key that is not the last starts that key's text, and drops the one under way.
TEST(Text, OnlyAnUnfinishedPieceOfAnotherKeyDropsTheTextUnderWay) {
  Sessions test;
  test.piece("a", "al", false);
  test.piece("b", "bob", true);
  test.piece("c", "", true);
  forge(test.link.source, {test.id(), Sessions::sessions}, Qen::String8("d"));
  test.piece("a", "ice", true);
  test.drain();
  using Held = std::map<std::string, std::string>;
  EXPECT_EQ(test.copied(), (Held{{"a", "alice"}, {"b", "bob"}, {"c", ""}, {"d", ""}}));

  test.piece("a", "x", false);
  test.piece("e", "ev", false);
  test.piece("e", "e", true);
  test.piece("a", "y", true);
  test.drain();
  EXPECT_EQ(test.copied(), (Held{{"a", "y"}, {"b", "bob"}, {"c", ""}, {"d", ""}, {"e", "eve"}}));
  EXPECT_THAT(test.link.copyRefusals, testing::IsEmpty());
}

// While a long entry is under way, entries of other keys that fit one record, and removals, go out
// between its pieces with no abort, and the copy takes them without losing the long one.
TEST(Text, ShortEntriesGoOutBetweenThePiecesOfALongOne) {
  constexpr Qen::AttributeId sessions = Sessions::sessions;
  auto const store = aaaSessionIdStoreFactory("sessions");
  store->acctSessionIdIs("gone", "soon");
  // An output of the usual size, which has room for them beside a piece.
  auto const dir = Qen::dirFactory("copies");
  Qen::Link source({});
  Qen::Link copying({.mounts = dir});
  source.publish(store, Qen::Link::Access::readOnly);
  Tap down(true);
  auto const drain = [&] {
    while (carry(source, copying, &down) + carry(copying, source) != 0) {
    }
  };
  drain();
  down.records.clear();

  // Its first piece goes out at once, and the rest waits for the next flush.
  store->acctSessionIdIs("long", text(150000, 'l'));
  store->acctSessionIdIs("a", "short");
  store->acctSessionIdDel("gone");
  store->acctSessionIdIs("b", "");
  drain();

  // A piece of the long entry, a last piece of it, a whole entry of another key, or a removal.
  std::string order;
  for (Record const& record : down.records) {
    auto reader = record.in();
    if (record.id() == -sessions) order += '-';
    if (record.id() != sessions) continue;
    bool const isLong = reader.nextStringView() == "long";
    bool const last = reader.nextbool();
    order += !isLong ? 'w' : last ? 'L' : 'p';
  }
  EXPECT_THAT(order, testing::MatchesRegex("pw-wp+L"));
  auto const copy = dir->entity<AaaSessionIdStore>("sessions");
  ASSERT_TRUE(copy);
  EXPECT_EQ(differenceOf(*copy, *store), "");
}

// A text goes in full pieces and a last one that holds the rest, however little; the empty text is
// one empty last piece. A piece of a scalar fills a record of 32,768 bytes, and one under a key as
// much of it as the key leaves; beside a key that leaves less than 1,024 bytes, a piece has 16,384.
// The records of full pieces have the sizes that the byte form's table gives, header included.
TEST(Text, ATextIsCutIntoPiecesAsLongAsItsKeyLeavesRoomFor) {
  struct Cut {
    std::optional<std::size_t> keySize;
    std::size_t size;
    std::vector<std::size_t> pieces;
    // Of the first record, whose piece is full; 0 where it is not.
    std::size_t fullRecord = 0;
  };
  constexpr std::size_t scalarPiece = 32751;
  std::vector<Cut> const cases{
      {{}, 0, {0}},
      {{}, 2 * scalarPiece, {scalarPiece, scalarPiece}, 32768},
      {{}, 2 * scalarPiece + 1, {scalarPiece, scalarPiece, 1}, 32768},
      {1, 0, {0}},
      {1, 2 * 32734, {32734, 32734}, 32756},
      {31711, 2048, {1024, 1024}, 32756},
      {31712, 16385, {16384, 1}, 16405 + 31712},
      {40000, 2 * 16384, {16384, 16384}, 56405},
  };
  for (Cut const& cut : cases) {
    SCOPED_TRACE(testing::Message() << "a text of " << cut.size << " bytes under a key of "
                                    << (cut.keySize ? std::to_string(*cut.keySize) : "none"));
    std::vector<Record> records;
    if (cut.keySize) {
      Sessions test;
      Qen::String8 const key(std::string(*cut.keySize, 'k'));
      test.store->acctSessionIdIs(key, "old");
      test.drain();
      test.down = Tap();
      test.store->acctSessionIdIs(key, text(cut.size, 't'));
      test.drain();
      EXPECT_EQ(test.copy->acctSessionId(key), test.store->acctSessionId(key));
      records = test.down.about(Sessions::sessions);
    } else {
      Texting test;
      test.source->identityIs("old");
      test.carryInSteps(~std::size_t{0}, [] {});
      test.down = Tap();
      test.source->identityIs(text(cut.size, 't'));
      test.carryInSteps(~std::size_t{0}, [] {});
      EXPECT_TRUE(test.copy->identity() == test.source->identity());
      records = test.down.about(identity);
    }

    std::vector<std::size_t> pieces;
    for (std::size_t at = 0; at != records.size(); ++at) {
      auto reader = records[at].in();
      if (cut.keySize) {
        EXPECT_EQ(reader.nextStringView().size(), *cut.keySize);
      }
      auto const piece = reader.nextPiece();
      EXPECT_EQ(piece.last, at + 1 == records.size());
      pieces.push_back(piece.bytes.size());
    }
    EXPECT_EQ(pieces, cut.pieces);
    if (cut.fullRecord != 0) {
      EXPECT_EQ(records.front().size(), cut.fullRecord);
    }
  }
}

// In a sweep of a collection of texts, only a whole text names its key: the end marker removes an
// entry whose text was aborted, or is still unfinished, and keeps one whose text ended, even amid
// the pieces of another.
TEST(Text, OnlyAWholeTextNamesItsKeyInASweep) {
  Sessions test;
  for (char const* key : {"aborted", "unfinished", "amid", "around"}) {
    test.store->acctSessionIdIs(key, "old");
  }
  test.drain();
  test.mark(Marker::begin);
  test.piece("aborted", "new", false);
  test.mark(Marker::abort);
  test.piece("around", "ne", false);
  test.piece("amid", "new", true);
  test.piece("around", "w", true);
  test.piece("unfinished", "new", false);
  test.mark(Marker::end);
  test.drain();
  EXPECT_EQ(test.copied(),
            (std::map<std::string, std::string>{{"amid", "new"}, {"around", "new"}}));
  EXPECT_THAT(test.link.copyRefusals, testing::IsEmpty());
}

// A text that outgrows the limit is refused once and skipped; the old value stays.
TEST(Text, ATextLongerThanMaxValueSizeIsRefusedAndSkipped) {
  Texting test(100000);
  test.source->identityIs("old");
  test.link.drain();

  test.source->identityIs(text(150000, 'a'));
  U32 step = 0;
  test.carryInSteps(3000, [&] {
    if (step < 100) test.source->passwordUpdateIs(++step);
  });
  EXPECT_EQ(test.copy->identity(), "old");
  EXPECT_EQ(test.copy->passwordUpdate(), 100U);
  EXPECT_THAT(test.link.copyRefusals,
              testing::ElementsAre(testing::HasSubstr("identity: text longer than maxValueSize")));

  // Its abort ends the skipping as well as its last piece does.
  Qen::Link& peer = test.link.source;
  Qen::EntityId const id = idOn(peer, *test.source);
  for (char const seed : {'b', 'c', 'd', 'e'}) {
    forgePiece(peer, id, identity, text(40000, seed).view(), false);
  }
  forgeMarker(peer, id, identity, Marker::abort);
  forgePiece(peer, id, identity, "new", true);
  carry(peer, test.link.copy);
  EXPECT_EQ(test.copy->identity(), "new");
  EXPECT_EQ(test.link.copyRefusals.size(), 2U);
}

/// Profiles whose texts are all "old", published with a limit of 100,000 bytes, and their copies.
struct Profiles {
  static constexpr std::size_t limit = 100000;

  // "p0" to "p4".
  static Qen::Name nameOf(std::size_t index) {
    return Qen::Name(std::string{'p', static_cast<char>('0' + index)});
  }

  Profiles() {
    for (std::size_t index = 0; index != 5; ++index) {
      auto const profile = source->supplicantProfileIs(nameOf(index));
      profile->identityIs("old");
      profile->encryptedPasswordIs("old");
    }
    copy = link.replicate(source);
  }

  Qen::Ptr<SupplicantProfile> copied(std::size_t index) const {
    return copy->supplicantProfile(nameOf(index));
  }
  void forge(std::size_t index, Qen::AttributeId id, std::string_view piece, bool last) {
    auto const profile = source->supplicantProfile(nameOf(index));
    forgePiece(link.source, idOn(link.source, *profile), id, piece, last);
  }

  Qen::Ptr<Config> const source = configFactory("config");
  Connection link{Qen::dirFactory("copies"), limit};
  Qen::Ptr<Config> copy;
};

constexpr std::array<Qen::AttributeId, 2> profileTexts{SupplicantProfile::Attr::identity,
                                                       SupplicantProfile::Attr::encryptedPassword};

// Ten texts of 12,000 bytes each, under way at once: the eight that fit the limit together arrive,
// and the two that would take them past it are refused and keep their old values.
TEST(Text, TextsUnderWayShareTheLinksLimit) {
  Profiles test;
  for (std::size_t index = 0; index < 5; ++index) {
    for (Qen::AttributeId const id : profileTexts) {
      test.forge(index, id, text(12000, 'a').view(), false);
    }
  }
  for (std::size_t index = 0; index < 5; ++index) {
    for (Qen::AttributeId const id : profileTexts) test.forge(index, id, "!", true);
  }
  test.link.drain();
  for (std::size_t index = 0; index < 4; ++index) {
    EXPECT_EQ(test.copied(index)->identity().size(), 12001U);
    EXPECT_EQ(test.copied(index)->encryptedPassword().size(), 12001U);
  }
  EXPECT_EQ(test.copied(4)->identity(), "old");
  EXPECT_EQ(test.copied(4)->encryptedPassword(), "old");
  auto const underWay = testing::HasSubstr("texts under way longer than maxValueSize");
  EXPECT_THAT(test.link.copyRefusals, testing::ElementsAre(underWay, underWay));

  // Texts that have ended hold nothing: one almost as long as the limit arrives.
  for (char const seed : {'b', 'c', 'd'}) {
    test.forge(4, profileTexts[0], text(33000, seed).view(), false);
  }
  test.forge(4, profileTexts[0], "", true);
  test.link.drain();
  EXPECT_EQ(test.copied(4)->identity().size(), 99000U);
  EXPECT_EQ(test.link.copyRefusals.size(), 2U);
}

// A text that is given up before its end gives its share back, whichever way it goes.
TEST(Text, AGivenUpTextGivesBackItsShare) {
  struct GivingUp {
    char const* what;
    std::function<void(Profiles&)> giveUp;
    std::size_t refusals = 0;
  };
  std::vector<GivingUp> const cases{
      {"an abort",
       [](Profiles& test) {
         Qen::EntityId const id = idOn(test.link.source, *test.source->supplicantProfile("p0"));
         forgeMarker(test.link.source, id, profileTexts[0], Marker::abort);
       }},
      {"a refusal",
       [](Profiles& test) { test.forge(0, profileTexts[0], text(50000, 'r').view(), false); }, 1},
      {"the member's removal", [](Profiles& test) { test.source->supplicantProfileDel("p0"); }},
  };
  for (GivingUp const& way : cases) {
    SCOPED_TRACE(way.what);
    Profiles test;
    test.forge(0, profileTexts[0], text(60000, 'a').view(), false);
    way.giveUp(test);
    test.link.drain();
    test.forge(1, profileTexts[1], text(60000, 'b').view(), false);
    test.forge(1, profileTexts[1], "", true);
    test.link.drain();
    EXPECT_EQ(test.copied(1)->encryptedPassword().size(), 60000U);
    EXPECT_EQ(test.link.copyRefusals.size(), way.refusals);
  }
}

// A text under way is charged for all that it holds, though it has no bytes yet: its key and its
// entry. Those beyond the limit are refused, hold nothing, and are skipped to their ends.
TEST(Text, TextsUnderWayAreChargedForTheirKeysAndEntries) {
  struct Starts {
    std::size_t keySize;
    std::size_t limit;
  };
  constexpr std::size_t roots = 62;
  constexpr Qen::AttributeId sessions = AaaSessionIdStore::Attr::acctSessionId;
  // Each limit leaves the texts that start room for one more byte, and those that are skipped
  // room for their entries, within 15/16 of the limit.
  for (Starts const starts : {Starts{40000, 1 << 20}, Starts{0, 4128}}) {
    SCOPED_TRACE(starts.keySize);
    Connection link(Qen::dirFactory("copies"), starts.limit);
    std::vector<Qen::Ptr<AaaSessionIdStore>> stores;
    std::vector<Qen::Ptr<AaaSessionIdStore>> copies;
    for (std::size_t index = 0; index != roots; ++index) {
      stores.push_back(aaaSessionIdStoreFactory(Qen::concat("s", std::to_string(index))));
      copies.push_back(link.replicate(stores.back()));
    }
    Qen::String8 const key = text(starts.keySize, 'k');
    auto const forgeAll = [&](std::string_view piece, bool last) {
      for (auto const& store : stores) {
        forge(link.source, {idOn(link.source, *store), sessions}, key,
              Qen::NboAttrLog::TextPiece{piece, last});
      }
      link.drain();
    };

    forgeAll("", false);
    Qen::NboAttrLog::TextBudget const& budget = link.copy.demuxer().textBudget();
    std::size_t const started = roots - link.copyRefusals.size();
    // The entries of the texts that are skipped are counted apart, within as much again.
    using Qen::NboAttrLog::TextBudget;
    EXPECT_LE(budget.held(), 2 * starts.limit);
    EXPECT_GE(budget.held(), started * (key.size() + sizeof(Qen::NboAttrLog::FlowIn)));
    std::size_t const keyCharge = key.empty() ? 0 : TextBudget::heapOf(key.heapSize());
    EXPECT_EQ(started, starts.limit / (keyCharge + Qen::NboAttrLog::FlowIn::charge()));
    EXPECT_THAT(link.copyRefusals,
                testing::Each(testing::HasSubstr("texts under way longer than maxValueSize")));

    // The texts that started arrive; the others are skipped, last pieces and all.
    forgeAll("v", true);
    std::size_t arrived = 0;
    for (auto const& copy : copies) arrived += copy->acctSessionIdRange().size();
    EXPECT_EQ(arrived, started);
    EXPECT_EQ(budget.held(), 0U);
  }
}

// A text that arrives in many short pieces holds little more than its size, and the link counts
// what it holds.
TEST(Text, ATextInManyPiecesHoldsWhatItIsCharged) {
  constexpr std::size_t size = 1100000;
  constexpr std::size_t pieceSize = 1000;
  Texting test(4 << 20);
  Qen::Link& peer = test.link.source;
  Qen::EntityId const id = idOn(peer, *test.source);
  Qen::String8 const whole = text(size, 'a');
  for (std::size_t at = 0; at < size; at += pieceSize) {
    forgePiece(peer, id, identity, whole.view().substr(at, pieceSize), false);
  }

  // The peer's output is let go of after the count.
  auto const bytes = peer.output();
  std::size_t const before = heapInUse();
  test.link.copy.receive(bytes);
  std::size_t const held = heapInUse() - before;
  peer.outputTaken(bytes.size());
  std::size_t const charged = test.link.copy.demuxer().textBudget().held();
  EXPECT_LE(held, charged + charged / 4);
  EXPECT_LE(charged, size + size / 4);

  forgePiece(peer, id, identity, "", true);
  carry(peer, test.link.copy);
  EXPECT_TRUE(test.copy->identity() == whole);
  EXPECT_EQ(test.link.copy.demuxer().textBudget().held(), 0U);
}

// Pieces are bounded; a value that is not split may be longer, and the output grows for it.
TEST(Text, WholeValuesMayBeLongerThanAPiece) {
  auto const source = dot1xIntfSupplicantStatusFactory(port(3), text(50000, 'd'));
  EapKey key;
  key.masterSessionKey = text(40000, 'm');
  key.eapSessionId = text(40000, 's');
  source->eapKeyIs(key);
  auto const hw = hwStatusFactory(Qen::Name(std::string(40000, 'n')));

  Connection link;
  auto const copy = link.replicate(source);
  link.source.publish(hw, Qen::Link::Access::readOnly);
  link.drain();
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->deviceIntfId(), source->deviceIntfId());
  EXPECT_EQ(copy->eapKey(), key);
  EXPECT_TRUE(link.dir->entity<HwStatus>(hw->name()));
  EXPECT_THAT(link.copyRefusals, testing::IsEmpty());
}

// Sending the whole state again gives up a text that is under way, on both sides.
TEST(Text, SendingTheStateAgainRestartsATextUnderWay) {
  Texting test;
  Qen::String8 const value = text(80000, 'a');
  test.source->identityIs(value);
  auto const some = test.link.source.output().first(40000);
  test.down.see(some);
  test.link.copy.receive(some);
  auto const adapter = test.source->qenNboAttrLogSa(test.link.source.demuxer().out());
  test.link.source.demuxer().flushDriver().sendState(*adapter);
  test.link.source.outputTaken(some.size());
  test.carryInSteps(~std::size_t{0}, [] {});
  EXPECT_THAT(test.pieces(identity), testing::MatchesRegex("p+AppL"));
  EXPECT_TRUE(test.texts->identities == std::vector{value});
}

// An end marker of a sweep of a collection of texts drops the text under way, and gives back its
// share: the next piece under that key starts a text of its own.
TEST(Text, AnEndMarkerDropsTheTextUnderWay) {
  constexpr Qen::AttributeId sessions = AaaSessionIdStore::Attr::acctSessionId;
  auto const store = aaaSessionIdStoreFactory("sessions");
  Connection link;
  Qen::Ptr<AaaSessionIdStore> const copy = link.replicate(store);
  ASSERT_TRUE(copy);
  Qen::EntityId const id = idOn(link.source, *store);
  Qen::String8 const key("k");
  forgeMarker(link.source, id, sessions, Marker::begin);
  forge(link.source, {id, sessions}, key, Qen::NboAttrLog::TextPiece{"stale", false});
  forgeMarker(link.source, id, sessions, Marker::end);
  link.drain();
  EXPECT_EQ(link.copy.demuxer().textBudget().held(), 0U);

  forge(link.source, {id, sessions}, key, Qen::NboAttrLog::TextPiece{"fresh", true});
  link.drain();
  EXPECT_EQ(copy->acctSessionId(key), "fresh");
  EXPECT_THAT(link.copyRefusals, testing::IsEmpty());
}

// An allocation fails at each point in turn while a text arrives in pieces, a scalar's and a
// collection's. The copy holds the old text or the whole new one, never a part of it nor one
// that runs on into the next; once the text has ended, the next arrives whole, unless the link has
// given up for want of a place to note what it skips.
TEST(Text, ATextThatLosesAPieceIsSkippedToItsEnd) {
  if (!FailingAllocation::available()) GTEST_SKIP() << "allocations cannot be made to fail";
  constexpr Qen::AttributeId sessions = AaaSessionIdStore::Attr::acctSessionId;
  Qen::String8 const key("k");
  Qen::String8 const old("old");
  std::array<Qen::String8, 3> const first{text(3000, 'a'), text(3000, 'b'), text(3000, 'c')};
  Qen::String8 const whole(std::string(first[0].view()) + std::string(first[1].view()) +
                           std::string(first[2].view()));
  std::array<Qen::String8, 2> const next{text(500, 'd'), text(500, 'e')};
  Qen::String8 const nextWhole(std::string(next[0].view()) + std::string(next[1].view()));
  for (bool const keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "a collection's" : "a scalar's");
    bool failed = true;
    for (std::size_t nth = 1; failed; ++nth) {
      SCOPED_TRACE(nth);
      auto const store = aaaSessionIdStoreFactory("sessions");
      auto const profile = supplicantProfileFactory(Qen::Name("profile"));
      store->acctSessionIdIs(key, old);
      profile->identityIs(old);
      Connection link;
      Qen::Ptr<Qen::Entity> const copy =
          keyed ? Qen::Ptr<Qen::Entity>(link.replicate(store)) : link.replicate(profile);
      ASSERT_TRUE(copy);
      auto const held = [&] {
        return keyed ? static_cast<AaaSessionIdStore&>(*copy).acctSessionId(key)
                     : static_cast<SupplicantProfile&>(*copy).identity();
      };
      Qen::EntityId const id = keyed ? idOn(link.source, *store) : idOn(link.source, *profile);
      auto const send = [&](auto const& pieces) {
        for (std::size_t at = 0; at != pieces.size(); ++at) {
          Qen::NboAttrLog::TextPiece const piece{pieces[at].view(), at + 1 == pieces.size()};
          if (keyed) {
            forge(link.source, {id, sessions}, key, piece);
          } else {
            forge(link.source, {id, SupplicantProfile::Attr::identity}, piece);
          }
        }
      };

      send(first);
      auto const bytes = link.source.output();
      {
        FailingAllocation const failing(nth);
        try {
          link.copy.receive(bytes);
        } catch (Qen::Exception const&) {
        }
        failed = failing.failed();
      }
      link.source.outputTaken(bytes.size());
      EXPECT_TRUE(held() == old || held() == whole) << held().size() << " bytes";
      bool const givenUp = std::ranges::any_of(link.copyRefusals, [](std::string const& refusal) {
        return refusal.find("no room to skip") != std::string::npos;
      });
      if (!givenUp) {
        send(next);
        link.drain();
        EXPECT_TRUE(held() == nextWhole) << held().size() << " bytes";
      }
      EXPECT_EQ(link.copy.demuxer().textBudget().held(), 0U);
    }
  }
}

// The entries that keep skipped texts fill their share of the budget, and then a text under way
// loses its last piece: every allocation fails, from each in turn on, while that piece arrives. So
// noting the skip finds no room, and neither do the refusal's text nor the failure's: the link
// gives the peer up all the same, without ending the process. Afterwards it either takes the next
// text whole, or has given up as always: `onRefused` has heard so, `receive` raises, and nothing
// more goes out.
TEST(Text, ALinkWithNoRoomToSkipGivesUpWhateverAllocationsFail) {
  if (!FailingAllocation::available()) GTEST_SKIP() << "allocations cannot be made to fail";
  constexpr std::size_t budget = 8 << 10;
  constexpr int profiles = 300;
  constexpr Qen::AttributeId identity = SupplicantProfile::Attr::identity;
  std::string const tooLong(2 * budget, 't');
  std::string const begun(200, 'b');
  std::string const ended(200, 'e');
  int givenUps = 0;
  bool failed = true;
  for (std::size_t nth = 1; failed; ++nth) {
    SCOPED_TRACE(nth);
    auto const config = configFactory("config");
    for (int made = 0; made < profiles; ++made) {
      config->supplicantProfileIs(Qen::Name("profile" + std::to_string(made)));
    }
    Connection link(Qen::dirFactory("copies"), budget);
    Qen::Ptr<Config> const copy = link.replicate(config);
    ASSERT_TRUE(copy);
    auto const send = [&link](SupplicantProfile const& profile, std::string_view bytes, bool last) {
      forge(link.source, {idOn(link.source, profile), identity},
            Qen::NboAttrLog::TextPiece{bytes, last});
    };
    auto profile = config->supplicantProfileRange().begin();
    while (link.copy.demuxer().textBudget().admits(Qen::NboAttrLog::FlowIn::charge(), true)) {
      ASSERT_TRUE(profile) << "too few profiles to fill the budget";
      send(**profile, tooLong, false);
      link.drain();
      ++profile;
    }
    ASSERT_TRUE(profile);
    SupplicantProfile const& last = **profile;
    send(last, begun, false);
    link.drain();
    send(last, ended, true);
    auto const bytes = link.source.output();
    {
      FailingAllocation const failing(nth, FailingAllocation::Then::fail);
      try {
        link.copy.receive(bytes);
      } catch (std::exception const&) {
      }
      failed = failing.failed();
    }
    link.source.outputTaken(bytes.size());
    Qen::String8 const held = copy->supplicantProfile(last.name())->identity();
    EXPECT_TRUE(held.empty() || held == Qen::String8(begun + ended)) << held.size() << " bytes";

    send(last, "next", true);
    auto const next = link.source.output();
    bool givenUp = false;
    try {
      link.copy.receive(next);
    } catch (Qen::BrokenStreamException const&) {
      givenUp = true;
    }
    link.source.outputTaken(next.size());
    if (givenUp) {
      ++givenUps;
      EXPECT_TRUE(link.copy.output().empty());
      EXPECT_TRUE(std::ranges::any_of(link.copyRefusals, [](std::string const& refusal) {
        return refusal.find("no room to skip") != std::string::npos ||
               refusal.find("for want of memory") != std::string::npos;
      })) << testing::PrintToString(link.copyRefusals);
    } else {
      link.drain();
      EXPECT_EQ(copy->supplicantProfile(last.name())->identity(), "next");
    }
  }
  EXPECT_GT(givenUps, 0) << "no failure left the link without room to skip";
}

// The entries that keep skipped texts fill their share of the budget, and then a piece of a text
// under way does not fit either: the link gives the peer up while it marks that text as skipped.
// `onRefused` may destroy the link there, which drops the text's entry, and nothing of it may be
// touched afterwards; the sanitizers' build tells if it is. A piece that ends the text and one
// that does not take the same way.
TEST(Text, ALinkDestroyedAsItFindsNoRoomToSkipIsLeftAlone) {
  constexpr std::size_t budget = 8 << 10;
  constexpr int profiles = 300;
  constexpr Qen::AttributeId identity = SupplicantProfile::Attr::identity;
  std::string const tooLong(2 * budget, 't');
  for (bool const last : {false, true}) {
    SCOPED_TRACE(last ? "last piece" : "middle piece");
    auto const config = configFactory("config");
    for (int made = 0; made < profiles; ++made) {
      config->supplicantProfileIs(Qen::Name("profile" + std::to_string(made)));
    }
    Qen::Link source({.bufferSize = 0});
    std::vector<std::string> refusals;
    std::unique_ptr<Qen::Link> copy;
    copy = std::make_unique<Qen::Link>(
        Qen::LinkOptions{.mounts = Qen::dirFactory("copies"),
                         .bufferSize = 0,
                         .maxValueSize = budget,
                         .onRefused = [&](Qen::Exception const& error) {
                           refusals.emplace_back(error.what());
                           if (refusals.back().find("no room to skip") != std::string::npos)
                             copy.reset();
                         }});
    source.publish(config, Qen::Link::Access::readOnly);
    while (carry(source, *copy) + carry(*copy, source) != 0) {
    }
    ASSERT_TRUE(copy->synced());
    auto const send = [&](SupplicantProfile const& profile, std::string_view bytes, bool ends) {
      forge(source, {idOn(source, profile), identity}, Qen::NboAttrLog::TextPiece{bytes, ends});
      carry(source, *copy);
    };
    auto profile = config->supplicantProfileRange().begin();
    while (copy->demuxer().textBudget().admits(Qen::NboAttrLog::FlowIn::charge(), true)) {
      ASSERT_TRUE(profile) << "too few profiles to fill the budget";
      send(**profile, tooLong, false);
      ++profile;
    }
    ASSERT_TRUE(profile);
    send(**profile, "begun", false);
    ASSERT_TRUE(copy) << testing::PrintToString(refusals);
    send(**profile, tooLong, last);
    EXPECT_FALSE(copy) << "the link found room to skip after all";
    EXPECT_THAT(refusals, testing::Contains(testing::HasSubstr("no room to skip")));
  }
}

// A peer leaves something unfinished on each of many profiles: a text too long to take, a sweep,
// a text of one short piece. However many there are, what the copy holds of them stays within
// twice its budget; past that, the link gives the peer up.
TEST(Text, WhatAPeerLeavesUnfinishedHoldsAtMostTwiceTheBudget) {
  struct Unfinished {
    std::string what;
    std::size_t budget;
    /// Empty for a begin marker of the profile's ports.
    std::size_t pieceSize;
  };
  constexpr int profiles = 2000;
  std::vector<Unfinished> const cases{{"texts skipped", 16 << 10, 20000},
                                      {"sweeps open", 16 << 10, 0},
                                      {"texts of a 64-byte piece", 64 << 10, 64},
                                      {"texts of a 1-byte piece", 64 << 10, 1}};
  for (Unfinished const& unfinished : cases) {
    SCOPED_TRACE(unfinished.what);
    auto const config = configFactory("config");
    for (int made = 0; made < profiles; ++made) {
      config->supplicantProfileIs(Qen::Name("profile" + std::to_string(made)));
    }
    Qen::Link source({});
    Qen::Link copy({.mounts = Qen::dirFactory("copies"), .maxValueSize = unfinished.budget});
    source.publish(config, Qen::Link::Access::readOnly);
    while (carry(source, copy) + carry(copy, source) != 0) {
    }
    ASSERT_TRUE(copy.synced());
    std::string const piece(unfinished.pieceSize, 'i');
    std::size_t const before = heapInUse();
    for (Qen::Ptr<SupplicantProfile> const& profile : config->supplicantProfileRange()) {
      Qen::EntityId const id = idOn(source, *profile);
      if (piece.empty()) {
        forgeMarker(source, id, SupplicantProfile::Attr::intf, Marker::begin);
      } else {
        forge(source, {id, SupplicantProfile::Attr::identity},
              Qen::NboAttrLog::TextPiece{piece, false});
      }
      auto const bytes = source.output();
      source.outputTaken(bytes.size());
      try {
        copy.receive(bytes);
      } catch (Qen::BrokenStreamException const&) {
        break;
      }
    }
    std::size_t const held = heapInUse() - before;
    EXPECT_LE(held, 2 * unfinished.budget);
    EXPECT_LE(copy.demuxer().textBudget().held(), 2 * unfinished.budget);
  }
}

}  // namespace
}  // namespace Dot1x::Test
