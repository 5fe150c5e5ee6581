// What a link keeps for a peer that reads nothing, however much changes meanwhile, and what it
// sends once the peer reads again.

#include "support/Connection.h"
#include "support/Model.h"
#include "support/Records.h"
#include "support/Shadow.h"

#include <malloc.h>

#include <iostream>

namespace Dot1x::Test {
namespace {

using Access = Qen::Link::Access;

/// How many keys of the collection the link owes the peer one by one.
std::size_t dirtyKeys(Qen::Link const& link, Qen::Entity const& entity, Qen::AttributeId id) {
  auto const adapter = entity.qenNboAttrLogSa(link.demuxer().out());
  auto* const flow = static_cast<Frame::FlowOut*>(adapter ? adapter->flowOut() : nullptr);
  Frame::FlowOut::Backlog const* const backlog = flow ? flow->backlog(id) : nullptr;
  return backlog ? backlog->dirtyKeys.size() : 0;
}

/// How many of the keys that the link has given up for sweeps it has yet to let go of.
std::size_t retiredKeys(Qen::Link const& link) {
  return link.demuxer().flushDriver().retiredSize();
}

double heapMegabytes() {
  struct mallinfo2 const heap = mallinfo2();
  return static_cast<double>(heap.uordblks + heap.hblkhd) / 1e6;
}

/// A host table of `kept` hosts, from `mac(0)` on.
Qen::Ptr<HostTable> hostsOf(std::uint32_t kept) {
  auto const hosts = hostTableFactory("hosts");
  for (std::uint32_t n = 0; n < kept; ++n) hosts->hostEntryIs(HostEntry(mac(n), 1, port(1)));
  return hosts;
}

/// A collection of `kept` entries, through which `churn` more come and go, one in and one out.
struct Churn {
  char const* what;
  Qen::Ptr<Qen::Entity> source;
  Qen::AttributeId collection;
  std::function<void(std::uint32_t)> add;
  std::function<void(std::uint32_t)> remove;
  std::uint32_t churn;
};

bool closed(Qen::Link const& link) {
  return link.demuxer().state() == Qen::NboAttrLog::Demuxer::State::closed;
}

// A million hosts that come and go in a table of a hundred leave the source owing a sweep of the
// hundred, not a million removals; the copy ends equal all the same. A peer that may write has
// records of its own on the way, which a sweep would undo: the link gives it up instead, and a new
// link resynchronises the copy in place. Prints what it measures.
TEST(Backlog, AStalledPeerCostsNoMoreThanItFollows) {
  constexpr std::uint32_t kept = 100;
  auto const hosts = hostTableFactory("hosts");
  auto const ports = statusFactory("status");
  std::vector<Churn> const cases{
      {"hosts", hosts, HostTable::Attr::hostEntry,
       [&](std::uint32_t n) { hosts->hostEntryIs(HostEntry(mac(n), 1, port(1))); },
       [&](std::uint32_t n) { hosts->hostEntryDel(mac(n)); }, 1'000'000},
      {"ports", ports, Status::Attr::dot1xIntfStatus,
       [&](std::uint32_t n) { ports->dot1xIntfStatusIs(port(int(n)))->vlanIdIs({10}); },
       [&](std::uint32_t n) { ports->dot1xIntfStatusDel(port(int(n))); }, 30'000},
  };
  for (Churn const& churning : cases) {
    SCOPED_TRACE(churning.what);
    for (std::uint32_t n = 0; n < kept; ++n) churning.add(n);
    for (Access const access : {Access::readOnly, Access::writable}) {
      SCOPED_TRACE(access == Access::writable ? "writable" : "read-only");
      auto link = std::make_unique<Connection>();
      link->source.publish(churning.source, access);
      link->drain();
      auto const copy = link->dir->entity(churning.source->name());
      ASSERT_TRUE(copy);

      double const heapBefore = heapMegabytes();
      std::size_t most = 0;
      for (std::uint32_t n = kept; n < kept + churning.churn; ++n) {
        churning.add(n);
        churning.remove(n - kept);
        most = std::max(most, dirtyKeys(link->source, *churning.source, churning.collection));
      }
      double const heapStalled = heapMegabytes();
      if (access == Access::writable) {
        EXPECT_TRUE(link->source.output().empty());
        EXPECT_TRUE(closed(link->source));
        EXPECT_THAT(link->sourceRefusals,
                    testing::ElementsAre(testing::HasSubstr("has fallen too far behind in")));
        Qen::Ptr<Qen::Dir> const dir = link->dir;
        link = std::make_unique<Connection>(dir);
        link->source.publish(churning.source, access);
      }
      std::size_t sent = 0;
      for (std::size_t moved = 1; moved != 0; sent += moved) {
        moved = carry(link->source, link->copy) + carry(link->copy, link->source);
      }

      std::cout << churning.what << ": most dirty keys " << most << ", heap grown by "
                << heapStalled - heapBefore << " MB, sent " << sent << " bytes\n";
      EXPECT_LE(most, 2 * kept);
      EXPECT_LT(sent, 256U * 1024U);
      EXPECT_EQ(link->dir->entity(churning.source->name()), copy);
      EXPECT_EQ(differenceOf(*copy, *churning.source), "");
      EXPECT_THAT(link->sourceRefusals, testing::IsEmpty());
      EXPECT_THAT(link->copyRefusals, testing::IsEmpty());
      // The next round starts where this one ended.
      for (std::uint32_t n = 0; n < kept; ++n) churning.remove(churning.churn + n);
      for (std::uint32_t n = 0; n < kept; ++n) churning.add(n);
    }
  }
}

// A read-only peer that falls behind by more keys than the table has entries, and 64, is sent a
// sweep long after the first state: a begin marker, each entry that the table has, and an end
// marker, which removes from the copy what the keys given up would have.
TEST(Backlog, APeerFarBehindIsSentASweepInMidStream) {
  constexpr std::uint32_t kept = 10;
  constexpr std::uint32_t held = 100;
  constexpr Qen::AttributeId collection = HostTable::Attr::hostEntry;
  auto const hosts = hostsOf(held);
  Connection link;
  auto const copy = link.replicate(hosts);
  ASSERT_TRUE(copy);

  // The copy reads nothing while its output fills with changes of what it holds, and then while
  // all but `kept` of its hosts go: it is owed more removals than the table has entries, and 64.
  for (std::uint32_t round = 1; round <= 40; ++round) {
    for (std::uint32_t n = 0; n < held; ++n) hosts->hostEntryIs(HostEntry(mac(n), 1, port(round)));
  }
  for (std::uint32_t n = kept; n < held; ++n) hosts->hostEntryDel(mac(n));
  Tap down;
  while (carry(link.source, link.copy, &down) + carry(link.copy, link.source) != 0) {
  }

  std::string kinds;
  for (Record const& record : down.about(collection)) {
    bool const isMarker = record.id() == Qen::FrameworkId::transactionMarker;
    kinds += !isMarker                                 ? 'e'
             : record.marker().second == Marker::begin ? 'B'
             : record.marker().second == Marker::end   ? 'E'
                                                       : '?';
  }
  EXPECT_THAT(kinds, testing::MatchesRegex("e+Be{10}E"));
  EXPECT_EQ(differenceOf(*copy, *hosts), "");
  EXPECT_THAT(link.sourceRefusals, testing::IsEmpty());
  EXPECT_THAT(link.copyRefusals, testing::IsEmpty());
}

// The keys that a link gives up for a sweep go a few at a time, with each change and each flush
// that follows, and none is owed any more: the sweep sends the table, and keys that turn dirty
// while it goes out, among them keys given up, and nothing else. Those left go with the link,
// whether the table goes before it or not.
TEST(Backlog, GivenUpKeysGoAFewAtATime) {
  constexpr std::uint32_t kept = 20'000;
  enum class End { caughtUp, linkFirst, tableFirst };
  for (End const end : {End::caughtUp, End::linkFirst, End::tableFirst}) {
    SCOPED_TRACE(end == End::caughtUp    ? "caught up"
                 : end == End::linkFirst ? "link first"
                                         : "table first");
    auto hosts = hostTableFactory("hosts");
    for (std::uint32_t n = 0; n < kept; ++n) hosts->hostEntryIs(HostEntry(mac(n), 1, port(1)));
    auto link = std::make_unique<Connection>();
    auto const copy =
        link->replicate(hosts, end == End::tableFirst ? Access::writable : Access::readOnly);
    ASSERT_TRUE(copy);

    std::uint32_t next = kept;
    auto const churn = [&] {
      hosts->hostEntryIs(HostEntry(mac(next), 1, port(1)));
      hosts->hostEntryDel(mac(next - kept));
      ++next;
    };
    while (next < 2 * kept && retiredKeys(link->source) == 0) churn();
    ASSERT_GT(retiredKeys(link->source), kept);
    for (int change = 0; change < 100; ++change) {
      std::size_t const before = retiredKeys(link->source);
      churn();
      EXPECT_LT(retiredKeys(link->source), before);
      EXPECT_GT(retiredKeys(link->source) + kept / 100, before);
    }

    if (end == End::caughtUp) {
      // What went out before the peer stalled, and then the sweep, which the tap sees from its
      // begin marker on.
      carry(link->source, link->copy);
      Tap down;
      std::uint32_t remarked = 0;
      {
        Throttle throttle(link->source, link->copy, 0, &down);
        while (throttle.carry() + carry(link->copy, link->source) != 0) {
          // Hosts that the sweep may have passed, as those removed before: each is owed anew.
          // The flushes alone let go of the rest.
          if (remarked < 10 && retiredKeys(link->source) != 0) {
            hosts->hostEntryIs(HostEntry(mac(remarked++), 2, port(2)));
          }
        }
      }
      link->drain();
      EXPECT_GT(remarked, 0U);
      EXPECT_EQ(retiredKeys(link->source), 0U);
      EXPECT_EQ(differenceOf(*copy, *hosts), "");
      EXPECT_LE(down.about(HostTable::Attr::hostEntry).size(), kept + 2 * remarked + 2);
      EXPECT_THAT(link->sourceRefusals, testing::IsEmpty());
      continue;
    }
    ASSERT_GT(retiredKeys(link->source), 0U);
    if (end == End::tableFirst) {
      EXPECT_THAT(link->sourceRefusals,
                  testing::ElementsAre(testing::HasSubstr("has fallen too far behind in")));
      // Closes the link, which lets go of the table.
      EXPECT_TRUE(link->source.output().empty());
      EXPECT_EQ(hosts->references(), 1U);
      hosts = nullptr;
      ASSERT_GT(retiredKeys(link->source), 0U);
    }
    link.reset();
  }
}

// A writable copy's begin marker holds the source's changes to the collection, and to the members
// that it has yet to name, back only for as many changes as the collection has entries and the
// allowance; then its sweep counts as aborted. What was held back goes out, and an end marker that
// comes after all removes nothing.
TEST(Backlog, APeersSweepHoldsChangesBackOnlySoLong) {
  constexpr std::uint32_t kept = 100;
  auto const hosts = hostsOf(kept);
  auto const ports = statusFactory("status");
  ports->dot1xIntfStatusIs(port(1));
  ports->dot1xIntfStatusIs(port(2));
  struct Held {
    char const* what;
    Qen::Ptr<Qen::Entity> source;
    Qen::AttributeId collection;
    /// Changes only what the collection has, so that no more keys are dirty than it holds.
    std::function<void(std::uint32_t)> change;
  };
  std::vector<Held> const cases{
      {"entries", hosts, HostTable::Attr::hostEntry,
       [&](std::uint32_t n) { hosts->hostEntryIs(HostEntry(mac(n % kept), U16(n), port(1))); }},
      {"members", ports, Status::Attr::dot1xIntfStatus,
       [&](std::uint32_t n) {
         ports->dot1xIntfStatus(port(1))->vlanIdIs(Bridging::VlanIdOrNone(U16(n % 4000)));
       }},
  };
  for (Held const& held : cases) {
    SCOPED_TRACE(held.what);
    Connection link;
    link.source.publish(held.source, Access::writable);
    link.drain();
    auto const copy = link.dir->entity(held.source->name());
    Qen::EntityId const id = idOn(link.copy, *copy);
    forgeMarker(link.copy, id, held.collection, Marker::begin);
    link.drain();

    for (std::uint32_t n = 0; n < 1000; ++n) {
      held.change(n);
      link.drain();
    }
    EXPECT_EQ(differenceOf(*copy, *held.source), "");

    forgeMarker(link.copy, id, held.collection, Marker::end);
    link.drain();
    EXPECT_EQ(differenceOf(*copy, *held.source), "");
    EXPECT_THAT(link.sourceRefusals, testing::IsEmpty());
  }
  EXPECT_EQ(hosts->hostEntryRange().size(), kept);
  EXPECT_EQ(ports->dot1xIntfStatusRange().size(), 2U);
}

// A link that has given up its peer takes nothing more from it, and sends nothing more: the peer's
// sweep after that removes nothing, and its writes change nothing.
TEST(Backlog, AGivenUpPeerChangesNothing) {
  constexpr std::uint32_t kept = 100;
  constexpr Qen::AttributeId collection = HostTable::Attr::hostEntry;
  auto const hosts = hostsOf(kept);
  Connection link;
  auto const copy = link.replicate(hosts, Access::writable);

  // The copy reads nothing while every host is replaced many times over.
  for (std::uint32_t n = kept; n < 100 * kept; ++n) {
    hosts->hostEntryIs(HostEntry(mac(n), 1, port(1)));
    hosts->hostEntryDel(mac(n - kept));
  }
  ASSERT_THAT(link.sourceRefusals, testing::SizeIs(1));
  Qen::EntityId const id = idOn(link.copy, *copy);
  forgeMarker(link.copy, id, collection, Marker::begin);
  forgeMarker(link.copy, id, collection, Marker::end);
  copy->hostEntryDel(mac(0));
  EXPECT_THROW(carry(link.copy, link.source), Qen::BrokenStreamException);
  EXPECT_EQ(hosts->hostEntryRange().size(), kept);
  EXPECT_EQ(hosts->hostEntry(mac(100 * kept - 1)).macAddr, mac(100 * kept - 1));
  EXPECT_TRUE(link.source.output().empty());
  EXPECT_TRUE(closed(link.source));
  EXPECT_THAT(link.sourceRefusals, testing::SizeIs(1));
}

// The same holds the other way: a writable copy whose source reads nothing gives its source up, and
// a new link may feed the copy at once, before the old one has closed.
TEST(Backlog, ACopyGivesUpASourceThatReadsNothing) {
  constexpr std::uint32_t kept = 100;
  auto const hosts = hostsOf(kept);
  auto stalled = std::make_unique<Connection>();
  auto const copy = stalled->replicate(hosts, Access::writable);
  for (std::uint32_t n = kept; n < 100 * kept; ++n) {
    copy->hostEntryIs(HostEntry(mac(n), 1, port(1)));
    copy->hostEntryDel(mac(n - kept));
  }
  EXPECT_THAT(stalled->copyRefusals,
              testing::ElementsAre(testing::HasSubstr("has fallen too far behind in")));

  Connection fresh(stalled->dir);
  fresh.source.publish(hosts, Access::writable);
  fresh.drain();
  EXPECT_THAT(fresh.copyRefusals, testing::IsEmpty());
  EXPECT_EQ(fresh.dir->entity(hosts->name()), copy);
  EXPECT_EQ(differenceOf(*copy, *hosts), "");
  EXPECT_TRUE(stalled->copy.output().empty());
  EXPECT_TRUE(closed(stalled->copy));
}

// A caller learns from the link itself that it has given its peer up, from the moment `onRefused`
// hears why: a writable peer that falls behind is given up, while a read-only one is owed a sweep
// and stays connected.
TEST(Backlog, ALinkSaysWhetherItHasGivenItsPeerUp) {
  constexpr std::uint32_t kept = 100;
  for (Access const access : {Access::readOnly, Access::writable}) {
    bool const givenUp = access == Access::writable;
    SCOPED_TRACE(givenUp ? "writable" : "read-only");
    auto const hosts = hostTableFactory("hosts");
    for (std::uint32_t n = 0; n < kept; ++n) hosts->hostEntryIs(HostEntry(mac(n), 1, port(1)));
    std::unique_ptr<Qen::Link> source;
    std::vector<bool> closedWhenTold;
    source = std::make_unique<Qen::Link>(Qen::LinkOptions{
        .bufferSize = 0,
        .onRefused = [&](Qen::Exception const&) { closedWhenTold.push_back(source->closed()); }});
    Qen::Link copy({.mounts = Qen::dirFactory("copies"), .bufferSize = 0});
    source->publish(hosts, access);
    while (carry(*source, copy) + carry(copy, *source) != 0) {
    }
    EXPECT_FALSE(source->closed());
    EXPECT_FALSE(copy.closed());

    for (std::uint32_t n = kept; n < 100 * kept; ++n) {
      hosts->hostEntryIs(HostEntry(mac(n), 1, port(1)));
      hosts->hostEntryDel(mac(n - kept));
    }
    EXPECT_EQ(closedWhenTold, std::vector<bool>(givenUp ? 1 : 0, true));
    EXPECT_EQ(source->closed(), givenUp);
    EXPECT_EQ(source->output().empty(), givenUp);
    EXPECT_EQ(source->closed(), givenUp);
    if (givenUp) {
      EXPECT_THROW(carry(copy, *source), Qen::BrokenStreamException);
    }
    EXPECT_FALSE(copy.closed());
  }
}

/// Holds the copy's output full with changes of what it holds, then removes all of `hosts` but ten:
/// the copy is owed more removals than the table has entries, and 64.
void fallBehind(HostTable& hosts) {
  std::uint32_t const held = static_cast<std::uint32_t>(hosts.hostEntryRange().size());
  for (std::uint32_t round = 1; round <= 40; ++round) {
    for (std::uint32_t n = 0; n < held; ++n) hosts.hostEntryIs(HostEntry(mac(n), 1, port(round)));
  }
  for (std::uint32_t n = 10; n < held; ++n) hosts.hostEntryDel(mac(n));
}

// Whichever way a link gives its peer up, `closed()` says so from within the `onRefused` call that
// hears why, and not before; and that is the last that `onRefused` hears of the peer, even of the
// record that got it given up.
TEST(Backlog, ALinkIsClosedWhenOnRefusedHearsThatItGaveItsPeerUp) {
  using Hearer = std::function<void(Qen::Exception const&)>;
  struct Way {
    char const* what;
    /// Gives up a peer on a link that it makes with `hear`, after pointing `giving` at it.
    std::function<void(Hearer const& hear, Qen::Link*& giving)> giveUp;
  };
  // The peer falls behind in hosts published with `access`, and then is made writable.
  auto const behind = [](Hearer const& hear, Qen::Link*& giving, Access access) {
    auto const hosts = hostsOf(100);
    Qen::Link source({.bufferSize = 0, .onRefused = hear});
    Qen::Link copy({.mounts = Qen::dirFactory("copies"), .bufferSize = 0});
    giving = &source;
    source.publish(hosts, access);
    while (carry(source, copy) + carry(copy, source) != 0) {
    }
    fallBehind(*hosts);
    source.publish(hosts, Access::writable);
  };
  std::vector<Way> const ways{
      {"a peer of another model",
       [](Hearer const& hear, Qen::Link*& giving) {
         using Section = Qen::NboAttrLog::PayloadSection;
         Qen::Link source({});
         Qen::Link copy({.mounts = Qen::dirFactory("copies"), .onRefused = hear});
         giving = &copy;
         forge(source, {Qen::NboAttrLog::announcer, Qen::FrameworkId::announcement}, Section::type,
               Qen::String8("Dot1x::HwStatus"), Section::declarations, U16{1},
               Qen::String8("Dot1x::HwStatus"), std::uint64_t{1}, Section::arguments,
               Qen::String8("hw"), Section::entityId, Qen::EntityId::own(999));
         EXPECT_THROW(carry(source, copy), Qen::OtherModelException);
       }},
      {"a writable peer that falls behind",
       [&](Hearer const& hear, Qen::Link*& giving) { behind(hear, giving, Access::writable); }},
      {"a peer made writable while it is behind",
       [&](Hearer const& hear, Qen::Link*& giving) { behind(hear, giving, Access::readOnly); }},
      {"a peer that leaves this end no room to skip a text",
       [](Hearer const& hear, Qen::Link*& giving) {
         constexpr std::size_t budget = 8 << 10;
         auto const config = configFactory("config");
         for (int made = 0; made < 300; ++made) {
           config->supplicantProfileIs(Qen::Name("profile" + std::to_string(made)));
         }
         Qen::Link source({.bufferSize = 0});
         Qen::Link copy({.mounts = Qen::dirFactory("copies"),
                         .bufferSize = 0,
                         .maxValueSize = budget,
                         .onRefused = hear});
         giving = &copy;
         source.publish(config, Access::readOnly);
         while (carry(source, copy) + carry(copy, source) != 0) {
         }
         std::string const tooLong(2 * budget, 't');
         for (auto const& profile : config->supplicantProfileRange()) {
           if (copy.closed()) break;
           forge(source, {idOn(source, *profile), SupplicantProfile::Attr::identity},
                 Qen::NboAttrLog::TextPiece{tooLong, false});
           try {
             carry(source, copy);
           } catch (Qen::BrokenStreamException const&) {
           }
         }
       }},
  };
  for (Way const& way : ways) {
    SCOPED_TRACE(way.what);
    Qen::Link* giving = nullptr;
    std::vector<std::string> refusals;
    std::vector<bool> closedWhenTold;
    way.giveUp(
        [&](Qen::Exception const& error) {
          refusals.emplace_back(error.what());
          closedWhenTold.push_back(giving->closed());
        },
        giving);
    // Refusals before it leave the link open.
    ASSERT_FALSE(closedWhenTold.empty());
    EXPECT_TRUE(closedWhenTold.back()) << refusals.back();
    EXPECT_EQ(std::ranges::count(closedWhenTold, true), 1) << refusals.back();
  }
}

// `onRefused` may take output or destroy the link when it hears that the link gives its peer up,
// from within the change, or the publication, that gave it up.
TEST(Backlog, GivingUpSurvivesWhatOnRefusedDoes) {
  constexpr std::uint32_t kept = 100;
  enum class Reaction { takeOutput, destroy };
  for (Access const first : {Access::writable, Access::readOnly}) {
    for (Reaction const reaction : {Reaction::takeOutput, Reaction::destroy}) {
      SCOPED_TRACE(first == Access::writable ? "writable" : "made writable");
      SCOPED_TRACE(reaction == Reaction::destroy ? "destroy" : "take output");
      auto const hosts = hostTableFactory("hosts");
      for (std::uint32_t n = 0; n < kept; ++n) hosts->hostEntryIs(HostEntry(mac(n), 1, port(1)));
      std::unique_ptr<Qen::Link> source;
      std::vector<std::string> refusals;
      source = std::make_unique<Qen::Link>(Qen::LinkOptions{
          .peerName = "agent", .bufferSize = 0, .onRefused = [&](Qen::Exception const& error) {
            refusals.emplace_back(error.what());
            if (reaction == Reaction::destroy) return source.reset();
            EXPECT_TRUE(source->output().empty());
          }});
      Qen::Link copy({.mounts = Qen::dirFactory("copies"), .bufferSize = 0});
      source->publish(hosts, first);
      while (carry(*source, copy) + carry(copy, *source) != 0) {
      }
      for (std::uint32_t n = kept; n < 100 * kept; ++n) {
        hosts->hostEntryIs(HostEntry(mac(n), 1, port(1)));
        hosts->hostEntryDel(mac(n - kept));
      }
      if (first == Access::readOnly) source->publish(hosts, Access::writable);
      EXPECT_THAT(refusals, testing::ElementsAre(testing::HasSubstr("has fallen too far behind")));
      if (source) {
        EXPECT_TRUE(source->output().empty());
        EXPECT_TRUE(closed(*source));
      }
      EXPECT_EQ(hosts->hostEntryRange().size(), kept);
    }
  }
}

// A peer that may write from now on has records of its own on the way, which a sweep owed from
// when it could not would cross and undo: the copies stay equal all the same.
TEST(Backlog, APeerThatMayWriteNowGetsNoSweepOwedFromBefore) {
  constexpr std::uint32_t kept = 100;
  auto const hosts = hostsOf(kept);
  auto link = std::make_unique<Connection>();
  auto const copy = link->replicate(hosts);
  for (std::uint32_t n = kept; n < 100 * kept; ++n) {
    hosts->hostEntryIs(HostEntry(mac(n), 1, port(1)));
    hosts->hostEntryDel(mac(n - kept));
  }
  ASSERT_THAT(link->sourceRefusals, testing::IsEmpty());
  link->source.publish(hosts, Access::writable);
  // The output is full, so the copy hears that it may write before the sweep begins, and writes.
  carry(link->source, link->copy);
  copy->hostEntryIs(HostEntry(mac(0), 7, port(7)));
  while (!closed(link->source) &&
         carry(link->source, link->copy) + carry(link->copy, link->source)) {
  }
  if (closed(link->source)) {
    EXPECT_THAT(link->sourceRefusals,
                testing::ElementsAre(testing::HasSubstr("has fallen too far behind in")));
    Qen::Ptr<Qen::Dir> const dir = link->dir;
    link.reset();
    link = std::make_unique<Connection>(dir);
    link->source.publish(hosts, Access::writable);
    link->drain();
    EXPECT_EQ(dir->entity(hosts->name()), copy);
    EXPECT_THAT(link->copyRefusals, testing::IsEmpty());
  }
  EXPECT_EQ(differenceOf(*copy, *hosts), "");
}

// E and W both may write the same table. What E sends between two of W's drains, applied in one
// `receive`, leaves W owed only what differs from what it holds: a key made and removed before W
// heard of it nothing at all, a held key changed again and again once. So W is never given up for
// what E did, and ends equal, however long the burst.
TEST(Backlog, OneWritablePeerCannotGetAnotherGivenUp) {
  constexpr std::uint32_t kept = 100;
  struct Burst {
    char const* what;
    std::function<void(HostTable&, std::uint32_t)> pair;
  };
  std::vector<Burst> const bursts{
      {"adds and removals",
       [](HostTable& hosts, std::uint32_t n) {
         hosts.hostEntryIs(HostEntry(mac(kept + n), 1, port(1)));
         hosts.hostEntryDel(mac(kept + n));
       }},
      {"adds alone",
       [](HostTable& hosts, std::uint32_t n) {
         hosts.hostEntryIs(HostEntry(mac(kept + 2 * n), 1, port(1)));
         hosts.hostEntryIs(HostEntry(mac(kept + 2 * n + 1), 1, port(1)));
       }},
      {"changes to held keys",
       [](HostTable& hosts, std::uint32_t n) {
         hosts.hostEntryIs(HostEntry(mac(n % kept), U16(2 + n % 4000), port(2)));
         hosts.hostEntryIs(HostEntry(mac(n % kept), 1, port(1)));
       }},
  };
  for (Burst const& burst : bursts) {
    for (std::uint32_t const pairs : {5'000U, 20'000U}) {
      SCOPED_TRACE(testing::Message() << burst.what << ", " << pairs << " pairs");
      auto const hosts = hostsOf(kept);
      std::vector<std::string> refusals;
      // E's link holds all that E writes, so that it arrives in one piece of data.
      Qen::Link toE({.peerName = "E", .onRefused = Connection::noteIn(refusals)});
      auto const dirE = Qen::dirFactory("copies");
      auto const dirW = Qen::dirFactory("copies");
      Qen::Link atE({.mounts = dirE, .bufferSize = 64 << 20});
      Qen::Link toW({.peerName = "W", .bufferSize = 0, .onRefused = Connection::noteIn(refusals)});
      Qen::Link atW({.mounts = dirW, .onRefused = Connection::noteIn(refusals)});
      toE.publish(hosts, Access::writable);
      toW.publish(hosts, Access::writable);
      while (carry(toE, atE) + carry(atE, toE) + carry(toW, atW) + carry(atW, toW) != 0) {
      }
      auto const e = dirE->entity<HostTable>("hosts");
      auto const w = dirW->entity<HostTable>("hosts");
      ASSERT_TRUE(e && w && atE.synced() && atW.synced());

      for (std::uint32_t n = 0; n < pairs; ++n) burst.pair(*e, n);
      auto const written = atE.output();
      toE.receive(written);
      atE.outputTaken(written.size());
      EXPECT_THAT(refusals, testing::IsEmpty());
      EXPECT_FALSE(toW.closed());
      EXPECT_LE(dirtyKeys(toW, *hosts, HostTable::Attr::hostEntry),
                2 * hosts->hostEntryRange().size() + kept);

      while (carry(toE, atE) + carry(atE, toE) + carry(toW, atW) + carry(atW, toW) != 0) {
      }
      EXPECT_THAT(refusals, testing::IsEmpty());
      EXPECT_EQ(differenceOf(*w, *hosts), "");
      EXPECT_EQ(differenceOf(*e, *hosts), "");
    }
  }
}

}  // namespace
}  // namespace Dot1x::Test
