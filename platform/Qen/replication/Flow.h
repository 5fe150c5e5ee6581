#pragma once

#include <Qen/core/String8.h>
#include <Qen/stream/Out.h>
#include <Qen/stream/Record.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace Qen {

class StreamAdapter;

namespace NboAttrLog {
class FlushDriver;
}

namespace NboAttrLog {

/// A place in a ring of flows, or of channels. It leaves the ring when it is destroyed.
class FlowQueueLink {
 public:
  FlowQueueLink() = default;
  FlowQueueLink(FlowQueueLink const&) = delete;
  FlowQueueLink& operator=(FlowQueueLink const&) = delete;
  ~FlowQueueLink() { moveBefore(*this); }

  bool alone() const { return next_ == this; }
  FlowQueueLink& next() const { return *next_; }

  /// Leaves its ring and joins that of `other`.
  void moveBefore(FlowQueueLink& other) {
    previous_->next_ = next_;
    next_->previous_ = previous_;
    previous_ = next_ = this;
    previous_ = other.previous_;
    next_ = &other;
    previous_->next_ = other.previous_ = this;
  }

 private:
  FlowQueueLink* previous_ = this;
  FlowQueueLink* next_ = this;
};

class FlowOut;

/// A flow's place among those of its root's channel.
struct ChannelLink : FlowQueueLink {
  explicit ChannelLink(FlowOut& owner) : flow(owner) {}
  FlowOut& flow;
};

}  // namespace NboAttrLog

namespace MsgChannel::Constrainer {
class QenEntry;
}

namespace NboAttrLog {

/// The fence of one root on one link, at either end: what keeps a write of the peer's from crossing
/// what comes down to this end from upstream.
///
/// Of a root that this end publishes, a copy of its own that it passes on, the peer is told that
/// the root is synced only while the copy upstream is whole. When it stops being so, a peer that
/// has been told gets a fence; from then on what it writes is answered, not applied, until the copy
/// is whole again and the peer has echoed the fence. "Synced" then goes out again.
///
/// Of a copy, it is the echo owed for a fence heard, which follows the writes that it may have
/// crossed. A peer may send a million fences and echoes: what they make either end hold or send is
/// the same as for one.
class Fence {
 public:
  /// Of a published root: whether what the peer writes may cross what comes down from upstream.
  bool up() const { return !upstreamWhole_ || sent_ != acked_; }
  /// The copy upstream has become whole, or stopped being so, when this end's last identifier was
  /// `serial`. Returns whether it changed.
  bool upstreamWholeIs(bool whole, std::uint64_t serial) {
    if (!whole && !up()) {
      openedAt_ = serial;
      rootAnswered_ = false;
    }
    if (std::exchange(upstreamWhole_, whole) == whole) return false;
    if (!whole) syncedOwed_ = true;
    forgetAnswersIfDown();
    return true;
  }
  /// The number of a new fence, if the peer has been told "synced" since the last one; else 0.
  U32 raised() { return std::exchange(toldSynced_, false) ? ++sent_ : 0; }
  /// The peer's echo of a fence: whether it answers the one outstanding, which it takes down. Any
  /// other fences nothing: it may be the late echo of a channel that the peer kept when the root
  /// was announced again, so it gives no cause to give the peer up.
  bool echoed(U32 fence) {
    if (fence != sent_ || sent_ == acked_) return false;
    acked_ = fence;
    forgetAnswersIfDown();
    return true;
  }
  /// Whether an entity under this identifier has been sent whole since the fence went up: the peer
  /// takes that after anything that it wrote before it heard the fence, so nothing that it wrote
  /// needs another answer.
  bool sentWholeSinceUp(EntityId id) const { return !id.fromPeer() && id.serial() > openedAt_; }
  /// Whether the root is yet to be answered whole since the fence went up; it is from now on.
  bool rootAnswerDue() { return !std::exchange(rootAnswered_, true); }
  /// Whether the value of `attribute` in `holder`, an entry of a collection or an entity, is yet to
  /// be answered since the fence went up; it is from now on. That answer, like whatever this end
  /// sends of the value later, reaches the peer after all that it wrote before it heard the fence,
  /// so the peer's repeats need none: what they cost is bounded by what this end holds.
  bool answerDue(void const* holder, AttributeId attribute) {
    return answered_.emplace(holder, attribute).second;
  }
  /// Counts an answer to a record that names a key which this end does not hold, in the collection
  /// `attribute` of the entity under `holder`. Returns how many the collection has had since the
  /// fence went up, this one included; or 0 once it is owed a sweep in their place.
  U32 unheldAnswered(EntityId holder, AttributeId attribute) {
    U32& answered = unheld_[{holder.first, holder.second, attribute}];
    return answered == sweepOwed ? 0 : ++answered;
  }
  /// The collection answers no more such records: once the fence is down, it is swept in their
  /// place. The peer then writes nothing until it hears "synced", which waits for the sweep; so
  /// the sweep's end removes from the peer every key that this end was to answer, and no other.
  void sweepOwedIs(EntityId holder, AttributeId attribute) {
    unheld_[{holder.first, holder.second, attribute}] = sweepOwed;
  }
  /// Once the fence is down: calls `owe` with the holder and the attribute of each collection that
  /// is owed a sweep, and forgets them all, so that the next window counts from nothing.
  template <class Owe>
  void sweepsOwedTaken(Owe const& owe) {
    if (up()) return;
    for (auto const& [collection, answered] : std::exchange(unheld_, {})) {
      auto const& [first, second, attribute] = collection;
      if (answered == sweepOwed) owe(EntityId{first, second}, attribute);
    }
  }
  /// Whether "synced" is owed and may go out now.
  bool syncedDue() const { return syncedOwed_ && !up(); }
  /// The root's first state has gone out: whether the peer may be told "synced" now. If not, it is
  /// owed until the fence is down.
  bool syncedTold() {
    syncedOwed_ = up();
    if (!syncedOwed_) toldSynced_ = true;
    return !syncedOwed_;
  }

