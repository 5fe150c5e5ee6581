#include <Qen/core/Notifiee.h>

namespace Qen {

void PtrInterface::NotifieeConst::notifierIs(Ptr<PtrInterface const> const& notifier) {
  PtrInterface const* const wanted = notifierWanted(notifier.get());
  if (wanted == qenNotifier()) return;
  // The old notifier may die here, and with it whatever holds this reactor: so last.
  Ptr<PtrInterface const> const old(qenNotifier());
  leaveNotifier();
  hold(wanted);
  joinNotifier();
}

void PtrInterface::NotifieeConst::isRegisteredNotifieeIs(bool registered) const {
  if (registered == registered_) return;
  auto& self = const_cast<NotifieeConst&>(*this);
  self.leaveNotifier();
  registered_ = registered;
  self.joinNotifier();
}

void PtrInterface::NotifieeConst::hold(PtrInterface const* notifier) {
  PtrInterface const* const old = qenNotifier();
  notifier_ = reinterpret_cast<std::uintptr_t>(notifier) | qenNotifierFlags();
  if (weak_) return;
  if (notifier) notifier->referencesInc();
  // One that is being destroyed holds no count to give back.
  if (old && !old->qenMarkedForDeletion()) letGo(*old);
}

void PtrInterface::NotifieeConst::doNotificationAtOnce(AttributeId id, void const* key) {
  doNotification(id, key);
}

void PtrInterface::NotifieeConst::isWeakReferenceIs(bool weak) {
  PtrInterface const* const notifier = qenNotifier();
  if (std::exchange(weak_, weak) == weak || !notifier) return;
  if (weak) {
    letGo(*notifier);
  } else {
    notifier->referencesInc();
  }
}

}  // namespace Qen
