#include <Dot1x/frame/entity/Reactor.h>

#include <Dot1x/frame/entity/EntityBase.h>

namespace Dot1x::Frame {

ReactorBase::~ReactorBase() { unlink(); }

EntityBase* ReactorBase::watched() const {
  return static_cast<EntityBase*>(const_cast<Qen::PtrInterface*>(qenNotifier()));
}

EntityBase* ReactorBase::watchedLive() const {
  EntityBase* const entity = watched();
  return entity && !entity->qenTearingDown() ? entity : nullptr;
}

Qen::PtrInterface const* ReactorBase::notifierWanted(Qen::PtrInterface const* notifier) const {
  return notifier && notifier->fwkType() == watchedType() ? notifier : nullptr;
}

// Inlined, as every new adapter's companion links itself so.
[[gnu::always_inline]] inline void ReactorBase::linkTo(EntityBase& entity, bool first) {
  if (!isRegisteredNotifiee()) return entity.unregistered_.pushFront(*this);
  if (first) {
    entity.reactors_.pushFront(*this);
  } else {
    entity.reactors_.pushBack(*this);
  }
}

void ReactorBase::firstNotifierIs(EntityBase& entity, bool first) {
  NotifieeConst::firstNotifierIs(entity);
  linkTo(entity, first);
}

Qen::String8 ReactorBase::name() const { return watched() ? watched()->name() : Qen::Name(); }

void ReactorBase::link() {
  EntityBase* const entity = watched();
  if (!entity) return;
  Qen::PtrInterface::NotifieeConst const* const served =
      isRegisteredNotifiee() ? qenRawReactor() : nullptr;
  linkTo(*entity, served && served->isStreamAdapter());
}

void ReactorBase::unlink() {
  EntityBase* const entity = watched();
  if (!entity) return;
  if (isRegisteredNotifiee()) {
    entity->reactors_.remove(*this);
  } else {
    entity->unregistered_.remove(*this);
  }
}

}  // namespace Dot1x::Frame