  /// Of a copy: a fence has been heard. Returns whether its echo is owed now: a source sends no
  /// other fence before it says "synced" again, so one that comes sooner is owed nothing.
  bool heard(U32 fence) {
    if (echoOwed_ || echoed_) return false;
    echoOwed_ = fence;
    return true;
  }
  void syncedHeard() { echoed_ = false; }
  bool echoOwed() const { return echoOwed_.has_value(); }
  /// The echo owed, which is owed no longer.
  U32 echoTaken() {
    echoed_ = true;
    return *std::exchange(echoOwed_, {});
  }

 private:
  bool upstreamWhole_ = true;
  bool toldSynced_ = false;
  bool syncedOwed_ = false;
  bool rootAnswered_ = false;
  bool echoed_ = false;
  U32 sent_ = 0;
  U32 acked_ = 0;
  // This end's last identifier when the fence went up.
  std::uint64_t openedAt_ = 0;
  std::optional<U32> echoOwed_;
  // The values answered since the fence went up, each held by this end when it was.
  std::set<std::pair<void const*, AttributeId>> answered_;
  static constexpr U32 sweepOwed = std::numeric_limits<U32>::max();
  // Of each collection that has answered a key that it does not hold since the fence went up, by
  // its holder's identifier: how many it has answered, or `sweepOwed`. One for each collection
  // held, however many keys the peer names.
  std::map<std::tuple<U32, U32, AttributeId>, U32> unheld_;

  void forgetAnswersIfDown() {
    if (!up()) answered_.clear();
  }
};

/// A channel's place among those that the flush is to settle.
struct SettlingLink : FlowQueueLink {
  explicit SettlingLink(MsgChannel::Constrainer::QenEntry& owner) : channel(owner) {}
  MsgChannel::Constrainer::QenEntry& channel;
};

}  // namespace NboAttrLog

namespace MsgChannel::Constrainer {

/// What the adapters of one root and of everything below it share on one link.
class QEN_EXPORT QenEntry final : public PtrInterface {
 public:
  enum class Mode : U8 { idle = 0, receiving = 1, synced = 3 };

  /// What arrived last: members or texts, or word of a sync mode.
  Mode mode() const { return mode_; }
  void modeIs(Mode mode) { mode_ = mode; }

  /// Whether the copy may write.
  bool writable() const { return writable_; }
  void writableIs(bool writable) { writable_ = writable; }

  NboAttrLog::Fence const& fence() const { return fence_; }
  NboAttrLog::Fence& fence() { return fence_; }
  /// Of a root that this end publishes: whether what the peer writes is answered, not applied.
  bool fenced() const { return fence_.up(); }

 private:
  friend NboAttrLog::FlushDriver;

