// Separate models on separate threads, each with its own roots, directory, links and reactors,
// share only what the process holds once: type objects, their descriptions and texts, the table of
// interface names and the hash seed. Under ThreadSanitizer any write that two threads make to one
// of those without synchronisation fails the run.

#include <startup/ExpectedSchema.h>
#include <support/ByName.h>
#include <support/Connection.h>
#include <support/Shadow.h>

#include <Qen/core/ScopeExit.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <type_traits>

namespace Dot1x::Test {
namespace {

/// Counts the ports that come and go, reading each one that it hears of.
class PortCounter : public Status::NotifieeConst {
 public:
  void onDot1xIntfStatus(Ovrix::IntfId key) override {
    ++heard;
    if (Qen::Ptr<Dot1xIntfStatus const> const member = notifier()->dot1xIntfStatus(key)) {
      lastState = member->portAuthState();
    }
  }
  int heard = 0;
  PortAuthState lastState{};
};

/// One model, its copy over a pair of links, and the reactors of both. `thread` keeps its keys
/// apart from those of the other threads.
class Model {
 public:
  static constexpr int rounds = 400;

  explicit Model(int thread)
      : thread_(thread), link_(Qen::dirFactory(Qen::concat("copies", std::to_string(thread)))) {}

  /// What went wrong; empty if nothing did.
  std::string run() {
    Qen::Ptr<Status> const copy = link_.replicate(status_);
    // Without a key, it lands under the name of its type.
    Qen::Ptr<Dot1xStats> const statsCopy = link_.replicate(stats_);
    if (!copy || !statsCopy) return "a root did not arrive";
    auto const counter = watch<PortCounter>(copy);
    Shadow::Listener const quiet = [](Slot const&) {};
    Shadow const listening(*copy, &quiet);
    Handle const root = handleOfEntity(status_.get());

    Qen::Ptr<Dot1xIntfStatus> const kept = status_->dot1xIntfStatusIs(port(thread_ * 100));
    for (int round = 0; round < rounds; ++round) {
      std::string const failure = change(root, *kept, round);
      if (!failure.empty()) return Qen::concat("round ", std::to_string(round), ": ", failure);
      link_.drain();
      if (auto const found = differenceOf(*copy, *status_); !found.empty()) return found;
      if (statsCopy->rxStart() != stats_->rxStart()) return "rxStart did not arrive";
      if (!removeTransient(root, round)) return "the transient port was not removed";
      // The copy is read-only: this stays local until the next round's change overwrites it.
      set(handleOfEntity(copy->dot1xIntfStatus(kept->intfId()).get()), "reauthPeriod", boxed(-1.0));
      link_.drain();
    }
    // The kept port and a transient one in each round, made and removed.
    if (counter->heard != 1 + 2 * rounds)
      return Qen::concat("heard ", std::to_string(counter->heard));
    if (link_.copyRefusals.size() != rounds) return "a write to the read-only copy went unrefused";
    return listening.differenceFrom(Shadow(*copy));
  }

 private:
  Ovrix::IntfId transient() const { return port(thread_ * 100 + 1); }

  /// Changes the kept port by type and by name, and makes the transient one by name.
  std::string change(Handle const& root, Dot1xIntfStatus& kept, int round) {
    auto const n = U16(round);
    stats_->rxStartInc(1);
    if (status_->attributeString(Qen::FrameworkId::name) != "name") return "attributeString";
    // A generic tool copies the texts of type objects and of their attributes' descriptions.
    Qen::QenType const* const type = kept.fwkType();
    Qen::Name const typeName = type->name();
    Qen::Name const attributeName = type->attr("portAuthState")->name();
    if (typeName != "Dot1xIntfStatus" || attributeName != "portAuthState") return "type texts";
    kept.vlanIdIs(Bridging::VlanIdOrNone(U16(n % 4000 + 1)));
    kept.authSupplicantIs(mac(n % 4), n % 3 == 0);
    kept.supplicantIs(mac(n % 5))->identityIs(Qen::concat("user", std::to_string(n)));
    if (n % 7 == 0) kept.supplicantDel(mac((n + 1) % 5));

    Handle const keptHandle = perform(root, "dot1xIntfStatus", Op::read, boxed(kept.intfId()));
    set(keptHandle, "portAuthState", boxed(PortAuthState(n % 3)));
    set(keptHandle, "reauthPeriod", boxed(n + 0.5));
    if (get<PortAuthState>(keptHandle, "portAuthState") != PortAuthState(n % 3)) {
      return "portAuthState by name";
    }
    if (get<Bridging::VlanIdOrNone>(keptHandle, "vlanId") != kept.vlanId()) return "vlanId by name";
    Handle const state =
        keptHandle->type()->attr("hostMode")->type()->genericIf("'singleHost'", true);
    set(keptHandle, "hostMode", state);
    if (get(keptHandle, "hostMode")->strRep() != state->strRep()) return "hostMode by text";

    std::size_t walked = 0;
    auto it = keptHandle->attributeIteratorConst(keptHandle->attributeId("supplicant"));
    for (; keptHandle->attributeIterator_nonNull(it); keptHandle->attributeIterator_iterInc(it)) {
      walked += get<Ovrix::EthAddr>(keptHandle->attributeIterator_iterObj(it), "mac") != mac(99);
    }
    if (walked != kept.supplicantRange().size()) return "the walk by name";

    Handle const made =
        perform(root, "dot1xIntfStatus", Op::write, nullptr, arguments({boxed(transient())}));
    set(made, "lastRequestType", boxed(U8(n)));
    return perform(root, "dot1xIntfStatus", Op::size)->as<U32>() == 2 ? "" : "size by name";
  }

