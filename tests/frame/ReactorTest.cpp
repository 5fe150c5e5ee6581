// Reactors: registration, the order of the notifiee list, and delivery over a snapshot of it.

#include <support/ByName.h>
#include <support/Connection.h>
#include <support/Listener.h>

#include <Qen/core/ScopeExit.h>

#include <random>

namespace Dot1x::Test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// A reactor joins the list once registered and given a notifier, in either order.
TEST(Reactor, JoinsOnceRegisteredAndGivenANotifier) {
  Log log;
  auto const entity = hwStatusFactory("hw");
  auto const early = Qen::make<Listener>("early", log);
  early->isRegisteredNotifieeIs(true);
  early->isRegisteredNotifieeIs(true);
  EXPECT_EQ(early->name(), "");
  early->notifierIs(entity);
  auto const late = Qen::make<Listener>("late", log);
  late->notifierIs(entity);
  EXPECT_EQ(late->name(), "hw");
  EXPECT_THAT(notifiees(*entity), ElementsAre(early.get()));
  late->isRegisteredNotifieeIs(true);
  late->isRegisteredNotifieeIs(true);
  EXPECT_THAT(notifiees(*entity), ElementsAre(early.get(), late.get()));

  U32 const version = entity->notifiees().version();
  early->notifierIs(entity);
  EXPECT_EQ(entity->notifiees().version(), version) << "the same notifier changes nothing";
  early->isRegisteredNotifieeIs(false);
  early->isRegisteredNotifieeIs(false);
  EXPECT_THAT(notifiees(*entity), ElementsAre(late.get()));
  EXPECT_EQ(entity->references(), 3U) << "the list holds none";

  entity->singleHostModeSupportedIs(true);
  EXPECT_THAT(log, ElementsAre("late"));
}

TEST(Reactor, ANewNotifierTakesARegisteredReactorAlong) {
  Log log;
  auto const first = hwStatusFactory("first");
  auto const second = hwStatusFactory("second");
  auto const reactor = listen(first, "reactor", log);

  reactor->notifierIs(second);
  EXPECT_THAT(notifiees(*first), IsEmpty());
  EXPECT_THAT(notifiees(*second), ElementsAre(reactor.get()));
  EXPECT_EQ(first->references(), 1U);

  // Null and an entity of another type both leave the reactor registered, waiting.
  for (Qen::Ptr<Qen::PtrInterface const> const& other :
       {Qen::Ptr<Qen::PtrInterface const>(),
        Qen::Ptr<Qen::PtrInterface const>(dot1xStatsFactory())}) {
    reactor->notifierIs(other);
    EXPECT_FALSE(reactor->notifier());
    EXPECT_TRUE(reactor->isRegisteredNotifiee());
    EXPECT_THAT(notifiees(*second), IsEmpty());
    EXPECT_EQ(second->references(), 1U);
    reactor->notifierIs(second);
    EXPECT_THAT(notifiees(*second), ElementsAre(reactor.get()));
  }
  EXPECT_EQ(reactor->name(), "second");
}

// The framework's own calls, reached past the reactor's class, move the reactor as a whole: its
// list is always the one that its notifier and registration say.
TEST(Reactor, TheFrameworksCallsMoveAReactorWhole) {
  Log log;
  auto const first = hwStatusFactory("first");
  auto const second = hwStatusFactory("second");
  auto const reactor = listen(first, "reactor", log);
  Qen::PtrInterface::NotifieeConst& framework = *reactor;

  framework.Qen::PtrInterface::NotifieeConst::notifierIs(second);
  EXPECT_THAT(notifiees(*first), IsEmpty());
  EXPECT_THAT(notifiees(*second), ElementsAre(reactor.get()));
  framework.Qen::PtrInterface::NotifieeConst::notifierIs(dot1xStatsFactory());
  EXPECT_FALSE(reactor->notifier()) << "an entity of another type counts as none";
  EXPECT_THAT(notifiees(*second), IsEmpty());

  framework.Qen::PtrInterface::NotifieeConst::notifierIs(second);
  framework.Qen::PtrInterface::NotifieeConst::isRegisteredNotifieeIs(false);
  EXPECT_THAT(notifiees(*second), IsEmpty());
  second->singleHostModeSupportedIs(true);
  framework.Qen::PtrInterface::NotifieeConst::isRegisteredNotifieeIs(true);
  second->singleHostModeSupportedIs(false);
  EXPECT_THAT(log, ElementsAre("reactor"));
  EXPECT_EQ(first->references(), 1U);
  EXPECT_EQ(second->references(), 2U);
}

