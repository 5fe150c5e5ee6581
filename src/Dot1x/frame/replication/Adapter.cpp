// An adapter's life, and those of its members' adapters.

#include <Dot1x/frame/replication/Adapter.h>

#include <Dot1x/frame/table/EntityType.h>

#include <Qen/replication/Demuxer.h>

namespace Dot1x::Frame {

namespace Flag = Qen::AdapterFlag;

Adapter::Adapter(Qen_BitSet flags, EntityBase& entity, Qen::QenType const* type,
                 EntityTable const& table, Qen::Ptr<Out> const& out, Qen::ChannelEntry* channel)
    : WithCompanion(type, flags, out, channel), table_(table) {
  unwatchedIs(flag(Flag::weak), false);
  firstNotifierIs(entity);
  companion().relaysAtOnceIs(true);
}

void Adapter::doSerializeOrphan() {
  using Section = Qen::NboAttrLog::PayloadSection;
  Arguments const arguments = table_.arguments(entity());
  auto const& type = static_cast<EntityType const&>(*entity().fwkType());
  out().record({Qen::NboAttrLog::announcer, Qen::FrameworkId::announcement}, Section::type,
               type.qualifiedName(), Section::declarations,
               Qen::NboAttrLog::Declarations{type.declaredTypes()}, Section::arguments,
               arguments.key, arguments.second, Section::entityId, entityId());
  doThis();
}

void Adapter::doRemountSelf(Qen::Ptr<Out> const& out) {
  Qen::Ptr<Adapter> const self(this);
  // Off the link, a member is one that its owner's sweep awaits, though it may have named it or
  // brought it in: the sweep counts it again, and naming it later takes that off.
  Attribute const* collection = nullptr;
  if (Adapter* const owner = sweepingOwner(collection)) owner->awaitsOneMore(*collection);
  if (table_.ownsMembers && qenNotifier()) {
    for (Attribute const& attribute : table_.attributes) {
      if (!attribute.holdsMembers()) continue;
      forEachMember(attribute, entity(), [this](EntityBase& member) {
        entity().qenCountAccess();
        memberAdapterDel(&member);
      });
    }
  }
  StreamAdapter::doRemountSelf(out);
}

Qen::Ptr<Adapter> Adapter::newMemberAdapter(EntityBase& member, Qen_BitSet flags, U32 sweep) {
  auto adapter = Qen::Ptr<Adapter>::adopt(member.qenTable().newAdapter(
      flags & Flag::notificationBitMask, member, nboAttrLogOut(), msgChannel()));
  adapter->sweptIn_ = sweep;
  return adapter;
}

Qen::Ptr<Adapter> Adapter::memberAdapterIs(AttributeId id, Qen_BitSet flags, EntityBase& member) {
  // Another's member would reach the peer as one of this entity's.
  if (member.parent() != &entity() || member.parentAttrId() != id) {
    Qen::throwRangeException(Qen::concat(attribute(id).name, ": the member is not held here"));
  }
  Qen::Ptr<Adapter> adapter = adapterOf(member);
  if (!adapter)
    adapter = newMemberAdapter(member, flags, attribute(id).collection->sweep(entity()));
  adapter->notificationFlagsIs(flags);
  bool const isNew = !adapter->entityId().assigned();
  if (!isNew && adapter->flag(Flag::attachOnce)) return adapter;

  adapter->qenOnInit();
  Arguments const arguments = member.qenTable().arguments(member);
  out().record({.entityId = entityId(), .attributeId = id, .trailer = Qen::FrameworkId::entityId},
               arguments.key, arguments.second, adapter->entityId());
  if (isNew || syncMode() == SyncMode::resynchronising) adapter->doThis();
  return adapter;
}

Qen::Ptr<Adapter> Adapter::memberAdapterDel(EntityBase* member) {
  Qen::Ptr<Adapter> adapter = member ? adapterOf(*member) : nullptr;
  if (adapter) adapter->doRemountSelf(nullptr);
  return adapter;
}

}  // namespace Dot1x::Frame