  /// By name in odd rounds, by type in even ones.
  bool removeTransient(Handle const& root, int round) {
    if (round % 2 == 1)
      return bool(perform(root, "dot1xIntfStatus", Op::erase, boxed(transient())));
    return bool(status_->dot1xIntfStatusDel(transient()));
  }

  int thread_;
  Qen::Ptr<Status> status_ = statusFactory("status");
  Qen::Ptr<Dot1xStats> stats_ = dot1xStatsFactory();
  Connection link_;
};

// A type object is never counted, so it may not pass to a pointer that would count it: taking the
// reference over from an uncounted pointer would release one that was never taken.
static_assert(std::is_constructible_v<Qen::Ptr<Qen::QenType const>, Qen::Ptr<Qen::QenType>>);
static_assert(!std::is_constructible_v<Qen::Ptr<Qen::PtrInterface>, Qen::Ptr<Qen::QenType>>);
static_assert(!std::is_constructible_v<Qen::Ptr<Qen::PtrInterface>, Qen::QenType*>);
static_assert(!std::is_constructible_v<Qen::Ptr<Qen::HashNode>, Qen::Ptr<Qen::QenAttr>>);

/// How many references each type object that the models reach holds.
std::vector<U32> typeReferences() {
  std::vector<U32> counts;
  for (Qen::QenType const* type :
       {Status::_fwkType(), Dot1xIntfStatus::_fwkType(), Dot1xSupplicant::_fwkType(),
        Qen::typeOf<PortAuthState>(), Qen::typeOf<HostMode>(), Qen::typeOf<Ovrix::IntfId>(),
        Qen::typeOf<Ovrix::EthAddr>(), Qen::typeOf<Bridging::VlanIdOrNone>(), Qen::typeOf<double>(),
        Qen::typeOf<U8>(), Qen::typeOf<U32>(), Qen::typeOf<bool>(),
        Qen::GenericIf::List::_fwkType()}) {
    counts.push_back(type->references());
  }
  return counts;
}

// Without the switch for thread-safe counting, as a program that never shares a model leaves it.
TEST(Threads, SeparateModelsOnSeparateThreadsNeedNoSwitch) {
  ASSERT_FALSE(Qen::VFPtrInterface::enableThreadSafePointers);
  std::vector<U32> const before = typeReferences();
  constexpr int threads = 4;
  std::vector<std::string> failures(threads);
  std::vector<std::thread> running;
  for (int thread = 0; thread < threads; ++thread) {
    running.emplace_back([thread, &failures] { failures[thread] = Model(thread).run(); });
  }
  for (auto& each : running) each.join();

  EXPECT_THAT(failures, testing::Each(""));
  // Lost updates of a shared count would show here, even where no sanitizer looks.
  EXPECT_EQ(typeReferences(), before);
}

/// Every text that a type object of the model, or one that it reaches through its attributes,
/// holds: its names, and those of each attribute's description, key and constructor arguments.
std::vector<Qen::String8 const*> descriptionTexts() {
  std::vector<Qen::QenType const*> pending;
  for (ModelFileRow const& file : modelFiles()) {
    for (TypeRow const& row : file.types) {
      pending.push_back(Qen::QenType::typeNode(Qen::concat("Dot1x::", row.name)));
    }
  }
  std::set<Qen::QenType const*> seen;
  std::vector<Qen::String8 const*> texts;
  while (!pending.empty()) {
    Qen::QenType const* const type = pending.back();
    pending.pop_back();
    if (!type || !seen.insert(type).second) continue;
    texts.push_back(&type->name());
    texts.push_back(&type->qualifiedName());
    for (Qen::Ptr<Qen::QenAttr> const& attr : type->attributeQ()) {
      texts.push_back(&attr->name());
      texts.push_back(&attr->settings().keyName);
      for (Qen::Name const& name : attr->constructorArgNameQ()) texts.push_back(&name);
      for (Qen::Name const& name : attr->constructorArgTypeQ()) texts.push_back(&name);
      pending.push_back(attr->type());
      pending.push_back(attr->settings().keyType);
    }
  }
  return texts;
}

// A generic tool on each thread copies the texts of the descriptions and type objects as it likes,
// without the switch: none of them is counted, so no copy races with another's.
TEST(Threads, EveryTextOfADescriptionMayBeCopiedByAnyThread) {
  ASSERT_FALSE(Qen::VFPtrInterface::enableThreadSafePointers);
  std::vector<Qen::String8 const*> const texts = descriptionTexts();
  ASSERT_GT(texts.size(), 100U);
  constexpr int threads = 4;
  std::vector<std::size_t> copied(threads);
  std::vector<std::thread> running;
  for (int thread = 0; thread < threads; ++thread) {
    running.emplace_back([&texts, &copied, thread] {
      for (int round = 0; round < 50; ++round) {
        for (Qen::String8 const* text : texts) {
          Qen::String8 const copy = *text;
          Qen::String8 const again = copy;
          copied[thread] += again.size() == text->size();
        }
      }
    });
  }
  for (auto& each : running) each.join();
  EXPECT_THAT(copied, testing::Each(50 * texts.size()));
}

// Two threads each make a directory of the same name and copy a port into it. Each one's path,
// the form that the copy prints, leads to its own port, never to the other thread's, and a look-up
// of a directory that the thread makes and lets go of over and over finds it or nothing.
TEST(Threads, APathReachesOnlyWhatItsOwnThreadMade) {
  ASSERT_FALSE(Qen::VFPtrInterface::enableThreadSafePointers);
  constexpr int threads = 4;
  std::vector<std::string> failures(threads);
  std::vector<std::thread> running;
  for (int thread = 0; thread < threads; ++thread) {
    running.emplace_back([thread, &failures] {
      auto const status = statusFactory("status");
      status->dot1xIntfStatusIs(port(1))->vlanIdIs(Bridging::VlanIdOrNone(U16(thread + 1)));
      Connection link(Qen::dirFactory("copies"));
      Qen::Ptr<Status> const copy = link.replicate(status);
      if (!copy) return void(failures[thread] = "no copy");
      Qen::Ptr<Dot1xIntfStatus> const port1 = copy->dot1xIntfStatus(port(1));
      Qen::QenType const* const type = Dot1xIntfStatus::_fwkType();
      if (port1->fullName() != "/copies/status/dot1xIntfStatus/swp1") {
        return void(failures[thread] = Qen::concat("named ", port1->fullName().view()));
      }
      Qen::String8 const path("'/copies/status/dot1xIntfStatus/swp1'");
      for (int round = 0; round < 200; ++round) {
        if (type->genericIf(path, true)->voidPtrIs(type) != port1.get()) {
          return void(failures[thread] = "the path led elsewhere");
        }
        port1->portAuthStateIs(PortAuthState(round % 3));
        auto churned = Qen::dirFactory("churn");
        churned->entityIs(statusFactory("s"));
        if (Status::_fwkType()->genericIf("'/churn/s'", true)->voidPtrIs(Status::_fwkType()) !=
            churned->entity("s").get()) {
          return void(failures[thread] = "the churned directory was not found");
        }
        churned = nullptr;
        if (Status::_fwkType()->genericIf("'/churn/s'", true)->voidPtrIs(Status::_fwkType())) {
          return void(failures[thread] = "a directory outlived its last reference");
        }
      }
    });
  }
  for (auto& each : running) each.join();
  EXPECT_THAT(failures, testing::Each(""));
}

class Country;

/// Hears a port of the country that holds it, and now and then leaves for the other country from
/// its own callback, and may throw once it has been posted on.
class Wanderer : public Dot1xIntfStatus::NotifieeConst {
 public:
  static std::atomic<int> alive;
  // Told that a callback threw after it had been posted on.
  static std::atomic<int> toldAbroad;
  Wanderer() { ++alive; }
  ~Wanderer() override { --alive; }
  void onPortAuthState() override;
  void onNotificationException(Qen::AttributeId) override { ++toldAbroad; }
  // The country that holds it, or null while it is posted.
  std::atomic<Country*> home = nullptr;
};
std::atomic<int> Wanderer::alive = 0;
std::atomic<int> Wanderer::toldAbroad = 0;

/// The orders in which a callback hands its own reactor on.
enum class Leaving {
  // It holds a reference, gives up the notifier, and posts it.
  held,
  // It lets go of the last reference and takes one again from a plain pointer, then gives up the
  // notifier.
  takenThenLeft,
  // It lets go of the last reference, gives up the notifier while only the delivery keeps it, and
  // then takes a reference again.
  leftThenTaken,
};

/// A thread's own model: a port, the wanderers that watch it, and the post from the other thread.
class Country {
 public:
  explicit Country(unsigned seed) : random_(seed) {}

