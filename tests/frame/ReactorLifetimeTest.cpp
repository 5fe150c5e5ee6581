// What a delivery does when its reactors let go of one another, of themselves and of their entity,
// written as callers' programs would be.

#include <support/Connection.h>
#include <support/FailingHeap.h>
#include <support/Heap.h>
#include <support/Listener.h>

#include <Qen/core/ScopeExit.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace Dot1x::Test {
namespace {

using testing::ElementsAre;

/// Whether the heap gives a freed block again at once: outside the sanitizers it does, and under
/// the address sanitizer with its quarantines off.
bool blocksGivenAgain() {
#if defined(DOT1X_TEST_ASAN)
  char const* const options = std::getenv("ASAN_OPTIONS");
  return options && std::string_view(options).find("thread_local_quarantine_size_kb=0") !=
                        std::string_view::npos;
#elif defined(DOT1X_HEAP_OF_THE_SANITIZER)
  return false;
#else
  return true;
#endif
}

/// Prints the port's state, as the README's does; here into a log.
struct Printer : Dot1xIntfStatus::NotifieeConst {
  explicit Printer(Log& log) : log(log) {}
  void onPortAuthState() override {
    std::ostringstream line;
    line << notifier()->intfId() << " is " << notifier()->portAuthState();
    log.push_back(line.str());
  }
  Log& log;
};

/// Forgets the port once it hears of it.
struct Forgetter : Dot1xIntfStatus::NotifieeConst {
  explicit Forgetter(Qen::Ptr<Dot1xIntfStatus>& held) : held(held) {}
  void onPortAuthState() override { held = nullptr; }
  Qen::Ptr<Dot1xIntfStatus>& held;
};

template <class R, class... Args>
Qen::Ptr<R> watchPortWeakly(Qen::Ptr<Dot1xIntfStatus> const& port, Args&&... args) {
  auto reactor = Qen::make<R>(std::forward<Args>(args)...);
  reactor->isWeakReferenceIs(true);
  reactor->notifierIs(port);
  reactor->isRegisteredNotifieeIs(true);
  return reactor;
}

// A reactor that lets go of the port leaves the others uncalled, however many there are.
TEST(ReactorLifetime, NoReactorIsCalledOnceItsEntityHasGone) {
  for (int const printers : {1, 20}) {
    SCOPED_TRACE(printers);
    Log log;
    auto port = dot1xIntfStatusFactory(Ovrix::IntfId("swp1"));
    auto const forgetter = watchPortWeakly<Forgetter>(port, port);
    std::vector<Qen::Ptr<Printer>> printing;
    for (int made = 0; made < printers; ++made)
      printing.push_back(watchPortWeakly<Printer>(port, log));
    port->portAuthStateIs(PortAuthState::authorized);
    EXPECT_FALSE(port);
    EXPECT_TRUE(log.empty()) << log.front();
    for (auto const& printer : printing) EXPECT_FALSE(printer->notifier());
  }
}

/// Gives another reactor a new notifier, or none, when it hears of the port.
struct Mover : Dot1xIntfStatus::NotifieeConst {
  Qen::Ptr<Printer> other;
  Qen::Ptr<Dot1xIntfStatus> to;
  void onPortAuthState() override { other->notifierIs(to); }
};

// A reactor that no longer watches the port when the delivery reaches it is not told of its change,
// whether it watches none or another port, which has not changed.
TEST(ReactorLifetime, AReactorMovedAwayDuringADeliveryIsNotTold) {
  for (bool const toAnother : {false, true}) {
    SCOPED_TRACE(toAnother);
    Log log;
    auto const swp1 = dot1xIntfStatusFactory(Ovrix::IntfId("swp1"));
    auto const swp2 = dot1xIntfStatusFactory(Ovrix::IntfId("swp2"));
    auto const mover = watch<Mover>(swp1);
    mover->other = watch<Printer>(swp1, log);
    if (toAnother) mover->to = swp2;
    swp1->portAuthStateIs(PortAuthState::authorized);
    EXPECT_TRUE(log.empty()) << log.front();
    swp1->portAuthStateIs(PortAuthState::blocked);
    if (toAnother) swp2->portAuthStateIs(PortAuthState::guestVlan);
    EXPECT_EQ(log, toAnother ? Log{"swp2 is guestVlan"} : Log{});
  }
}

/// Hears a port's state.
class PortStateListener : public Noting<Dot1xIntfStatus> {
 public:
  using Noting::Noting;
  void onPortAuthState() override { heard(); }
};

template <class R, class T, class... Args>
Qen::Ptr<R> weakly(Qen::Ptr<T> const& entity, Args&&... args) {
  Qen::Ptr<R> reactor = watch<R>(entity, std::forward<Args>(args)...);
  reactor->isWeakReferenceIs(true);
  return reactor;
}

// The first reactor restarts the entity that it hears: it lets go of it, makes another of its type,
// which the allocator places where the old one was, and moves the other reactors onto it. They are
// not told of the old entity's change, as the new one has not changed.
TEST(ReactorLifetime, NoReactorHearsTheChangeOfAnEntityThatWasWhereItsEntityIs) {
  struct Case {
    char const* what;
    // Makes the world in `log`, and gives the change; the restart gives the address of each entity.
    std::function<std::function<void()>(Log& log, std::vector<void const*>& places)> make;
  };
  auto const rootSettable = [](int reactors) {
    return [reactors](Log& log, std::vector<void const*>& places) -> std::function<void()> {
      auto hw = std::make_shared<Qen::Ptr<HwStatus>>(hwStatusFactory("hw"));
      auto first = weakly<Listener>(*hw, "first", log);
      auto others = std::make_shared<std::vector<Qen::Ptr<Listener>>>();
      for (int made = 1; made < reactors; ++made)
        others->push_back(weakly<Listener>(*hw, "other", log));
      places.push_back(hw->get());
      first->onChange = [hw, others, &places] {
        *hw = nullptr;
        *hw = hwStatusFactory("hw");
        places.push_back(hw->get());
        for (auto const& other : *others) other->notifierIs(*hw);
      };
      HwStatus* const entity = hw->get();
      return [entity, hw, first, others] { entity->singleHostModeSupportedIs(true); };
    };
  };
  // A port of a root, restarted under its key; `handle` moves a generic handle in place of a
  // reactor.
  auto const portOfRoot = [](bool handle) {
    return [handle](Log& log, std::vector<void const*>& places) -> std::function<void()> {
      auto const root = statusFactory("status");
      Qen::Ptr<Dot1xIntfStatus> const port = root->dot1xIntfStatusIs(Ovrix::IntfId("swp1"));
      auto first = weakly<PortStateListener>(port, "first", log);
      auto second = weakly<PortStateListener>(port, "second", log);
      auto heard = std::make_shared<Heard>(boxed(port), &log);
      if (!handle) heard->handle->notifierIs(nullptr);
      places.push_back(port.get());
      first->onChange = [root, second, heard, handle, &places] {
        if (handle) heard->handle->notifierIs(nullptr);
        root->dot1xIntfStatusDel(Ovrix::IntfId("swp1"));
        Qen::Ptr<Dot1xIntfStatus> const again = root->dot1xIntfStatusIs(Ovrix::IntfId("swp1"));
        places.push_back(again.get());
        if (handle) {
          heard->handle->notifierIs(again);
        } else {
          second->notifierIs(again);
        }
      };
      Dot1xIntfStatus* const entity = port.get();
      return [entity, root, first, second, heard] {
        entity->portAuthStateIs(PortAuthState::authorized);
      };
    };
  };
  Case const cases[] = {
      {"a root's settable, with 2 reactors", rootSettable(2)},
      {"a root's settable, with 20 reactors", rootSettable(20)},
      {"a root's collection",
       [](Log& log, std::vector<void const*>& places) -> std::function<void()> {
         // The change removes the only port, so that the old root's teardown tells nothing.
         auto root = std::make_shared<Qen::Ptr<Status>>(statusFactory("status"));
         (*root)->dot1xIntfStatusIs(Ovrix::IntfId("swp1"));
         auto first = weakly<PortListener>(*root, "first", log);
         auto second = weakly<PortListener>(*root, "second", log);
         places.push_back(root->get());
         first->onChange = [root, second, &places] {
           *root = nullptr;
           *root = statusFactory("status");
           places.push_back(root->get());
           second->notifierIs(*root);
         };
         Status* const entity = root->get();
         return
             [entity, root, first, second] { entity->dot1xIntfStatusDel(Ovrix::IntfId("swp1")); };
       }},
      {"a port removed and made again", portOfRoot(false)},
      {"a generic handle's observer", portOfRoot(true)},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Log log;
    std::vector<void const*> places;
    auto const change = c.make(log, places);
    change();
    ASSERT_EQ(places.size(), 2U) << testing::PrintToString(log);
    if (blocksGivenAgain()) {
      EXPECT_EQ(places[0], places[1]) << "the new entity was placed elsewhere";
    }
    // The weak reactors hear the old entity's last reference go.
    std::erase_if(log, [](std::string const& note) { return note.ends_with(" zero"); });
    EXPECT_THAT(log, ElementsAre("first")) << "heard by another";
  }
}

/// Keeps, in a job for later, what it is handed with each port that goes.
struct Queuer : Status::NotifieeConst {
  void onDot1xIntfStatus(Ovrix::IntfId) override { jobs.push_back(notifier()); }
  std::vector<Qen::Ptr<Status const>> jobs;
};

// While a root is being destroyed, a weak reactor hears each port go, with no root to hold.
TEST(ReactorLifetime, AReactorHearingATeardownIsHandedNoEntity) {
  auto root = statusFactory("root");
  root->dot1xIntfStatusIs(port(1));
  root->dot1xIntfStatusIs(port(2));
  auto const queuer = watch<Queuer>(root);
  queuer->isWeakReferenceIs(true);
  root = nullptr;
  ASSERT_EQ(queuer->jobs.size(), 2U);
  for (auto const& owner : queuer->jobs) EXPECT_FALSE(owner);
  EXPECT_FALSE(queuer->notifier());
}

// A reactor let go of and taken up again in one delivery hears as any other; let go of again in a
// later delivery, it is destroyed once that delivery has passed it, and never called after.
TEST(ReactorLifetime, AReactorTakenUpAgainHearsUntilItIsLetGoOf) {
  Log log;
  auto const entity = hwStatusFactory("hw");
  auto const f = listen(entity, "f", log);
  auto v = listen(entity, "v", log);
  auto const after = listen(entity, "after", log);
  Listener* const raw = v.get();
  Qen::Ptr<Listener> again;
  f->onChange = [&] {
    v = nullptr;
    again = Qen::Ptr<Listener>(raw);
    f->onChange = nullptr;
  };
  entity->singleHostModeSupportedIs(true);
  EXPECT_THAT(log, ElementsAre("f", "v", "after"));

  log.clear();
  entity->singleHostModeSupportedIs(false);
  entity->singleHostModeSupportedIs(true);
  EXPECT_THAT(log, ElementsAre("f", "v", "after", "f", "v", "after"));

  log.clear();
  f->onChange = [&] { again = nullptr; };
  entity->singleHostModeSupportedIs(false);
  EXPECT_THAT(log, ElementsAre("f", "v destroyed", "after"));
  EXPECT_THAT(notifiees(*entity), ElementsAre(f.get(), after.get()));
}

// A callback that lets go of its own reactor and then throws leaves no reactor to tell of it, and
// one that took a reference to it again first is told, be it the entity's only reactor or not.
TEST(ReactorLifetime, OnlyAReactorStillHeldHearsThatItsCallbackThrew) {
  struct Case {
    bool takenUp;
    int others;
    Log expected;
  };
  for (Case const& each : {
           Case{false, 0, {"v", "v destroyed"}},
           Case{true, 0, {"v", "v failed 258"}},
           Case{false, 2, {"v", "v destroyed", "o0", "o1"}},
           Case{true, 2, {"v", "v failed 258", "o0", "o1"}},
       }) {
    SCOPED_TRACE(testing::Message() << each.takenUp << " " << each.others);
    Log log;
    auto const entity = hwStatusFactory("hw");
    auto v = listen(entity, "v", log);
    std::vector<Qen::Ptr<Listener>> others;
    for (char const* name : {"o0", "o1"}) {
      if (int(others.size()) < each.others) others.push_back(listen(entity, name, log));
    }
    Listener* const raw = v.get();
    Qen::Ptr<Listener> again;
    v->onChange = [&] {
      v = nullptr;
      if (each.takenUp) again = Qen::Ptr<Listener>(raw);
      throw std::runtime_error("after letting go");
    };
    entity->singleHostModeSupportedIs(true);
    EXPECT_EQ(log, each.expected);
    if (again) again->onChange = nullptr;
  }
}

/// Gives a port back when it goes: its destructor writes the port.
struct Lease {
  Dot1xIntfStatus* port;
  ~Lease() { port->portAuthStateIs(PortAuthState::blocked); }
};

/// A reactor whose member's destructor changes what it watches, after its log has gone.
struct Leasing : Dot1xIntfStatus::NotifieeConst {
  Leasing(Dot1xIntfStatus* port, int& calls) : lease{port}, calls(calls) {}
  void onPortAuthState() override {
    ++calls;
    log.push_back("heard");
  }
  Lease lease;
  std::vector<std::string> log;
  int& calls;
};

/// A base whose destructor writes the port, and whose callback asks the derived class.
struct Hooked : Dot1xIntfStatus::NotifieeConst {
  explicit Hooked(Dot1xIntfStatus* port) : port(port) {}
  ~Hooked() override { port->portAuthStateIs(PortAuthState::authorized); }
  void onPortAuthState() override { hook(); }
  virtual void hook() = 0;
  Dot1xIntfStatus* port;
};

struct Hook final : Hooked {
  Hook(Dot1xIntfStatus* port, int& calls) : Hooked(port), calls(calls) {}
  void hook() override { ++calls; }
  int& calls;
};

// Once a reactor's last reference has gone it is not called, whether that happens in a delivery or
// not, even by the changes that its own destruction makes. The others hear those changes.
TEST(ReactorLifetime, NoReactorIsCalledDuringItsOwnDestruction) {
  for (bool const inADelivery : {false, true}) {
    SCOPED_TRACE(inADelivery);
    auto const port = dot1xIntfStatusFactory(Ovrix::IntfId("swp1"));
    port->portAuthStateIs(PortAuthState::authorized);
    int leasingCalls = 0;
    int hookCalls = 0;
    auto leasing = watch<Leasing>(port, port.get(), leasingCalls);
    auto hooked = watch<Hook>(port, port.get(), hookCalls);
    Log log;
    auto const hw = hwStatusFactory("hw");
    auto const trigger = listen(hw, "trigger", log);
    auto const letGo = [&](auto& reactor) {
      if (!inADelivery) return void(reactor = nullptr);
      trigger->onChange = [&] { reactor = nullptr; };
      hw->singleHostModeSupportedIs(!hw->singleHostModeSupported());
    };

    letGo(leasing);
    EXPECT_EQ(leasingCalls, 0);
    EXPECT_EQ(hookCalls, 1) << "the other hears the lease go";
    EXPECT_EQ(port->portAuthState(), PortAuthState::blocked);
    letGo(hooked);
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(port->portAuthState(), PortAuthState::authorized);
    EXPECT_EQ(port->notifiees().size(), 0U);
  }
}

/// Counts what it hears of the port.
struct Counting : Dot1xIntfStatus::NotifieeConst {
  void onPortAuthState() override { ++heard; }
  int heard = 0;
};

// A setter on a port with more reactors than a delivery holds inside either changes nothing and
// raises, or every reactor and the copy hear of it: at whichever allocation fails.
TEST(ReactorLifetime, ADeliveryThatCannotAllocateLeavesNothingHalfDone) {
  if (!FailingAllocation::available()) GTEST_SKIP() << "allocations cannot be made to fail";
  Connection connection;
  auto const root = statusFactory("status");
  auto const port = root->dot1xIntfStatusIs(Ovrix::IntfId("swp1"));
  connection.source.publish(root, Qen::Link::Access::readOnly);
  connection.drain();
  ASSERT_TRUE(connection.copy.synced());
  auto const copied =
      connection.dir->entity<Status>("status")->dot1xIntfStatus(Ovrix::IntfId("swp1"));
  std::vector<Qen::Ptr<Counting>> counting;
  for (int made = 0; made < 24; ++made) counting.push_back(watch<Counting>(port));

  PortAuthState next = PortAuthState::authorized;
  for (std::size_t nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    bool failed = false;
    {
      FailingAllocation const failing(nth);
      try {
        port->portAuthStateIs(next);
      } catch (std::bad_alloc const&) {
        failed = true;
      }
      if (!failing.failed()) {
        ASSERT_FALSE(failed);
        break;
      }
    }
    int const expected = failed ? 0 : 1;
    for (auto const& reactor : counting) EXPECT_EQ(std::exchange(reactor->heard, 0), expected);
    EXPECT_EQ(port->portAuthState() == next, !failed);
    if (failed) continue;
    connection.drain();
    EXPECT_EQ(copied->portAuthState(), next) << "the copy heard";
    next = next == PortAuthState::authorized ? PortAuthState::blocked : PortAuthState::authorized;
  }

  // Making the child, which counts a modification, counts none if it fails; made, it reaches the
  // copy.
  for (std::size_t nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    U32 const modifications = port->modificationCount();
    bool failed = false;
    {
      FailingAllocation const failing(nth);
      try {
        port->statsIs();
      } catch (std::bad_alloc const&) {
        EXPECT_FALSE(port->stats());
        EXPECT_EQ(port->modificationCount(), modifications);
        continue;
      }
      failed = failing.failed();
    }
    connection.drain();
    EXPECT_TRUE(copied->stats());
    if (!failed) break;
    port->statsDel();
    connection.drain();
  }
}

// The room had for telling many reactors of a change goes with the change, also when the change
// turns out to be none, or fails after the room was had: what the thread holds is bounded by what
// it is telling now. Each case is followed by a change whose first allocation must be that room.
TEST(ReactorLifetime, AChangeOfNothingKeepsNoRoom) {
  if (!FailingAllocation::available()) GTEST_SKIP() << "allocations cannot be made to fail";
  auto const port = dot1xIntfStatusFactory(Ovrix::IntfId("swp1"));
  port->authSupplicantIs(mac(1), true);
  port->supplicantIs(mac(1));
  std::vector<Qen::Ptr<Counting>> counting;
  for (int made = 0; made < 20; ++made) counting.push_back(watch<Counting>(port));

  auto const raises = [](std::size_t nth, auto change) {
    FailingAllocation const failing(nth);
    try {
      change();
    } catch (std::bad_alloc const&) {
      return true;
    }
    return false;
  };
  PortAuthState next = PortAuthState::authorized;
  auto const toggle = [&] {
    port->portAuthStateIs(next);
    next = next == PortAuthState::authorized ? PortAuthState::blocked : PortAuthState::authorized;
  };
  toggle();
  for (auto const& reactor : counting) reactor->heard = 0;

  struct Case {
    char const* what;
    std::function<void()> change;
    // The allocation that fails, if any; 0 for none.
    std::size_t failing;
  };
  Case const cases[] = {
      {"an equal value", [&] { port->authSupplicantIs(mac(1), true); }, 0},
      {"an absent value removed", [&] { port->authSupplicantDel(mac(9)); }, 0},
      {"an absent member removed", [&] { port->supplicantDel(mac(9)); }, 0},
      {"a value that cannot be made", [&] { port->authSupplicantIs(mac(8), true); }, 2},
      {"a member that cannot be made", [&] { port->supplicantIs(mac(8)); }, 2},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.failing == 0) {
      c.change();
    } else {
      EXPECT_TRUE(raises(c.failing, c.change));
    }
    EXPECT_TRUE(raises(1, toggle)) << "room was kept";
    toggle();
    for (auto const& reactor : counting) EXPECT_EQ(std::exchange(reactor->heard, 0), 1);
  }
}