// Replication's companions stand first, the latest first; every other reactor, generic handles'
// companions too, in the order of registration.
TEST(Reactor, DeliveryCallsReplicationFirstThenInOrder) {
  Log log;
  auto const entity = hwStatusFactory("hw");
  auto const x = listen(entity, "x", log);
  Connection a;
  a.source.publish(entity, Qen::Link::Access::readOnly);
  Heard handle(boxed(entity), &log);
  auto const y = listen(entity, "y", log);
  Connection b;
  b.source.publish(entity, Qen::Link::Access::readOnly);
  auto const silent = watch<HwStatus::Notifiee>(entity);
  std::vector<Qen::Ptr<Listener>> crowd;
  for (int number = 0; number < 20; ++number) crowd.push_back(listen(entity, "crowd", log));

  auto const linked = notifiees(*entity);
  ASSERT_EQ(linked.size(), 26U);
  auto const demuxerOf = [](Qen::PtrInterface::NotifieeConst const* reactor) {
    auto const* const adapter = dynamic_cast<Qen::StreamAdapter const*>(reactor->qenRawReactor());
    return adapter ? adapter->streamDemuxer() : nullptr;
  };
  EXPECT_EQ(demuxerOf(linked[0]), &b.source.demuxer());
  EXPECT_EQ(demuxerOf(linked[1]), &a.source.demuxer());
  EXPECT_EQ(linked[2], x.get());
  EXPECT_EQ(linked[3]->qenRawReactor(), handle.handle.get());
  EXPECT_EQ(linked[4], y.get());
  EXPECT_EQ(linked[5], silent.get());

  entity->singleHostModeSupportedIs(true);
  Log expected{"x", "handle 258", "y"};
  expected.resize(23, "crowd");
  EXPECT_EQ(log, expected);
}

// The snapshot is taken when a delivery starts: what the list gains or loses meanwhile shows in the
// next one.
TEST(Reactor, RegistrationsDuringADeliveryCountFromTheNext) {
  Log log;
  auto const entity = hwStatusFactory("hw");
  auto const first = listen(entity, "first", log);
  auto const second = listen(entity, "second", log);
  Qen::Ptr<Listener> added;
  first->onChange = [&] {
    second->isRegisteredNotifieeIs(false);
    if (!added) added = listen(entity, "added", log);
  };
  entity->singleHostModeSupportedIs(true);
  entity->singleHostModeSupportedIs(false);
  EXPECT_THAT(log, ElementsAre("first", "second", "first", "added"));
}

// One whose last holder lets go during a delivery is skipped and destroyed.
TEST(Reactor, OneReleasedDuringADeliveryIsSkipped) {
  Log log;
  auto const entity = hwStatusFactory("hw");
  auto const first = listen(entity, "first", log);
  auto second = listen(entity, "second", log);
  auto third = listen(entity, "third", log);
  auto const fourth = listen(entity, "fourth", log);
  first->onChange = [&] {
    second = nullptr;
    third = nullptr;
  };
  entity->singleHostModeSupportedIs(true);
  EXPECT_THAT(log, ElementsAre("first", "second destroyed", "third destroyed", "fourth"));
  EXPECT_EQ(fourth->references(), 1U);
}