  Mode mode_ = Mode::idle;
  bool writable_ = false;
  // The sending end's progress through the root's first state.
  bool catchingUp_ = false;
  U32 flowsAwaited_ = 0;
  EntityId root_;
  // The flows of the channel's adapters, so that the root's catching up visits no other.
  NboAttrLog::FlowQueueLink flows_;
  // Listed once, however often there is cause.
  NboAttrLog::SettlingLink settling_{*this};
  NboAttrLog::Fence fence_;
};

}  // namespace MsgChannel::Constrainer

using ChannelEntry = MsgChannel::Constrainer::QenEntry;

namespace NboAttrLog {

/// What one adapter still owes its peer. An adapter has one only while it owes something.
class QEN_EXPORT FlowOut : private FlowQueueLink {
 public:
  /// As the first attribute of a new flow: it owes nothing yet.
  static constexpr AttributeId pastAllAttributes = 0x7fffffff;

  virtual ~FlowOut() = default;

  virtual bool hasDirtyAttributes() const { return !pendingAborts_.empty(); }
  /// Whether changes that the peer has yet to hear of have given way to a sweep that has yet to
  /// begin: one that would cross what a peer that may write has on the way.
  virtual bool owesCollapsedSweep() const { return false; }
  /// Adds the whole of every attribute from `first` on to what is owed.
  virtual void oweFrom(AttributeId first) = 0;
  /// Gives up the keys owed of the collection `id`, and any sweep of it under way, for a sweep of
  /// it all. The keys go to `retiring`, which lets go of them a few at a time.
  virtual void sweepAgain(AttributeId id, FlushDriver& retiring) = 0;

  /// The attribute at which the flush stands, or that was deferred last.
  AttributeId attrId() const { return attrId_; }
  void attrIdIs(AttributeId id) { attrId_ = id; }

  /// The stop mark: something has just been deferred, and the running flush must end at it.
  bool stopped() const { return stopped_; }
  void stoppedIs(bool stopped) { stopped_ = stopped; }

  /// The attributes whose partly sent text the peer has yet to be told to drop.
  std::vector<AttributeId> const& pendingAborts() const { return pendingAborts_; }
  bool pendingAbort(AttributeId id) const { return std::ranges::count(pendingAborts_, id) != 0; }
  void pendingAbortIs(AttributeId id) {
    if (!pendingAbort(id)) pendingAborts_.push_back(id);
  }
  void pendingAbortDel(AttributeId id) { std::erase(pendingAborts_, id); }

 protected:
  explicit FlowOut(StreamAdapter& adapter) : adapter_(&adapter) {}

  /// A drained flow starts again for `adapter`, as a new one would.
  void adapterIs(StreamAdapter& adapter) {
    adapter_ = &adapter;
    pendingAborts_.clear();
    attrId_ = 0;
    resumeAt_ = 0;
    stopped_ = false;
    passesAwaited_ = 0;
  }

 private:
  friend FlushDriver;

  StreamAdapter* adapter_;
  std::vector<AttributeId> pendingAborts_;
  AttributeId attrId_ = 0;
  AttributeId resumeAt_ = 0;
  bool stopped_ = false;
  // How many more passes of this flow the root's "synced" waits for.
  U8 passesAwaited_ = 0;
  ChannelLink inChannel_{*this};
};

/// What a link may hold of what its peer has left unfinished: the texts under way, with their keys
/// and bytes, the sweeps under way, and the entries that keep them and the texts that it skips,
/// each counted as what it takes on the heap. Texts and sweeps may take the limit; the texts that
/// it skips, which hold an entry alone, may take nearly as much again: what the link holds of its
/// own for them stays within the rest of twice the limit.
class TextBudget {
 public:
  explicit TextBudget(std::size_t limit) : limit_(limit) {}
  TextBudget(TextBudget const&) = delete;
  TextBudget& operator=(TextBudget const&) = delete;

  std::size_t limit() const { return limit_; }
  /// What is held now, all together.
  std::size_t held() const { return held_ + skipped_; }

  /// What an allocation of `size` bytes takes on the heap, with the allocator's own bookkeeping.
  static constexpr std::size_t heapOf(std::size_t size) {
    return std::max<std::size_t>(32, (size + 8 + 15) & ~std::size_t{15});
  }
  /// Whether there is room for `charge` more: of what texts and sweeps hold, or for `skipped` of
  /// what the texts that are skipped do.
  bool admits(std::size_t charge, bool skipped) const {
    return skipped ? skipped_ + charge <= limit_ - limit_ / 16 : held_ + charge <= limit_;
  }

