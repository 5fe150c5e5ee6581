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

#include <Qen/replication/StreamAdapter.h>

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

  /// Runs until the room or the work is used up. It runs no caller's code.
  void flush();
  bool flushing() const { return visiting_ != nullptr; }

 private:
  static FlowOut& flowAt(FlowQueueLink& link) { return static_cast<FlowOut&>(link); }

  void visit(FlowOut& flow);
  void passesAwaitedIs(FlowOut& flow, U8 passes);
  void settle(ChannelEntry& channel);

  Demuxer& demuxer_;
  Out& out_;
  FlowQueueLink ready_;
  FlowQueueLink stalled_;
  FlowOut* visiting_ = nullptr;
  // The last flow that was drained, for the next that is needed.
  std::unique_ptr<FlowOut> spare_;
  // Channels whose last awaited flow has just finished.
  std::vector<Ptr<ChannelEntry>> settling_;
};

}  // namespace Qen::NboAttrLog
