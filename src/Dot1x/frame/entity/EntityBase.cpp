#include <Dot1x/frame/entity/EntityBase.h>

#include <Dot1x/frame/entity/Companion.h>
#include <Dot1x/frame/entity/EntityTable.h>
#include <Qen/replication/Demuxer.h>

namespace Dot1x::Frame {
namespace {

using Qen::StreamAdapter;

void removeMembers(EntityBase& owner, AttributeKind kind) {
  for (Attribute const& attribute : owner.qenTable().attributes) {
    if (attribute.kind != kind) continue;
    forEachEntry(*attribute.collection, owner, [&](AnyKey const& key, Qen::HashNode&) {
      try {
        attribute.collection->erase(owner, key);
      } catch (...) {
        // A reactor's `onNotificationException` threw, and a destructor has nobody to tell.
      }
    });
  }
}

}  // namespace

void EntityBase::qenTearDown() noexcept {
  qenMarkedForDeletionIs(true);
  endWalks();
  if (qenTable().ownsMembers) {
    removeMembers(*this, AttributeKind::singleChild);
    removeMembers(*this, AttributeKind::entityCollection);
    // For the members that reactors added while the others were being removed.
    for (Attribute const& attribute : qenTable().attributes) {
      if (!attribute.holdsMembers()) continue;
      forEachMember(attribute, *this, [](EntityBase& member) { member.qenParentIs(nullptr); });
    }
  }
  // Each leaves the list as its notifier changes; a companion's with what it serves.
  auto const release = [](auto& list) {
    while (ReactorBase* const reactor = list.head()) {
      Qen::PtrInterface::NotifieeConst* const served = reactor->qenRawReactor();
      if (reactor->isCompanion() && served) {
        served->notifierIs(nullptr);
      } else {
        reactor->Qen::PtrInterface::NotifieeConst::notifierIs(nullptr);
      }
    }
  };
  release(reactors_);
  release(unregistered_);
}

Qen::String8 EntityBase::attributeString(AttributeId id) const {
  Attribute const* const attribute = qenTable().attribute(id);
  return attribute ? attribute->name : Entity::attributeString(id);
}

bool EntityBase::qenHasKey() const { return !qenTable().parameters.empty(); }

Qen::String8 EntityBase::qenKeyText() const { return qenTable().peekArguments(*this).key.text(); }

bool EntityBase::qenSameArguments(Qen::Entity const& other) const {
  EntityTable const& table = qenTable();
  return table.peekArguments(*this) == table.peekArguments(static_cast<EntityBase const&>(other));
}

Qen::Entity* EntityBase::qenFollow(std::span<Qen::String8 const>& path) const {
  for (Attribute const& attribute : qenTable().attributes) {
    if (!attribute.holdsMembers() || path.front().view() != attribute.name) continue;
    std::size_t const steps = attribute.key ? 2 : 1;
    if (path.size() < steps) return nullptr;
    // A step that names a key that no member can have reaches nothing, and adds no name.
    AnyKey const key = attribute.key ? attribute.key->parseHeld(path[1]) : AnyKey();
    path = path.subspan(steps);
    if (attribute.key && key.empty()) return nullptr;
    return attribute.collection->findMember(*this, key);
  }
  return nullptr;
}

template <class Test>
[[gnu::noinline]] StreamAdapter* EntityBase::findAdapter(Test test) const {
  auto const in = [&test](ReactorBase* reactor) -> StreamAdapter* {
    for (; reactor; reactor = Qen::ListRaw<ReactorBase>::next(*reactor)) {
      auto* const served =
          reactor->isCompanion() ? static_cast<Companion&>(*reactor).qenRawReactor() : nullptr;
      if (!served || !served->isStreamAdapter()) continue;
      auto& adapter = static_cast<StreamAdapter&>(*served);
      if (!adapter.dropped() && test(adapter)) return &adapter;
    }
    return nullptr;
  };
  // Each list apart, so that an entity with no reactor costs two tests.
  StreamAdapter* const registered = in(reactors_.head());
  return registered ? registered : in(unregistered_.head());
}

StreamAdapter* EntityBase::qenAdapterOn(Qen::NboAttrLog::Out const& out) const {
  // A new member has no reactor, and is asked for its adapter as it gets one: its two tests come
  // before what the walk saves.
  if (!reactors_.head() && !unregistered_.head()) return nullptr;
  return findAdapter([&out](StreamAdapter& adapter) { return adapter.nboAttrLogOut() == &out; });
}

std::vector<Qen::Ptr<StreamAdapter>> EntityBase::qenAdapters() const {
  std::vector<Qen::Ptr<StreamAdapter>> adapters;
  findAdapter([&adapters](StreamAdapter& adapter) {
    adapters.emplace_back(&adapter);
    return false;
  });
  return adapters;
}

Qen::Ptr<StreamAdapter> EntityBase::qenNboAttrLogSa(
    Qen::Ptr<Qen::NboAttrLog::Out const> const& out) const {
  if (out) return qenAdapterOn(*out);
  return findAdapter([](StreamAdapter& adapter) { return adapter.hasUnifiedEntityId(); });
}

Qen::Ptr<StreamAdapter> EntityBase::qenNboAttrLogSaForMsgChannel(
    Qen::Ptr<StreamAdapter> const& other) const {
  Qen::ChannelEntry const* const channel = Qen::validPtr(other)->msgChannel();
  return findAdapter([&](StreamAdapter& adapter) {
    if (other == &adapter || !adapter.streamDemuxer()) return false;
    return adapter.msgChannel() == channel || (!channel && adapter.hasUnifiedEntityId());
  });
}

Qen::ValidPtr<StreamAdapter> EntityBase::qenNboAttrLogSaIs(
    Qen::PtrInterface::NotifieeConst::Qen_BitSet flags, U32,
    Qen::Ptr<Qen::NboAttrLog::Out> const& out, Qen::PtrInterface* channel) {
  if (StreamAdapter* const adapter = qenAdapterOn(*Qen::validPtr(out))) {
    adapter->notificationFlagsIs(flags);
    return adapter;
  }
  return qenTable().newAdapter(flags & Qen::AdapterFlag::notificationBitMask, *this, out,
                               dynamic_cast<Qen::ChannelEntry*>(channel));
}

// A removed member leaves every link that it was on as a member, and takes its subtree along.
void EntityBase::handleParentDel(Entity& parent) {
  Qen::NboAttrLog::Demuxer::publishedMembersLeft(parent, *this);
  auto const asMember = [](StreamAdapter& adapter) {
    return adapter.streamDemuxer() && !adapter.flag(Qen::AdapterFlag::announced);
  };
  while (StreamAdapter* const adapter = findAdapter(asMember)) adapter->doRemountSelf(nullptr);
  // One that a link publishes by itself stays there, but is no longer part of what it came from.
  findAdapter([](StreamAdapter& adapter) {
    if (Qen::NboAttrLog::Demuxer* const demuxer = adapter.streamDemuxer()) {
      demuxer->publishedMemberLeft(adapter);
    }
    return false;
  });
}

}  // namespace Dot1x::Frame
