// Whatever happens on the way, a copy equals its source once the links have drained.
//
// A seed builds a small tree of processes: a source of all eight roots, copies, and copies of
// copies. It then runs a few rounds of random edits, reactions, transfers, stalls and cuts, and
// drains and checks after each. The source writes in the first round; in a later one a copy may
// write in its place, or each may write a share.
//
// DOT1X_FIRST_SEED and DOT1X_SEEDS choose other seeds than the default ones, and QEN_HASH_SEED the
// hash seed, which is otherwise new in each run.

#include <support/Shadow.h>
#include <support/Uplink.h>

#include <gtest/gtest.h>

#include <deque>
#include <iostream>
#include <set>

namespace Dot1x::Test {
namespace {

using Access = Qen::Link::Access;
using Attributes = std::set<Qen::QenAttr const*>;

struct Process {
  std::string name;
  /// Null for the source.
  Process* upstream = nullptr;
  Qen::Ptr<Qen::Dir> dir;
  std::vector<Qen::Ptr<Qen::Entity>> roots;
  Uplink uplink;
  /// Nothing has been edited since the uplink was made, and its copy has not been found synced.
  bool undisturbed = false;
  Access access = Access::readOnly;

  /// Null if it has no reactors; else they keep a shadow of each root.
  Shadow::Listener listener;
  std::deque<Shadow> shadows;
};

class Simulation {
 public:
  /// Adds to `replicated` the attributes whose changes it hears arrive.
  Simulation(std::uint64_t seed, Attributes& replicated) : dice_(seed), replicated_(replicated) {
    editor_.mayChange = [this](Slot const& slot) { return writerOf(slot) == editing_; };
    addProcess(nullptr);
    for (Qen::QenType const* type : rootTypes()) {
      source().dir->entityIs(type->newEntity(type->name(), nullptr));
    }
    adoptRoots(source());
    // Edits are concentrated, so that they meet each other in the same flows.
    for (std::size_t count = 1 + dice_.ofAnyScale(3); count != 0; --count) {
      busyRoots_.push_back(dice_.among(rootTypes())->name());
    }
    for (std::size_t count = 1 + dice_.below(3); count != 0; --count) addProcess(&anyProcess());
  }

  void run() {
    for (std::size_t count = dice_.ofAnyScale(4); count != 0; --count) editAnywhere(source());
    runRound();
    for (std::size_t count = dice_.below(3); count != 0 && !failed(); --count) {
      chooseWriters();
      runRound();
    }
    if (dice_.oneIn(4)) resynchroniseUnchanged();

    for (Process& process : processes_) process = {};
    releaseRemoved();
    EXPECT_TRUE(known_.empty()) << "a directory outlives its last user";
  }

 private:
  enum class Writer { source, copy, both };

  static bool failed() { return testing::Test::HasFailure(); }
  Process& source() { return processes_.front(); }
  Process& anyProcess() { return processes_[dice_.below(processes_.size())]; }
  Process& anyCopy() { return processes_[1 + dice_.below(processes_.size() - 1)]; }

  void addProcess(Process* upstream) {
    std::string name =
        upstream ? upstream->name + ">copy" + std::to_string(processes_.size()) : "source";
    Process& process = processes_.emplace_back();
    process.name = std::move(name);
    process.upstream = upstream;
    process.dir = Qen::dirFactory(process.name);
    if (dice_.oneIn(3)) return;
    process.listener = [this, &process](Slot const& slot) {
      // The delivery would swallow it.
      EXPECT_NO_THROW(react(process, slot));
    };
  }

  /// Watches the roots that have newly arrived, and relays them even if they are not yet whole.
  void adoptRoots(Process& process) {
    while (process.roots.size() < rootTypes().size()) {
      auto const root = process.dir->entity(rootTypes()[process.roots.size()]->name());
      if (!root) return;
      process.roots.push_back(root);
      if (process.listener) process.shadows.emplace_back(*root, &process.listener);
      for (Process& copy : processes_) {
        if (copy.upstream == &process) publish(copy);
      }
    }
  }

