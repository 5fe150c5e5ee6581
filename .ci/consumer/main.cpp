// A caller's program that reaches each kind of inline code in the public headers, so that building
// it with either compiler, with and without optimisation, shows what a caller would meet: a
// warning, or a symbol that the library does not export. `all.h`, made by .ci/check-install,
// includes every installed header. It prints nothing when all is well.

#include "all.h"

#include <iostream>
#include <sstream>

namespace {

using namespace Dot1x;

int heard = 0;

#define EXPECT(condition) \
  if (!(condition)) throw std::runtime_error("failed: " #condition)

// Ranges walked inside reactors, the way callers write them.
struct PortReactor : Dot1xIntfStatus::NotifieeConst {
  void onPortAuthState() override {
    for (auto const& supplicant : notifier()->supplicantRange())
      heard += supplicant->mac() != Ovrix::EthAddr();
    for (auto const& [mac, authorised] : notifier()->authSupplicantRange()) heard += authorised;
  }
  void onSupplicant(Ovrix::EthAddr const&) override { ++heard; }
  void onAuthSupplicant(Ovrix::EthAddr const&) override { ++heard; }
  void onStats() override { ++heard; }
  void onVlanChangeCount() override { ++heard; }
};

struct StatusReactor : Status::NotifieeConst {
  void onDot1xIntfStatus(Ovrix::IntfId) override {
    for (auto const& port : notifier()->dot1xIntfStatusRange())
      heard += port->supplicantRange().size() > 0;
  }
};

struct ProfileReactor : SupplicantProfile::NotifieeConst {
  void onIntf(Ovrix::IntfId) override {
    for (auto const& [intf, on] : notifier()->intfRange()) heard += on;
  }
  void onIdentity() override { ++heard; }
};

struct StoreReactor : AaaSessionIdStore::NotifieeConst {
  void onAcctSessionId(Qen::String8) override {
    for (auto const& [key, id] : notifier()->acctSessionIdRange()) heard += !id.empty();
  }
};

struct HostReactor : HostTable::NotifieeConst {
  void onHostEntry(Ovrix::EthAddr const&) override {
    for (auto const& [mac, entry] : notifier()->hostEntryRange()) heard += entry.mabHost;
  }
};

template <class Reactor, class Entity>
Qen::Ptr<Reactor> watching(Qen::Ptr<Entity> const& entity) {
  auto reactor = Qen::make<Reactor>();
  reactor->notifierIs(entity);
  reactor->isRegisteredNotifieeIs(true);
  return reactor;
}

template <class Value>
std::string text(Value const& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

void entities() {
  Ovrix::IntfId const swp1("swp1");
  Ovrix::EthAddr const mac(std::array<std::uint8_t, 6>{0, 0x11, 0x22, 0x33, 0x44, 0x55});

  auto const status = statusFactory("status");
  auto const statusReactor = watching<StatusReactor>(status);
  auto const port = status->dot1xIntfStatusIs(swp1);
  auto const portReactor = watching<PortReactor>(port);
  port->supplicantIs(mac)->authStageIs(SuppAuthStage::successfulAuth);
  port->authSupplicantIs(mac, true);
  port->vlanIdIs(Bridging::VlanIdOrNone(10));
  port->reauthPeriodIs(2.5);
  port->hostModeIs(HostMode::multiHost);
  port->vlanChangeCountInc(1);
  port->statsIs()->rxStartInc(2);
  port->portAuthStateIs(PortAuthState::authorized);
  port->supplicantNotify(mac);
  EXPECT(port->supplicant(mac) && port->authSupplicant(mac));
  EXPECT(status->newDot1xIntfStatus(Ovrix::IntfId("swp2")));
  port->supplicantDel(mac);
  port->authSupplicantDel(mac);
  port->statsDel();
  port->supplicantDelAll();
  status->dot1xIntfStatusDel(swp1);
  status->dot1xIntfStatusDelAll();

  auto const profile = supplicantProfileFactory("corp");
  auto const profileReactor = watching<ProfileReactor>(profile);
  profile->intfIs(swp1, true);
  profile->identityIs("user");
  profile->newIntf(Ovrix::IntfId("swp9"), false);
  profile->intfDelAll();

  auto const store = aaaSessionIdStoreFactory("sessions");
  auto const storeReactor = watching<StoreReactor>(store);
  store->acctSessionIdIs("a", "1");
  store->acctSessionIdDel("a");

  auto const hosts = hostTableFactory("hosts");
  auto const hostReactor = watching<HostReactor>(hosts);
  HostEntry entry;
  entry.macAddr = mac;
  entry.mabHost = true;
  hosts->hostEntryIs(entry);
  EXPECT(hosts->hostEntry(mac).mabHost);
  hosts->hostEntryDel(mac);

  auto const config = configFactory("config");
  auto const intfConfig = config->dot1xIntfConfigIs(swp1);
  intfConfig->reauthPeriodIs(Dot1xIntfConfig::defaultReauthPeriod());
  config->supplicantProfileIs("corp")->identityIs("user");
  config->supplicantIntfConfigIs(swp1);
  config->supplicantProfileDel("corp");

  auto const keys = eapKeyStatusFactory("keys");
  EapKey key;
  key.myMacAddr = mac;
  keys->keyIs(swp1, key);
  EXPECT(keys->key(swp1) == key);

  EXPECT(text(PortAuthState::authorized) == "authorized");
  EXPECT(std::string(valueToStrep(HostMode::multiHost).view()) == "'multiHost'");
  EXPECT(!text(entry).empty() && !text(swp1).empty() && !text(mac).empty());
  EXPECT(heard > 0);
}

}  // namespace

int main() try { entities(); } catch (std::exception const& error) {
  std::cerr << error.what() << '\n';
  return 1;
}
