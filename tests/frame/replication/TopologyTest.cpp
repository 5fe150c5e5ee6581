// Copies converge on their origin through relays, whoever writes and wherever links are cut.
//
// A seed builds 3 to 7 processes, each with its own directory: the origin of a root or two, and
// copies of it or of each other, in chains of up to six relays and fan-outs, so that some copies
// pass theirs on. A link may let its copy write back. Each slot has one writer: the origin, or a
// copy whose every link up to the origin lets it write. Some copies hold no root but one member,
// which a relay publishes by itself from its own copy: when the origin removes that member and
// makes it again, the copy's link no longer says synced, and a new link brings it up to date. A
// copy writes while its own link is
// synced, as a caller would, and as soon as it is; and now and then while it is not, while its
// first state arrives or a fence is up, when each write that changes anything must be refused
// there and stay local. The rest is random: edits, reactions, transfers in pieces, back-pressure,
// and cuts anywhere, inside reactors and in the middle of sweeps. Once the links have drained, and
// a new link has brought each copy that kept a refused write up to date, every copy equals the
// origin, and what its reactors heard adds up to what it holds.
//
// Over the default seeds each of those shapes must have happened: a test that no longer reaches
// one would find nothing there.
//
// DOT1X_FIRST_SEED and DOT1X_SEEDS choose other seeds than the default ones, and QEN_HASH_SEED the
// hash seed, which is otherwise new in each run.

#include <support/Shadow.h>
#include <support/Uplink.h>

#include <gtest/gtest.h>

#include <deque>
#include <optional>

namespace Dot1x::Test {
namespace {

using Access = Qen::Link::Access;

/// Where a member lies: in which root, then the collection and key of each step down.
struct MemberPath {
  std::size_t root = 0;
  std::vector<std::pair<Qen::QenAttr const*, Handle>> steps;
};

/// How often the rarer shapes happened, over every seed of a run.
struct Tally {
  std::size_t relayedMembers = 0;
  /// A relayed member was removed above, or removed and made again, before the links drained.
  std::size_t membersRemade = 0;
  /// Refused writes: while a first state arrived, while a fence was up, to a read-only copy.
  std::size_t refusedWhileArriving = 0;
  std::size_t refusedWhileFenced = 0;
  std::size_t refusedReadOnly = 0;
  /// Announcements refused on a second link, as another link fed the copy.
  std::size_t secondPaths = 0;
};

Tally tally;

struct Process {
  std::string name;
  /// Null for the origin.
  Process* upstream = nullptr;
  /// What the link from upstream lets this copy do.
  Access access = Access::readOnly;
  /// Every link up to the origin lets it write.
  bool writesBack = false;
  Qen::Ptr<Qen::Dir> dir;
  std::vector<Qen::Ptr<Qen::Entity>> roots;
  /// Set if it holds one member of its upstream's copy, published by itself, as its only root.
  std::optional<MemberPath> member;
  /// The member that the present link publishes.
  Qen::Ptr<Qen::Entity> published;
  Uplink uplink;
  /// A second link, from another process that holds the roots, while the uplink feeds them all.
  Uplink side;
  /// The present link has said synced.
  bool syncedOnLink = false;
  /// Null if it has no reactors; else they keep a shadow of each root.
  Shadow::Listener listener;
  std::deque<Shadow> shadows;
  /// Writes that its uplinks refused, as they might not write; they stay local. And those that the
  /// present one did.
  std::size_t refusedWrites = 0;
  std::size_t refusedHere = 0;
};

class Topology {
 public:
  explicit Topology(std::uint64_t seed) : dice_(seed) {
    editor_.mayChange = [this](Slot const& slot) {
      if (refusing_ != editing_) return writerOf(slot) == editing_;
      // A copy that is no writer, a copy of a member among them, may try where its link refuses.
      return (!writes(*editing_) || writerOf(slot) == editing_) && fedBy(*refusing_, slot);
    };
    Process& origin = addProcess(nullptr);
    auto const all = rootTypes();
    std::vector types(all.begin(), all.end());
    for (std::size_t count = 1 + dice_.below(2); count != 0; --count) {
      Qen::QenType const* const type = types[dice_.below(types.size())];
      std::erase(types, type);
      origin.dir->entityIs(type->newEntity(type->name(), nullptr));
      rootNames_.push_back(type->name());
    }
    writers_.push_back(&origin);
    // The first state, before any link.
    adoptRoots(origin);
    for (std::size_t count = dice_.ofAnyScale(4); count != 0; --count) editAnywhere(origin);

    // Chains are as likely as fan-outs.
    for (std::size_t count = 2 + dice_.below(5); count != 0; --count) {
      Process& upstream =
          dice_.oneIn(2) ? processes_.back() : processes_[dice_.below(processes_.size())];
      Process& copy = addProcess(&upstream);
      copy.access = dice_.below(3) != 0 ? Access::writable : Access::readOnly;
      copy.writesBack = copy.access == Access::writable && upstream.writesBack;
      if (copy.writesBack && dice_.oneIn(2)) writers_.push_back(&copy);
    }
    // Copies of members come last, so that no other copy mounts them.
    for (std::size_t count = dice_.below(3); count != 0; --count) addMemberCopy();
  }

