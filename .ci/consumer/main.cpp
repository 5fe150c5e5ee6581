// A caller's program that reaches each kind of inline code in the public headers, so that building
// it with either compiler, with and without optimisation, shows what a caller would meet: a
// warning, or a symbol that the library does not export. `all.h`, made by .ci/check-install,
// includes every installed header. It prints nothing when all is well.

#include "all.h"

#include <array>
#include <cstring>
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

/// Each row of an entity type's declaration as an operation on an instance, so that every accessor,
/// setter and collection of every type is instantiated here, as the declaration lists them.
template <class T>
struct Sweep {
  using Step = void (*)(T&);

  template <class Value, auto get>
  static constexpr Step key(char const*) {
    return [](T& entity) { heard += (entity.*get)() == Value(); };
  }
  template <class Value, auto get>
  static constexpr Step constant(char const*) {
    return [](T&) { heard += get() == Value(); };
  }
  template <class Value, auto get, auto set, class Initial, class Field>
  static constexpr Step settable(char const*, Initial, Field) {
    return [](T& entity) {
      (entity.*set)(Value());
      (entity.*set)((entity.*get)());
    };
  }
  template <class Value, auto get, auto set, class Initial, class Field>
  static constexpr Step counter(char const* name, Initial initial, Field field) {
    return settable<Value, get, set>(name, initial, field);
  }
  template <class Child, Child T::*field>
  static constexpr Step child(char const*) {
    return [](T& entity) {
      Child& child = entity.*field;
      child.findOrCreate(entity);
      heard += child.get(entity) != nullptr;
      child.erase(entity);
    };
  }
  template <class Members, Members T::*field>
  static constexpr Step members(char const*, char const* = nullptr) {
    return [](T& entity) {
      using Member = typename Members::Member;
      Members& members = entity.*field;
      typename Members::Key const key{};
      if constexpr (requires { typename Member::SecondArgument; }) {
        members.findOrCreate(entity, key, typename Member::SecondArgument());
      } else {
        members.findOrCreate(entity, key);
      }
      members.notify(entity, key);
      for (auto const& member : Frame::Range(entity, members.map())) heard += member != nullptr;
      heard += members.get(entity, key) != nullptr;
      members.erase(entity, key);
      members.eraseAll(entity);
    };
  }
  template <class Values, Values T::*field>
  static constexpr Step values(char const*, char const* = nullptr) {
    return [](T& entity) {
      Values& values = entity.*field;
      typename Values::Key const key{};
      values.set(entity, key, typename Values::Value());
      values.notify(entity, key);
      for (auto const& [at, value] : Frame::Range(entity, values.map())) heard += at == key;
      heard += values.get(entity, key) == typename Values::Value();
      values.erase(entity, key);
      values.eraseAll(entity);
    };
  }
};

template <class T>
void sweep(Qen::Ptr<T> const& entity) {
  for (auto const step : T::template qenRows<Sweep<T>>()) step(*entity);
}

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

  Ovrix::IntfId const port2("swp2");
  sweep(configFactory("config"));
  sweep(dot1xIntfConfigFactory(port2));
  sweep(supplicantProfileFactory("profile"));
  sweep(dot1xIntfSupplicantConfigFactory(port2));
  sweep(configReqFactory("requests"));
  sweep(dot1xIntfConfigReqFactory(port2));
  sweep(statusFactory("status"));
  sweep(dot1xIntfStatusFactory(port2));
  sweep(dot1xSupplicantFactory(mac));
  sweep(dot1xStatsFactory());
  sweep(supplicantStatusFactory("supplicants"));
  sweep(dot1xIntfSupplicantStatusFactory(port2, "profile"));
  sweep(hostTableFactory("hosts"));
  sweep(eapKeyStatusFactory("keys"));
  sweep(aaaSessionIdStoreFactory("sessions"));
  sweep(hwStatusFactory("hw"));

  EXPECT(text(PortAuthState::authorized) == "authorized");
  EXPECT(std::string(valueToStrep(HostMode::multiHost).view()) == "'multiHost'");
  EXPECT(!text(entry).empty() && !text(swp1).empty() && !text(mac).empty());
  EXPECT(Qen::strepToValue<HostEntry>(valueToStrep(entry)) == entry);
  EXPECT(Qen::strepToValue<EapKey>(valueToStrep(key)) == key);
  EXPECT(Qen::strepToValue<HostMode>(valueToStrep(HostMode::multiHost)) == HostMode::multiHost);
  EXPECT(HostModeInstance(stringValue(HostMode::multiHost)) == HostMode::multiHost);
  EXPECT(heard > 0);
}

// A root copied over a link, and its copy read by type and by name.
void replication() {
  Ovrix::IntfId const swp1("swp1");
  auto const status = statusFactory("status");
  status->dot1xIntfStatusIs(swp1)->portAuthStateIs(PortAuthState::authorized);
  auto const copies = Qen::dirFactory("copies");
  Qen::Link agent({.peerName = "monitor"});
  Qen::Link monitor({.peerName = "agent", .mounts = copies});
  agent.publish(status, Qen::Link::Access::readOnly);
  for (auto bytes = agent.output(); !bytes.empty(); bytes = agent.output()) {
    monitor.receive(bytes);
    agent.outputTaken(bytes.size());
  }
  EXPECT(monitor.synced());
  auto const copy = copies->entity<Status>("status");
  EXPECT(copy && copy->dot1xIntfStatus(swp1)->portAuthState() == PortAuthState::authorized);
  auto const handle = Qen::QenType::genericIf(copy.get(), true);
  using Op = Qen::GenericIf::AttributeOp;
  auto const size =
      handle->attributeOp({handle->attributeId("dot1xIntfStatus"), Op::size}, nullptr, nullptr);
  EXPECT(size->strRep().view() == "1");
}

// A frame parser's use of the layouts and holders.
void frames() {
  Eapol header;
  header.srcIs(Ovrix::EthAddr(std::array<std::uint8_t, 6>{2, 0, 0, 0, 0, 1}));
  header.eapolTypeIs(0);
  header.bodyLenIs(5);
  EapHeader eapHeader;
  eapHeader.code = 2;
  eapHeader.identifier = 7;
  eapHeader.length = 5;
  header.eapPktIs(eapHeader);
  header.eapTypeIs(1);
  std::array<std::byte, sizeof(Eapol)> bytes{};
  std::memcpy(bytes.data(), &header, sizeof header);

  auto const holder = eapolWrapperFactory(Ovrix::pktFactory(bytes));
  Eapol const& read = *holder->eapolPkt();
  EXPECT(read.dst() == header.dst() && read.src() == header.src());
  EXPECT(read.ethType() == Dot1xConstants::eapolEthType() && read.version() == header.version());
  EXPECT(read.eapolType() == 0 && read.bodyLen() == 5 && read.eapType() == 1);
  EXPECT(read.eapCode() == 2 && read.eapId() == 7 && read.eapLen() == 5);

  auto const eap = eapWrapperFactory(Ovrix::pktFactory(std::span(bytes).subspan(18)));
  Eap const& inner = *eap->eapPkt();
  EXPECT(inner.code() == 2 && inner.identifier() == 7 && inner.length() == 5 && inner.type() == 1);
  EXPECT(inner.eapHeader() == eapHeader && !text(eapHeader).empty());
}

}  // namespace

int main() try {
  entities();
  frames();
  replication();
} catch (std::exception const& error) {
  std::cerr << error.what() << '\n';
  return 1;
}