/// Counts what it hears of the port swp1.
struct PortCounting : SupplicantStatus::NotifieeConst {
  void onSupplicantIntfStatus(Ovrix::IntfId key) override { heard += key == port(1) ? 1 : 0; }
  int heard = 0;
};

// A member replaced in its node lets go of the old one, whose weak reactor hears that before the
// owner's 20 reactors hear of the key. Whatever that reactor changes, the owner's delivery has the
// room that the replacement had: it either raises before anything has changed, or every reactor
// hears, at whichever allocation fails.
TEST(ReactorLifetime, AReplacedMemberKeepsTheRoomItHadForItsOwnersReactors) {
  if (!FailingAllocation::available()) GTEST_SKIP() << "allocations cannot be made to fail";
  std::optional<FailingAllocation> failingNext;
  // Whether the change of the reactor could not have its room.
  bool refused = false;
  struct Case {
    char const* what;
    std::function<void(SupplicantStatus& owner)> change;
    // Each allocation of the replacement fails in turn; else the first after the change begins.
    bool eachFails = true;
  };
  Case const cases[] = {
      {"nothing", [](SupplicantStatus&) {}},
      {"an absent key removed",
       [](SupplicantStatus& owner) { owner.supplicantIntfStatusDel(port(9)); }},
      {"an absent key removed, with no room to be had",
       [&failingNext, &refused](SupplicantStatus& owner) {
         failingNext.emplace(1);
         try {
           owner.supplicantIntfStatusDel(port(9));
         } catch (std::bad_alloc const&) {
           refused = true;
         }
       },
       false},
      {"another member added",
       [](SupplicantStatus& owner) { owner.supplicantIntfStatusIs(port(2), "dev9"); }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::size_t nth = 1;; ++nth) {
      SCOPED_TRACE(nth);
      auto const owner = supplicantStatusFactory("supplicant");
      auto const node = owner->newSupplicantIntfStatus(port(1), "dev1");
      Log log;
      auto const old = weakly<Noting<Dot1xIntfSupplicantStatus>>(node->qenElement(), "old", log);
      old->onZero = [&c, raw = owner.get()] { c.change(*raw); };
      std::vector<Qen::Ptr<PortCounting>> counting;
      for (int made = 0; made < 20; ++made) counting.push_back(watch<PortCounting>(owner));

      bool raised = false;
      bool failed = false;
      {
        std::optional<FailingAllocation> failing;
        if (c.eachFails) failing.emplace(nth);
        try {
          node->memberIs(port(1), "dev2");
        } catch (std::bad_alloc const&) {
          raised = true;
        }
        failed = failing && failing->failed();
        failingNext.reset();
      }
      if (!c.eachFails) {
        EXPECT_TRUE(std::exchange(refused, false));
      }
      EXPECT_EQ(node->qenElement()->deviceIntfId().view(), raised ? "dev1" : "dev2");
      for (auto const& reactor : counting) EXPECT_EQ(reactor->heard, raised ? 0 : 1);
      if (!failed) break;
    }
  }
}