  void run() {
    std::size_t const stepsPerCut = 5 + dice_.below(60);
    std::size_t const stepsPerEdit = 2 + dice_.below(4);
    reactionsLeft_ = dice_.ofAnyScale(4);
    for (std::size_t steps = 20 + dice_.below(100); steps != 0 && !failed(); --steps) {
      if (dice_.oneIn(stepsPerCut)) {
        cut(anyCopy());
      } else if (dice_.oneIn(40)) {
        openSecondPath(anyCopy());
      } else if (dice_.oneIn(stepsPerEdit)) {
        Process& writer = dice_.oneIn(4) ? anyCopy() : *dice_.among(writers_);
        if (!writes(writer)) {
          // Not a writer: it tries only where its link refuses.
          if (!maySync(writer) || writer.access == Access::readOnly) editRefused(writer);
        } else if (maySync(writer)) {
          editAnywhere(writer);
        } else if (dice_.oneIn(3)) {
          editRefused(writer);
        }
      } else {
        Process& copy = anyCopy();
        for (std::size_t step = 0; step < Uplink::steps; ++step) {
          if (dice_.oneIn(2)) transfer(copy, step);
        }
      }
    }
    drain();
    // Reactions during a drain may remove a relayed member again, but they are few.
    for (int round = 0; round < 20 && !failed() && bringUpToDate(); ++round) drain();
    check();
    for (Process& process : processes_) cut(process);
  }

 private:
  static bool failed() { return testing::Test::HasFailure(); }
  Process& origin() { return processes_.front(); }
  Process& anyCopy() { return processes_[1 + dice_.below(processes_.size() - 1)]; }
  std::size_t rootsWanted(Process const& process) const {
    return process.member ? 1 : rootNames_.size();
  }

  /// A copy of a member that the origin holds now, below a process that holds roots.
  void addMemberCopy() {
    std::vector<MemberPath> paths;
    for (std::size_t index = 0; index < origin().roots.size(); ++index) {
      MemberPath path{index, {}};
      membersBelow(handleOfEntity(origin().roots[index].get()), path, paths);
    }
    if (paths.empty()) return;
    Process* upstream = &processes_[dice_.below(processes_.size())];
    while (upstream->member) upstream = upstream->upstream;
    Process& copy = addProcess(upstream);
    copy.member = dice_.among(paths);
    copy.access = dice_.below(2) != 0 ? Access::writable : Access::readOnly;
    ++tally.relayedMembers;
  }

  static void membersBelow(Handle const& entity, MemberPath& path, std::vector<MemberPath>& found) {
    for (Qen::QenAttr const* attr : writableAttrs(*entity->type())) {
      Slot const collection{entity, attr};
      if (!collection.holdsMember() || !collection.keyType()) continue;
      for (Slot const& slot : collection.all()) {
        Handle const member = slot.read();
        if (!member) continue;
        path.steps.emplace_back(attr, Slot::named(member, slot.keyName()).read());
        found.push_back(path);
        membersBelow(member, path, found);
        path.steps.pop_back();
      }
    }
  }