// An inner delivery that passes a released reactor must leave it to the outer one, which has it
// still ahead; one that the walk has passed already goes by the time the setter returns.
TEST(Reactor, ReleasedInANestedDeliveryOuterSkipsIt) {
  Log log;
  auto const entity = hwStatusFactory("hw");
  auto first = listen(entity, "first", log);
  auto const second = listen(entity, "second", log);
  auto third = listen(entity, "third", log);
  auto const fourth = listen(entity, "fourth", log);
  first->onChange = [&] {
    if (entity->singleHostModeSupported()) entity->singleHostModeSupportedIs(false);
  };
  second->onChange = [&] {
    if (!entity->singleHostModeSupported()) third = nullptr;
  };
  int fourthHeard = 0;
  fourth->onChange = [&] {
    if (++fourthHeard == 2) first = nullptr;
  };
  entity->singleHostModeSupportedIs(true);
  EXPECT_THAT(log, ElementsAre("first", "first", "second", "fourth", "second", "third destroyed",
                               "fourth", "first destroyed"));
  EXPECT_THAT(notifiees(*entity), ElementsAre(second.get(), fourth.get()));
}

// Released while a delivery runs, the only reactor of another entity is skipped there as well, and
// goes when the outer delivery ends.
TEST(Reactor, ReleasedSoleReactorOfAnotherEntityIsSkipped) {
  Log log;
  auto const entity = hwStatusFactory("hw");
  auto const other = hwStatusFactory("other");
  auto const first = listen(entity, "first", log);
  auto sole = listen(other, "sole", log);
  first->onChange = [&] {
    sole = nullptr;
    other->singleHostModeSupportedIs(true);
    log.push_back("first returns");
  };
  entity->singleHostModeSupportedIs(true);
  EXPECT_THAT(log, ElementsAre("first", "first returns", "sole destroyed"));
}

// Destroying a kept reactor may start a delivery that passes another kept one. Each is destroyed
// once, and that delivery runs to its end. A reactor lets go of two reactors of a root, `a` and the
// weak `b`; the root's weak `w` hears what `a`'s destruction does to it.
TEST(Reactor, KeptReactorsAreDestroyedOnceWhateverTheirDestructionStarts) {
  struct Case {
    char const* what;
    bool lastHolder;  // else `a`'s destruction adds a port
    Log expected;
  };
  for (Case const& c : {
           Case{"a changes the root", false, {"r", "a destroyed", "b destroyed", "w"}},
           // Its members go as well, which `w` hears.
           Case{"a is the last holder of the root",
                true,
                {"r", "a destroyed", "b destroyed", "w zero", "w"}},
       }) {
    SCOPED_TRACE(c.what);
    Log log;
    auto const entity = hwStatusFactory("hw");
    auto root = statusFactory("root");
    root->dot1xIntfStatusIs(port(1));
    auto const weak = [&](std::string name) {
      auto reactor = watch<PortListener>(root, std::move(name), log);
      reactor->isWeakReferenceIs(true);
      return reactor;
    };
    auto a = watch<PortListener>(root, "a", log);
    auto b = weak("b");
    auto const w = weak("w");
    if (!c.lastHolder) a->onDestroy = [held = root.get()] { held->dot1xIntfStatusIs(port(2)); };
    auto const r = listen(entity, "r", log);
    r->onChange = [&] {
      a = nullptr;
      b = nullptr;
    };
    if (c.lastHolder) root = nullptr;
    entity->singleHostModeSupportedIs(true);
    EXPECT_EQ(log, c.expected);
  }
}