// Before the owner's 20 reactors hear that swp1 was replaced, the old member's weak reactor drops
// the owner to 16 reactors, or none, and replaces swp2, a change small enough to need no room;
// swp2's old member's weak reactor then brings the owner to 17, so that change's delivery needs
// more room than it had. It may not take the room that swp1's replacement had: at whichever
// allocation fails, swp1 is either left as it was and unheard of, or replaced and heard of by all.
TEST(ReactorLifetime, AChangeThatHadNoRoomTakesNoneThatAnotherHad) {
  if (!FailingAllocation::available()) GTEST_SKIP() << "allocations cannot be made to fail";
  for (std::size_t const left : {16, 0}) {
    for (std::size_t nth = 1;; ++nth) {
      SCOPED_TRACE(testing::Message() << left << " left, allocation " << nth);
      auto const owner = supplicantStatusFactory("supplicant");
      auto const swp1 = owner->newSupplicantIntfStatus(port(1), "dev1");
      auto const swp2 = owner->newSupplicantIntfStatus(port(2), "dev1");
      std::vector<Qen::Ptr<PortCounting>> counting;
      for (int made = 0; made < 20; ++made) counting.push_back(watch<PortCounting>(owner));
      Log log;
      // Its destructors note what they do, and may not run out of room.
      log.reserve(8);
      auto old1 = weakly<Noting<Dot1xIntfSupplicantStatus>>(swp1->qenElement(), "old1", log);
      auto const old2 = weakly<Noting<Dot1xIntfSupplicantStatus>>(swp2->qenElement(), "old2", log);
      // It lets go of itself, and is destroyed once no delivery runs, before swp1's is told.
      old1->onZero = [&old1] { old1 = nullptr; };
      old1->onDestroy = [&] {
        counting.resize(left);
        try {
          swp2->memberIs(port(2), "dev2");
        } catch (std::bad_alloc const&) {
          // It changed nothing, as a destructor that cannot raise must take it.
        }
      };
      old2->onZero = [&] {
        while (counting.size() < 17) counting.push_back(watch<PortCounting>(owner));
      };

      bool raised = false;
      bool failed = false;
      {
        FailingAllocation const failing(nth);
        try {
          swp1->memberIs(port(1), "dev2");
        } catch (std::bad_alloc const&) {
          raised = true;
        }
        failed = failing.failed();
      }
      EXPECT_EQ(swp1->qenElement()->deviceIntfId().view(), raised ? "dev1" : "dev2");
      for (auto const& reactor : counting) EXPECT_EQ(reactor->heard, raised ? 0 : 1);
      if (!failed) break;
    }
  }
}