  /// The member at the path in what the process holds; null if it holds none there.
  static Qen::Ptr<Qen::Entity> memberAt(Process const& process, MemberPath const& path) {
    if (path.root >= process.roots.size()) return nullptr;
    Handle at = handleOfEntity(process.roots[path.root].get());
    for (auto const& [attr, key] : path.steps) {
      at = Slot{at, attr, key}.read();
      if (!at) return nullptr;
    }
    return &entityOf(at);
  }

  /// Publishes to the copy what it mounts of its upstream's: the roots, or the member.
  void publishTo(Process& copy) {
    Qen::Link& link = *copy.uplink.publishing;
    if (!copy.member) {
      for (auto const& root : copy.upstream->roots) link.publish(root, copy.access);
      return;
    }
    if (copy.published) return;
    copy.published = memberAt(*copy.upstream, *copy.member);
    if (copy.published) link.publish(copy.published, copy.access);
  }

  Process& addProcess(Process* upstream) {
    std::string name =
        upstream ? upstream->name + ">copy" + std::to_string(processes_.size()) : "origin";
    Process& process = processes_.emplace_back();
    process.name = std::move(name);
    process.upstream = upstream;
    process.writesBack = !upstream;
    process.dir = Qen::dirFactory(process.name);
    if (dice_.oneIn(4)) return process;
    process.listener = [this, &process](Slot const& slot) {
      // The delivery would swallow it.
      EXPECT_NO_THROW(react(process, slot));
    };
    return process;
  }

  /// Watches the roots that have newly arrived, and passes them on at once, whole or not.
  void adoptRoots(Process& process) {
    // An announcement of a member under other arguments makes it anew in place of the old.
    if (process.member && !process.roots.empty() &&
        process.dir->entity(process.roots.front()->qenKeyText()) != process.roots.front()) {
      process.shadows.clear();
      process.roots.clear();
    }
    while (process.roots.size() < rootsWanted(process)) {
      auto const root = process.member ? memberArrived(process)
                                       : process.dir->entity(rootNames_[process.roots.size()]);
      if (!root) return;
      process.roots.push_back(root);
      if (process.listener) process.shadows.emplace_back(*root, &process.listener);
      for (Process& below : processes_) {
        if (below.upstream == &process && below.uplink.publishing) publishTo(below);
      }
    }
  }

  /// The member that a copy of one has been sent, once it has arrived.
  static Qen::Ptr<Qen::Entity> memberArrived(Process const& process) {
    if (!process.published) return nullptr;
    Qen::Ptr<Qen::Entity> const arrived = process.dir->entity(process.published->qenKeyText());
    return arrived && arrived->fwkType() == process.published->fwkType() ? arrived : nullptr;
  }

  // Who may write.

  /// A member belongs whole to one writer, or else stays, and its own slots are shared out.
  Process const* writerOf(Slot const& slot) const {
    Slot const above = Slot::holding(entityOf(slot.owner));
    if (above.owner) {
      Process const* const inherited = writerOf(above);
      if (inherited) return inherited;
    }
    U32 const hash = Qen::String8(std::to_string(sharing_ + slot.attr->id() * 1000003ULL +
                                                 textOf(slot.key).hash()))
                         .hash();
    std::size_t const share = hash % (writers_.size() + (slot.holdsMember() ? 1 : 0));
    return share < writers_.size() ? writers_[share] : nullptr;
  }

  bool writes(Process const& process) const { return std::ranges::count(writers_, &process) != 0; }

  /// Whether the process may write: it is the origin, or its own link is synced.
  static bool maySync(Process const& process) {
    return !process.upstream || (process.uplink.mounting && process.uplink.mounting->synced());
  }

  // What can happen.

