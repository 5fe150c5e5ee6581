#include <Qen/replication/Demuxer.h>

#include <Qen/core/ScopeExit.h>

#include <cstring>
#include <new>
#include <utility>

namespace Qen::NboAttrLog {
namespace {

void receiveMarker(StreamAdapter& adapter, In& in) {
  Ptr<StreamAdapter> const held(&adapter);
  using Type = StreamAdapter::AttrTransactionType;
  auto const id = static_cast<AttributeId>(in.nextU32());
  auto const type = static_cast<Type>(in.nextU8());
  U32 const number = in.nextU32();
  if (type > Type::end) throw AttrLogRecordException("transaction marker of an unknown kind");
  adapter.handleAttrTransaction(id, type, number);
}

// Whether the record ends in the identifier of the entity that the next record, at the start of
// `rest`, is about. Read as it is written, and within the record whatever its length: a record
// that lies about its trailer costs at most a fetch.
bool namesMember(MsgHeader const& header, std::span<std::byte const> record,
                 std::span<std::byte const> rest) {
  constexpr std::size_t idSize = 8;
  return header.trailer == FrameworkId::entityId &&
         std::memcmp(record.data() + record.size() - idSize, rest.data() + 4, idSize) == 0;
}

void report(std::exception_ptr const& error, std::function<void(Exception const&)> const& hearer) {
  try {
    std::rethrow_exception(error);
  } catch (Exception const& refusal) {
    hearer(refusal);
  } catch (std::exception const& other) {
    hearer(InternalException(other.what()));
  } catch (...) {
    hearer(InternalException("unknown exception"));
  }
}

}  // namespace

Demuxer::Demuxer(LinkOptions options)
    : options_(std::move(options)),
      out_(make<Out>(options_.bufferSize, options_.peerName)),
      splitter_(std::max(options_.maxValueSize, Out::minBufferSize)),
      textBudget_(options_.maxValueSize),
      flushDriver_(*this, *out_) {
  out_->connectionIs(this, in_.get());
  out_->write(std::as_bytes(std::span(streamOpening)));
}

void Demuxer::close() {
  state_ = State::closed;
  out_->connectionIs(nullptr, nullptr);
  roots_.clear();
  mounted_.clear();
  unsynced_.clear();
  nested_.clear();
  nestedWithin_.clear();
  // Releasing an adapter can destroy a root, which removes its members. All must be off by then.
  std::vector<Ptr<StreamAdapter>> const all = adapters_.removeAll();
  for (auto const& adapter : all) detach(*adapter);
}

void Demuxer::flush() {
  if (givenUp_) {
    if (std::exchange(givingUpUntold_, false)) refuseGivingUp("given up for want of memory");
    return close();
  }
  flushDriver_.flush();
  for (auto const& error : std::exchange(refusedInFlush_, {})) refuse(error);
}

// Inlined into the loop of `receive`, so that a record costs no frame of its own.
[[gnu::always_inline]] inline void Demuxer::dispatch(MsgHeader const& header,
                                                     std::span<std::byte const> record,
                                                     StreamAdapter* const adapter) {
  auto const body = record.subspan(MsgHeader::size);
  in_->bodyIs(body);
  try {
    // A record for an entity that has gone crossed the removal on its way; that is no fault.
    if (adapter) {
      if (header.attributeId == FrameworkId::transactionMarker) {
        receiveMarker(*adapter, *in_);
      } else {
        // It keeps itself until it returns.
        adapter->applyRecord(header.attributeId, *in_);
      }
    } else if (header.entityId == announcer && header.attributeId == FrameworkId::announcement) {
      mount();
    }
  } catch (OtherModelException const&) {
    // Said once, whether or not anyone hears it: `receive` raises it as well. The link is done
    // with the peer before `onRefused` hears why, as it is for every other way of giving it up.
    givenUp_ = true;
    breakOff();
    refuse(std::current_exception());
    throw;
  } catch (...) {
    // A record that got its peer given up on the way has been heard of as that alone.
    if (!givenUp_) refuse(std::current_exception());
  }
}

void Demuxer::receive(std::span<std::byte const> bytes) {
  if (state_ != State::open) throw BrokenStreamException("broken stream: the link takes no more");
  if (receiving_) throwInternalException("entity reactor is already active");
  receiving_ = true;
  ScopeExit const done([this] {
    receiving_ = false;
    in_->bodyIs({});
  });

  try {
    AdapterFinder adapters(adapters_);
    // Whether the record is about the entity of the one before.
    bool again = false;
    while (state_ == State::open) {
      auto const record = splitter_.next(bytes);
      if (record.empty()) break;
      MsgHeader const header = MsgHeader::load(record.data());
      StreamAdapter* const adapter = adapters.find(header.entityId.mirrored(), again);
      // The adapters of a busy link rarely stay in the cache from one record of theirs to the next;
      // the next record's is on its way while this one is applied, unless it is this one's, or that
      // of the member that this one names, which has yet to be made.
      again = false;
      if (bytes.size() >= MsgHeader::size) {
        EntityId const next = MsgHeader::load(bytes.data()).entityId;
        again = next == header.entityId;
        if (!again && !namesMember(header, record, bytes)) adapters_.prefetch(next.mirrored());
      }
      dispatch(header, record, adapter);
    }
  } catch (...) {
    breakOff();
    throw;
  }
}

void Demuxer::refuse(std::exception_ptr const& error) {
  if (state_ == State::closed || !options_.onRefused) return;
  if (flushDriver_.flushing()) return refusedInFlush_.push_back(error);
  Ptr<Demuxer> const self(this);
  try {
    report(error, options_.onRefused);
  } catch (...) {
    // Letting it out would lose the rest of the bytes being received.
  }
}

void Demuxer::giveUp(std::string_view why) noexcept {
  if (state_ == State::closed || givenUp_) return;
  givenUp_ = true;
  breakOff();
  refuseGivingUp(why);
}

// `onRefused` may destroy the link, so nothing here is touched after it; a failure for want of
// memory comes before it.
void Demuxer::refuseGivingUp(std::string_view why) noexcept {
  try {
    refuse(std::make_exception_ptr(
        FallenBehindException(concat(why, ", peerName: ", quoted(out_->peerName().view())))));
  } catch (std::bad_alloc const&) {
    givingUpUntold_ = true;
  }
}

// The copies that the link feeds are cut off from now on, though their adapters stay until it
// closes. Once is enough, and a link that has closed stays so.
void Demuxer::breakOff() noexcept {
  if (state_ != State::open) return;
  state_ = State::broken;
  for (StreamAdapter* const root : roots_) {
    if (root->mounted()) relaysCutOff(*root->qenNotifierEntity());
  }
}

void Demuxer::reactorIs(EntityId id, StreamAdapter& adapter) {
  if (adapter.id_.assigned()) throwInternalException("the adapter has an entity identifier");
  adapter.id_ = id;
  if (!adapters_.insert(adapter)) {
    adapter.id_ = {};
    throw NameInUseException("entity identifier in use");
  }
  adapter.flagIs(AdapterFlag::attached, true);
  if (adapter.flag(AdapterFlag::announced)) rootIs(adapter);
}

// Apart, as most adapters are members': theirs attach without saving what this needs.
[[gnu::noinline]] void Demuxer::rootIs(StreamAdapter& adapter) {
  roots_.insert(&adapter);
  if (adapter.mounted()) {
    mounted_.insert(&adapter);
    syncModeIs(adapter, adapter.syncMode());
  }
  Entity const* const parent = adapter.qenNotifierEntity()->parent();
  if (parent && !dynamic_cast<Dir const*>(parent)) nestedIs(adapter);
}

// Counts all of the entities that hold the adapter's, or none.
void Demuxer::nestedIs(StreamAdapter const& adapter) {
  std::vector<Entity const*> within;
  for (Entity const* above = adapter.qenNotifierEntity()->parent();
       above && !dynamic_cast<Dir const*>(above); above = above->parent()) {
    within.push_back(above);
  }
  std::size_t counted = 0;
  try {
    for (; counted != within.size(); ++counted) nestedWithin_.insert(within[counted]);
    nested_.emplace(&adapter, std::move(within));
  } catch (...) {
    while (counted != 0) nestedWithin_.erase(nestedWithin_.find(within[--counted]));
    throw;
  }
}

void Demuxer::nestedDel(StreamAdapter const& adapter) {
  auto const found = nested_.find(&adapter);
  if (found == nested_.end()) return;
  for (Entity const* const above : found->second) nestedWithin_.erase(nestedWithin_.find(above));
  nested_.erase(found);
}

Ptr<StreamAdapter> Demuxer::reactorDel(EntityId id) {
  Ptr<StreamAdapter> adapter = adapters_.remove(id);
  if (!adapter) return nullptr;
  if (adapter->flag(AdapterFlag::announced)) {
    roots_.erase(adapter.get());
    mounted_.erase(adapter.get());
    unsynced_.erase(adapter.get());
    nestedDel(*adapter);
  }
  detach(*adapter);
  return adapter;
}

void Demuxer::syncModeIs(StreamAdapter const& adapter, StreamAdapter::SyncMode mode) {
  if (!mounted_.contains(&adapter)) return;
  if (mode == StreamAdapter::SyncMode::synced) {
    unsynced_.erase(&adapter);
  } else {
    unsynced_.insert(&adapter);
  }
}

void Demuxer::detach(StreamAdapter& adapter) {
  // A copy that loses its link is no longer whole.
  if (adapter.mounted()) relaysCutOff(*adapter.qenNotifierEntity());
  adapter.flagIs(AdapterFlag::attached, false);
  adapter.hasNotificationActiveIs(false);
  adapter.flowIn_.reset();
  flushDriver_.flowOutDel(adapter);
}

EntityId Demuxer::newEntityId() {
  if (lastSerial_ == EntityId::maxSerial) throw EntityIdUnavailableException("no identifier left");
  return EntityId::own(++lastSerial_);
}

void Demuxer::throwImpossibleEntityId() {
  throw AttrLogRecordException("record with an impossible entity identifier");
}

bool Demuxer::checkEphemeralEntityDeletion(Entity const* entity, EntityId id) const {
  Ptr<StreamAdapter> const adapter = entity ? entity->qenNboAttrLogSa(out_) : nullptr;
  return adapter && adapter->entityId() != id;
}

}  // namespace Qen::NboAttrLog
