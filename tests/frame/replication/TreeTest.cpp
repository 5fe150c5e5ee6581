/*
 * Replicates small models over in-process connections and checks what a copy holds when a link
 * ends, when a second link announces the same root, and when the root came under an unusual
 * identifier. Each test builds a source, replicates it into a directory, changes something and
 * drains the connection before it looks at the copy, since changes cross only then. Refusals
 * gather in the connection's list, which the tests compare with the exact text expected.
 */
#include "support/Connection.h"
#include "support/Model.h"
#include "support/Records.h"
#include "support/Shadow.h"

namespace Dot1x::Test {
namespace {

TEST(Tree, ACopyFollowsItsSourceAndIsResynchronisedInPlace) {
  auto const status = statusFactory("status");
  auto const swp1 = status->dot1xIntfStatusIs(port(1));
  for (U32 number = 0; number < 3000; ++number)
    swp1->supplicantIs(mac(number))->identityIs("alice");
  swp1->statsIs()->rxStartInc(3);

  auto const dir = Qen::dirFactory("copies");
  // Declared outside the block, so that the copy outlives the first connection and can be compared
  // with what the second one feeds.
  Qen::Ptr<Dot1xIntfStatus> copy;
  {
    Connection first(dir);
    copy = first.replicate(status)->dot1xIntfStatus(port(1));
    EXPECT_TRUE(first.copy.synced());
    EXPECT_EQ(copy->supplicantRange().size(), 3000U);
    EXPECT_EQ(copy->supplicant(mac(2999))->identity(), "alice");

    // The copy took over 3 with the first state, so this increment must bring it to 4.
    swp1->stats()->rxStartInc(1);
    first.drain();
    EXPECT_EQ(copy->stats()->rxStart(), 4U);
  }

  // Both removals happen while no link is up, so the second first state must take away what the
  // copy still holds: 3000 supplicants become 2999, and the stats go.
  swp1->supplicantDel(mac(7));
  swp1->statsDel();
  Connection second(dir);
  EXPECT_EQ(second.replicate(status)->dot1xIntfStatus(port(1)), copy);
  EXPECT_EQ(copy->supplicantRange().size(), 2999U);
  EXPECT_FALSE(copy->stats());
  EXPECT_THAT(second.copyRefusals, testing::IsEmpty());
}

// An announcement lands in place only on a copy that no live link feeds. A root of the process's
// own, published or not, and a copy with a live source are refused, and nobody hears a change.
TEST(Tree, AnAnnouncementTakesOverNoLocalOrFedRoot) {
  enum class Held { local, published, fedCopy };
  for (Held const held : {Held::local, Held::published, Held::fedCopy}) {
    SCOPED_TRACE(static_cast<int>(held));
    auto const source = statusFactory("status");
    source->dot1xIntfStatusIs(port(1));
    auto const dir = Qen::dirFactory("copies");
    // Unless the target is itself the fed copy, the feed gets a directory of its own, as the
    // source takes the name "status" in this one.
    Connection feed(held == Held::fedCopy ? dir : Qen::dirFactory("elsewhere"));
    Qen::Ptr<Status> const target = held == Held::fedCopy ? feed.replicate(source) : source;
    if (held != Held::fedCopy) dir->entityIs(source);
    Qen::Ptr<Status> const downstream = held == Held::published ? feed.replicate(source) : nullptr;
    int changes = 0;
    Shadow::Listener const count = [&changes](Slot const&) { ++changes; };
    Shadow const watching(*target, &count);

    auto const rival = statusFactory("status");
    rival->dot1xIntfStatusIs(port(7));
    Connection intruder(dir);
    intruder.replicate(rival);
    // A change after the refused announcement must not land either, nor add a second refusal to
    // the list.
    rival->dot1xIntfStatusIs(port(8));
    intruder.drain();
    // Drained too, so that anything the rival had changed in a published source would show
    // downstream.
    feed.drain();

    std::string const refusal =
        held == Held::fedCopy ? "is a copy that another link feeds" : "is a root of this process";
    EXPECT_THAT(intruder.copyRefusals,
                testing::ElementsAre("announcement refused: /copies/status " + refusal +
                                     ", peerName: agent"));
    EXPECT_EQ(dir->entity<Status>("status"), target);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(differenceOf(*target, *source), "");
    // Port 1 alone, without the rival's 7 or 8.
    EXPECT_EQ(target->dot1xIntfStatusRange().size(), 1U);
    if (downstream) {
      EXPECT_EQ(differenceOf(*downstream, *source), "");
    }
  }
}

// A peer may announce a root under an identifier in this end's numbering. The copy that came so is
// fed all the same, and takes no announcement from another link.
TEST(Tree, ACopyFedUnderThisEndsNumberingTakesNoOther) {
  auto const dir = Qen::dirFactory("copies");
  Connection feed(dir);
  // Published from the copy's end only to obtain an identifier that this end numbered; deleting
  // its adapter gives that up before the forged announcement uses it, mirrored to the peer's view.
  auto const gone = hwStatusFactory("gone");
  feed.copy.publish(gone, Qen::Link::Access::readOnly);
  feed.drain();
  Qen::EntityId const freed = idOn(feed.copy, *gone);
  gone->qenNboAttrLogSaDel(feed.copy.demuxer().out());
  forgeAnnouncement(feed.source, "Dot1x::HwStatus", freed.mirrored(), Qen::String8("hw"));
  feed.drain();
  auto const copy = dir->entity<HwStatus>("hw");
  ASSERT_TRUE(copy);

  auto const rival = hwStatusFactory("hw");
  // Differs from the copy's value, so that a takeover would show below.
  rival->singleHostModeSupportedIs(true);
  Connection intruder(dir);
  intruder.replicate(rival);
  EXPECT_THAT(intruder.copyRefusals,
              testing::ElementsAre("announcement refused: /copies/hw is a copy that another "
                                   "link feeds, peerName: agent"));
  EXPECT_EQ(dir->entity<HwStatus>("hw"), copy);
  EXPECT_FALSE(copy->singleHostModeSupported());
  EXPECT_THAT(feed.copyRefusals, testing::IsEmpty());
}

}  // namespace
}  // namespace Dot1x::Test