  void editAnywhere(Process& process, Qen::Entity* chosen = nullptr) {
    if (process.roots.size() < rootsWanted(process)) return;
    Handle const root = handleOfEntity(chosen ? chosen : dice_.among(process.roots).get());
    Process const* const outer = std::exchange(editing_, &process);
    if (dice_.oneIn(30)) {
      editor_.fill(root, 20);
    } else {
      editor_.edit(root);
    }
    editing_ = outer;
  }

  /// Whether the process's uplink feeds the entity of the slot: a member that only the process
  /// holds, as its making stayed local, has no link to refuse its changes.
  static bool fedBy(Process const& process, Slot const& slot) {
    if (!process.uplink.mounting) return false;
    Qen::Ptr<Qen::StreamAdapter> const adapter =
        entityOf(slot.owner).qenNboAttrLogSa(process.uplink.mounting->demuxer().out());
    return adapter && adapter->streamDemuxer();
  }

  /// An edit by a writer whose link may not write: whatever it changes is refused there.
  void editRefused(Process& process) {
    Qen::Link const* const link = process.uplink.mounting.get();
    if (process.roots.size() < rootsWanted(process) || !link || link->closed()) return;
    Qen::Ptr<Qen::Entity> const root = dice_.among(process.roots);
    // A copy that no link feeds has nothing to refuse its writes, which the next link overwrites.
    Qen::Ptr<Qen::StreamAdapter> const feeding = root->qenNboAttrLogSa(link->demuxer().out());
    if (link->mayWrite(*root) || !feeding || !feeding->mounted()) return;
    std::deque<Shadow> before;
    for (auto const& each : process.roots) before.emplace_back(*each);
    std::size_t const refused = process.refusedHere;
    Process* const outer = std::exchange(refusing_, &process);
    editAnywhere(process, root.get());
    refusing_ = outer;
    bool changed = false;
    for (std::size_t index = 0; index < before.size(); ++index) {
      changed |= Shadow(*process.roots[index]).differenceFrom(before[index]) != "";
    }
    // A reactor may have cut the link meanwhile, and what changed after that had no link to refuse.
    if (changed && process.uplink.mounting.get() == link && !link->closed()) {
      EXPECT_NE(process.refusedHere, refused) << process.name << " wrote, unrefused";
      ++(process.access == Access::readOnly ? tally.refusedReadOnly
         : process.syncedOnLink             ? tally.refusedWhileFenced
                                            : tally.refusedWhileArriving);
    }
  }

  /// A copy that kept a refused write differs from its source until a new link brings it up to
  /// date, and so does each copy of it. So does a copy of a member whose link no longer says
  /// synced, as the member left its root above; one that says synced must hold what its upstream
  /// holds.
  bool bringUpToDate() {
    bool reconnected = false;
    for (Process& process : processes_) {
      if (process.member) {
        Qen::Ptr<Qen::Entity> const above = memberAt(*process.upstream, *process.member);
        if (process.published != above) ++tally.membersRemade;
        if (process.uplink.mounting->synced() && process.refusedWrites == 0) {
          EXPECT_TRUE(above) << process.name << " is synced on a member that has gone";
          if (!above) return false;
          EXPECT_EQ(Shadow(*process.roots.front()).differenceFrom(Shadow(*above)), "")
              << process.name << " is synced on another member than its upstream's";
          continue;
        }
      } else if (process.refusedWrites == 0) {
        continue;
      }
      cut(process);
      process.refusedWrites = 0;
      reconnected = true;
    }
    return reconnected;
  }

  void react(Process& process, Slot const& slot) {
    if (!editing_ && &process == &origin()) {
      EXPECT_NE(writerOf(slot), &process)
          << "the origin had its " << slot.attr->name() << " changed by a peer";
    }
    if (reactionsLeft_ == 0 || !dice_.oneIn(5)) return;
    --reactionsLeft_;
    if (dice_.oneIn(8)) return cut(anyCopy());
    if (dice_.oneIn(4)) return anyCopy().uplink.takeOutput(dice_, pressure_);
    if (writes(process) && maySync(process)) editAnywhere(process);
  }

