// What a link takes from a peer that may write, it sends on to every other peer of the same root.

#include "support/Connection.h"
#include "support/Records.h"
#include "support/Shadow.h"

namespace Dot1x::Test {
namespace {

using Access = Qen::Link::Access;

Qen::String8 text(std::size_t size, char fill) { return std::string(size, fill); }

/// A root published to a peer that may write and to a monitor, and written by that peer.
struct Relay {
  std::string what;
  std::function<void()> run;
};

/// `write` writes through the writer's copy, or into its link. With an empty `refusal` the root
/// takes it, and every monitor gets it; else the root refuses it, and tells `onRefused` once. The
/// monitors' links take records and texts of up to `monitorLimit` bytes.
template <class Root>
Relay relay(std::string what, std::function<Qen::Ptr<Root>()> make,
            std::function<void(Connection& writer, Root& copy)> write, std::string refusal = {},
            std::size_t monitorLimit = Qen::LinkOptions().maxValueSize) {
  return {std::move(what), [=] {
            Qen::Ptr<Root> const root = make();
            Connection writer(Qen::dirFactory("writer"));
            Connection monitor(Qen::dirFactory("monitor"), monitorLimit);
            Qen::Ptr<Root> const written = writer.replicate(root, Access::writable);
            Qen::Ptr<Root> const watched = monitor.replicate(root);
            write(writer, *written);
            writer.drain();
            monitor.drain();
            if (refusal.empty()) {
              EXPECT_THAT(writer.sourceRefusals, testing::IsEmpty());
              EXPECT_NE(differenceOf(*root, *make()), "") << "the root took nothing";
            } else {
              EXPECT_THAT(writer.sourceRefusals, testing::ElementsAre(testing::HasSubstr(refusal)));
            }
            EXPECT_THAT(monitor.sourceRefusals, testing::IsEmpty());
            EXPECT_TRUE(monitor.copy.synced());
            EXPECT_EQ(differenceOf(*watched, *root), "") << "live";

            Connection fresh(Qen::dirFactory("fresh"), monitorLimit);
            Qen::Ptr<Root> const again = fresh.replicate(root);
            EXPECT_THAT(fresh.sourceRefusals, testing::IsEmpty());
            EXPECT_EQ(differenceOf(*again, *root), "") << "in a first copy";
          }};
}

// Each collection and text, with keys and values longer than a record or a piece.
TEST(Relay, WhatALinkTakesFromAWriterItSendsOn) {
  constexpr std::size_t longestKey = Frame::Adapter::maxTextKeySize;
  auto const sessions = [] { return aaaSessionIdStoreFactory("sessions"); };
  std::vector<Relay> const cases{
      relay<AaaSessionIdStore>(
          "an acctSessionId key that no link could send", sessions,
          [](Connection& writer, AaaSessionIdStore& copy) {
            forge(writer.copy, {idOn(writer.copy, copy), AaaSessionIdStore::Attr::acctSessionId},
                  text(longestKey + 1, 'k'), Qen::NboAttrLog::TextPiece{"v", true});
          },
          "acctSessionId: key too long to replicate"),
      relay<AaaSessionIdStore>("the longest acctSessionId key, with a long value", sessions,
                               [](Connection&, AaaSessionIdStore& copy) {
                                 copy.acctSessionIdIs(text(longestKey, 'k'), text(100000, 'v'));
                               }),
      relay<EapKeyStatus>(
          "an EAP key of long texts", [] { return eapKeyStatusFactory("keys"); },
          [](Connection&, EapKeyStatus& copy) {
            EapKey key;
            key.masterSessionKey = text(60000, 'm');
            key.eapSessionId = text(60000, 's');
            copy.keyIs(port(1), key);
          }),
      relay<Config>(
          "a supplicant profile with the longest name and a long identity",
          [] { return configFactory("config"); },
          [](Connection&, Config& copy) {
            copy.supplicantProfileIs(Qen::Name(std::string(longestKey, 'n')))
                ->identityIs(text(100000, 'i'));
          }),
      relay<Config>(
          "a profile name that no link could send", [] { return configFactory("config"); },
          [](Connection& writer, Config& copy) {
            forgeMember(writer.copy, idOn(writer.copy, copy), Config::Attr::supplicantProfile,
                        Qen::Name(std::string(2 << 20, 'n')), writer.copy.demuxer().newEntityId());
          },
          "supplicantProfile: key too long to replicate"),
      relay<Config>(
          "the longest profile name, to monitors that take the least",
          [] { return configFactory("config"); },
          [](Connection&, Config& copy) {
            copy.supplicantProfileIs(Qen::Name(std::string(longestKey, 'n')))->identityIs("i");
          },
          {}, 1024),
      relay<SupplicantStatus>(
          "a supplicant status with a long device name",
          [] { return supplicantStatusFactory("supplicants"); },
          [](Connection&, SupplicantStatus& copy) {
            copy.supplicantIntfStatusIs(port(1), text(60000, 'd'))->identityIs(text(100000, 'i'));
          }),
  };
  for (Relay const& relayed : cases) {
    SCOPED_TRACE(relayed.what);
    relayed.run();
  }
}

}  // namespace
}  // namespace Dot1x::Test
