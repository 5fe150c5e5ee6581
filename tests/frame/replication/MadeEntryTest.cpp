// Every public way to put an entry into a collection is a change like any other: the reactors hear
// of it, links carry it, and a read-only copy that makes one tells `onRefused`.

#include "support/Connection.h"
#include "support/Shadow.h"

#include <functional>

namespace Dot1x::Test {
namespace {

using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;

struct Making {
  char const* name;
  /// A root that holds something already.
  std::function<Qen::Ptr<Qen::Entity>()> root;
  /// Makes a new entry, on a root of the same shape.
  std::function<void(Qen::Entity& root)> make;
  /// Changes what `make` made.
  std::function<void(Qen::Entity& root)> change;
};

void PrintTo(Making const& making, std::ostream* out) { *out << making.name; }

template <class T>
T& as(Qen::Entity& entity) {
  return static_cast<T&>(entity);
}

Qen::Ptr<Qen::Entity> status() {
  auto const root = statusFactory("status");
  root->dot1xIntfStatusIs(port(1))->supplicantIs(mac(1));
  return root;
}
Dot1xIntfStatus& port1(Qen::Entity& root) { return *as<Status>(root).dot1xIntfStatus(port(1)); }

Qen::Ptr<Qen::Entity> supplicants() {
  auto const root = supplicantStatusFactory("supplicant");
  root->supplicantIntfStatusIs(port(1), "wlan0");
  return root;
}

std::vector<Making> makings() {
  return {
      {"newDot1xIntfConfigReq", [] { return configReqFactory("requests"); },
       [](Qen::Entity& r) { as<ConfigReq>(r).newDot1xIntfConfigReq(port(2)); },
       [](Qen::Entity& r) {
         as<ConfigReq>(r).dot1xIntfConfigReq(port(2))->clearStatsRequestTimeIs(2.5);
       }},
      {"newDot1xIntfConfig", [] { return configFactory("config"); },
       [](Qen::Entity& r) { as<Config>(r).newDot1xIntfConfig(port(2)); },
       [](Qen::Entity& r) { as<Config>(r).dot1xIntfConfig(port(2))->txPeriodIs(7); }},
      {"newSupplicantProfile", [] { return configFactory("config"); },
       [](Qen::Entity& r) { as<Config>(r).newSupplicantProfile("corp"); },
       [](Qen::Entity& r) { as<Config>(r).supplicantProfile("corp")->identityIs("bob"); }},
      {"newSupplicantIntfConfig", [] { return configFactory("config"); },
       [](Qen::Entity& r) { as<Config>(r).newSupplicantIntfConfig(port(2)); },
       [](Qen::Entity& r) { as<Config>(r).supplicantIntfConfig(port(2))->profileNameIs("corp"); }},
      {"newDot1xIntfStatus", status,
       [](Qen::Entity& r) { as<Status>(r).newDot1xIntfStatus(port(2)); },
       [](Qen::Entity& r) {
         as<Status>(r).dot1xIntfStatus(port(2))->portAuthStateIs(PortAuthState::authorized);
       }},
      {"newSupplicant", status, [](Qen::Entity& r) { port1(r).newSupplicant(mac(2)); },
       [](Qen::Entity& r) {
         port1(r).supplicant(mac(2))->authStageIs(SuppAuthStage::successfulAuth);
       }},
      {"newAuthSupplicant", status,
       [](Qen::Entity& r) { port1(r).newAuthSupplicant(mac(2), true); },
       [](Qen::Entity& r) { port1(r).authSupplicantIs(mac(2), false); }},
      {"newSupplicantIntfStatus", supplicants,
       [](Qen::Entity& r) { as<SupplicantStatus>(r).newSupplicantIntfStatus(port(2), "wlan1"); },
       [](Qen::Entity& r) {
         as<SupplicantStatus>(r).supplicantIntfStatus(port(2))->wpaSupplicantStatusIs(
             WpaSupplicantStatus::connecting);
       }},
      // A held node that is given other arguments makes a new member in its place.
      {"a held node's supplicantIntfStatusIs", supplicants,
       [](Qen::Entity& r) {
         as<SupplicantStatus>(r).supplicantIntfStatusRange().begin().node()->supplicantIntfStatusIs(
             port(1), "wlan1");
       },
       [](Qen::Entity& r) {
         as<SupplicantStatus>(r).supplicantIntfStatus(port(1))->wpaSupplicantStatusIs(
             WpaSupplicantStatus::success);
       }},
      {"newIntf", [] { return supplicantProfileFactory("corp"); },
       [](Qen::Entity& r) { as<SupplicantProfile>(r).newIntf(port(2), true); },
       [](Qen::Entity& r) { as<SupplicantProfile>(r).intfIs(port(2), false); }},
      {"newHostEntry", [] { return hostTableFactory("hosts"); },
       [](Qen::Entity& r) { as<HostTable>(r).newHostEntry(HostEntry(mac(2), 10, port(2))); },
       [](Qen::Entity& r) { as<HostTable>(r).hostEntryIs(HostEntry(mac(2), 20, port(2))); }},
      {"newKey", [] { return eapKeyStatusFactory("keys"); },
       [](Qen::Entity& r) { as<EapKeyStatus>(r).newKey(port(2), EapKey()); },
       [](Qen::Entity& r) {
         EapKey key;
         key.eapSessionId = "session";
         as<EapKeyStatus>(r).keyIs(port(2), key);
       }},
      {"newAcctSessionId", [] { return aaaSessionIdStoreFactory("sessions"); },
       [](Qen::Entity& r) { as<AaaSessionIdStore>(r).newAcctSessionId("a", "1"); },
       [](Qen::Entity& r) { as<AaaSessionIdStore>(r).acctSessionIdIs("a", "2"); }},
  };
}

class MadeEntry : public testing::TestWithParam<Making> {
 protected:
  Making const& c = GetParam();
  Qen::Ptr<Qen::Entity> const source = c.root();
  Connection link;