  void connect(Process& copy) {
    // A peer that falls too far behind is given up as if the connection were cut.
    auto const fail = [this, &copy](Qen::Exception const& refusal) {
      if (refusing_ == &copy && dynamic_cast<Qen::ReadOnlyException const*>(&refusal)) {
        ++copy.refusedWrites;
        ++copy.refusedHere;
        return;
      }
      if (!dynamic_cast<Qen::FallenBehindException const*>(&refusal)) {
        ADD_FAILURE() << "the uplink of " << copy.name << " refused: " << refusal.what();
      }
      copy.uplink.givenUp = true;
    };
    copy.refusedHere = 0;
    copy.syncedOnLink = false;
    copy.published = nullptr;
    copy.uplink.publishing.reset(new Qen::Link({.bufferSize = 0, .onRefused = fail}));
    copy.uplink.mounting.reset(
        new Qen::Link({.mounts = copy.dir, .bufferSize = 0, .onRefused = fail}));
    publishTo(copy);
  }

  /// A copy has one source at a time, so the second link lives only as long as the first.
  static void cut(Process& copy) {
    copy.side = {};
    copy.uplink = {};
  }

  bool transfer(Process& copy, std::size_t step) {
    Uplink& uplink = copy.uplink;
    if (uplink.givenUp) cut(copy);
    if (!uplink.publishing) connect(copy);
    bool const moved = uplink.move(step, dice_, pressure_, [&] { return deliverDown(copy); });
    return moveSecondPath(copy, step) || moved;
  }

  // A diamond: a copy reachable by a second path, whose announcements never land on it.

  void openSecondPath(Process& copy) {
    Qen::Link const* const link = copy.uplink.mounting.get();
    if (copy.member || copy.side.publishing || !link || link->closed() ||
        copy.roots.size() < rootNames_.size()) {
      return;
    }
    for (auto const& root : copy.roots) {
      Qen::Ptr<Qen::StreamAdapter> const feeding = root->qenNboAttrLogSa(link->demuxer().out());
      if (!feeding || !feeding->mounted()) return;
    }
    std::vector<Process*> sources;
    for (Process& other : processes_) {
      if (!other.member && other.roots.size() == rootNames_.size() && !isBelow(other, copy)) {
        sources.push_back(&other);
      }
    }
    if (sources.empty()) return;
    auto const fail = [&copy](Qen::Exception const& refusal) {
      if (std::string_view(refusal.what()).find("another link feeds") != std::string_view::npos) {
        ++tally.secondPaths;
        return;
      }
      if (!dynamic_cast<Qen::FallenBehindException const*>(&refusal)) {
        ADD_FAILURE() << "the second link of " << copy.name << " refused: " << refusal.what();
      }
      copy.side.givenUp = true;
    };
    copy.side.publishing.reset(new Qen::Link({.bufferSize = 0, .onRefused = fail}));
    copy.side.mounting.reset(
        new Qen::Link({.mounts = copy.dir, .bufferSize = 0, .onRefused = fail}));
    for (auto const& root : dice_.among(sources)->roots) {
      copy.side.publishing->publish(root, dice_.oneIn(2) ? Access::writable : Access::readOnly);
    }
  }

  /// Whether `process` is `above` or a copy below it.
  static bool isBelow(Process const& process, Process const& above) {
    for (Process const* at = &process; at; at = at->upstream) {
      if (at == &above) return true;
    }
    return false;
  }

  bool moveSecondPath(Process& copy, std::size_t step) {
    Uplink& side = copy.side;
    if (!side.publishing) return false;
    if (side.givenUp || copy.uplink.givenUp || copy.uplink.mounting->closed()) {
      side = {};
      return false;
    }
    return side.move(step, dice_, pressure_,
                     [&] { return side.down.deliver(*side.mounting, dice_); });
  }

  /// A writer writes as soon as its link is synced, when a first state may still cross its write.
  bool deliverDown(Process& copy) {
    Uplink& uplink = copy.uplink;
    bool const wasSynced = uplink.mounting->synced();
    if (!uplink.down.deliver(*uplink.mounting, dice_)) return false;
    // Its reactors may have cut the link.
    copy.syncedOnLink |= uplink.mounting && uplink.mounting->synced();
    adoptRoots(copy);
    if (writes(copy) && !wasSynced && maySync(copy) && dice_.oneIn(2)) editAnywhere(copy);
    return true;
  }

