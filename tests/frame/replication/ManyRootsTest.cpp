// A link's copies, and what their reactors may do to them while a new link brings them up to date.

#include "support/Connection.h"
#include "support/Shadow.h"

namespace Dot1x::Test {
namespace {

constexpr int rootCount = 6;

Qen::Name nameOf(int number) { return Qen::Name("hw" + std::to_string(number)); }

/// Hears its copy change, and then lets go of the next copy's name and of the reactor that watches
/// it, whose destructor lets go of the name after that in turn, and so on to the end. Each may also
/// destroy the link that is applying the change.
struct Dropper : HwStatus::NotifieeConst {
  Dropper(Qen::Ptr<Qen::Dir> dir, int number, int& dropped)
      : dir(std::move(dir)), number(number), dropped(dropped) {}
  ~Dropper() override {
    ++dropped;
    dropNext();
  }

  void onSingleHostModeSupported() override {
    dropNext();
    if (endsLink) endsLink->reset();
  }

  void dropNext() {
    if (number + 1 < rootCount) dir->entityDel(nameOf(number + 1));
    next = nullptr;
  }

  Qen::Ptr<Qen::Dir> dir;
  int number;
  int& dropped;
  Qen::Ptr<Dropper> next;
  std::unique_ptr<Qen::Link>* endsLink = nullptr;
};

// A new link resynchronises the copies of many roots in place while their reactors let go of other
// copies, of each other in their destructors, nested, and even of the link: the link counts and
// finds its copies all the same, is synced once every copy that it feeds is whole, and the
// directory holds copies equal to their roots.
TEST(ManyRoots, CopiesLetGoOfDuringAResynchronisationAreCountedRight) {
  for (bool const endingLink : {false, true}) {
    SCOPED_TRACE(endingLink ? "the first reactor ends the link" : "the link stays");
    std::vector<Qen::Ptr<HwStatus>> roots;
    for (int number = 0; number < rootCount; ++number)
      roots.push_back(hwStatusFactory(nameOf(number)));
    auto const dir = Qen::dirFactory("copies");
    {
      Connection first(dir);
      for (auto const& root : roots) first.source.publish(root, Qen::Link::Access::readOnly);
      first.drain();
      ASSERT_TRUE(first.copy.synced());
    }
    int dropped = 0;
    // Only the first reactor is held from outside; each holds the next.
    Qen::Ptr<Dropper> head;
    for (int number = rootCount - 1; number >= 0; --number) {
      auto const reactor = watch<Dropper>(dir->entity(nameOf(number)), dir, number, dropped);
      reactor->next = head;
      head = reactor;
    }
    for (auto const& root : roots) root->singleHostModeSupportedIs(true);

    Qen::Link source({});
    auto copy = std::make_unique<Qen::Link>(Qen::LinkOptions{.mounts = dir});
    if (endingLink) head->endsLink = &copy;
    for (auto const& root : roots) source.publish(root, Qen::Link::Access::readOnly);
    while (copy) {
      auto const bytes = source.output();
      if (bytes.empty()) break;
      copy->receive(bytes);
      source.outputTaken(bytes.size());
    }
    EXPECT_EQ(dropped, rootCount - 1);
    EXPECT_EQ(copy == nullptr, endingLink);
    if (copy) {
      EXPECT_TRUE(copy->synced());
    }
    // It still feeds the copies that the directory has let go of.
    copy.reset();
    std::size_t held = 0;
    for (int number = 0; number < rootCount; ++number) {
      auto const copied = dir->entity<HwStatus>(nameOf(number));
      if (!copied) continue;
      ++held;
      EXPECT_EQ(differenceOf(*copied, *roots[number]), "") << number;
    }
    EXPECT_EQ(held, 1U) << "the rest were let go of";

    // A new link brings them back.
    Connection again(dir);
    for (auto const& root : roots) again.source.publish(root, Qen::Link::Access::readOnly);
    again.drain();
    EXPECT_TRUE(again.copy.synced());
    for (int number = 0; number < rootCount; ++number) {
      auto const copied = dir->entity<HwStatus>(nameOf(number));
      ASSERT_TRUE(copied) << number;
      EXPECT_EQ(differenceOf(*copied, *roots[number]), "") << number;
    }
    EXPECT_THAT(again.copyRefusals, testing::IsEmpty());
  }
}

// A source that takes a root off its link before the copy is whole, and announces another under the
// same name, has the copy mounted afresh: the link forgets the first, and is synced once the second
// is whole.
TEST(ManyRoots, ACopyMountedAfreshBeforeItWasWholeIsForgotten) {
  Connection link;
  auto const first = hwStatusFactory("hw");
  link.source.publish(first, Qen::Link::Access::readOnly);
  first->qenNboAttrLogSaDel(link.source.demuxer().out());
  auto const second = hwStatusFactory("hw");
  second->singleHostModeSupportedIs(true);
  link.source.publish(second, Qen::Link::Access::readOnly);
  link.drain();
  EXPECT_TRUE(link.copy.synced());
  auto const copy = link.dir->entity<HwStatus>("hw");
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->singleHostModeSupported());
  EXPECT_THAT(link.copyRefusals, testing::IsEmpty());
}

}  // namespace
}  // namespace Dot1x::Test
