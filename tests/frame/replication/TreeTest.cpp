#include "support/Connection.h"
#include "support/Model.h"

namespace Dot1x::Test {
namespace {

TEST(Tree, ACopyFollowsItsSourceAndIsResynchronisedInPlace) {
  auto const status = statusFactory("status");
  auto const swp1 = status->dot1xIntfStatusIs(port(1));
  for (U32 number = 0; number < 3000; ++number)
    swp1->supplicantIs(mac(number))->identityIs("alice");
  swp1->statsIs()->rxStartInc(3);

  auto const dir = Qen::dirFactory("copies");
  Qen::Ptr<Dot1xIntfStatus> copy;
  {
    Connection first(dir);
    copy = first.replicate(status)->dot1xIntfStatus(port(1));
    EXPECT_TRUE(first.copy.synced());
    EXPECT_EQ(copy->supplicantRange().size(), 3000U);
    EXPECT_EQ(copy->supplicant(mac(2999))->identity(), "alice");

    swp1->stats()->rxStartInc(1);
    first.drain();
    EXPECT_EQ(copy->stats()->rxStart(), 4U);
  }

  swp1->supplicantDel(mac(7));
  swp1->statsDel();
  Connection second(dir);
  EXPECT_EQ(second.replicate(status)->dot1xIntfStatus(port(1)), copy);
  EXPECT_EQ(copy->supplicantRange().size(), 2999U);
  EXPECT_FALSE(copy->stats());
  EXPECT_THAT(second.copyRefusals, testing::IsEmpty());
}

}  // namespace
}  // namespace Dot1x::Test