 private:
  friend class PartialText;
  friend struct FlowIn;

  std::size_t room() const { return held_ < limit_ ? limit_ - held_ : 0; }

  std::size_t limit_;
  // Of texts under way and sweeps, and of the entries that keep texts that are skipped alone.
  std::size_t held_ = 0;
  std::size_t skipped_ = 0;
};

/// A text that the peer has yet to finish: its key, if it is a collection's, and its pieces so far.
/// From its start to its end, all that it takes on the heap counts against the link's budget: the
/// key, and the room for its bytes (at most 1.25 times as many as it has). The entry that keeps it
/// counts for itself.
class QEN_EXPORT PartialText {
 public:
  explicit PartialText(TextBudget& budget) : budget_(budget) {}
  PartialText(PartialText const&) = delete;
  PartialText& operator=(PartialText const&) = delete;
  ~PartialText() { clear(); }

  String8 const& key() const { return key_; }
  std::string_view bytes() const { return {bytes_.data(), bytes_.size()}; }
  /// Drops what it held and starts a text under `key`, unless the budget has no room for the key
  /// and the bookkeeping: then holds nothing and returns false.
  bool start(String8 key);
  /// Adds the piece to the text that has started, unless the budget has no room for it: then
  /// holds what it held and returns false.
  bool append(std::string_view piece);
  /// Drops the text, and gives back its memory and its share of the budget.
  void clear();

 private:
  void chargedIs(std::size_t charge) {
    budget_.held_ = budget_.held_ - charged_ + charge;
    charged_ = charge;
  }

  TextBudget& budget_;
  std::size_t charged_ = 0;
  String8 key_;
  // Not a `std::string`, which grows to at least twice what it held: this grows by a quarter.
  std::vector<char> bytes_;
};

/// What is under way from the peer for one attribute: a sweep, a text in pieces, or both. It lives
/// no longer than the link whose budget it and its text draw on, and counts against that budget
/// all its life.
struct FlowIn {
  enum class Text : U8 { none, gathering, skipping };

  /// What one takes on the heap.
  static constexpr std::size_t charge();

  /// `out` is the link's, which counts the sweeps under way (`Out::peerSweeps`).
  FlowIn(AttributeId id, TextBudget& budget, Out& out)
      : attributeId(id), gathered(budget), out_(out), budget_(budget) {
    counter() += charge();
  }
  FlowIn(FlowIn const&) = delete;
  FlowIn& operator=(FlowIn const&) = delete;
  ~FlowIn() {
    sweepingIs(false);
    counter() -= charge();
  }

  /// The peer has begun a sweep of the collection, and neither ended nor aborted it.
  bool sweeping() const { return sweeping_; }
  void sweepingIs(bool sweeping) {
    if (sweeping_ == sweeping) return;
    counter() -= charge();
    sweeping_ = sweeping;
    counter() += charge();
    out_.peerSweeps_ += sweeping ? 1 : -1;
  }

  Text text() const { return text_; }
  void textIs(Text text) {
    counter() -= charge();
    text_ = text;
    counter() += charge();
  }

  AttributeId attributeId;
  /// Of the sweep under way: the number that its begin took from the collection's count. An entry
  /// counts as named by it when the stamp that the entry keeps is no earlier, so that a sweep of
  /// another link, which begins later, never unnames what this one has named.
  U32 sweep = 0;
  /// How many local changes the sweep has held back so far.
  std::size_t heldBack = 0;
  /// Never fewer than the entries that the sweep has yet to name: all that the collection held at
  /// its begin and each that has changed here since, less each that it has named. An end that
  /// finds none removes nothing, and visits no entry.
  U32 unnamed = 0;
  /// Of the key of a text that is skipped, which holds no key: its size and hash.
  std::size_t skippedKeySize = 0;
  U32 skippedKeyHash = 0;
  /// While gathering.
  PartialText gathered;
  std::unique_ptr<FlowIn> next;

 private:
  // What its charge counts in: an entry that keeps a skipped text alone is counted apart.
  std::size_t& counter() {
    return text_ == Text::skipping && !sweeping_ ? budget_.skipped_ : budget_.held_;
  }

  Out& out_;
  TextBudget& budget_;
  Text text_ = Text::none;
  bool sweeping_ = false;
};

constexpr std::size_t FlowIn::charge() { return TextBudget::heapOf(sizeof(FlowIn)); }

}  // namespace NboAttrLog
}  // namespace Qen