/// The world of the randomised test: roots, and reactors on them that act on it at random. A root
/// may be made again under its name, often where the old one was; each one made has a serial
/// number, and a reactor is told only of changes to the one that it watches.
class World {
 public:
  static constexpr int rootCount = 2;
  static constexpr int mostReactors = 64;
  // What a reactor moved to no root watches.
  static constexpr int none = -1;

  explicit World(unsigned seed) : random_(seed) {
    for (int e = 0; e < rootCount; ++e) {
      roots_.emplace_back();
      current_.push_back(none);
      restart(e);
      for (int k = 0; k < 4; ++k) roots_.back()->dot1xIntfStatusIs(port(k));
    }
    for (int made = 0; made < 44; ++made) make(pick(rootCount));
  }

  /// Lets the reactors act on what they hear, then checks that every one that is alive and
  /// registered on a root that is still there hears a plain change once; and that one which cannot
  /// be told for want of memory changes nothing.
  void run() {
    for (int step = 0; step < 12; ++step) {
      changeUnheld(pick(rootCount));
      runJobs();
    }
    quiet_ = true;
    for (int e = 0; e < rootCount; ++e) {
      SCOPED_TRACE(e);
      auto const root = reach(e);
      if (!root) continue;
      std::vector<int> expected(reactors_.size());
      for (std::size_t i = 0; i < reactors_.size(); ++i) {
        bool const alive = destroyed_[i] == 0;
        expected[i] = alive && watching_[i] == current_[e] && raw_[i]->notifier() ? 1 : 0;
      }
      Ovrix::IntfId const added = port(1000 + e);
      if (root->notifiees().size() > Qen::ListSnapshot<Frame::ReactorBase>::inPlace &&
          FailingAllocation::available()) {
        FailingAllocation const failing(1);
        EXPECT_THROW(root->dot1xIntfStatusIs(added), std::bad_alloc);
        EXPECT_FALSE(root->dot1xIntfStatus(added)) << "nothing changed";
      }
      std::fill(heard_.begin(), heard_.end(), 0);
      Changing const changing(*this, *root);
      root->dot1xIntfStatusIs(added);
      EXPECT_EQ(heard_, expected);
    }
    runJobs();
    roots_.clear();
    for (auto& reactor : held_) reactor = nullptr;
    sentinels_.clear();
    EXPECT_THAT(destroyed_, testing::Each(1));
  }

