#include <Qen/replication/FlushDriver.h>

#include <Qen/replication/Demuxer.h>

namespace Qen::NboAttrLog {
namespace {

// How many retired nodes go with each change that a flow takes on: more than the one key that a
// change can mark, so that they go faster than new ones come.
constexpr U32 retiredPerChange = 4;

// And with each flush, which may write a buffer's worth of records.
constexpr U32 retiredPerFlush = 1024;

}  // namespace

FlowOut& FlushDriver::createFlowOut(StreamAdapter& adapter, AttributeId first) {
  dropRetired(retiredPerChange);
  if (!adapter.flowOut_) {
    adapter.flowOut_ = adapter.flowOutIs(first, spare_);
    adapter.flowOut_->moveBefore(ready_);
    if (ChannelEntry* const channel = adapter.msgChannel()) {
      adapter.flowOut_->inChannel_.moveBefore(channel->flows_);
    }
    adapter.flagIs(AdapterFlag::direct, false);
  }
  return *adapter.flowOut_;
}

void FlushDriver::flowOutDel(StreamAdapter& adapter) {
  if (!adapter.flowOut_) return;
  passesAwaitedIs(*adapter.flowOut_, 0);
  // Kept for the next adapter that needs one, which saves an allocation for each member of a first
  // state.
  spare_ = std::move(adapter.flowOut_);
  spare_->moveBefore(*spare_);
  spare_->inChannel_.moveBefore(spare_->inChannel_);
  adapter.flagIs(AdapterFlag::direct, true);
  // A copy's echo waits for every write of the channel's to have gone out.
  ChannelEntry* const channel = adapter.msgChannel();
  if (channel && channel->fence_.echoOwed() && channel->flows_.alone()) settleSoon(*channel);
}

void FlushDriver::sendState(StreamAdapter& adapter) {
  if (FlowOut* const old = adapter.flowOut()) {
    adapter.freeResyncState(*old);
    old->oweFrom(0);
    old->resumeAt_ = 0;
  } else if (sendsAtOnce(adapter) && sendStateAtOnce(adapter)) {
    return;
  }
  FlowOut& flow = createFlowOut(adapter, 0);

  if (ChannelEntry* const channel = adapter.msgChannel()) {
    bool const isRoot = adapter.flag(AdapterFlag::announced);
    if (isRoot) channel->root_ = adapter.entityId();
    if (isRoot || (visiting_ && visiting_->passesAwaited_ != 0)) passesAwaitedIs(flow, 1);
  }
  if (flushing() && out_.hasSufficientBuffer()) visit(flow);
}

void FlushDriver::retire(HashMapGeneric& map) {
  if (map.empty()) return;
  try {
    retired_.emplace_back().map.swap(map);
  } catch (std::bad_alloc const&) {
    map.clear();
  }
}

void FlushDriver::dropRetired(U32 most) {
  while (!retired_.empty()) {
    Retired& first = retired_.front();
    most -= first.map.dropFrom(first.from, most);
    if (!first.map.empty()) return;
    retired_.pop_front();
  }
}

std::size_t FlushDriver::retiredSize() const {
  std::size_t size = 0;
  for (Retired const& retired : retired_) size += retired.map.size();
  return size;
}

void FlushDriver::flush() {
  dropRetired(retiredPerFlush);
  while (!stalled_.alone()) stalled_.next().moveBefore(ready_);
  while (out_.hasSufficientBuffer()) {
    if (!settling_.alone()) {
      ChannelEntry& channel = static_cast<SettlingLink&>(settling_.next()).channel;
      channel.settling_.moveBefore(channel.settling_);
      settle(channel);
    } else if (!ready_.alone()) {
      visit(flowAt(ready_.next()));
    } else {
      return;
    }
  }
}

void FlushDriver::visit(FlowOut& flow) {
  std::size_t const sizeBefore = out_.pendingSize();
  AttributeId const from = flow.resumeAt_;
  bool passEnded = false;

  FlowOut* const outer = std::exchange(visiting_, &flow);
  try {
    flow.resumeAt_ = flow.adapter_->handleAttrFlowOut(from);
    passEnded = flow.resumeAt_ == 0;
  } catch (...) {
    demuxer_.refuse(std::current_exception());
  }
  visiting_ = outer;

  if (!flow.hasDirtyAttributes()) return flowOutDel(*flow.adapter_);
  if (passEnded && flow.passesAwaited_ != 0) passesAwaitedIs(flow, flow.passesAwaited_ - 1);
  bool const progressed = out_.pendingSize() != sizeBefore || flow.resumeAt_ != from;
  flow.moveBefore(progressed ? ready_ : stalled_);
}

// A flow made for the state and visited at once would be counted among those that its channel
// awaits, as the visited flow is, and freed at the end of its visit: the channel would not notice.
bool FlushDriver::sendsAtOnce(StreamAdapter const& adapter) const {
  return visiting_ && !adapter.flag(AdapterFlag::announced) && out_.hasSufficientBuffer() &&
         adapter.msgChannel() == visiting_->adapter_->msgChannel();
}

// Leaves the flow that the adapter makes for what it cannot send as a visit would leave it.
bool FlushDriver::sendStateAtOnce(StreamAdapter& adapter) {
  std::size_t const sizeBefore = out_.pendingSize();
  AttributeId resume = 0;
  try {
    std::optional<AttributeId> const sent = adapter.sendStateAtOnce();
    if (!sent) return false;
    resume = *sent;
  } catch (...) {
    demuxer_.refuse(std::current_exception());
  }
  FlowOut* const flow = adapter.flowOut();
  if (!flow) {
    if (!retired_.empty()) dropRetired(retiredPerChange);
    return true;
  }
  flow->resumeAt_ = resume;
  if (adapter.msgChannel() && visiting_->passesAwaited_ != 0) passesAwaitedIs(*flow, 1);
  bool const progressed = out_.pendingSize() != sizeBefore || resume != 0;
  flow->moveBefore(progressed ? ready_ : stalled_);
  return true;
}

void FlushDriver::passesAwaitedIs(FlowOut& flow, U8 passes) {
  bool const wasAwaited = std::exchange(flow.passesAwaited_, passes) != 0;
  if (wasAwaited == (passes != 0)) return;
  ChannelEntry& channel = *flow.adapter_->msgChannel();
  if (!wasAwaited) {
    ++channel.flowsAwaited_;
  } else if (--channel.flowsAwaited_ == 0) {
    settleSoon(channel);
  }
}

// Only the channel's own flows, stalled or not: the walk costs what the root holds, not the link.
void FlushDriver::awaitPassesOf(ChannelEntry& channel) {
  for (FlowQueueLink* link = &channel.flows_.next(); link != &channel.flows_;
       link = &link->next()) {
    FlowOut& flow = static_cast<ChannelLink*>(link)->flow;
    // The pass that a flow is in may have gone by something that changed since.
    U8 const passes = flow.resumeAt_ == 0 ? 1 : 2;
    passesAwaitedIs(flow, std::max(flow.passesAwaited_, passes));
  }
}

void FlushDriver::settle(ChannelEntry& channel) {
  Fence& fence = channel.fence_;
  // A copy only echoes fences, once what it owes its source has all gone out.
  if (StreamAdapter const* const root = demuxer_.reactor(channel.root_); root && root->mounted()) {
    if (!channel.flows_.alone() || !fence.echoOwed()) return;
    return writeFence(channel.root_, fence.echoTaken());
  }
  if (!std::exchange(channel.catchingUp_, true)) awaitPassesOf(channel);
  if (channel.flowsAwaited_ != 0 || !demuxer_.reactor(channel.root_)) return;
  channel.catchingUp_ = false;
  // What answered the peer's writes across a fence goes out before the peer may write again.
  if (!fence.syncedTold()) return;
  out_.record({channel.root_, FrameworkId::syncMode},
              static_cast<U32>(StreamAdapter::SyncMode::synced));
}

void FlushDriver::upstreamWholeIs(ChannelEntry& channel, bool whole) {
  if (!channel.fence_.upstreamWholeIs(whole, demuxer_.lastSerial())) return;
  if (whole) return settleIfOwed(channel);
  if (!demuxer_.reactor(channel.root_)) return;
  if (U32 const fence = channel.fence_.raised()) writeFence(channel.root_, fence);
}

void FlushDriver::writeFence(EntityId root, U32 fence) {
  out_.record({.entityId = root, .attributeId = FrameworkId::fence, .flag = false, .width = 4},
              fence);
}

void FlushDriver::fenceEchoed(ChannelEntry& channel, U32 fence) {
  if (channel.fence_.echoed(fence)) settleIfOwed(channel);
}

void FlushDriver::settleIfOwed(ChannelEntry& channel) {
  if (channel.fence_.up()) return;
  sweepWhatWasNotAnswered(channel);
  if (channel.fence_.syncedDue()) settleSoon(channel);
}

// Before the peer may write again, each collection that stopped answering keys that it does not
// hold is swept, and "synced" waits for that sweep. A link with no room for it gives its peer up,
// which would keep those keys.
void FlushDriver::sweepWhatWasNotAnswered(ChannelEntry& channel) noexcept {
  try {
    channel.fence_.sweepsOwedTaken([this](EntityId holder, AttributeId collection) {
      StreamAdapter* const adapter = demuxer_.reactor(holder);
      if (!adapter) return;
      FlowOut& flow = createFlowOut(*adapter, FlowOut::pastAllAttributes);
      flow.sweepAgain(collection, *this);
      if (adapter->msgChannel()) passesAwaitedIs(flow, std::max<U8>(flow.passesAwaited_, 1));
    });
  } catch (std::bad_alloc const&) {
    demuxer_.giveUp("no room for a sweep");
  }
}

// The echo goes out as other records do, when the output has room; it visits no flow.
void FlushDriver::fenceHeard(StreamAdapter& root, U32 fence) {
  ChannelEntry& channel = *root.msgChannel();
  channel.root_ = root.entityId();
  if (channel.fence_.heard(fence) && channel.flows_.alone()) settleSoon(channel);
}

void FlushDriver::settleSoon(ChannelEntry& channel) {
  if (channel.settling_.alone()) channel.settling_.moveBefore(settling_);
}

}  // namespace Qen::NboAttrLog
