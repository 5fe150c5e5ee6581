// A removal names a key that the receiving end may never have had. Interface names live in a
// process-wide table that never shrinks, so reading such a key must not add it there.

#include <support/Connection.h>
#include <support/Records.h>

#include <gmock/gmock.h>

namespace Dot1x::Test {
namespace {

TEST(Removal, OfPortsThatWereNeverThereAddsNoInterfaceName) {
  auto const config = configFactory("config");
  config->dot1xIntfConfigIs(port(1));
  config->dot1xIntfConfigIs(port(2));
  Connection link;
  auto const copy = link.replicate(config);
  ASSERT_TRUE(copy);

  // As many as the table can ever hold, each naming a port that neither end has.
  Qen::EntityId const owner = idOn(link.source, *config);
  for (std::size_t sent = 0; sent != Ovrix::IntfId::maxNames; ++sent) {
    std::string const name = "never" + std::to_string(sent);
    forge(link.source, {owner, -Config::Attr::dot1xIntfConfig}, std::string_view(name));
    if (sent % 1024 == 0) link.drain();
  }
  // A removal of a port that is there still applies.
  config->dot1xIntfConfigDel(port(2));
  link.drain();

  EXPECT_THAT(link.copyRefusals, testing::IsEmpty());
  EXPECT_FALSE(Ovrix::IntfId::find("never0"));
  EXPECT_EQ(Ovrix::IntfId("Ethernet1").name(), "Ethernet1");
  std::vector<Ovrix::IntfId> ports;
  for (auto const& member : copy->dot1xIntfConfigRange()) ports.push_back(member->intfId());
  EXPECT_THAT(ports, testing::ElementsAre(port(1)));
}

}  // namespace
}  // namespace Dot1x::Test
