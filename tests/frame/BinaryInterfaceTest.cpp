// What a setter inlined in a program built before reads of the library's objects: the README
// promises that these stay as they are until the first number of the version changes. Each number
// here is that promise; one that must change needs a new first number, and with it new sonames.
// The exported symbols that such a setter calls are checked by tools/check-exports.

#include <support/Listener.h>

#include <cstddef>
#include <cstring>

namespace Dot1x::Test {
namespace {

using Frame::Deliveries;
using Frame::EntityBase;
using Frame::ReactorBase;
using Reactors = Qen::ListRaw<ReactorBase>;

// The thread's delivery state, `Frame::thisThread`, which the setter reaches without a call.
static_assert(sizeof(Deliveries) == 48 && alignof(Deliveries) == 8);
static_assert(offsetof(Deliveries, depth) == 0 && offsetof(Deliveries, draining) == 4);
static_assert(offsetof(Deliveries, walks) == 8 && offsetof(Deliveries, readied) == 16);
static_assert(offsetof(Deliveries, kept) == 24);
// An entity's reactor list, a reactor and the base of every reactor: programs derive their own.
static_assert(sizeof(Reactors) == 24 &&
              sizeof(Qen::ListRaw<ReactorBase, Frame::KeptReactors>) == 24);
static_assert(sizeof(Qen::PtrInterface::NotifieeConst) == 24 && sizeof(ReactorBase) == 56);

template <class T>
T wordAt(void const* object, std::size_t offset) {
  T word;
  std::memcpy(&word, static_cast<char const*>(object) + offset, sizeof word);
  return word;
}

// The list's head and size, where the setter reads them, in an entity of any type.
TEST(BinaryInterface, AnEntitysReactorListIsWhereASetterReadsIt) {
  Log log;
  auto const status = statusFactory("status");
  auto const hw = hwStatusFactory("hw");
  auto const first = watch<HwStatus::Notifiee>(hw);
  auto const second = watch<HwStatus::Notifiee>(hw);
  watch<HwStatus::Notifiee>(hw);  // joins and leaves, so that the list's version is not its size
  for (EntityBase const* entity :
       {static_cast<EntityBase const*>(status.get()), static_cast<EntityBase const*>(hw.get())}) {
    auto const* const list = reinterpret_cast<char const*>(&entity->notifiees());
    EXPECT_EQ(list - reinterpret_cast<char const*>(entity), 56);
  }
  EXPECT_EQ(wordAt<ReactorBase const*>(&hw->notifiees(), 0), first.get()) << "the head";
  EXPECT_EQ(wordAt<U32>(&hw->notifiees(), 16), 2U) << "the size";
  EXPECT_EQ(wordAt<U32>(&status->notifiees(), 16), 0U);
}

// One word holds the notifier and the flags: it equals the entity exactly when a setter may call
// the reactor untested. A reactor let go of during a delivery is kept (1), then destroyed (2), and
// a companion (4) never equals it.
TEST(BinaryInterface, AReactorsNotifierWordAndItsFlagsAreWhereASetterReadsThem) {
  Log log;
  auto const hw = hwStatusFactory("hw");
  auto const* const notifier = static_cast<Qen::PtrInterface const*>(hw.get());
  constexpr std::size_t word = 16;
  auto const word_of = [](Qen::PtrInterface::NotifieeConst const* reactor) {
    return wordAt<std::uintptr_t>(reactor, word);
  };

  auto held = Qen::make<Listener>("held", log);
  held->notifierIs(hw);
  held->isRegisteredNotifieeIs(true);
  EXPECT_EQ(word_of(held.get()), reinterpret_cast<std::uintptr_t>(notifier));

  std::uintptr_t kept = 0;
  Listener* const raw = held.get();
  held->onChange = [&] {
    held = nullptr;
    kept = word_of(raw);
  };
  std::uintptr_t gone = 0;
  raw->onDestroy = [&] { gone = word_of(raw); };
  hw->singleHostModeSupportedIs(true);
  EXPECT_EQ(kept, reinterpret_cast<std::uintptr_t>(notifier) | 1U);
  EXPECT_EQ(gone, reinterpret_cast<std::uintptr_t>(notifier) | 2U);

  Heard const heard(boxed(hw));
  ASSERT_EQ(hw->notifiees().size(), 1U);
  EXPECT_EQ(word_of(hw->notifiees().head()), reinterpret_cast<std::uintptr_t>(notifier) | 4U);
}

// The slot that a setter calls when a reactor's callback throws, as its byte offset in the table
// of virtual functions (a pointer to a virtual member holds it plus one).
TEST(BinaryInterface, TheSlotOfOnNotificationExceptionStays) {
  auto const member = &Qen::PtrInterface::NotifieeConst::onNotificationException;
  static_assert(sizeof member == 2 * sizeof(std::ptrdiff_t));
  std::ptrdiff_t parts[2];
  std::memcpy(parts, &member, sizeof parts);
  EXPECT_EQ(parts[0] - 1, 96) << "byte offset";
  EXPECT_EQ(parts[1], 0) << "adjustment";
}

}  // namespace
}  // namespace Dot1x::Test
