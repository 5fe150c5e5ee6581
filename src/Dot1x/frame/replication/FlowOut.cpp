#include <Dot1x/frame/replication/FlowOut.h>

#include <Qen/replication/FlushDriver.h>

namespace Dot1x::Frame {

FlowOut::FlowOut(Qen::StreamAdapter& adapter, EntityTable const& table, AttributeId first)
    : Qen::NboAttrLog::FlowOut(adapter), table_(table) {
  oweFrom(first);
}

void FlowOut::reuse(Qen::StreamAdapter& adapter, AttributeId first) {
  adapterIs(adapter);
  backlogs_.clear();
  owed_ = 0;
  wholeState_ = false;
  oweFrom(first);
}

bool FlowOut::hasDirtyAttributes() const {
  return owed_ != 0 || Qen::NboAttrLog::FlowOut::hasDirtyAttributes() ||
         std::ranges::any_of(backlogs_, [](Backlog const& b) { return !b.dirtyKeys.empty(); });
}

bool FlowOut::owesCollapsedSweep() const {
  return std::ranges::any_of(backlogs_, &Backlog::collapsed);
}

void FlowOut::oweFrom(AttributeId first) {
  if (first <= Qen::firstEntityAttributeId) {
    owed_ = table_.replicatedBits;
    wholeState_ = true;
    return;
  }
  for (AttributeId id = first; table_.attribute(id); ++id) owesIs(id, true);
}

bool FlowOut::isDirty(AttributeId id, AnyKey const& key) {
  Backlog const* const waiting = backlog(id);
  return waiting && waiting->dirtyKeys.find(key);
}

void FlowOut::dirtyIs(AttributeId id, AnyKey const& key, bool dirty, bool heard) {
  if (!dirty) {
    dirtyDel(id, key);
  } else if (!isDirty(id, key)) {
    backlogIs(id).dirtyKeys.insert(Qen::make<DirtyKey>(key, heard));
  }
}

void FlowOut::heardIs(AttributeId id, AnyKey const& key) {
  Backlog* const waiting = backlog(id);
  if (DirtyKey* const dirty = waiting ? waiting->dirtyKeys.find(key) : nullptr) dirty->heardIs();
}

bool FlowOut::unheardDel(AttributeId id, AnyKey const& key) {
  Backlog* const waiting = backlog(id);
  DirtyKey const* const dirty = waiting ? waiting->dirtyKeys.find(key) : nullptr;
  return dirty && !dirty->heard() && waiting->dirtyKeys.remove(key);
}

bool FlowOut::dirtyDel(AttributeId id, AnyKey const& key) {
  Backlog* const waiting = backlog(id);
  return waiting && !waiting->dirtyKeys.empty() && waiting->dirtyKeys.remove(key);
}

bool FlowOut::sweepPending(Attribute const& attribute) {
  Backlog const* const waiting = backlog(attribute.id);
  return owes(attribute) && !(waiting && waiting->sweeping);
}

bool FlowOut::backlogOutgrows(AttributeId id, std::size_t size) {
  Backlog const* const waiting = backlog(id);
  return waiting && outgrows(waiting->dirtyKeys.size(), size);
}

void FlowOut::sweepAgain(Attribute const& attribute, Qen::NboAttrLog::FlushDriver& retiring) {
  Backlog& waiting = backlogIs(attribute.id);
  retiring.retire(waiting.dirtyKeys);
  waiting.sweeping = false;
  waiting.collapsed = true;
  waiting.bookmark.reset();
  owesIs(attribute, true);
}

FlowOut::Backlog* FlowOut::backlog(AttributeId id) {
  auto const found = std::ranges::find(backlogs_, id, &Backlog::id);
  return found == backlogs_.end() ? nullptr : &*found;
}

FlowOut::Backlog& FlowOut::backlogIs(AttributeId id) {
  Backlog* const known = backlog(id);
  return known ? *known : backlogs_.emplace_front(id);
}

void FlowOut::backlogDel(AttributeId id) {
  if (backlogs_.empty()) return;
  backlogs_.remove_if([id](Backlog const& waiting) { return waiting.id == id; });
}

void FlowOut::abandonText(AttributeId id, AnyKey const& key) {
  Backlog* const waiting = backlog(id);
  if (!waiting || !waiting->saved || !(waiting->saved->key == key)) return;
  waiting->saved.reset();
  pendingAbortIs(id);
}

void FlowOut::forgetProgress() {
  for (Backlog& waiting : backlogs_) {
    if (waiting.saved) abandonText(waiting.id, waiting.saved->key);
    waiting.sweeping = false;
    waiting.bookmark.reset();
  }
}

}  // namespace Dot1x::Frame