  void drain() {
    drainUplinks(processes_,
                 [this](Process& copy, std::size_t step) { return transfer(copy, step); });
  }

  // What must hold once the links have drained.

  void check() {
    if (failed()) return;
    std::deque<Shadow> truth;
    for (auto const& root : origin().roots) truth.emplace_back(*root);
    for (Process const& process : processes_) {
      if (process.member) {
        checkMember(process);
        continue;
      }
      ASSERT_EQ(process.roots.size(), truth.size()) << process.name;
      if (process.upstream) {
        EXPECT_TRUE(process.uplink.mounting->synced()) << process.name;
      }
      for (std::size_t index = 0; index < truth.size(); ++index) {
        Qen::Entity& root = *process.roots[index];
        Shadow const found(root);
        ASSERT_EQ(found.differenceFrom(truth[index]), "") << "in " << root.fullName();
        if (!process.listener) continue;
        ASSERT_EQ(process.shadows[index].differenceFrom(found), "")
            << "in what reactors heard of " << root.fullName();
      }
    }
  }

  /// A copy of a member holds what the origin holds there, if it holds anything there.
  void checkMember(Process const& process) {
    Qen::Ptr<Qen::Entity> const truth = memberAt(origin(), *process.member);
    if (!truth) {
      EXPECT_FALSE(process.uplink.mounting->synced()) << process.name << " of a member gone";
      return;
    }
    EXPECT_TRUE(process.uplink.mounting->synced()) << process.name;
    ASSERT_EQ(process.roots.size(), 1U) << process.name;
    Qen::Entity& copy = *process.roots.front();
    Shadow const found(copy);
    ASSERT_EQ(found.differenceFrom(Shadow(*truth)), "") << "in " << copy.fullName();
    if (process.listener) {
      ASSERT_EQ(process.shadows.front().differenceFrom(found), "")
          << "in what reactors heard of " << copy.fullName();
    }
  }

  Dice dice_;
  Editor editor_{dice_, {.keys = 2 + dice_.ofAnyScale(3), .longTexts = dice_.oneIn(4)}};
  BackPressure pressure_{dice_.below(11)};
  std::deque<Process> processes_;
  std::vector<Qen::Name> rootNames_;
  std::vector<Process*> writers_;
  /// Decides the shares of the writers.
  std::size_t sharing_ = dice_.below(1 << 30);
  Process const* editing_ = nullptr;
  /// The writer that edits while its link may not write.
  Process* refusing_ = nullptr;
  std::size_t reactionsLeft_ = 0;
};

// Builds with sanitizers run a fifth as many, in about as long.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
constexpr bool sanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool sanitized = false;
#endif

TEST(Topology, EveryCopyConvergesOnItsOrigin) {
  constexpr std::uint64_t defaultSeeds = sanitized ? 600 : 3000;
  tally = {};
  std::uint64_t const seeds =
      runSeeds(defaultSeeds, [](std::uint64_t seed) { Topology(seed).run(); });
  std::cout << "relayed members " << tally.relayedMembers << ", removed above "
            << tally.membersRemade << "; refused writes while a first state arrived "
            << tally.refusedWhileArriving << ", while a fence was up " << tally.refusedWhileFenced
            << ", to a read-only copy " << tally.refusedReadOnly
            << "; announcements refused on a second path " << tally.secondPaths << '\n';
  if (seeds < defaultSeeds || testing::Test::HasFailure()) return;
  for (std::size_t const count :
       {tally.relayedMembers, tally.membersRemade, tally.refusedWhileArriving,
        tally.refusedWhileFenced, tally.refusedReadOnly, tally.secondPaths}) {
    EXPECT_NE(count, 0U) << "a shape that the run no longer reaches";
  }
}

}  // namespace
}  // namespace Dot1x::Test
