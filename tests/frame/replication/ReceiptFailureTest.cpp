// Whatever makes a copy refuse a record, the copy goes on following its source: the records after
// it apply, to the same entity too, and the copy ends equal to its source.

#include <support/Connection.h>
#include <support/FailingHeap.h>
#include <support/Records.h>
#include <support/Shadow.h>

#include <cstdio>
#include <cstdlib>

namespace Dot1x::Test {
namespace {

using Bridging::VlanIdOrNone;

/// The roots at one end: ports with scalars, a profile with a text, and a value collection.
struct Model {
  Qen::Ptr<Config> config = configFactory("config");
  Qen::Ptr<EapKeyStatus> keys = eapKeyStatusFactory("keys");

  Qen::Ptr<Dot1xIntfConfig> port1() const { return config->dot1xIntfConfig(port(1)); }
  Qen::Ptr<SupplicantProfile> profile() const { return config->supplicantProfile("corp"); }
};

/// A reactor that throws once, out of its delivery, at the first change that it refuses.
template <class Reactor>
struct Thrower : Reactor {
  void onNotificationException(Qen::AttributeId) override { throw; }
  void refuseIf(bool refused) {
    if (refused && !std::exchange(thrown, true)) {
      throw Qen::InternalException("the reactor refuses");
    }
  }
  bool thrown = false;
};

struct VlanThrower : Thrower<Dot1xIntfConfig::NotifieeConst> {
  void onGuestVlan() override { refuseIf(true); }
};

struct PortThrower : Thrower<Config::NotifieeConst> {
  /// At a removal of a port if `removal`, else at a new one.
  explicit PortThrower(bool removal) : atRemoval(removal) {}
  void onDot1xIntfConfig(Ovrix::IntfId key) override {
    refuseIf(!notifier()->dot1xIntfConfig(key) == atRemoval);
  }
  bool atRemoval;
};

/// A source and its copy over one link.
struct Fixture {
  Fixture() {
    source.config->dot1xIntfConfigIs(port(1))->guestVlanIs(VlanIdOrNone(12));
    source.config->dot1xIntfConfigIs(port(3));
    source.config->supplicantProfileIs("corp")->identityIs("first");
    source.keys->keyIs(port(1), EapKey());
    source.keys->keyIs(port(4), EapKey());
    copy.config = link.replicate(source.config);
    copy.keys = link.replicate(source.keys);
  }

  Qen::EntityId idOf(Qen::Entity const& entity) { return idOn(link.source, entity); }

  template <class Reactor, class... Args>
  void watchCopy(Qen::Ptr<Qen::PtrInterface const> const& entity, Args... args) {
    reactors.emplace_back(watch<Reactor>(entity, args...));
  }

