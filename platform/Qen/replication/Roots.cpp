// The demultiplexer's roots: those that it publishes and those that it mounts.

#include <Qen/replication/Demuxer.h>

namespace Qen::NboAttrLog {
namespace {

bool isMounted(StreamAdapter const& adapter) {
  return adapter.flag(AdapterFlag::announced) && adapter.flag(AdapterFlag::readOnlyCopy);
}

bool isPublished(StreamAdapter const& adapter) {
  return adapter.flag(AdapterFlag::announced) && !isMounted(adapter);
}

bool contains(Entity const* outer, Entity const* inner) {
  while (inner && inner != outer) inner = inner->parent();
  return inner != nullptr;
}

[[noreturn]] void refuseAnnouncement(std::string_view why) {
  throw AttrLogRecordException(concat("announcement refused: ", why));
}

In& section(In& in, PayloadSection expected) {
  if (in.nextU8() != static_cast<U8>(expected)) refuseAnnouncement("it is malformed");
  return in;
}

}  // namespace

void Demuxer::publish(Ptr<Entity> const& root, bool writable) {
  Ptr<StreamAdapter> adapter = validPtr(root)->qenNboAttrLogSa(out_);
  if (!adapter || !isPublished(*adapter)) {
    if (overlapsARoot(*root)) {
      throwInternalException(
          concat(root->quotedName(), " is on this link already, whole or in part"));
    }
    adapter = newRootAdapter(*root, AdapterFlag::readOnlyPeer);
    flushDriver_.upstreamWholeIs(*adapter->msgChannel(), wholeUpstream(*root));
    adapter->qenOnInit();
    adapter->doSerializeOrphan();
  }
  if (adapter->convertedToWritable() == writable) return;
  if (!writable) abandonPeersWrites(*adapter->msgChannel());
  adapter->msgChannel()->writableIs(writable);
  out_->record({.entityId = adapter->entityId(),
                .attributeId = FrameworkId::access,
                .flag = false,
                .width = sizeof writable},
               writable);
  // The peer could write before such a sweep begins, and the sweep would undo it. Last, as
  // `onRefused` may do anything.
  if (writable && owesCollapsedSweep(*adapter->msgChannel())) {
    giveUp(concat("the peer has fallen too far behind in ", root->quotedName()));
  }
}

void Demuxer::mount() {
  Ptr<Dir> const dir = options_.mounts;
  if (!dir) refuseAnnouncement("this link accepts no roots");
  String8 const typeName = section(*in_, PayloadSection::type).nextString();
  QenType const* const type = QenType::typeNode(typeName);
  if (!type) {
    refuseAnnouncement(concat("unknown type name '", quoted(typeName.view()),
                              "'; is the library that defines it loaded?"));
  }
  section(*in_, PayloadSection::arguments);
  Ptr<Entity> root = type->newEntity(in_, 0, 0, nullptr);
  EntityId const id = nextEntityId(section(*in_, PayloadSection::entityId));

  // The type's own text is shared by every thread, and a copy of it would count it.
  Name const name = root->qenHasKey() ? Name(root->qenKeyText()) : Name(type->name().view());
  Ptr<Entity> const old = dir->entity(name);
  Ptr<StreamAdapter> const oldAdapter = old ? old->qenNboAttrLogSa(out_) : nullptr;
  if (old && old->fwkType() != type) refuseAnnouncement("its name holds another type");
  if (old) admitInPlace(*dir->entry(name), oldAdapter.get());
  if (reactor(id) && oldAdapter != reactor(id)) refuseAnnouncement("its identifier is in use");

  if (oldAdapter) oldAdapter->doRemountSelf(nullptr);
  if (old && old->qenSameArguments(*root)) root = old;
  dir->entityIs(name, root).modeIs(Dir::Entry::Mode::arriving);
  newRootAdapter(*root, AdapterFlag::readOnlyCopy)->doEntityIdIs(id);
}

// An announcement may land only on a copy, and a copy has one source at a time. A new link to the
// same source finds the copy fed by none, as the old link's adapters went with it.
void Demuxer::admitInPlace(Dir::Entry const& entry, StreamAdapter const* here) const {
  Entity const& old = *entry.entity();
  bool const mountedHere = here && isMounted(*here);
  char const* why = nullptr;
  if (entry.mode() == Dir::Entry::Mode::local) {
    why = " is a root of this process";
  } else if (fedElsewhere(old)) {
    why = " is a copy that another link feeds";
  } else if (!mountedHere && overlapsARoot(old)) {
    why = " is an entity that this link publishes";
  }
  if (why) {
    refuseAnnouncement(
        concat(old.quotedName(), why, ", peerName: ", quoted(out_->peerName().view())));
  }
}

// Whatever numbering its identifier is in, an adapter on another live link that holds the entity
// as a copy feeds it. One that passes it on is a relay, and does not count; nor does a link that
// takes no more bytes.
bool Demuxer::fedElsewhere(Entity const& entity) const {
  return std::ranges::any_of(entity.qenAdapters(), [this](Ptr<StreamAdapter> const& adapter) {
    Demuxer const* const other = adapter->streamDemuxer();
    return adapter->nboAttrLogOut() != out_ && other && other->state() == State::open &&
           adapter->flag(AdapterFlag::readOnlyCopy);
  });
}

void Demuxer::relaysUpstreamIs(Entity& copy, bool whole) {
  for (Ptr<StreamAdapter> const& adapter : copy.qenAdapters()) {
    Demuxer* const other = adapter->streamDemuxer();
    if (!other || other->state() != State::open || !isPublished(*adapter)) continue;
    other->flushDriver_.upstreamWholeIs(*adapter->msgChannel(), whole);
  }
}

// A root of this process's own is whole. A copy is, or a member of one, while a live link feeds it
// and has told it that it is synced.
bool Demuxer::wholeUpstream(Entity& entity) {
  for (Entity* above = &entity; above; above = above->parent()) {
    for (Ptr<StreamAdapter> const& adapter : above->qenAdapters()) {
      Demuxer const* const other = adapter->streamDemuxer();
      if (other && other->state() == State::open && adapter->feedsCopy()) {
        return adapter->syncMode() == StreamAdapter::SyncMode::synced;
      }
    }
    // Under the name that it was made with, as a directory's look-up of another would walk it.
    auto* const dir = dynamic_cast<Dir*>(above->parent());
    Dir::Entry const* const entry = dir ? dir->entry(above->name()) : nullptr;
    if (entry && entry->entity() == above) return entry->mode() == Dir::Entry::Mode::local;
  }
  return true;
}

bool Demuxer::synced() const {
  bool any = false;
  for (StreamAdapter const* root : roots_) {
    if (!isMounted(*root)) continue;
    if (root->syncMode() != StreamAdapter::SyncMode::synced) return false;
    any = true;
  }
  return any;
}

// The peer may no longer write below the root, so what it has under way there, a text in pieces or
// a sweep, is given up as if it had sent an abort. Nothing of it would ever come to an end.
void Demuxer::abandonPeersWrites(ChannelEntry const& channel) {
  for (Ptr<StreamAdapter> const& adapter : adapters_.all()) {
    if (adapter->msgChannel() != &channel) continue;
    std::vector<AttributeId> underWay;
    for (FlowIn const* flow = adapter->flowIn_.get(); flow; flow = flow->next.get()) {
      underWay.push_back(flow->attributeId);
    }
    for (AttributeId const id : underWay) {
      try {
        adapter->handleAttrTransaction(id, StreamAdapter::AttrTransactionType::abort, 0);
      } catch (...) {
        refuse(std::current_exception());
      }
    }
    adapter->flowIn_.reset();
  }
}

bool Demuxer::owesCollapsedSweep(ChannelEntry const& channel) const {
  return std::ranges::any_of(adapters_.all(), [&channel](Ptr<StreamAdapter> const& adapter) {
    return adapter->msgChannel() == &channel && adapter->flowOut() &&
           adapter->flowOut()->owesCollapsedSweep();
  });
}

// An entity has one adapter on a link, so two roots cannot share one.
bool Demuxer::overlapsARoot(Entity const& entity) const {
  return std::ranges::any_of(roots_, [&entity](StreamAdapter const* root) {
    return contains(root->qenNotifierEntity(), &entity) ||
           contains(&entity, root->qenNotifierEntity());
  });
}

Ptr<StreamAdapter> Demuxer::newRootAdapter(Entity& root, U32 flags) {
  Ptr<StreamAdapter> adapter =
      root.qenNboAttrLogSaIs(flags | AdapterFlag::sending, 1, out_, make<ChannelEntry>().get());
  adapter->flagIs(AdapterFlag::announced, true);
  return adapter;
}

}  // namespace Qen::NboAttrLog