 private:
  /// Notes when the last reference to its root goes, after which the root's ports go.
  struct Sentinel : Status::NotifieeConst {
    Sentinel(World& world, int serial) : world(world), serial(serial) {}
    void onZeroReferences() override { world.tearing_[serial] = true; }
    World& world;
    int serial;
  };

  /// Names the root whose change is being told, for as long as it lives.
  class Changing {
   public:
    Changing(World& world, Status const& root) : world_(world) {
      world.changing_.push_back(world.serialAt_.at(&root));
    }
    Changing(Changing const&) = delete;
    Changing& operator=(Changing const&) = delete;
    ~Changing() { world_.changing_.pop_back(); }

   private:
    World& world_;
  };

  struct Actor : Status::Notifiee {
    Actor(World& world, int number) : world(world), number(number) {}
    ~Actor() override { world.going(*this); }
    void onDot1xIntfStatus(Ovrix::IntfId) override { world.heard(*this); }
    World& world;
    int number;
    std::vector<Qen::Ptr<Actor>> holds;
  };

  // What was queued is used now: whatever it holds is alive. Letting go of it may destroy a root,
  // whose reactors queue more.
  void runJobs() {
    while (!jobs_.empty()) {
      std::vector<Qen::Ptr<Status>> jobs;
      jobs.swap(jobs_);
      for (auto const& job : jobs) {
        if (job) {
          EXPECT_FALSE(job->name().view().empty());
        }
      }
    }
  }