  // Who may write.

  /// Requires drained links, and leaves them so.
  void chooseWriters() {
    writer_ = Writer(dice_.below(3));
    writingCopy_ = writer_ == Writer::source ? nullptr : &anyCopy();
    sharing_ = dice_.below(1 << 30);
    for (Process& process : processes_) {
      process.access = carriesWriteBack(process) ? Access::writable : Access::readOnly;
      publish(process);
    }
    copyIsCutOff_ = false;
    drain();
  }

  bool carriesWriteBack(Process const& process) const {
    Process const* below = writingCopy_;
    while (below && below != &process) below = below->upstream;
    return below != nullptr;
  }

  /// With two writers, a member belongs whole to one of them, or else stays and is shared out too.
  Writer shareOf(Slot const& slot) const {
    if (writer_ != Writer::both) return writer_;
    Slot const above = Slot::holding(entityOf(slot.owner));
    Writer const inherited = above.owner ? shareOf(above) : Writer::both;
    if (inherited != Writer::both) return inherited;
    U32 const hash = Qen::String8(std::to_string(sharing_ + slot.attr->id() * 1000003ULL +
                                                 textOf(slot.key).hash()))
                         .hash();
    return Writer(hash % (slot.holdsMember() ? 3 : 2));
  }

  Process const* writerOf(Slot const& slot) {
    Writer const share = shareOf(slot);
    if (share == Writer::source) return &source();
    return share == Writer::copy && !copyIsCutOff_ ? writingCopy_ : nullptr;
  }

  // What can happen.

  void runRound() {
    reactionsLeft_ = dice_.ofAnyScale(5);
    std::size_t const stepsPerCut = 5 + dice_.below(100);
    std::size_t const stepsPerEdit = 2 + dice_.below(4);
    for (std::size_t steps = dice_.below(120); steps != 0 && !failed(); --steps) {
      if (dice_.oneIn(stepsPerCut)) {
        cut(anyCopy());
      } else if (dice_.oneIn(stepsPerEdit)) {
        bool const byCopy = writer_ == Writer::copy || (writingCopy_ && dice_.oneIn(2));
        editAnywhere(byCopy ? *writingCopy_ : source());
      } else {
        transfer(anyCopy());
      }
    }
    drain();
    check();
  }

  template <class Edit>
  void editAs(Process& process, Edit edit) {
    for (Process& any : processes_) any.undisturbed = false;
    Process const* const outer = std::exchange(editing_, &process);
    edit();
    editing_ = outer;
  }

  void editAnywhere(Process& process) {
    Handle const root = handleOfEntity(process.dir->entity(dice_.among(busyRoots_)).get());
    editAs(process, [&] {
      // More than a flush holds without any ballast.
      if (dice_.oneIn(2000)) return editor_.fill(root, 1500);
      if (dice_.oneIn(40)) return editor_.fill(root, 20);
      editor_.edit(root);
    });
  }

  void react(Process& process, Slot const& slot) {
    ++changesHeard_;
    if (!editing_) {
      replicated_.insert(slot.attr);
      EXPECT_NE(writerOf(slot), &process)
          << process.name << " had its " << slot.attr->name() << " changed by a peer";
    }
    if (reactionsLeft_ == 0 || !dice_.oneIn(6)) return;
    --reactionsLeft_;

    if (dice_.oneIn(20)) return cut(process.upstream ? process : anyCopy());
    if (dice_.oneIn(5)) return takeOutput(anyCopy());
    if (&process != &source() && &process != writingCopy_) return;
    if (dice_.oneIn(4)) return editAnywhere(process);
    editAs(process, [&] {
      if (dice_.oneIn(3)) return editor_.edit(slot);
      Slot const above = Slot::holding(entityOf(slot.owner));
      above.owner&& dice_.oneIn(2) ? editor_.edit(above) : editor_.edit(slot.owner);
    });
  }