  void send(Qen::Ptr<Wanderer> wanderer) {
    std::scoped_lock const locked(postGuard_);
    post_.push_back(std::move(wanderer));
  }

  /// What went wrong on this thread; empty if nothing did.
  std::string run(Country& other, int rounds) {
    other_ = &other;
    for (int made = 0; made < 3; ++made) settle(Qen::make<Wanderer>());
    for (int round = 0; round < rounds; ++round) {
      port_->portAuthStateIs(PortAuthState(round % 3));
      for (Qen::Ptr<Wanderer>& arrived : collect()) {
        if (!chance(4)) settle(std::move(arrived));
      }
      if (held_.empty()) settle(Qen::make<Wanderer>());
    }
    held_.clear();
    return failure_;
  }

  /// Called from a wanderer's callback on this thread.
  void heard(Wanderer& wanderer) {
    if (wanderer.home != this || wanderer.notifier() != port_) failure_ = "heard abroad";
    if (!chance(3)) return;
    auto const place = std::ranges::find(held_, &wanderer);
    if (place == held_.end()) return void(failure_ = "heard, though not held");
    bool const sole = port_->notifiees().size() == 1;
    (sole ? fromSole : fromWalk) += 1;
    auto const order = Leaving(random_() % 3);
    Qen::Ptr<Wanderer> leaving;
    if (order == Leaving::held) {
      leaving = std::move(*place);
      held_.erase(place);
    } else {
      held_.erase(place);
      if (order == Leaving::takenThenLeft) leaving = Qen::Ptr<Wanderer>(&wanderer);
    }
    wanderer.home = nullptr;
    wanderer.notifierIs(nullptr);
    if (order == Leaving::leftThenTaken) leaving = Qen::Ptr<Wanderer>(&wanderer);
    other_->send(std::move(leaving));
    // The delivery leaves it alone also when the callback throws.
    if (chance(2)) throw std::runtime_error("posted on");
  }

