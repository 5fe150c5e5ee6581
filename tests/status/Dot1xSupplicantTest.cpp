// The record of one supplicant on a port.

#include <support/Recorder.h>

namespace Dot1x::Test {
namespace {

class RecordReactor : public Recorder<Dot1xSupplicant::NotifieeConst> {
 public:
  void onAuthStage() override { note("authStage"); }
  void onIdentity() override { note("identity"); }
  void onSessionTimeout() override { note("sessionTimeout"); }
  void onEapKey() override { note("eapKey"); }
  void onLastActivityTime() override { note("lastActivityTime"); }
};

// Keys made here differ only in the peer address, so an inequality between two of them proves that
// this one field takes part in the comparison.
EapKey key(Ovrix::EthAddr const& peer) {
  EapKey made;
  made.dot1xType = Dot1xType::supplicant;
  made.masterSessionKey = "msk";
  made.eapSessionId = "session";
  made.myMacAddr = mac(1);
  made.peerMacAddr = peer;
  return made;
}

TEST(Dot1xSupplicant, ANewRecordHoldsItsInitialValues) {
  auto const record = dot1xSupplicantFactory(mac(9));
  EXPECT_EQ(record->mac(), mac(9));
  EXPECT_EQ(record->name(), "");
  EXPECT_EQ(record->parent(), nullptr);
  EXPECT_EQ(record->authStage(), SuppAuthStage::idle);
  EXPECT_EQ(record->identity(), "");
  EXPECT_EQ(record->vlan(), "");
  EXPECT_EQ(record->supplicantTimeoutCounter(), 0);
  EXPECT_EQ(record->supplicantAuthFailCounter(), 0);
  EXPECT_FALSE(record->supplicantDot1xCapable());
  for (double const time :
       {record->lastAuthSuccessTime(), record->lastActivityTime(), record->authSuccessTime()}) {
    EXPECT_EQ(time, 0.0);
  }
  EXPECT_EQ(record->sessionTimeout(), 0U);
  EXPECT_EQ(record->eapKey(), EapKey());
  // The default differs from the supplicant type that key() sets, so the two kinds of key cannot
  // be mistaken for each other.
  EXPECT_EQ(record->eapKey().dot1xType, Dot1xType::authenticator);
  EXPECT_FALSE(record->authenticating());
  EXPECT_FALSE(record->mabSupplicant());
  // The Default constants have attribute ids of their own, like the settable attributes, and can
  // be looked up by name.
  EXPECT_EQ(record->attributeString(269), "sessionTimeoutDefault");
  EXPECT_EQ(record->attributeString(274), "mabSupplicantDefault");
}

// Setters compare contents and store what they are given.
TEST(Dot1xSupplicant, SettersCompareContentsAndStoreAsGiven) {
  auto const record = dot1xSupplicantFactory(mac(9));
  auto const reactor = watch<RecordReactor>(record);

  // Two separately built strings with equal text: the second call changes nothing because the
  // characters are compared, not the string objects.
  record->identityIs(Qen::String8(std::string("alice")));
  record->identityIs(Qen::String8(std::string("alice")));
  record->eapKeyIs(key(mac(2)));
  record->eapKeyIs(key(mac(2)));
  // Only the peer address differs from the key already stored, and that is enough for a second
  // eapKey notification.
  record->eapKeyIs(key(mac(3)));
  EXPECT_EQ(record->eapKey(), key(mac(3)));
  // The setter does no range check: a number cast to the enumeration is stored and read back as it
  // is.
  record->authStageIs(SuppAuthStage{12});
  EXPECT_EQ(U32(record->authStage()), 12U);
  // NaN is unequal to itself, so setting it twice counts and notifies twice, where any ordinary
  // time would do so once.
  double const notANumber = std::nan("");
  record->lastActivityTimeIs(notANumber);
  record->lastActivityTimeIs(notANumber);
  // One for identity, two for eapKey, one for authStage and two for lastActivityTime.
  EXPECT_EQ(record->modificationCount(), 6U);
  EXPECT_THAT(reactor->heard, testing::ElementsAre("identity", "eapKey", "eapKey", "authStage",
                                                   "lastActivityTime", "lastActivityTime"));
}

// Generic access reads constants without counting and writes only settables.
TEST(Dot1xSupplicant, ByNameWritesOnlySettables) {
  auto const record = dot1xSupplicantFactory(mac(9));
  Handle const handle = boxed(record);
  // The baseline shows the difference between the kinds of attribute: the three constants leave it
  // alone, while reading mac raises it by one.
  U32 const accesses = record->accessCount();
  EXPECT_EQ(get<U32>(handle, "sessionTimeoutDefault"), 0U);
  EXPECT_FALSE(get<bool>(handle, "authenticatingDefault"));
  EXPECT_FALSE(get<bool>(handle, "mabSupplicantDefault"));
  EXPECT_EQ(record->accessCount(), accesses);
  EXPECT_EQ(get<Ovrix::EthAddr>(handle, "mac"), mac(9));
  EXPECT_EQ(record->accessCount(), accesses + 1);

  set(handle, "eapKey", boxed(key(mac(4))));
  set(handle, "supplicantAuthFailCounter", boxed<U8>(200));
  set(handle, "identity", boxed(Qen::String8("bob")));
  EXPECT_EQ(get<EapKey>(handle, "eapKey"), key(mac(4)));
  EXPECT_EQ(record->supplicantAuthFailCounter(), 200);
  EXPECT_EQ(record->identity(), "bob");

  // The same write fails differently through a const handle, because constness is checked before
  // the question whether the attribute can be written.
  Handle const constant = boxed(record, true);
  for (char const* name :
       {"mac", "sessionTimeoutDefault", "authenticatingDefault", "mabSupplicantDefault"}) {
    // The boxed false does not fit mac or sessionTimeoutDefault, yet the error is about the
    // operation: the refusal comes before the value's type is looked at.
    EXPECT_THAT([&] { perform(handle, name, Op::write, nullptr, boxed(false)); },
                RaisesExactly<Qen::OpNotSupportedException>(
                    Qen::concat("cannot write ", name, " (operation 128)")));
    EXPECT_THAT([&] { perform(constant, name, Op::write, nullptr, boxed(false)); },
                RaisesExactly<Qen::ConstException>("attempting to modify a const instance"));
    // These attributes hold one value each, so a read must come without an index.
    EXPECT_THAT([&] { perform(handle, name, Op::read, boxed(false)); },
                RaisesExactly<Qen::BadIndexException>(Qen::concat("bad index: ", name)));
  }
  // A settable attribute gets past the operation check, and the absent value is then reported as a
  // type error under the attribute's name.
  EXPECT_THAT([&] { perform(handle, "authStage", Op::write); },
              RaisesExactly<Qen::TypeException>("type error: authStage"));
}

TEST(Dot1xSupplicant, GenericConstructionTakesOneAddress) {
  Handle const made = constructed<Dot1xSupplicant>({boxed(mac(5))});
  EXPECT_FALSE(made->isConst());
  EXPECT_EQ(made->as<Dot1xSupplicant>().mac(), mac(5));
  EXPECT_EQ(made->as<Dot1xSupplicant>().parent(), nullptr);
  // A missing argument is reported by the parameter's name, a surplus one by the type's name.
  EXPECT_THAT([] { constructed<Dot1xSupplicant>({}); },
              RaisesExactly<Qen::TypeException>("type error: mac"));
  EXPECT_THAT(
      [] {
        constructed<Dot1xSupplicant>({boxed(mac(5)), boxed(mac(6))});
      },
      RaisesExactly<Qen::UnknownArgException>("unknown argument: Dot1xSupplicant"));
}

// Destruction tells nobody and a left record outlives its port.
TEST(Dot1xSupplicant, DestructionTellsNobodyARecordOutlivesIt) {
  // The qualified call is needed because the new variable port already hides the function of that
  // name within its own initializer.
  auto port = dot1xIntfStatusFactory(Dot1x::Test::port(1));
  Qen::Ptr<Dot1xSupplicant> record = port->supplicantIs(mac(1));
  EXPECT_EQ(record->parent(), port.get());
  // The id of the port's attribute that holds the record.
  EXPECT_EQ(record->parentAttrId(), 273);
  auto const reactor = watchWeakly<RecordReactor>(record);
  // Drops the only pointer to the port. The record survives through its own pointer, and its
  // parent is cleared rather than left dangling.
  port = nullptr;
  EXPECT_EQ(record->parent(), nullptr);
  // Without a parent the record still accepts changes and notifies its reactors.
  record->identityIs("carol");
  EXPECT_THAT(reactor->heard, testing::ElementsAre("identity"));

  record = nullptr;
  // Still the one earlier entry, so destroying the record added no notification.
  EXPECT_THAT(reactor->heard, testing::ElementsAre("identity"));
  EXPECT_FALSE(reactor->notifier());
}

}  // namespace
}  // namespace Dot1x::Test
