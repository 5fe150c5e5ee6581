#include <Qen/core/Notifiee.h>

namespace Qen {

void PtrInterface::NotifieeConst::hold(PtrInterface const* notifier) {
  PtrInterface const* const old = std::exchange(notifier_, notifier);
  if (weak_) return;
  if (notifier) notifier->referencesInc();
  if (old) old->referencesDec();
}

void PtrInterface::NotifieeConst::doNotificationAtOnce(AttributeId id, void const* key) {
  doNotification(id, key);
}

void PtrInterface::NotifieeConst::isWeakReferenceIs(bool weak) {
  if (std::exchange(weak_, weak) == weak || !notifier_) return;
  if (weak) {
    notifier_->referencesDec();
  } else {
    notifier_->referencesInc();
  }
}

}  // namespace Qen