  /// Publishes the source, read-only, and gives its copy once it is in step.
  Qen::Ptr<Qen::Entity> replicate() {
    link.source.publish(source, Qen::Link::Access::readOnly);
    link.drain();
    Qen::Ptr<Qen::Entity> copy = link.dir->entity(source->name());
    EXPECT_TRUE(copy && link.copy.synced());
    return copy;
  }
};

// At the source, the reactors hear of the entry, and the copy gets it and what changes it later.
TEST_P(MadeEntry, ReachesTheReactorsAndTheCopies) {
  Qen::Ptr<Qen::Entity> const copy = replicate();
  ASSERT_TRUE(copy);
  Shadow::Listener const ignore = [](Slot const&) {};
  Shadow const heard(*source, &ignore);

  c.make(*source);
  EXPECT_EQ(heard.differenceFrom(Shadow(*source)), "") << "what the reactors heard";
  link.drain();
  EXPECT_EQ(differenceOf(*copy, *source), "");

  c.change(*source);
  link.drain();
  EXPECT_EQ(differenceOf(*copy, *source), "");
  EXPECT_THAT(link.sourceRefusals, IsEmpty());
  EXPECT_THAT(link.copyRefusals, IsEmpty());
}

// A read-only copy that makes an entry keeps it, and `onRefused` hears once that the link does not
// carry it; the source stays as it was.
TEST_P(MadeEntry, OnAReadOnlyCopyIsRefusedAloud) {
  Qen::Ptr<Qen::Entity> const copy = replicate();
  ASSERT_TRUE(copy);
  Qen::Ptr<Qen::Entity> const before = c.root();

  c.make(*copy);
  link.drain();
  EXPECT_THAT(link.copyRefusals, SizeIs(1));
  EXPECT_THAT(link.copyRefusals, testing::Each(HasSubstr("write to a read-only copy")));
  EXPECT_THAT(link.sourceRefusals, IsEmpty());
  EXPECT_EQ(differenceOf(*source, *before), "");
  EXPECT_NE(differenceOf(*copy, *source), "") << "the copy keeps its own change";
}

INSTANTIATE_TEST_SUITE_P(, MadeEntry, testing::ValuesIn(makings()), [](auto const& info) {
  std::string name = info.param.name;
  std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
  return name;
});

}  // namespace
}  // namespace Dot1x::Test
