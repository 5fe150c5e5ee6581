// Member records: how a member is named on a link, bound on arrival and replaced.

#include <support/Connection.h>
#include <support/Records.h>
#include <support/Shadow.h>

namespace Dot1x::Test {
namespace {

using Access = Qen::Link::Access;
using Qen::NboAttrLog::Out;

Qen::AttributeId const collection = attributeId(*Status::_fwkType(), "dot1xIntfStatus");

/// Fills the source's output, so that every change waits for room.
void stall(Qen::Link& link) { link.demuxer().out()->extend(Out::minBufferSize); }
/// Gives the room back without a flush. Requires that nothing else was pending at the stall.
void unstall(Qen::Link& link) { link.demuxer().out()->taken(Out::minBufferSize); }

/// What the copy says of the collection while it hears the records in the source's output.
std::vector<Record> answersOfCopy(Connection& connection) {
  while (carry(connection.source, connection.copy) != 0) {
  }
  Tap tap;
  while (carry(connection.copy, connection.source, &tap) != 0) {
  }
  std::vector<Record> answers = tap.about(collection);
  std::ranges::move(tap.about(-collection), std::back_inserter(answers));
  return answers;
}

// A member that was deferred has changed meanwhile; when it is named outside a flush, its state
// goes with it.
TEST(Member, ANewAdapterSendsTheMembersStateWhereverItIsMade) {
  auto const status = statusFactory("status");
  Connection connection;
  Qen::Ptr<Status> const copy = connection.replicate(status);
  stall(connection.source);
  status->dot1xIntfStatusIs(port(5))->vlanIdIs(Bridging::VlanIdOrNone(5));
  unstall(connection.source);
  status->dot1xIntfStatusNotify(port(5));
  connection.drain();
  EXPECT_EQ(differenceOf(*copy, *status), "");
}

// The identifier is checked before the member is made, so a bad one leaves no trace.
TEST(Member, ARecordWithAnImpossibleIdentifierChangesNothing) {
  auto const status = statusFactory("status");
  Connection connection;
  Qen::Ptr<Status> const copy = connection.replicate(status);
  bool heard = false;
  Shadow::Listener const listener = [&heard](Slot const&) { heard = true; };
  Shadow const watching(*copy, &listener);

  for (Qen::EntityId const bad : {Qen::EntityId{}, Qen::EntityId::own(0),
                                  // One of the copy's own, which it has never given out.
                                  Qen::EntityId::own(5).mirrored()}) {
    forgeMember(connection.source, idOn(connection.source, *status), collection, port(7), bad);
  }
  carry(connection.source, connection.copy);
  EXPECT_THAT(connection.copyRefusals,
              testing::Each(testing::HasSubstr("impossible entity identifier")));
  EXPECT_EQ(connection.copyRefusals.size(), 3U);
  EXPECT_FALSE(heard);
  EXPECT_EQ(differenceOf(*copy, *status), "");
}

// The copy's reactors hear the removal and then the insertion; neither goes back to the source,
// while what a reactor adds meanwhile does.
TEST(Member, AReplacementIsHeardInTwoHalvesAndNotEchoed) {
  auto const status = statusFactory("status");
  status->dot1xIntfStatusIs(port(1))->vlanIdIs(Bridging::VlanIdOrNone(1));
  Connection connection;
  Qen::Ptr<Status> const copy = connection.replicate(status, Access::writable);
  Qen::Ptr<Dot1xIntfStatus> const old = copy->dot1xIntfStatus(port(1));
  std::vector<bool> presence;
  Shadow::Listener const listener = [&](Slot const& slot) {
    if (!slot.key || slot.attr->id() != collection) return;
    presence.push_back(slot.read() != nullptr);
    if (!slot.read()) copy->dot1xIntfStatusIs(port(50));
  };
  Shadow const watching(*copy, &listener);

  stall(connection.source);
  status->dot1xIntfStatusDel(port(1));
  status->dot1xIntfStatusIs(port(1))->vlanIdIs(Bridging::VlanIdOrNone(2));
  unstall(connection.source);
  std::vector<Record> const answers = answersOfCopy(connection);

  EXPECT_THAT(presence, testing::ElementsAre(false, true, true));
  EXPECT_NE(copy->dot1xIntfStatus(port(1)), old);
  ASSERT_EQ(answers.size(), 1U) << "only the reactor's member";
  connection.drain();
  EXPECT_TRUE(status->dot1xIntfStatus(port(50)));
  EXPECT_EQ(differenceOf(*copy, *status), "");
}

/// Puts port 1 back into `root`, once, as soon as it hears a member go.
Shadow::Listener puttingBack(Status& root, Qen::Ptr<Dot1xIntfStatus>& putBack) {
  return [&root, &putBack](Slot const& slot) {
    if (slot.key && slot.attr->id() == collection && !slot.read() && !putBack) {
      putBack = root.dot1xIntfStatusIs(port(1));
    }
  };
}

/// Makes port 1 again, with vlanId 2, while the output of `root`'s link is full, so that the link
/// sends the new member as a replacement of the old.
void replaceWhileStalled(Status& root, Qen::Link& link) {
  stall(link);
  root.dot1xIntfStatusDel(port(1));
  root.dot1xIntfStatusIs(port(1))->vlanIdIs(Bridging::VlanIdOrNone(2));
  unstall(link);
}

// A reactor that puts the key back as it hears the old member go has the record find that member
// and take it for the peer's, as the collection holds one entry of a key. On a writable copy that
// has named that member to the source already, the source takes the copy's member in place of its
// own, and so does the copy: what follows of the source's crossed it. Either way both ends agree,
// and go on agreeing as each writes to the member.
TEST(Member, AKeyThatAReactorPutsBackDuringAReplacementHoldsTheRecordsMember) {
  struct Case {
    char const* name;
    Access access;
    /// The copy's output is full, so that the member that the reactor makes waits to be named.
    bool copyStalled;
    Bridging::VlanIdOrNone held;
  };
  for (Case const& each : {Case{"read-only", Access::readOnly, false, Bridging::VlanIdOrNone(2)},
                           Case{"writable", Access::writable, false, Bridging::VlanIdOrNone()},
                           Case{"writable, the put-back waiting", Access::writable, true,
                                Bridging::VlanIdOrNone(2)}}) {
    SCOPED_TRACE(each.name);
    auto const status = statusFactory("status");
    status->dot1xIntfStatusIs(port(1))->vlanIdIs(Bridging::VlanIdOrNone(1));
    Connection connection;
    Qen::Ptr<Status> const copy = connection.replicate(status, each.access);
    Qen::Ptr<Dot1xIntfStatus> const old = copy->dot1xIntfStatus(port(1));
    Qen::Ptr<Dot1xIntfStatus> putBack;
    Shadow::Listener const listener = puttingBack(*copy, putBack);
    Shadow const watching(*copy, &listener);

    replaceWhileStalled(*status, connection.source);
    if (each.copyStalled) stall(connection.copy);
    while (carry(connection.source, connection.copy) != 0) {
    }
    if (each.copyStalled) unstall(connection.copy);
    connection.drain();

    ASSERT_TRUE(putBack);
    EXPECT_NE(putBack, old);
    EXPECT_EQ(copy->dot1xIntfStatus(port(1)), putBack);
    EXPECT_EQ(copy->dot1xIntfStatusRange().size(), 1U);
    EXPECT_EQ(putBack->vlanId(), each.held);
    EXPECT_EQ(differenceOf(*copy, *status), "");
    EXPECT_THAT(connection.sourceRefusals, testing::IsEmpty());

    status->dot1xIntfStatus(port(1))->vlanIdIs(Bridging::VlanIdOrNone(7));
    connection.drain();
    EXPECT_EQ(putBack->vlanId(), Bridging::VlanIdOrNone(7));
    if (each.access == Access::readOnly) continue;
    putBack->vlanIdIs(Bridging::VlanIdOrNone(8));
    connection.drain();
    EXPECT_EQ(status->dot1xIntfStatus(port(1))->vlanId(), Bridging::VlanIdOrNone(8));
    EXPECT_THAT(connection.copyRefusals, testing::IsEmpty());
  }
}

// The same at the source, as a writable copy replaces a member: the source keeps the member that
// its reactor put back, and the copy takes it in place of its own.
TEST(Member, AKeyThatTheSourcesReactorPutsBackDuringACopysReplacementReachesTheCopy) {
  auto const status = statusFactory("status");
  status->dot1xIntfStatusIs(port(1))->vlanIdIs(Bridging::VlanIdOrNone(1));
  Connection connection;
  Qen::Ptr<Status> const copy = connection.replicate(status, Access::writable);
  Qen::Ptr<Dot1xIntfStatus> putBack;
  Shadow::Listener const listener = puttingBack(*status, putBack);
  Shadow const watching(*status, &listener);

  replaceWhileStalled(*copy, connection.copy);
  connection.copy.demuxer().flush();
  connection.drain();

  ASSERT_TRUE(putBack);
  EXPECT_EQ(status->dot1xIntfStatus(port(1)), putBack);
  EXPECT_EQ(differenceOf(*copy, *status), "");
  putBack->vlanIdIs(Bridging::VlanIdOrNone(7));
  connection.drain();
  EXPECT_EQ(copy->dot1xIntfStatus(port(1))->vlanId(), Bridging::VlanIdOrNone(7));
  copy->dot1xIntfStatus(port(1))->vlanIdIs(Bridging::VlanIdOrNone(8));
  connection.drain();
  EXPECT_EQ(putBack->vlanId(), Bridging::VlanIdOrNone(8));
  EXPECT_THAT(connection.sourceRefusals, testing::IsEmpty());
  EXPECT_THAT(connection.copyRefusals, testing::IsEmpty());
}

// A record that names a member with an identifier that another one has makes the member under an
// identifier of the copy's, and says nothing back.
TEST(Member, AnIdentifierInUseIsReplacedQuietly) {
  auto const status = statusFactory("status");
  status->dot1xIntfStatusIs(port(1));
  Connection connection;
  Qen::Ptr<Status> const copy = connection.replicate(status);

  Qen::EntityId const taken = idOn(connection.source, *status->dot1xIntfStatus(port(1)));
  forgeMember(connection.source, idOn(connection.source, *status), collection, port(5), taken);
  carry(connection.source, connection.copy);
  EXPECT_THAT(answersOfCopy(connection), testing::IsEmpty());

  Qen::Ptr<Dot1xIntfStatus> const made = copy->dot1xIntfStatus(port(5));
  ASSERT_TRUE(made);
  Qen::EntityId const given = idOn(connection.copy, *made);
  EXPECT_TRUE(given.assigned() && !given.fromPeer());
  EXPECT_EQ(idOn(connection.copy, *copy->dot1xIntfStatus(port(1))), taken.mirrored());
  EXPECT_THAT(connection.copyRefusals, testing::IsEmpty());
}

// On a copy that owes keys of the collection, a member that the peer makes counts as a change
// heard: a key that the copy makes next, and removes before it could send it, costs no record.
TEST(Member, AKeyMadeAndRemovedAfterThePeersMemberIsNeverSent) {
  auto const status = statusFactory("status");
  Connection connection;
  Qen::Ptr<Status> const copy = connection.replicate(status, Access::writable);
  stall(connection.copy);
  copy->dot1xIntfStatusIs(port(1));
  status->dot1xIntfStatusIs(port(2));
  while (carry(connection.source, connection.copy) != 0) {
  }
  copy->dot1xIntfStatusIs(port(3));
  copy->dot1xIntfStatusDel(port(3));
  unstall(connection.copy);
  connection.copy.demuxer().flush();
  Tap tap;
  while (carry(connection.copy, connection.source, &tap) != 0) {
  }
  EXPECT_EQ(tap.about(collection).size(), 1U) << "the copy's own member alone";
  EXPECT_THAT(tap.about(-collection), testing::IsEmpty());
  connection.drain();
  EXPECT_EQ(differenceOf(*copy, *status), "");
}

// A copy's reactor may delete the entry that has just arrived; the receipt then leaves it alone.
TEST(Member, AnEntryThatAReactorDeletesOnArrivalStaysDeleted) {
  auto const status = statusFactory("status");
  auto const swp1 = status->dot1xIntfStatusIs(port(1));
  Connection connection;
  Qen::Ptr<Dot1xIntfStatus> const copy =
      connection.replicate(status, Access::writable)->dot1xIntfStatus(port(1));
  Shadow::Listener const deleting = [](Slot const& slot) {
    if (slot.key && slot.read()) slot.erase();
  };
  Shadow const watching(*copy, &deleting);

  swp1->authSupplicantIs(mac(1), true);
  connection.drain();
  EXPECT_FALSE(copy->authSupplicant(mac(1)));
  EXPECT_FALSE(swp1->authSupplicant(mac(1)));
}

// A member made again with another constructor argument replaces the copy's, with or without a
// link between. With the same arguments, a new link names it under a new identifier, and the copy
// keeps its member and resynchronises it in place.
TEST(Member, AMemberRecordWithOtherArgumentsReplacesTheMember) {
  for (bool const relinked : {false, true}) {
    for (char const* const device : {"eth0", "eth1"}) {
      SCOPED_TRACE(testing::Message() << (relinked ? "relinked" : "linked") << ", " << device);
      bool const replaced = device != std::string_view("eth0");
      auto const supplicants = supplicantStatusFactory("supplicants");
      supplicants->supplicantIntfStatusIs(port(1), "eth0")->identityIs("alice");
      auto const dir = Qen::dirFactory("copies");
      auto connection = std::make_unique<Connection>(dir);
      Qen::Ptr<SupplicantStatus> const copy = connection->replicate(supplicants);
      Qen::Ptr<Dot1xIntfSupplicantStatus> const old = copy->supplicantIntfStatus(port(1));

      if (relinked) connection.reset();
      supplicants->supplicantIntfStatusDel(port(1));
      supplicants->supplicantIntfStatusIs(port(1), device)->identityIs("bob");
      if (relinked) connection = std::make_unique<Connection>(dir);
      EXPECT_EQ(connection->replicate(supplicants), copy);

      EXPECT_EQ(copy->supplicantIntfStatus(port(1)) != old, replaced || !relinked);
      EXPECT_EQ(differenceOf(*copy, *supplicants), "");
    }
  }
}

TEST(Member, AChildIsAttachedOnlyUnderAParentOnThatLink) {
  auto const status = statusFactory("status");
  auto const member = status->dot1xIntfStatusIs(port(1));
  Qen::Ptr<Qen::QenAttr const> const attr = Status::_fwkType()->attr("dot1xIntfStatus");
  Connection connection;
  auto const attach = [&](Qen::Ptr<Qen::PtrInterface> const& child) {
    Status::_fwkType()->childAttrLogIs(attr, child, connection.source.demuxer().out());
  };

  EXPECT_THAT([&] { attach(dot1xIntfStatusFactory(port(2))); },
              Raises<Qen::InternalException>("no member of dot1xIntfStatus"));
  EXPECT_THAT([&] { attach(member); }, Raises<Qen::InternalException>("not attached"));

  connection.replicate(status);
  EXPECT_NO_THROW(attach(member));
  EXPECT_THAT(connection.sourceRefusals, testing::IsEmpty());
}

}  // namespace
}  // namespace Dot1x::Test