  int pick(int count) { return static_cast<int>(random_() % static_cast<unsigned>(count)); }

  /// The latest root made under name `e`, if it is there.
  Qen::Ptr<Status> reach(int e) {
    if (roots_[e]) return roots_[e];
    for (std::size_t i = 0; i < reactors_.size(); ++i) {
      if (destroyed_[i] == 0 && !dying_[i] && watching_[i] == current_[e] && raw_[i]->notifier()) {
        return raw_[i]->notifier();
      }
    }
    return nullptr;
  }

  /// Lets go of root `e` and makes another of its name, which the allocator may place where the
  /// old one was, if that has gone.
  void restart(int e) {
    roots_[e] = nullptr;
    roots_[e] = statusFactory("root" + std::to_string(e));
    int const serial = static_cast<int>(tearing_.size());
    serialAt_[roots_[e].get()] = serial;
    current_[e] = serial;
    tearing_.push_back(false);
    sentinels_.push_back(watch<Sentinel>(roots_[e], *this, serial));
    sentinels_.back()->isWeakReferenceIs(true);
  }

  /// Moves reactor `i` to root `to`, or to none, through a reference taken for the call.
  void move(int i, int to) {
    if (destroyed_[i] != 0 || dying_[i]) return;
    Qen::Ptr<Status> const root = to < rootCount ? reach(to) : nullptr;
    // Letting go of the old root may make another of this name.
    watching_[i] = root ? serialAt_.at(root.get()) : none;
    Qen::Ptr<Actor> const moved(raw_[i]);
    moved->notifierIs(root);
  }