  void connect(Process& copy) {
    // A peer that falls too far behind is given up as if the connection were cut; what it has
    // yet to deliver is lost, so from now on its writer writes nothing until the next round.
    auto const fail = [this, &copy](Qen::Exception const& refusal) {
      if (!dynamic_cast<Qen::FallenBehindException const*>(&refusal)) {
        ADD_FAILURE() << "the uplink of " << copy.name << " refused: " << refusal.what();
      } else if (writingCopy_ && carriesWriteBack(copy)) {
        copyIsCutOff_ = true;
      }
      copy.uplink.givenUp = true;
    };
    copy.uplink.publishing.reset(new Qen::Link({.bufferSize = 0, .onRefused = fail}));
    copy.uplink.mounting.reset(
        new Qen::Link({.mounts = copy.dir, .bufferSize = 0, .onRefused = fail}));
    copy.undisturbed = copy.upstream == &source() && !writingCopy_;
    publish(copy);
  }

  static void publish(Process& copy) {
    if (!copy.uplink.publishing) return;
    for (auto const& root : copy.upstream->roots)
      copy.uplink.publishing->publish(root, copy.access);
  }

  // A new link writes everything, so nobody below it may be writing.
  void cut(Process& copy) {
    if (&copy == writingCopy_) {
      copyIsCutOff_ = true;
    } else if (carriesWriteBack(copy)) {
      return;
    }
    copy.uplink = {};
  }

  void takeOutput(Process& copy) { copy.uplink.takeOutput(dice_, pressure_); }

  bool transfer(Process& copy, std::size_t step) {
    Uplink& uplink = copy.uplink;
    if (uplink.givenUp) uplink = {};
    if (!uplink.publishing) connect(copy);
    return uplink.move(step, dice_, pressure_, [&] { return deliverDown(copy); });
  }

  void transfer(Process& copy) {
    for (std::size_t step = 0; step < Uplink::steps; ++step) {
      if (dice_.oneIn(2)) transfer(copy, step);
    }
  }

  bool deliverDown(Process& copy) {
    Uplink& uplink = copy.uplink;
    if (!uplink.down.deliver(*uplink.mounting, dice_)) return false;
    adoptRoots(copy);
    if (copy.undisturbed && uplink.mounting && uplink.mounting->synced()) {
      copy.undisturbed = false;
      Qen::Name const name = dice_.among(busyRoots_);
      EXPECT_EQ(Shadow(*copy.dir->entity(name)).differenceFrom(Shadow(*source().dir->entity(name))),
                "")
          << "in " << name << " of " << copy.name << ", which claims to be synced";
    }
    return true;
  }

  void drain() {
    drainUplinks(processes_,
                 [this](Process& copy, std::size_t step) { return transfer(copy, step); });
  }

  void resynchroniseUnchanged() {
    writingCopy_ = nullptr;
    changesHeard_ = 0;
    cut(anyCopy());
    drain();
    EXPECT_EQ(changesHeard_, 0U) << "reactors heard a resynchronisation that changed nothing";
    check();
  }

  // What must hold once the links have drained.

  void check() {
    if (failed()) return;
    releaseRemoved();
    known_.clear();
    std::deque<Shadow> truth;
    for (auto const& root : source().roots) truth.emplace_back(*root);
    std::vector<std::vector<Qen::Ptr<Qen::Entity>>> entities(processes_.size());

    for (std::size_t index = 0; index < processes_.size(); ++index) {
      checkState(processes_[index], truth, entities[index]);
      known_.insert(known_.end(), entities[index].begin(), entities[index].end());
    }
    for (std::size_t index = 1; index < processes_.size() && !failed(); ++index) {
      Process const& copy = processes_[index];
      auto const upstream = std::ranges::find(processes_, copy.upstream->name, &Process::name);
      EXPECT_TRUE(copy.uplink.mounting->synced()) << copy.name;
      checkAtRest(*copy.uplink.mounting, entities[index]);
      checkAtRest(*copy.uplink.publishing, entities[upstream - processes_.begin()]);
    }
  }