  std::vector<Qen::Ptr<Wanderer>> collect() {
    std::scoped_lock const locked(postGuard_);
    return std::exchange(post_, {});
  }

  std::atomic<int> fromSole = 0;
  std::atomic<int> fromWalk = 0;

 private:
  bool chance(unsigned in) { return random_() % in == 0; }
  void settle(Qen::Ptr<Wanderer> wanderer) {
    wanderer->home = this;
    wanderer->notifierIs(port_);
    wanderer->isRegisteredNotifieeIs(true);
    held_.push_back(std::move(wanderer));
  }

  std::minstd_rand random_;
  Qen::Ptr<Dot1xIntfStatus> port_ = dot1xIntfStatusFactory(port(1));
  std::vector<Qen::Ptr<Wanderer>> held_;
  Country* other_ = nullptr;
  std::string failure_;
  std::mutex postGuard_;
  std::vector<Qen::Ptr<Wanderer>> post_;
};

void Wanderer::onPortAuthState() { home.load()->heard(*this); }

// A reactor that a callback hands to another thread, in any of the orders of `Leaving`, is that
// thread's from then on: the delivery that ran the callback neither calls it, nor reads it, nor
// lets go of it, nor tells it that the callback threw, whether it was the entity's only reactor or
// one of several.
TEST(Threads, AReactorHandedOnFromItsCallbackBelongsToTheThreadThatTakesItUp) {
  Qen::VFPtrInterface::enableThreadSafePointers = true;
  Qen::ScopeExit const unset([] { Qen::VFPtrInterface::enableThreadSafePointers = false; });
  int sole = 0;
  int walked = 0;
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    Country first(seed);
    Country second(seed * 7919);
    std::string firstFailure;
    std::string secondFailure;
    std::latch started(2);
    std::thread one([&] {
      started.arrive_and_wait();
      firstFailure = first.run(second, 2000);
    });
    std::thread two([&] {
      started.arrive_and_wait();
      secondFailure = second.run(first, 2000);
    });
    one.join();
    two.join();
    EXPECT_EQ(firstFailure, "");
    EXPECT_EQ(secondFailure, "");
    first.collect();
    second.collect();
    EXPECT_EQ(Wanderer::alive, 0);
    EXPECT_EQ(Wanderer::toldAbroad, 0);
    sole += first.fromSole + second.fromSole;
    walked += first.fromWalk + second.fromWalk;
  }
  // Both ways of delivering were taken.
  EXPECT_GT(sole, 0);
  EXPECT_GT(walked, 0);
}

}  // namespace
}  // namespace Dot1x::Test