  void make(int e) {
    if (reactors_.size() == mostReactors) return;
    int const number = static_cast<int>(reactors_.size());
    auto reactor = Qen::make<Actor>(*this, number);
    if (pick(4) != 0) reactor->isWeakReferenceIs(true);
    reactor->isRegisteredNotifieeIs(true);
    reactor->notifierIs(reach(e));
    reactors_.push_back(reactor.get());
    raw_.push_back(reactor.get());
    held_.push_back(reactor);
    watching_.push_back(reactor->notifier() ? current_[e] : none);
    destroyed_.push_back(0);
    dying_.push_back(false);
    heard_.push_back(0);
  }

  // Changes a root, if it is there, holding nothing of it, so that a reactor's callback may let go
  // of it.
  void changeUnheld(int e) {
    Status* const root = reach(e).get();
    if (root) change(*root);
  }

  // Adds or removes a port; a few levels deep at most.
  void change(Status& root) {
    if (nesting_ == 3) return;
    ++nesting_;
    Qen::ScopeExit const done([this] { --nesting_; });
    Changing const changing(*this, root);
    Ovrix::IntfId const key = port(pick(6));
    if (root.dot1xIntfStatus(key)) {
      root.dot1xIntfStatusDel(key);
    } else {
      root.dot1xIntfStatusIs(key);
    }
  }