  static void checkState(Process const& process, std::deque<Shadow> const& truth,
                         std::vector<Qen::Ptr<Qen::Entity>>& entities) {
    ASSERT_EQ(process.roots.size(), truth.size()) << process.name;
    for (std::size_t index = 0; index < truth.size(); ++index) {
      Qen::Entity& root = *process.roots[index];
      Shadow const found(root);
      found.listEntities(entities);
      ASSERT_EQ(found.differenceFrom(truth[index]), "") << "in " << root.fullName();
      if (!process.listener) continue;
      ASSERT_EQ(process.shadows[index].differenceFrom(found), "")
          << "in what reactors heard of " << root.fullName();
    }
  }

  /// The link has one adapter for each entity and no other, and none has anything under way.
  static void checkAtRest(Qen::Link const& link,
                          std::vector<Qen::Ptr<Qen::Entity>> const& entities) {
    ASSERT_EQ(link.demuxer().reactors(), entities.size());
    for (auto const& entity : entities) {
      auto const adapter = entity->qenNboAttrLogSa(link.demuxer().out());
      ASSERT_TRUE(adapter && !adapter->flowOut()) << entity->fullName();
      for (auto const& attr : entity->fwkType()->attributeQ()) {
        if (!adapter->handlingFlowInFor(attr->id())) continue;
        ADD_FAILURE() << entity->fullName() << " still awaits more of " << attr->name();
      }
    }
  }

  /// Lets go of the entities that have been removed since the last check. Nobody else may hold one.
  void releaseRemoved() {
    for (Qen::Ptr<Qen::Entity>& entity : known_) {
      if (entity->parent()) continue;
      EXPECT_EQ(entity->references(), 1U) << entity->fullName() << " has leaked";
      entity = nullptr;
    }
    std::erase(known_, nullptr);
  }

  Dice dice_;
  Editor editor_{dice_, {.keys = 2 + dice_.ofAnyScale(3), .longTexts = dice_.oneIn(3)}};
  BackPressure pressure_{dice_.below(11)};
  std::deque<Process> processes_;
  std::vector<Qen::Name> busyRoots_;

  Writer writer_ = Writer::source;
  Process* writingCopy_ = nullptr;
  /// The writing copy has lost its link, and with it the right to write in this round.
  bool copyIsCutOff_ = false;
  /// Decides the shares of two writers.
  std::size_t sharing_ = 0;
  Process const* editing_ = nullptr;
  std::size_t reactionsLeft_ = 0;

  std::size_t changesHeard_ = 0;
  Attributes& replicated_;
  /// Every entity of the last check, each before its members.
  std::vector<Qen::Ptr<Qen::Entity>> known_;
};

void expectAllAmong(Attributes const& replicated, Qen::QenType const& type) {
  for (Qen::QenAttr const* attr : writableAttrs(type)) {
    EXPECT_TRUE(replicated.contains(attr))
        << "no change of " << type.name() << "::" << attr->name() << " was heard to arrive";
    if (attr->type()->isEntity()) expectAllAmong(replicated, *attr->type());
  }
}

// Every copy equals its source once the links have drained.
TEST(Simulation, EveryCopyEqualsItsSourceOnceDrained) {
  constexpr std::uint64_t defaultSeeds = 300;
  Attributes replicated;
  std::uint64_t const count =
      runSeeds(defaultSeeds, [&](std::uint64_t seed) { Simulation(seed, replicated).run(); });

  if (count < defaultSeeds || HasFailure()) return;
  for (Qen::QenType const* type : rootTypes()) expectAllAmong(replicated, *type);
}

}  // namespace
}  // namespace Dot1x::Test
