#pragma once

// Gives the output's room to the adapters that owe something, in turn.
//
// A flow waits in one ring until it is drained and freed, so idle adapters cost nothing. A flow
// whose turn brought no progress sits out until the next flush. A member that is attached during a
// flush gets a turn at once, while it is still in the cache.
//
// The driver also knows when to tell the peer that a root is synced. It first awaits one pass of
// every flow that carries a part of the root's first state. It then awaits the flows that have
// piled up meanwhile, but none that start later. So the copy is as good as current when it hears,
// and it hears even on a link that is never drained.
//
// A root that this end holds as a copy and passes on is whole only while its copy upstream is: the
// peer hears "synced" no sooner, and a fence as soon as it is not, which it echoes once the writes
// that it had under way have gone out. Until the echo, and while the copy is not whole, what the
// peer writes is answered with what this end holds (`ChannelEntry::fenced`), and the peer hears
// "synced" again only after every answer.
//
// A flow that gives up what it owed for a sweep hands the driver its map of keys, in constant time.
// The driver lets go of those nodes a few at a time: with each change that a flow takes on
// (`createFlowOut`) and with each flush; those left go with the driver, when the link does. So no
// single change or flush frees the backlog of a peer that has fallen behind, and the nodes may
// outlive their flow, which is freed or serves another adapter once it is drained.

#include <Qen/core/HashMap.h>
#include <Qen/replication/StreamAdapter.h>

#include <cstdint>
#include <deque>

namespace Qen::NboAttrLog {

class QEN_EXPORT FlushDriver {
 public:
  FlushDriver(Demuxer& demuxer, Out& out) : demuxer_(demuxer), out_(out) {}

  /// The adapter's flow. If it has none, it leaves direct mode with one that owes from `first` on.
  FlowOut& createFlowOut(StreamAdapter& adapter, AttributeId first);
  /// Frees the adapter's flow, if any, and returns it to direct mode.
  void flowOutDel(StreamAdapter& adapter);
  /// Makes the adapter owe its whole state.
  void sendState(StreamAdapter& adapter);

  /// Takes every node of `map`, which is left empty, to let go of later.
  void retire(HashMapGeneric& map);
  /// Lets go of up to `most` nodes that it has taken.
  void dropRetired(U32 most);
  /// The nodes taken and not yet let go of.
  std::size_t retiredSize() const;

  /// Whether the copy upstream of a root that this link publishes is whole. The peer that has been
  /// told that the root is synced gets a fence when it is not; the peer is told again once it is.
  void upstreamWholeIs(ChannelEntry& channel, bool whole);
  /// The peer's echo of a fence: it has heard it, and what it wrote before has all arrived.
  void fenceEchoed(ChannelEntry& channel, U32 fence);
  /// The peer's fence of a copy that this link mounts: echoes it once the copy owes its source
  /// nothing, so after every write from before it.
  void fenceHeard(StreamAdapter& root, U32 fence);

  /// Runs until the room or the work is used up. It runs no caller's code.
  void flush();
  bool flushing() const { return visiting_ != nullptr; }

 private:
  static FlowOut& flowAt(FlowQueueLink& link) { return static_cast<FlowOut&>(link); }

  void visit(FlowOut& flow);
  /// Whether a new adapter's state may go out at once, with no flow of its own unless some of it
  /// must stay owed: it is a member's that the flow being visited has just attached, with room.
  bool sendsAtOnce(StreamAdapter const& adapter) const;
  /// False if the adapter cannot, having sent nothing.
  bool sendStateAtOnce(StreamAdapter& adapter);
  void passesAwaitedIs(FlowOut& flow, U8 passes);
  /// Has each flow of the channel await at least one more full pass.
  void awaitPassesOf(ChannelEntry& channel);
  void settle(ChannelEntry& channel);
  void settleIfOwed(ChannelEntry& channel);
  void sweepWhatWasNotAnswered(ChannelEntry& channel) noexcept;
  /// Lists the channel to settle at the next flush, unless it is listed.
  void settleSoon(ChannelEntry& channel);
  void writeFence(EntityId root, U32 fence);

  Demuxer& demuxer_;
  Out& out_;
  FlowQueueLink ready_;
  FlowQueueLink stalled_;
  FlowOut* visiting_ = nullptr;
  // The last flow that was drained, for the next that is needed.
  std::unique_ptr<FlowOut> spare_;
  // Channels whose last awaited flow has just finished, or that owe an echo or "synced".
  FlowQueueLink settling_;
  // Maps given up by flows, each holding nodes, oldest first, and where its drops go on from.
  struct Retired {
    HashMapGeneric map;
    std::uint64_t from = 0;
  };
  std::deque<Retired> retired_;
};

}  // namespace Qen::NboAttrLog
