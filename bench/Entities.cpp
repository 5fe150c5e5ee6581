// Setters and access by name.

#include "Bench.h"
#include "Messages.pb.h"

#include <sigc++/sigc++.h>

#include <memory>
#include <ranges>

namespace Dot1x::Bench {
namespace {

constexpr std::size_t batch = 200'000;
constexpr int rounds = 101;

template <class Step>
double each(Step step) {
  return nanosecondsEach(batch, [&step] {
    for (std::size_t done = 0; done < batch; ++done) {
      step(done);
      benchmark::ClobberMemory();
    }
  });
}

struct Counting final : HwStatus::Notifiee {
  void onSingleHostModeSupported() override { ++heard; }
  long heard = 0;
};

Sample setter(int reactorCount) {
  Qen::Ptr<HwStatus> const status = hwStatusFactory("hw");
  std::vector<Qen::Ptr<Counting>> reactors;
  for (int made = 0; made < reactorCount; ++made) {
    reactors.push_back(Qen::make<Counting>());
    reactors.back()->notifierIs(status);
    reactors.back()->isRegisteredNotifieeIs(true);
  }
  return [status, reactors] {
    return each([&hw = *status](std::size_t done) { hw.singleHostModeSupportedIs(done % 2 == 0); });
  };
}

// Letting go of many reactors of one entity, one by one, as the caller or as a reactor's callback.
enum class Order { oldestFirst, newestFirst };

struct Dropping final : HwStatus::Notifiee {
  void onSingleHostModeSupported() override { drop(); }
  std::function<void()> drop;
};

// Each sample makes `count` reactors and times only their release, per reactor.
Sample dropping(int count, Order order, bool fromCallback) {
  return [=] {
    Qen::Ptr<HwStatus> const status = hwStatusFactory("hw");
    auto const dropper = Qen::make<Dropping>();
    dropper->notifierIs(status);
    dropper->isRegisteredNotifieeIs(true);
    std::vector<Qen::Ptr<Counting>> reactors;
    for (int made = 0; made < count; ++made) {
      reactors.push_back(Qen::make<Counting>());
      reactors.back()->notifierIs(status);
      reactors.back()->isRegisteredNotifieeIs(true);
    }
    auto const drop = [&] {
      if (order == Order::oldestFirst) {
        for (auto& reactor : reactors) reactor = nullptr;
      } else {
        for (auto& reactor : reactors | std::views::reverse) reactor = nullptr;
      }
    };
    if (!fromCallback) return nanosecondsEach(count, drop);
    dropper->drop = drop;
    return nanosecondsEach(count, [&] { status->singleHostModeSupportedIs(true); });
  };
}

void addDropCases() {
  // Every case against the cheapest: the oldest first, by the caller, from the shortest list.
  Setup const baseline = [] { return dropping(1'000, Order::oldestFirst, false); };
  for (int const count : {1'000, 10'000, 100'000}) {
    for (Order const order : {Order::oldestFirst, Order::newestFirst}) {
      for (bool const fromCallback : {false, true}) {
        if (count == 1'000 && order == Order::oldestFirst && !fromCallback) continue;
        std::string const name = "drop/" + std::to_string(count) +
                                 (order == Order::oldestFirst ? "/oldest first" : "/newest first") +
                                 (fromCallback ? "/in a callback" : "/by the caller");
        compare(
            name, 3, 7, [=] { return dropping(count, order, fromCallback); }, baseline);
      }
    }
  }
}

}  // namespace

/// The baseline of a setter: compare, store, and a plain loop of virtual calls. Visible outside
/// this file, so that the compiler cannot know every listener and skip the virtual call.
struct PlainListener {
  virtual ~PlainListener() = default;
  virtual void onChange() = 0;
};

namespace {

template <int>
struct PlainCounting final : PlainListener {
  void onChange() override { ++heard; }
  long heard = 0;
};

struct Plain {
  void valueIs(bool wanted) {
    if (value == wanted) return;
    value = wanted;
    for (auto const& listener : listeners) listener->onChange();
  }

  bool value = false;
  std::vector<std::unique_ptr<PlainListener>> listeners;
};

Sample plainSetter(int listenerCount) {
  auto const plain = std::make_shared<Plain>();
  for (int made = 0; made < listenerCount; ++made) {
    plain->listeners.push_back(std::make_unique<PlainCounting<0>>());
  }
  // With a single implementation in sight, a compiler guesses it and inlines the call.
  benchmark::DoNotOptimize(std::make_unique<PlainCounting<1>>());
  benchmark::DoNotOptimize(std::make_unique<PlainCounting<2>>());
  return [plain] { return each([&p = *plain](std::size_t done) { p.valueIs(done % 2 == 0); }); };
}

/// The same setter with a signal of libsigc++, whose slots each count a call.
struct Signalling {
  void valueIs(bool wanted) {
    if (value == wanted) return;
    value = wanted;
    changed.emit();
  }

  bool value = false;
  sigc::signal<void()> changed;
};

Sample signalSetter(int slotCount) {
  auto const signalling = std::make_shared<Signalling>();
  auto const heard = std::make_shared<std::vector<long>>(slotCount);
  for (long& count : *heard) signalling->changed.connect([&count] { ++count; });
  return [signalling, heard] {
    return each([&s = *signalling](std::size_t done) { s.valueIs(done % 2 == 0); });
  };
}

Sample readByName() {
  auto const handle = Qen::QenType::genericIf(hwStatusFactory("hw").get(), true);
  return [handle, name = Qen::String8("singleHostModeSupported")] {
    return each([&](std::size_t) {
      auto const value = handle->attributeOp(
          {handle->attributeId(name), Qen::GenericIf::AttributeOp::read}, nullptr, nullptr);
      benchmark::DoNotOptimize(*static_cast<bool*>(value->voidPtrIs(Qen::typeOf<bool>())));
    });
  };
}

/// The same read from a message of protocol buffers, through their reflection: what a user would
/// pick to read a field by its name.
Sample readByReflection() {
  auto const message = std::make_shared<messages::HwStatus>();
  message->set_name("hw");
  return [message, name = std::string("singleHostModeSupported")] {
    return each([&](std::size_t) {
      google::protobuf::FieldDescriptor const* const field =
          message->GetDescriptor()->FindFieldByName(name);
      benchmark::DoNotOptimize(message->GetReflection()->GetBool(*message, field));
    });
  };
}

}  // namespace

void addEntityCases() {
  for (int const reactors : {0, 1, 8}) {
    std::string const name = "setter/reactors:" + std::to_string(reactors);
    // A sole reactor is called from the setter itself; more are walked by the library.
    double const target = reactors == 0 ? 2.5 : reactors == 1 ? 2 : 3;
    compare(
        name, target, rounds, [reactors] { return setter(reactors); },
        [reactors] { return plainSetter(reactors); });
    if (reactors == 0) continue;
    compare(
        name + "/against libsigc++", 1, rounds, [reactors] { return setter(reactors); },
        [reactors] { return signalSetter(reactors); });
  }
  count("setter/reactors:16/allocations", 0, [] {
    Sample const sample = setter(16);
    std::uint64_t const before = allocations();
    sample();
    return static_cast<double>(allocations() - before);
  });
  compare("read by name/against protobuf reflection", 1, rounds, readByName, readByReflection);
  addDropCases();
}

}  // namespace Dot1x::Bench
