#include "support/Connection.h"
#include "support/Records.h"
#include "support/Shadow.h"

namespace Dot1x::Test {
namespace {

using Access = Qen::Link::Access;

/// Supplicants of every kind of attribute, among them a text of several pieces, on one port.
Qen::Ptr<Dot1xIntfStatus> populatedPort() {
  auto const intf = dot1xIntfStatusFactory(port(1));
  for (std::uint64_t number = 1; number <= 40; ++number) {
    auto const supplicant = intf->supplicantIs(mac(number));
    supplicant->identityIs(Qen::String8(
        number == 7 ? std::string(70'000, 'i') : "user" + std::to_string(number) + "@example.com"));
    supplicant->vlanIs(Qen::String8(std::to_string(number)));
    supplicant->authStageIs(SuppAuthStage::successfulAuth);
    supplicant->lastActivityTimeIs(static_cast<double>(number) / 4);
    supplicant->sessionTimeoutIs(Qen::U32(number * 60));
    supplicant->mabSupplicantIs(number % 2 == 0);
    supplicant->supplicantTimeoutCounterInc(Qen::U8(number));
  }
  return intf;
}

/// Changes three numbers of some supplicants, each once and in the order of their identifiers, so
/// that a flush that sends them sends them in the order that they were made. (A text waits for more
/// room than a number does, and so may go out after numbers changed after it.)
void changeSome(Dot1xIntfStatus& intf) {
  for (std::uint64_t number = 3; number <= 40; number += 9) {
    auto const supplicant = intf.supplicant(mac(number));
    supplicant->lastActivityTimeIs(-1);
    supplicant->sessionTimeoutIs(7);
    supplicant->mabSupplicantIs(number % 2 != 0);
  }
}

/// The records of a first state about each entity, in the order that they went out.
std::map<std::string, std::vector<std::string>> recordsOf(Tap const& tap) {
  std::map<std::string, std::vector<std::string>> made;
  for (Record const& record : tap.records) {
    MsgHeader const& header = record.header;
    auto& own = made[std::string(
        Qen::format("%u.%u", header.entityId.first, header.entityId.second).view())];
    own.emplace_back(Qen::format("%d %d %u %u %zu:", header.attributeId, header.flag, header.width,
                                 header.trailer, record.body.size())
                         .view());
    for (std::byte const part : record.body) {
      own.back() += Qen::format("%02x", static_cast<unsigned>(part)).view();
    }
  }
  return made;
}

// However little room the output has at each flush, each entity of a first state goes out as the
// same records in the same order as through an output with room for all: a flush that ends for want
// of room, in the middle of an entity's scalars or of a text's pieces, resumes exactly where it
// ended, and the copy is whole. So do changes that wait for room, each sent once. Only how the
// entities' records interleave may differ.
TEST(FirstState, AnyRoomGivesTheSameRecords) {
  // With no room, the output is held all but full; without it, it has room for all.
  auto const sent = [](std::optional<std::size_t> room) {
    auto const intf = populatedPort();
    Connection link;
    Tap down(true);
    link.source.publish(intf, Access::readOnly);
    {
      std::optional<Throttle> throttle;
      if (room) throttle.emplace(link.source, link.copy, *room, &down);
      auto const drain = [&] {
        while ((throttle ? throttle->carry() : carry(link.source, link.copy, &down)) != 0) {
        }
      };
      drain();
      changeSome(*intf);
      drain();
    }
    link.drain();
    auto const copy = link.dir->entity<Dot1xIntfStatus>("swp1");
    EXPECT_TRUE(copy && Shadow(*copy).differenceFrom(Shadow(*intf)).empty());
    EXPECT_TRUE(link.copy.synced());
    return recordsOf(down);
  };
  auto const unhindered = sent(std::nullopt);
  // The announcement, the port and its supplicants.
  ASSERT_EQ(unhindered.size(), std::size_t{1 + 1 + 40});
  for (std::size_t const room : {0, 1, 20, 33, 100, 1000, 30'000}) {
    SCOPED_TRACE(room);
    EXPECT_EQ(sent(room), unhindered);
  }
}

}  // namespace
}  // namespace Dot1x::Test