  Model source;
  Connection link{Qen::dirFactory("copies"), 1000};
  Model copy;
  std::vector<Qen::Ptr<Qen::PtrInterface>> reactors;
};

/// Changes every root, and every entity that a failure may have touched, so that a copy that
/// takes them all ends equal to its source: a port's VLAN, a port made under a name that the
/// process holds, removals of ports and of keys, a text and a key.
void changeEverything(Model const& source) {
  source.port1()->guestVlanIs(VlanIdOrNone(100));
  source.config->dot1xEnabledIs(!source.config->dot1xEnabled());
  source.config->dot1xIntfConfigIs(port(2));
  source.config->dot1xIntfConfigDel(port(3));
  source.config->dot1xIntfConfigDel(port(5));
  source.profile()->identityIs("next");
  EapKey key;
  key.dot1xType = Dot1xType::supplicant;
  key.masterSessionKey = "next";
  source.keys->keyIs(port(1), key);
  source.keys->keyDel(port(4));
  source.keys->keyDel(port(5));
}

/// Fills the process's table of interface names.
void fillNameTable() {
  try {
    for (std::size_t number = 0;; ++number) Ovrix::IntfId("filler" + std::to_string(number));
  } catch (Qen::RangeException const&) {
  }
}

/// One way for the copy to refuse a record. `cause` writes the record into the source's output,
/// or makes the copy's receipt of the source's changes fail, and answers whether anything failed.
struct Failure {
  enum class Scope {
    once,
    /// `cause` makes the allocation of the number that it is given fail, and runs for each
    /// number until none fails.
    eachAllocation,
    /// The process's interface-name table is full, for good: the case runs in a process of its own.
    ownProcess,
  };
  std::string what;
  std::function<bool(Fixture&, std::size_t nth)> cause;
  std::string refusal;
  Scope scope = Scope::once;
};

/// Forges a record.
template <class... Values>
std::function<bool(Fixture&, std::size_t)> forging(
    std::function<Qen::Entity const&(Model const&)> entity, Qen::AttributeId id,
    Values const&... values) {
  return [=](Fixture& test, std::size_t) {
    forge(test.link.source, {test.idOf(entity(test.source)), id}, values...);
    return true;
  };
}

/// Where the copy does not follow; empty if it does. Sets `failed` to whether anything failed.
std::string problemsOf(Failure const& failure, std::size_t nth, bool& failed) {
  Fixture test;
  if (failure.scope == Failure::Scope::ownProcess) fillNameTable();
  failed = failure.cause(test, nth);
  test.link.drain();
  std::string problems;
  auto const& refusals = test.link.copyRefusals;
  if (!failed && !refusals.empty()) {
    problems += "the copy refused: " + testing::PrintToString(refusals) + "\n";
  } else if (failed &&
             (refusals.size() != 1 || refusals[0].find(failure.refusal) == std::string::npos)) {
    problems += "the copy refused, not once with \"" + failure.refusal +
                "\": " + testing::PrintToString(refusals) + "\n";
  }

  std::size_t const refused = refusals.size();
  changeEverything(test.source);
  test.link.drain();
  if (test.copy.port1()->guestVlan().value() != 100) problems += "the next VLAN did not apply\n";
  std::string const config = differenceOf(*test.copy.config, *test.source.config);
  std::string const keys = differenceOf(*test.copy.keys, *test.source.keys);
  if (!config.empty()) problems += "config: " + config + "\n";
  if (!keys.empty()) problems += "keys: " + keys + "\n";
  if (refusals.size() != refused) {
    problems += "later refusals: " + testing::PrintToString(refusals) + "\n";
  }
  if (!test.link.sourceRefusals.empty()) {
    problems += "the source refused: " + testing::PrintToString(test.link.sourceRefusals) + "\n";
  }
  return problems;
}

TEST(ReceiptFailure, EveryRefusalLeavesTheCopyTakingTheNextRecord) {
  auto const port1 = [](Model const& model) -> Qen::Entity const& { return *model.port1(); };
  auto const config = [](Model const& model) -> Qen::Entity const& { return *model.config; };
  auto const keys = [](Model const& model) -> Qen::Entity const& { return *model.keys; };
  constexpr Qen::AttributeId guestVlan = Dot1xIntfConfig::Attr::guestVlan;
  constexpr Qen::AttributeId ports = Config::Attr::dot1xIntfConfig;
  EapKey unknownType;
  unknownType.dot1xType = Dot1xType(3);
  Qen::String8 const tooLong(std::string(Ovrix::IntfId::maxNameSize + 1, 'x'));

  std::vector<Failure> const failures{
      {"a VLAN above 4094", forging(port1, guestVlan, U16{5000}),
       "VlanIdOrNone::value > 4094 not allowed"},
      {"a value shorter than its kind", forging(port1, guestVlan, U8{1}),
       "record ends before its value does"},
      {"an attribute that the type does not replicate",
       forging(port1, Dot1xIntfConfig::Attr::defaultTxPeriod, 1.5), "does not replicate"},
      {"a key whose type is no Dot1xType",
       forging(keys, EapKeyStatus::Attr::key, port(1), unknownType), "Dot1xType"},
      {"an interface name longer than a name may be",
       forging(keys, EapKeyStatus::Attr::key, tooLong.view(), EapKey()), "longer than 63 bytes"},
      {"a sync mode that is none", forging(config, Qen::FrameworkId::syncMode, U32{7}), "SyncMode"},
      {"a transaction marker of no kind",
       forging(config, Qen::FrameworkId::transactionMarker, ports, static_cast<Marker>(9), U32{0}),
       "transaction marker of an unknown kind"},
      {"a redirected record with a malformed list",
       forging(config, Qen::FrameworkId::redirected, U16{3}, U16{0}), "malformed list"},
      {"an announcement whose sections come in another order",
       [](Fixture& test, std::size_t) {
         using Section = Qen::NboAttrLog::PayloadSection;
         forge(test.link.source, {Qen::NboAttrLog::announcer, Qen::FrameworkId::announcement},
               Section::arguments, std::string_view("hw"), Section::type,
               std::string_view("Dot1x::HwStatus"), Section::entityId, Qen::EntityId::own(999));
         return true;
       },
       "announcement refused: it is malformed"},
      {"a member with an impossible entity identifier",
       [](Fixture& test, std::size_t) {
         forgeMember(test.link.source, test.idOf(*test.source.config), ports, port(6),
                     Qen::EntityId::own(0));
         return true;
       },
       "impossible entity identifier"},
      {"a member beyond the capacity of the interface-name table",
       [](Fixture& test, std::size_t) {
         forge(test.link.source,
               {.entityId = test.idOf(*test.source.config),
                .attributeId = ports,
                .trailer = Qen::FrameworkId::entityId},
               std::string_view("beyond"), Qen::EntityId::own(999));
         return true;
       },
       "IntfId: too many names", Failure::Scope::ownProcess},
      {"a text longer than the link's limit",
       [](Fixture& test, std::size_t) {
         Qen::EntityId const profile = test.idOf(*test.source.profile());
         std::string const piece(600, 'x');
         for (bool const last : {false, false, true}) {
           forgePiece(test.link.source, profile, SupplicantProfile::Attr::identity, piece, last);
         }
         return true;
       },
       "text longer than maxValueSize"},
      {"a reactor that throws at a changed value",
       [](Fixture& test, std::size_t) {
         test.watchCopy<VlanThrower>(test.copy.port1());
         test.source.port1()->guestVlanIs(VlanIdOrNone(7));
         return true;
       },
       "the reactor refuses"},
      {"a reactor that throws at a new member",
       [](Fixture& test, std::size_t) {
         test.watchCopy<PortThrower>(test.copy.config, false);
         test.source.config->dot1xIntfConfigIs(port(5))->guestVlanIs(VlanIdOrNone(7));
         return true;
       },
       "the reactor refuses"},
      {"a reactor that throws at a removal",
       [](Fixture& test, std::size_t) {
         test.watchCopy<PortThrower>(test.copy.config, true);
         test.source.config->dot1xIntfConfigDel(port(3));
         return true;
       },
       "the reactor refuses"},
      {"an allocation that fails",
       [](Fixture& test, std::size_t nth) {
         test.source.config->dot1xIntfConfigIs(port(5))->guestVlanIs(VlanIdOrNone(7));
         test.source.port1()->guestVlanIs(VlanIdOrNone(8));
         test.source.profile()->identityIs(std::string(100, 'i'));
         test.source.keys->keyIs(port(5), EapKey());
         test.source.keys->keyDel(port(1));
         auto const bytes = test.link.source.output();
         FailingAllocation const failing(nth);
         test.link.copy.receive(bytes);
         test.link.source.outputTaken(bytes.size());
         return failing.failed();
       },
       "bad_alloc", Failure::Scope::eachAllocation},
  };

  for (Failure const& failure : failures) {
    SCOPED_TRACE(failure.what);
    if (failure.scope == Failure::Scope::eachAllocation && !FailingAllocation::available())
      continue;
    bool failed = true;
    if (failure.scope == Failure::Scope::ownProcess) {
      EXPECT_EXIT(
          {
            std::string const problems = problemsOf(failure, 0, failed);
            std::fputs(problems.c_str(), stderr);
            std::_Exit(problems.empty() && failed ? 0 : 1);
          },
          testing::ExitedWithCode(0), "");
    } else if (failure.scope == Failure::Scope::once) {
      EXPECT_EQ(problemsOf(failure, 0, failed), "");
    }
    for (std::size_t nth = 1; failure.scope == Failure::Scope::eachAllocation && failed; ++nth) {
      EXPECT_EQ(problemsOf(failure, nth, failed), "") << "failing allocation " << nth;
    }
  }
}

// Whichever allocation fails as a root is entered, by the caller or by the mount of its
// announcement, the directory holds the name with its entity or not at all: a new announcement of
// the name, its removal and the directory's end find no entry without one.
TEST(ReceiptFailure, ADirectoryHoldsNoNameWithoutAnEntityWhicheverAllocationFails) {
  if (!FailingAllocation::available()) GTEST_SKIP() << "allocations cannot be made to fail";
  auto const status = statusFactory("status");
  status->dot1xIntfStatusIs(port(1))->vlanIdIs(VlanIdOrNone(4));
  using Enter = std::function<void(Qen::Ptr<Qen::Dir> const&, std::size_t nth, bool& failed)>;
  std::pair<char const*, Enter> const entries[] = {
      {"entered by the caller",
       [](Qen::Ptr<Qen::Dir> const& dir, std::size_t nth, bool& failed) {
         auto const local = statusFactory("status");
         {
           FailingAllocation const failing(nth);
           try {
             dir->entityIs(local);
           } catch (std::bad_alloc const&) {
           }
           failed = failing.failed();
         }
         Qen::Dir::Entry const* const entry = dir->entry("status");
         EXPECT_TRUE(!entry || entry->entity());
         dir->entityDel("status");
       }},
      {"mounted",
       [&status](Qen::Ptr<Qen::Dir> const& dir, std::size_t nth, bool& failed) {
         Connection link(dir);
         link.source.publish(status, Qen::Link::Access::readOnly);
         auto const bytes = link.source.output();
         FailingAllocation const failing(nth);
         try {
           link.copy.receive(bytes);
         } catch (std::exception const&) {
         }
         failed = failing.failed();
       }},
  };
  for (auto const& [what, enter] : entries) {
    SCOPED_TRACE(what);
    bool failed = true;
    for (std::size_t nth = 1; failed; ++nth) {
      SCOPED_TRACE(nth);
      Qen::Ptr<Qen::Dir> dir = Qen::dirFactory("copies");
      enter(dir, nth, failed);
      Qen::Dir::Entry const* const entry = dir->entry("status");
      EXPECT_TRUE(!entry || entry->entity());
      Connection again(dir);
      auto const copy = again.replicate(status);
      ASSERT_TRUE(copy);
      EXPECT_EQ(differenceOf(*copy, *status), "");
      EXPECT_EQ(dir->entityDel("status"), copy);
      dir->entityIs(copy);
    }
  }
}

// Whichever allocation fails as a member arrives, what the hearer of the refusal does to the owner
// meanwhile holds: what it changes reaches the source, as only the member's own delivery is the
// peer's echo, even when the failure comes between the member's making and that delivery; and it
// may let go of the copy, whose receipt then ends without it.
TEST(ReceiptFailure, WhatTheHearerOfAFailedMemberDoesHolds) {
  if (!FailingAllocation::available()) GTEST_SKIP() << "allocations cannot be made to fail";
  struct Case {
    char const* what;
    bool dropsCopy;
  };
  for (Case const& hearer : {Case{"changes the owner", false}, Case{"lets go of the copy", true}}) {
    SCOPED_TRACE(hearer.what);
    bool failed = true;
    for (std::size_t nth = 1; failed; ++nth) {
      SCOPED_TRACE(nth);
      auto const status = statusFactory("status");
      auto const dir = Qen::dirFactory("copies");
      Qen::Ptr<Status> copy;
      bool heard = false;
      auto const hear = [&](Qen::Exception const&) {
        if (!copy || std::exchange(heard, true)) return;
        if (!hearer.dropsCopy) return void(copy->dot1xIntfStatusIs(port(50)));
        dir->entityDel("status");
        copy = nullptr;
      };
      Qen::Link source({.peerName = "monitor", .bufferSize = 0});
      Qen::Link mirror({.peerName = "agent", .mounts = dir, .bufferSize = 0, .onRefused = hear});
      auto const drain = [&] {
        while (carry(source, mirror) + carry(mirror, source) != 0) {
        }
      };
      source.publish(status, Qen::Link::Access::writable);
      drain();
      copy = dir->entity<Status>("status");
      ASSERT_TRUE(copy);
      status->dot1xIntfStatusIs(port(1));
      auto const bytes = source.output();
      {
        FailingAllocation const failing(nth);
        try {
          mirror.receive(bytes);
        } catch (std::exception const&) {
        }
        failed = failing.failed();
      }
      source.outputTaken(bytes.size());
      drain();
      if (hearer.dropsCopy) {
        EXPECT_EQ(copy == nullptr, heard);
      } else {
        EXPECT_EQ(status->dot1xIntfStatus(port(50)) != nullptr, heard);
      }
    }
  }
}

}  // namespace
}  // namespace Dot1x::Test