// Reactors that let go of one another from their callbacks, and whose destruction changes entities
// and lets go of others, at random: each is destroyed once and is not called after, and all go once
// nothing holds them. With few reactors, most deliveries are to a sole one, which the setter calls.
TEST(Reactor, ReleasesFromCallbacksAndDestructorsAtRandom) {
  constexpr int entityCount = 3;
  for (int const reactorCount : {4, 24}) {
    for (unsigned seed = 0; seed < 300; ++seed) {
      SCOPED_TRACE(testing::Message() << reactorCount << " reactors, seed " << seed);
      std::mt19937 random(seed);
      auto const pick = [&](int count) { return static_cast<int>(random() % count); };
      std::vector<Qen::Ptr<HwStatus>> entities;
      for (int made = 0; made < entityCount; ++made) entities.push_back(hwStatusFactory("hw"));
      int nesting = 0;
      auto const change = [&](int number) {
        if (number < 0 || nesting == 3) return;
        ++nesting;
        Qen::ScopeExit const done([&] { --nesting; });
        HwStatus& changed = *entities[number];
        changed.singleHostModeSupportedIs(!changed.singleHostModeSupported());
      };

      Log log;
      std::vector<int> destroyed(reactorCount);
      std::vector<Qen::Ptr<Listener>> held(reactorCount);
      // Each holds only later ones, so that nothing holds itself.
      for (int number = reactorCount - 1; number >= 0; --number) {
        int const watched = pick(entityCount);
        held[number] = listen(entities[watched], std::to_string(number), log);
        std::vector<Qen::Ptr<Listener>> holds;
        for (int later = number + 1; later < reactorCount; ++later) {
          if (pick(8) == 0) holds.push_back(held[later]);
        }
        int const drops[] = {pick(reactorCount), pick(reactorCount)};
        int const changes = pick(2) == 0 ? pick(entityCount) : -1;
        held[number]->onChange = [&, number, drops, changes] {
          EXPECT_EQ(destroyed[number], 0);
          for (int const dropped : drops) held[dropped] = nullptr;
          change(changes);
        };
        // Not its own entity, which would call it while it is being destroyed.
        int const changesWhenGoing = pick(2) == 0 ? (watched + 1 + pick(2)) % entityCount : -1;
        held[number]->onDestroy = [&, number, holds, changesWhenGoing]() mutable {
          ++destroyed[number];
          change(changesWhenGoing);
          holds.clear();
        };
      }

      for (int step = 0; step < 20; ++step) change(pick(entityCount));
      for (auto& reactor : held) reactor = nullptr;
      EXPECT_THAT(destroyed, testing::Each(1));
    }
  }
}

// A reactor leaves the list, or the chain of those that hear nothing, from any place; the others
// keep their order.
TEST(Reactor, LeavesFromAnyPlace) {
  for (std::size_t const leaving : {0U, 1U, 3U}) {
    SCOPED_TRACE(leaving);
    Log log;
    auto entity = hwStatusFactory("hw");
    auto const weak = [&](std::string name) {
      auto reactor = listen(entity, std::move(name), log);
      reactor->isWeakReferenceIs(true);
      return reactor;
    };
    std::vector<Qen::Ptr<Listener>> reactors;
    for (int made = 0; made < 4; ++made) reactors.push_back(weak(std::to_string(made)));
    Qen::Ptr<Listener> const left = reactors[leaving];
    left->isRegisteredNotifieeIs(false);
    std::erase(reactors, left);
    reactors.push_back(weak("4"));
    left->isRegisteredNotifieeIs(true);
    reactors.push_back(left);
    std::vector<Qen::PtrInterface::NotifieeConst const*> linked;
    for (auto const& reactor : reactors) linked.push_back(reactor.get());
    EXPECT_THAT(notifiees(*entity), testing::ElementsAreArray(linked));

    // The entity's end forgets every reactor in the chain, which has lost one from inside.
    for (auto const& reactor : reactors) reactor->isRegisteredNotifieeIs(false);
    reactors[leaving]->isRegisteredNotifieeIs(true);
    entity = nullptr;
    for (auto const& reactor : reactors) EXPECT_FALSE(reactor->notifier());
  }
}

TEST(Reactor, OneThatLetsGoOfItselfEndsItsCallbackFirst) {
  Log log;
  auto const entity = hwStatusFactory("hw");
  auto first = listen(entity, "first", log);
  auto const second = listen(entity, "second", log);
  first->onChange = [&] {
    first = nullptr;
    log.push_back("first returns");
  };
  entity->singleHostModeSupportedIs(true);
  EXPECT_THAT(log, ElementsAre("first", "first returns", "first destroyed", "second"));
}

