// The state of the switch's own supplicant on one port.

#include <support/Recorder.h>

namespace Dot1x::Test {
namespace {

class OwnReactor : public Recorder<Dot1xIntfSupplicantStatus::NotifieeConst> {
 public:
  void onIdentity() override { note("identity"); }
  void onPasswordUpdate() override { note("passwordUpdate"); }
  void onEapKey() override { note("eapKey"); }
  void onSupplicantWarmupTime() override { note("supplicantWarmupTime"); }
};

// A new entity holds its arguments and initial values.
TEST(Dot1xIntfSupplicantStatus, ANewOneHoldsItsArguments) {
  auto const own = dot1xIntfSupplicantStatusFactory(port(1), "eth1");
  EXPECT_EQ(own->intfId(), port(1));
  EXPECT_EQ(own->deviceIntfId(), "eth1");
  EXPECT_EQ(own->name(), "");
  EXPECT_EQ(own->wpaSupplicantStatus(), WpaSupplicantStatus::unused);
  EXPECT_EQ(own->eapMethod(), EapMethod::unset);
  EXPECT_EQ(own->identity(), "");
  EXPECT_EQ(own->encryptedPassword(), "");
  EXPECT_EQ(own->profileName(), "");
  EXPECT_EQ(own->passwordUpdate(), 0U);
  EXPECT_EQ(own->supplicantMacAddr(), Ovrix::EthAddr());
  EXPECT_EQ(own->eapKey(), EapKey());
  EXPECT_FALSE(own->logging());
  EXPECT_FALSE(own->supplicantCapable());
  EXPECT_EQ(own->supplicantWarmupTime(), 300U);
  EXPECT_EQ(own->modificationCount(), 0U);
  EXPECT_EQ(own->attributeString(258), "intfId");
  EXPECT_EQ(own->attributeString(259), "deviceIntfId");
  EXPECT_EQ(own->attributeString(260), "wpaSupplicantStatusDefault");

  EXPECT_EQ(dot1xIntfSupplicantStatusFactory(port(1), "")->deviceIntfId(), "");
}

// Setters change only on a different value.
TEST(Dot1xIntfSupplicantStatus, OnlyADifferentValueChanges) {
  auto const own = dot1xIntfSupplicantStatusFactory(port(1), "eth1");
  auto const reactor = watch<OwnReactor>(own);
  own->supplicantWarmupTimeIs(300);
  own->identityIs(Qen::String8(std::string("alice")));
  own->identityIs(Qen::String8(std::string("alice")));
  EapKey changed;
  changed.peerMacAddr = mac(1);
  own->eapKeyIs(changed);
  EXPECT_EQ(own->eapKey(), changed);
  own->wpaSupplicantStatusIs(WpaSupplicantStatus{9});
  EXPECT_EQ(U32(own->wpaSupplicantStatus()), 9U);
  EXPECT_EQ(own->modificationCount(), 3U);
  EXPECT_THAT(reactor->heard, testing::ElementsAre("identity", "eapKey"));
}

// The password counter wraps without counting a modification.
TEST(Dot1xIntfSupplicantStatus, PasswordUpdateWrapsUncounted) {
  auto const own = dot1xIntfSupplicantStatusFactory(port(1), "eth1");
  auto const reactor = watch<OwnReactor>(own);
  EXPECT_EQ(own->passwordUpdateInc(0), 0U);
  EXPECT_EQ(own->accessCount(), 1U);
  own->passwordUpdateIs(4294967295U);
  EXPECT_EQ(own->passwordUpdateInc(1), 0U);
  EXPECT_EQ(own->modificationCount(), 1U);
  EXPECT_THAT(reactor->heard, testing::ElementsAre("passwordUpdate", "passwordUpdate"));
}

// A throwing reactor is told and the others still hear.
TEST(Dot1xIntfSupplicantStatus, AThrowingReactorIsTold) {
  auto const own = dot1xIntfSupplicantStatusFactory(port(1), "eth1");
  auto const thrower = watch<OwnReactor>(own);
  auto const listener = watch<OwnReactor>(own);
  thrower->then = [](std::string const&) { throw std::runtime_error("no"); };
  own->identityIs("bob");
  EXPECT_THAT(thrower->failed, testing::ElementsAre(263));
  EXPECT_THAT(listener->heard, testing::ElementsAre("identity"));
}

// Generic access reads both arguments and writes only settables.
TEST(Dot1xIntfSupplicantStatus, ByNameWritesOnlySettables) {
  auto const own = dot1xIntfSupplicantStatusFactory(port(1), "eth1");
  Handle const handle = boxed(own);
  Handle const constant = boxed(own, true);
  EXPECT_EQ(handle->attributeId("eapKey"), 268);
  EXPECT_EQ(handle->attributeId("supplicantWarmupTime"), 271);

  U32 const accesses = own->accessCount();
  Handle const unused = get(constant, "wpaSupplicantStatusDefault");
  EXPECT_TRUE(unused->isConst());
  EXPECT_EQ(unused->as<WpaSupplicantStatus>(), WpaSupplicantStatus::unused);
  EXPECT_EQ(own->accessCount(), accesses);
  EXPECT_EQ(get<Qen::String8>(handle, "deviceIntfId"), "eth1");
  EXPECT_EQ(get<Ovrix::IntfId>(handle, "intfId"), port(1));
  EXPECT_EQ(own->accessCount(), accesses + 2);

  set(handle, "passwordUpdate", boxed<U32>(0));
  EXPECT_EQ(own->modificationCount(), 0U);
  set(handle, "passwordUpdate", boxed<U32>(7));
  set(handle, "encryptedPassword", boxed(Qen::String8("secret")));
  EXPECT_EQ(own->passwordUpdate(), 7U);
  EXPECT_EQ(own->encryptedPassword(), "secret");
  EXPECT_EQ(own->modificationCount(), 2U);

  std::vector<std::pair<std::function<void()>, std::string>> const refusals = {
      {[&] { perform(handle, "intfId", Op::write, nullptr, boxed(port(2))); },
       "cannot write intfId (operation 128)"},
      {[&] { perform(handle, "deviceIntfId", Op::write, nullptr, boxed(Qen::String8("x"))); },
       "cannot write deviceIntfId (operation 128)"},
      {[&] { perform(handle, "wpaSupplicantStatusDefault", Op::write, nullptr, unused); },
       "cannot write wpaSupplicantStatusDefault (operation 128)"},
      {[&] { perform(handle, "identity", Op::erase); },
       "cannot erase from identity (operation 129)"},
      {[&] { perform(handle, "logging", Op::size); },
       "cannot count the entries of logging (operation 1)"},
      {[&] { perform(handle, "logging", Op::read, boxed(true)); }, "bad index: logging"},
      {[&] { perform(handle, "eapKey", Op::write); }, "type error: eapKey"},
      {[&] { perform(constant, "intfId", Op::write, nullptr, boxed(port(2))); },
       "attempting to modify a const instance"},
      {[&] { perform(constant, "identity", Op::erase); }, "attempting to modify a const instance"},
      {[&] { handle->voidPtrIs(SupplicantStatus::_fwkType()); },
       "type error: Dot1xIntfSupplicantStatus"},
  };
  for (auto const& [refused, error] : refusals) {
    EXPECT_THAT(refused, RaisesExactly<Qen::Exception>(error));
  }
  EXPECT_EQ(handle->voidPtrIs(Qen::Entity::_fwkType()), own.get());
}

// Generic construction takes both arguments in order.
TEST(Dot1xIntfSupplicantStatus, ByNameTakesBothArguments) {
  auto const type = Dot1xIntfSupplicantStatus::_fwkType();
  Handle const made =
      type->genericIf(arguments({boxed(port(3)), boxed(Qen::String8("eth3"))}).get(), true);
  EXPECT_FALSE(made->isConst());
  auto const& own = made->as<Dot1xIntfSupplicantStatus>();
  EXPECT_EQ(own.intfId(), port(3));
  EXPECT_EQ(own.deviceIntfId(), "eth3");
  EXPECT_EQ(own.supplicantWarmupTime(), 300U);
  EXPECT_EQ(own.parent(), nullptr);

  std::vector<std::pair<Qen::GenericIf::List, std::string>> const refusals = {
      {{}, "type error: intfId"},
      {{boxed(port(3))}, "type error: deviceIntfId"},
      {{boxed(port(3)), boxed(Qen::String8("eth3")), boxed(Qen::String8("more"))},
       "unknown argument: Dot1xIntfSupplicantStatus"},
  };
  for (auto const& refusal : refusals) {
    EXPECT_THAT([&] { type->genericIf(arguments(refusal.first).get(), false); },
                RaisesExactly<Qen::Exception>(refusal.second));
  }
  EXPECT_THROW(type->newEntity(Qen::Name("eth3"), nullptr), Qen::TypeException);
}

// Deferred changes are reported once each in declaration order.
TEST(Dot1xIntfSupplicantStatus, DeferredChangesComeInOrder) {
  auto const own = dot1xIntfSupplicantStatusFactory(port(1), "eth1");
  auto const activity = Qen::make<Qen::ActivityConfig>();
  Observed observed(own.get(), activity);
  own->passwordUpdateInc(1);
  own->passwordUpdateInc(1);
  activity->run();
  EXPECT_THAT(observed.reports, testing::ElementsAre("265"));

  observed.reports.clear();
  own->loggingIs(true);
  own->identityIs("x");
  activity->run();
  EXPECT_THAT(observed.reports, testing::ElementsAre("261", "262", "263", "264", "265", "266",
                                                     "267", "268", "269", "270", "271"));

  Handle const clone = observed.handle()->clone();
  EXPECT_EQ(&clone->as<Dot1xIntfSupplicantStatus>(), own.get());
  EXPECT_FALSE(clone->isConst());
}

TEST(Dot1xIntfSupplicantStatus, DestructionTellsNobody) {
  auto own = dot1xIntfSupplicantStatusFactory(port(1), "eth1");
  auto const reactor = watchWeakly<OwnReactor>(own);
  own = nullptr;
  EXPECT_TRUE(reactor->heard.empty());
  EXPECT_FALSE(reactor->notifier());
}

}  // namespace
}  // namespace Dot1x::Test
