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

void ReactorBase::notifierIs(Qen::Ptr<Qen::PtrInterface const> const& notifier) {
  bool const suits = notifier && notifier->fwkType() == watchedType();
  Qen::PtrInterface const* const wanted = suits ? notifier.get() : nullptr;
  if (wanted == qenNotifier()) return;

  // The old notifier may die here, and with it whatever holds this reactor: so last.
  Qen::Ptr<Qen::PtrInterface const> const old = qenNotifier();
  unlink();
  hold(wanted);
  watchedIs(wanted);
  link();
}

void ReactorBase::isRegisteredNotifieeIs(bool registered) const {
  if (registered == isRegisteredNotifiee()) return;
  auto& self = const_cast<ReactorBase&>(*this);
  self.unlink();
  Qen::Entity::NotifieeConst::isRegisteredNotifieeIs(registered);
  self.link();
}

Qen::String8 ReactorBase::name() const { return watched() ? watched()->name() : Qen::Name(); }

void ReactorBase::link() {
  EntityBase* const entity = watched();
  if (!entity) return;
  if (!isRegisteredNotifiee()) return entity->unregistered_.pushFront(*this);

  Qen::PtrInterface::NotifieeConst const* const served = qenRawReactor();
  if (served && served->isStreamAdapter()) {
    entity->reactors_.pushFront(*this);
  } else {
    entity->reactors_.pushBack(*this);
  }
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