  // Does to the world what a caller may.
  void act(Actor* self) {
    int const other = pick(static_cast<int>(reactors_.size()));
    switch (pick(13)) {
      case 0:
      case 1: held_[other] = nullptr; break;
      case 2:
        // Taking up again one that nothing but a delivery holds, as an intrusive count allows.
        if (destroyed_[other] == 0 && !dying_[other]) held_[other] = Qen::Ptr<Actor>(raw_[other]);
        break;
      case 3:
        if (self && destroyed_[other] == 0 && !dying_[other] && other > self->number) {
          self->holds.emplace_back(raw_[other]);
        }
        break;
      case 4: roots_[pick(rootCount)] = nullptr; break;
      case 5: make(pick(rootCount)); break;
      case 6:
        if (self && watching_[self->number] != none) {
          for (int e = 0; e < rootCount; ++e) {
            if (current_[e] == watching_[self->number]) changeUnheld(e);
          }
        }
        break;
      case 7: changeUnheld(pick(rootCount)); break;
      case 8:
        // Lets go of its root, which may be the last to hold it.
        if (self) self->isWeakReferenceIs(true);
        break;
      case 9: runJobs(); break;
      case 10: move(other, pick(rootCount + 1)); break;
      case 11: {
        // Makes a root again, and moves one onto it.
        int const e = pick(rootCount);
        restart(e);
        move(other, e);
        break;
      }
      default:
        if (self) self->holds.clear();
        break;
    }
  }

  void heard(Actor& actor) {
    int const i = actor.number;
    EXPECT_EQ(destroyed_[i], 0) << i;
    EXPECT_FALSE(dying_[i]) << i << " is called during its destruction";
    ++heard_[i];
    // Holding the root through the callback would keep it from going during the delivery.
    bool const handed = actor.notifier() != nullptr;
    if (!handed) {
      EXPECT_TRUE(watching_[i] != none && tearing_[watching_[i]])
          << i << " is called without its root";
    } else if (!changing_.empty()) {
      EXPECT_EQ(watching_[i], changing_.back()) << i << " is told of another root's change";
    }
    if (quiet_) return;
    // Now and then it keeps what it was handed for later, which holds a root that is not going.
    if (!handed || pick(8) == 0) jobs_.emplace_back(actor.notifier());
    act(&actor);
    act(&actor);
  }

  void going(Actor& actor) {
    int const i = actor.number;
    ++destroyed_[i];
    dying_[i] = true;
    if (quiet_) return;
    // Its own root too, which it may not hear now.
    if (auto const root = actor.notifier(); root && pick(2) == 0) change(*root);
    act(nullptr);
    actor.holds.clear();
  }

  std::mt19937 random_;
  std::vector<Qen::Ptr<Status>> roots_;
  // By serial number.
  std::vector<Qen::Ptr<Sentinel>> sentinels_;
  std::vector<bool> tearing_;
  // The serial number of each root name's latest root.
  std::vector<int> current_;
  // Of the latest root made at each address.
  std::map<Status const*, int> serialAt_;
  // Of the roots whose changes are being told, the innermost last.
  std::vector<int> changing_;
  std::vector<Actor*> reactors_;
  std::vector<Actor*> raw_;
  std::vector<Qen::Ptr<Actor>> held_;
  // By serial number.
  std::vector<int> watching_;
  std::vector<int> destroyed_;
  std::vector<bool> dying_;
  std::vector<int> heard_;
  std::vector<Qen::Ptr<Status>> jobs_;
  int nesting_ = 0;
  bool quiet_ = false;
};

// Reactors that let go of one another and of their roots, take one another up again, make new
// ones and change roots, from their callbacks and destructors, nested, at random: each is destroyed
// once, is never called during or after its destruction nor without its root but in the root's
// teardown, hears while it is held, and every reference handed to it stays good.
TEST(ReactorLifetime, ReactorsActingOnEachOtherAtRandomKeepToTheModel) {
  for (unsigned seed = 0; seed < 400; ++seed) {
    SCOPED_TRACE(seed);
    World(seed).run();
    if (testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace Dot1x::Test
