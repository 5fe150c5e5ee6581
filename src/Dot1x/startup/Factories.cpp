#include <Dot1x/Dot1x.h>

namespace Dot1x {

Qen::Ptr<HwStatus> hwStatusFactory(Qen::Name name) { return Qen::make<HwStatus>(std::move(name)); }

Qen::Ptr<Config> configFactory(Qen::Name name) { return Qen::make<Config>(std::move(name)); }

Qen::Ptr<Dot1xIntfConfig> dot1xIntfConfigFactory(Ovrix::IntfId intfId) {
  return Qen::make<Dot1xIntfConfig>(intfId);
}

Qen::Ptr<SupplicantProfile> supplicantProfileFactory(Qen::Name name) {
  return Qen::make<SupplicantProfile>(std::move(name));
}

Qen::Ptr<Dot1xIntfSupplicantConfig> dot1xIntfSupplicantConfigFactory(Ovrix::IntfId intfId) {
  return Qen::make<Dot1xIntfSupplicantConfig>(intfId);
}

Qen::Ptr<ConfigReq> configReqFactory(Qen::Name name) {
  return Qen::make<ConfigReq>(std::move(name));
}

Qen::Ptr<Dot1xIntfConfigReq> dot1xIntfConfigReqFactory(Ovrix::IntfId intfId) {
  return Qen::make<Dot1xIntfConfigReq>(intfId);
}

Qen::Ptr<Status> statusFactory(Qen::Name name) { return Qen::make<Status>(std::move(name)); }

Qen::Ptr<Dot1xIntfStatus> dot1xIntfStatusFactory(Ovrix::IntfId intfId) {
  return Qen::make<Dot1xIntfStatus>(intfId);
}

Qen::Ptr<Dot1xSupplicant> dot1xSupplicantFactory(Ovrix::EthAddr const& mac) {
  return Qen::make<Dot1xSupplicant>(mac);
}

Qen::Ptr<Dot1xStats> dot1xStatsFactory() { return Qen::make<Dot1xStats>(); }

Qen::Ptr<SupplicantStatus> supplicantStatusFactory(Qen::Name name) {
  return Qen::make<SupplicantStatus>(std::move(name));
}

Qen::Ptr<Dot1xIntfSupplicantStatus> dot1xIntfSupplicantStatusFactory(Ovrix::IntfId intfId,
                                                                     Qen::String8 deviceIntfId) {
  return Qen::make<Dot1xIntfSupplicantStatus>(intfId, std::move(deviceIntfId));
}

Qen::Ptr<HostTable> hostTableFactory(Qen::Name name) {
  return Qen::make<HostTable>(std::move(name));
}

Qen::Ptr<EapKeyStatus> eapKeyStatusFactory(Qen::Name name) {
  return Qen::make<EapKeyStatus>(std::move(name));
}

Qen::Ptr<AaaSessionIdStore> aaaSessionIdStoreFactory(Qen::Name name) {
  return Qen::make<AaaSessionIdStore>(std::move(name));
}

Qen::Ptr<EapWrapper> eapWrapperFactory(Qen::Ptr<Ovrix::Pkt> const& pkt) {
  return Qen::make<EapWrapper>(pkt);
}

Qen::Ptr<EapolWrapper> eapolWrapperFactory(Qen::Ptr<Ovrix::Pkt> const& pkt) {
  return Qen::make<EapolWrapper>(pkt);
}

}  // namespace Dot1x
