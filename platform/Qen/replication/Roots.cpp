// The demultiplexer's roots: those that it publishes and those that it mounts.

#include <Qen/replication/Demuxer.h>

#include <new>
#include <optional>
#include <span>
#include <vector>

namespace Qen::NboAttrLog {
namespace {

// The adapter's link, if it takes and sends bytes still.
Demuxer* liveLink(StreamAdapter const& adapter) {
  Demuxer* const link = adapter.streamDemuxer();
  return link && link->state() == Demuxer::State::open ? link : nullptr;
}

// The same, if the link publishes the adapter's entity: it is one of the live links that publish
// the entity, which hear whether their copy upstream is whole.
Demuxer* livePublisher(StreamAdapter const& adapter) {
  Demuxer* const link = liveLink(adapter);
  return link && adapter.published() ? link : nullptr;
}

// Tells the peer of `link` whether its copy of the adapter's root is whole, and fails in nothing:
// a link with no room for a fence gives its peer up.
void tellPublisher(Demuxer& link, StreamAdapter& adapter, bool whole) noexcept {
  try {
    link.flushDriver().upstreamWholeIs(*adapter.msgChannel(), whole);
  } catch (std::bad_alloc const&) {
    // A peer that may not hear that its copy is cut off would take it as whole.
    link.giveUp("no room for a fence");
  }
}

// Tells each live link that publishes an entity through one of `adapters` whether its copy
// upstream is whole.
void tellPublishers(std::span<Ptr<StreamAdapter> const> adapters, bool whole) noexcept {
  for (Ptr<StreamAdapter> const& adapter : adapters) {
    if (Demuxer* const link = livePublisher(*adapter)) tellPublisher(*link, *adapter, whole);
  }
}

bool contains(Entity const* outer, Entity const* inner) {
  while (inner && inner != outer) inner = inner->parent();
  return inner != nullptr;
}

// The directory entry of the root that holds `entity`, whatever name it is held under: a root
// without a key is held under its type's.
Dir::Entry* entryHolding(Entity& entity) {
  Entity* root = &entity;
  while (root->parent() && !dynamic_cast<Dir*>(root->parent())) root = root->parent();
  auto* const dir = dynamic_cast<Dir*>(root->parent());
  return dir ? dir->entryOf(*root) : nullptr;
}

// The adapters of members of a root that links publish by themselves, kept in the root's entry.
// Those that have left their links, or the root, go at the next look.
struct RelayedMembers final : PtrInterface {
  std::vector<Ptr<StreamAdapter>> adapters;
  // Those that have gone are looked for once the list has doubled since the last look, so that
  // each member that a link publishes costs a share of one walk.
  std::size_t lookAt = 0;
};

RelayedMembers* relayedMembers(Entity& copy) {
  Dir::Entry* const entry = entryHolding(copy);
  return entry ? static_cast<RelayedMembers*>(entry->relays().get()) : nullptr;
}

// Tells each live link that publishes a member of `copy` by itself, and fails in nothing. One that
// has left the copy heard so as it left.
void relayMembers(Entity& copy, bool whole) noexcept {
  RelayedMembers* const relayed = relayedMembers(copy);
  if (!relayed) return;
  std::erase_if(relayed->adapters, [&copy](Ptr<StreamAdapter> const& adapter) {
    Entity* const member = adapter->qenNotifierEntity();
    return !livePublisher(*adapter) || !member || !contains(&copy, member);
  });
  tellPublishers(relayed->adapters, whole);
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
  if (!adapter || !adapter->published()) {
    if (overlapsARoot(*root)) {
      throwInternalException(
          concat(root->quotedName(), " is on this link already, whole or in part"));
    }
    adapter = newRootAdapter(*root, AdapterFlag::readOnlyPeer);
    if (root->parent() && !dynamic_cast<Dir*>(root->parent())) relayMemberIs(adapter);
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
  checkDeclarations(typeName);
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
  if (oldAdapter && mountedAgain(*oldAdapter, id, *old, *root, *dir->entry(name))) return;

  if (oldAdapter) oldAdapter->doRemountSelf(nullptr);
  if (old && old->qenSameArguments(*root)) root = old;
  dir->entityIs(name, root).modeIs(Dir::Entry::Mode::arriving);
  newRootAdapter(*root, AdapterFlag::holdsCopy)->doEntityIdIs(id);
}

// Two builds read each other's records of a type only if they declare it alike, and a peer that
// declares one differently would have its records misread, or refused one by one, for as long as
// the link lives. So it is given up at its first announcement. The announced type's digest covers
// every type below it, so a peer that leaves some out is given up as well. The refusal names the
// last declaration that differs: the types above it differ through it.
void Demuxer::checkDeclarations(String8 const& announced) {
  In& in = section(*in_, PayloadSection::declarations);
  U16 const count = in.nextU16();
  if (count == 0) refuseAnnouncement("it is malformed");
  std::optional<String8> differs;
  bool known = true;
  for (U16 index = 0; index < count; ++index) {
    String8 name = in.nextString();
    auto const digest = in.next<std::uint64_t>();
    if (index == 0 && name != announced) refuseAnnouncement("it is malformed");
    QenType const* const own = QenType::typeNode(name);
    if (own && own->declarationDigest() == digest) continue;
    differs = std::move(name);
    known = own != nullptr;
  }
  if (!differs) return;
  throw OtherModelException(concat("peer built from another model: its declaration of '",
                                   quoted(differs->view()),
                                   known ? "' differs from this one's" : "' is unknown here",
                                   ", peerName: ", quoted(out_->peerName().view())));
}

Out& operator<<(Out& out, Declarations const& declarations) {
  out << static_cast<U16>(declarations.types.size());
  for (QenType const* const type : declarations.types) {
    out << type->qualifiedName() << type->declarationDigest();
  }
  return out;
}

// A copy that this link feeds, announced again as it was. It keeps its adapters, those of its
// members too, and the first state that follows lands on them as on new ones: its sweeps remove
// what they do not name, and a member named under another identifier is replaced. So the
// announcement costs the same however large the copy. A copy that may write, or a link that has
// something of the peer's under way, has the copy taken off and mounted afresh instead, as that
// gives up the leave to write and what was under way.
bool Demuxer::mountedAgain(StreamAdapter& adapter, EntityId id, Entity const& old,
                           Entity const& announced, Dir::Entry& entry) const {
  if (adapter.entityId() != id || !adapter.mounted() || !old.qenSameArguments(announced) ||
      adapter.convertedToWritable() || textBudget_.held() != 0) {
    return false;
  }
  adapter.syncModeIs(StreamAdapter::SyncMode::initial);
  entry.modeIs(Dir::Entry::Mode::arriving);
  return true;
}

// An announcement may land only on a copy, and a copy has one source at a time. A new link to the
// same source finds the copy fed by none, as the old link's adapters went with it.
void Demuxer::admitInPlace(Dir::Entry const& entry, StreamAdapter const* here) const {
  Entity const& old = *entry.entity();
  bool const mountedHere = here && here->mounted();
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
    return adapter->nboAttrLogOut() != out_ && liveLink(*adapter) &&
           adapter->flag(AdapterFlag::holdsCopy);
  });
}

void Demuxer::relaysUpstreamIs(Entity& copy, bool whole) {
  tellPublishers(copy.qenAdapters(), whole);
  relayMembers(copy, whole);
}

// A member published by itself, of a copy, hears of the copy as a root that the link publishes
// would: the copy's root keeps its adapter. A root of this process's own keeps it too, for the
// member hears as well when what holds it leaves the root.
void Demuxer::relayMemberIs(Ptr<StreamAdapter> const& adapter) {
  Dir::Entry* const entry = entryHolding(*adapter->qenNotifierEntity());
  if (!entry) return;
  if (!entry->relays()) entry->relaysIs(make<RelayedMembers>());
  auto& relayed = static_cast<RelayedMembers&>(*entry->relays());
  if (relayed.adapters.size() >= relayed.lookAt) {
    std::erase_if(relayed.adapters,
                  [](Ptr<StreamAdapter> const& held) { return !livePublisher(*held); });
    relayed.lookAt = 2 * relayed.adapters.size() + 1;
  }
  relayed.adapters.push_back(adapter);
}

void Demuxer::publishedMemberLeft(StreamAdapter& adapter) noexcept {
  if (state_ != State::open || !nested_.contains(&adapter) || !adapter.published()) return;
  tellPublisher(*this, adapter, false);
}

void Demuxer::publishedMembersLeft(Entity& parent, Entity const& removed) noexcept {
  if (dynamic_cast<Dir*>(&parent)) return;
  RelayedMembers* const relayed = relayedMembers(parent);
  if (!relayed) return;
  for (Ptr<StreamAdapter> const& adapter : relayed->adapters) {
    Entity* const member = adapter->qenNotifierEntity();
    if (!member || !contains(&removed, member->parent())) continue;
    if (Demuxer* const link = liveLink(*adapter)) link->publishedMemberLeft(*adapter);
  }
}

// Without the memory to find the links, the copy's adapter tries again as it leaves the link.
void Demuxer::relaysCutOff(Entity& copy) noexcept {
  std::vector<Ptr<StreamAdapter>> adapters;
  try {
    adapters = copy.qenAdapters();
  } catch (std::bad_alloc const&) {
    return;
  }
  tellPublishers(adapters, false);
  relayMembers(copy, false);
}

// A root of this process's own is whole. A copy is, or a member of one, while a live link feeds it
// and has told it that it is synced.
bool Demuxer::wholeUpstream(Entity& entity) {
  for (Entity* above = &entity; above; above = above->parent()) {
    for (Ptr<StreamAdapter> const& adapter : above->qenAdapters()) {
      if (liveLink(*adapter) && adapter->mounted()) {
        return adapter->syncMode() == StreamAdapter::SyncMode::synced;
      }
    }
    // Under whatever name holds it: a root without a key is held under its type's.
    auto* const dir = dynamic_cast<Dir*>(above->parent());
    Dir::Entry const* const entry = dir ? dir->entryOf(*above) : nullptr;
    if (entry) return entry->mode() == Dir::Entry::Mode::local;
  }
  return true;
}

// A link that takes no more bytes feeds nothing, whatever it heard before.
bool Demuxer::synced() const {
  return state_ == State::open && !givenUp_ && !mounted_.empty() && unsynced_.empty();
}

// The root that holds the copy decides: its channel says whether the peer lets this end write.
bool Demuxer::mayWrite(Entity const& copy) const {
  for (Entity const* entity = &copy; entity; entity = entity->parent()) {
    Ptr<StreamAdapter> const adapter = entity->qenNboAttrLogSa(out_);
    if (!adapter || !roots_.contains(adapter.get())) continue;
    return adapter->mounted() && adapter->convertedToWritable() &&
           adapter->syncMode() == StreamAdapter::SyncMode::synced;
  }
  return false;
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

// An entity has one adapter on a link, so two roots cannot share one. A root at or above the entity
// is found among its few ancestors; one below it is a member published by itself, which counted the
// entity among those that held it. An entity made where one of those was may seem to hold one, so
// the members themselves say.
bool Demuxer::overlapsARoot(Entity const& entity) const {
  for (Entity const* above = &entity; above; above = above->parent()) {
    Ptr<StreamAdapter> const adapter = above->qenNboAttrLogSa(out_);
    if (adapter && roots_.contains(adapter.get())) return true;
  }
  if (!nestedWithin_.contains(&entity)) return false;
  return std::ranges::any_of(nested_, [&entity](auto const& nested) {
    return contains(&entity, nested.first->qenNotifierEntity());
  });
}

Ptr<StreamAdapter> Demuxer::newRootAdapter(Entity& root, U32 flags) {
  Ptr<StreamAdapter> adapter =
      root.qenNboAttrLogSaIs(flags | AdapterFlag::sending, 1, out_, make<ChannelEntry>().get());
  adapter->flagIs(AdapterFlag::announced, true);
  return adapter;
}

}  // namespace Qen::NboAttrLog