// A throwing callback is reported to itself and the others go on.
TEST(Reactor, AThrowingCallbackIsToldAndTheOthersGoOn) {
  Log log;
  auto const entity = hwStatusFactory("hw");
  auto const first = listen(entity, "first", log);
  auto const second = listen(entity, "second", log);
  first->onChange = [] { throw std::runtime_error("refused"); };
  first->onError = [&](Qen::AttributeId) {
    try {
      throw;
    } catch (std::runtime_error const& error) {
      log.emplace_back(error.what());
    }
  };
  entity->singleHostModeSupportedIs(true);
  EXPECT_THAT(log, ElementsAre("first", "first failed 258", "refused", "second"));
  EXPECT_TRUE(entity->singleHostModeSupported());
  EXPECT_EQ(entity->modificationCount(), 1U);
}

// What onNotificationException throws ends the delivery and reaches the writer.
TEST(Reactor, ThrowingFromTheHandlerEndsTheDelivery) {
  Log log;
  auto const entity = hwStatusFactory("hw");
  auto const first = listen(entity, "first", log);
  auto const second = listen(entity, "second", log);
  auto const third = listen(entity, "third", log);
  second->onChange = [] { throw std::runtime_error("refused"); };
  second->onError = [](Qen::AttributeId) { throw std::logic_error("escalated"); };

  EXPECT_THAT([&] { entity->singleHostModeSupportedIs(true); },
              testing::ThrowsMessage<std::logic_error>("escalated"));
  EXPECT_THAT(log, ElementsAre("first", "second", "second failed 258"));
  EXPECT_TRUE(entity->singleHostModeSupported());
  EXPECT_EQ(entity->modificationCount(), 1U);
  for (Listener const* reactor : {first.get(), second.get(), third.get()})
    EXPECT_EQ(reactor->references(), 1U);

  log.clear();
  second->onZero = [] { throw std::runtime_error("refused"); };
  EXPECT_THROW(entity->zeroReferencesIs(true), std::logic_error);
  EXPECT_THAT(log, ElementsAre("first zero", "second zero", "second failed 5"));
}

// A setter called from a callback delivers in full before the outer goes on.
TEST(Reactor, ANestedSetterDeliversInFullFirst) {
  Log log;
  auto const entity = hwStatusFactory("hw");
  auto const first = listen(entity, "first", log);
  auto const second = listen(entity, "second", log);
  first->onChange = [&] {
    if (entity->singleHostModeSupported()) entity->singleHostModeSupportedIs(false);
  };
  second->onChange = [&] { log.push_back(entity->singleHostModeSupported() ? "true" : "false"); };
  entity->singleHostModeSupportedIs(true);
  EXPECT_THAT(log, ElementsAre("first", "first", "second", "false", "second", "false"));
  EXPECT_EQ(entity->modificationCount(), 2U);
}

TEST(Reactor, TheEntityMayGoDuringADelivery) {
  Log log;
  auto entity = hwStatusFactory("hw");
  auto const first = listen(entity, "first", log);
  auto const second = listen(entity, "second", log);
  HwStatus* const held = entity.get();
  entity = nullptr;
  first->onChange = [&] {
    first->notifierIs(nullptr);
    second->notifierIs(nullptr);
  };
  held->singleHostModeSupportedIs(true);
  EXPECT_THAT(log, ElementsAre("first")) << "the entity has gone";
}

TEST(Reactor, OneSwitchedOffOrDestroyedLeavesWithoutACall) {
  Log log;
  auto const entity = hwStatusFactory("hw");
  auto first = listen(entity, "first", log);
  auto const second = listen(entity, "second", log);
  second->hasNotificationActiveIs(false);
  EXPECT_THAT(notifiees(*entity), ElementsAre(first.get(), second.get()))
      << "only companions leave when switched off";

  // Marked for deletion or not, a reactor that is still linked leaves when it goes.
  auto third = listen(entity, "third", log);
  third->qenDoZombieReactors(true);
  first = nullptr;
  third = nullptr;
  EXPECT_THAT(notifiees(*entity), ElementsAre(second.get()));
  entity->singleHostModeSupportedIs(true);
  EXPECT_THAT(log, ElementsAre("first destroyed", "third destroyed", "second"));
}

}  // namespace
}  // namespace Dot1x::Test
