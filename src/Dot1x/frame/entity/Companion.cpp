#include <Dot1x/frame/entity/Companion.h>

namespace Dot1x::Frame {

Companion::Companion(Qen::PtrInterface::NotifieeConst& served, Qen::QenType const* type)
    : ReactorBase(true), served_(&served), type_(type) {
  unwatchedIs(true, true);
}

void Companion::operator delete(Companion* companion, std::destroying_delete_t) {
  void* const block = reinterpret_cast<std::byte*>(companion) - companion->ownerOffset_;
  std::size_t const size = companion->ownerSize_;
  companion->~Companion();
  if (size == 0) return ::operator delete(block);
  Qen::SlabAllocated::operator delete(block, size);
}

// Only an owner whose constructor threw lets go of its companion before its deallocation, which
// then frees the allocation at once: so the companion may not be kept by a delivery. None has
// reached it yet.
void Companion::zeroReferencesIs(bool last) {
  if (ownerOffset_ != 0) ReactorBase::zeroReferencesIs(last);
}

void Companion::dismiss() {
  served_ = nullptr;
  atOnce_ = false;
  notifierIs(nullptr);
}

void Companion::onNotificationException(AttributeId id) {
  if (served_) served_->onNotificationException(id);
}

void Companion::onZeroReferences() {
  if (served_) served_->onZeroReferences();
  hasNotificationActiveIs(false);
}

void Companion::hasNotificationActiveIs(bool on) {
  if (on == hasNotificationActive()) return;
  ReactorBase::hasNotificationActiveIs(on);
  isRegisteredNotifieeIs(on);
  if (served_ && !qenMarkedForDeletion()) served_->hasNotificationActiveIs(on);
}

void Companion::qenDoZombieReactors(bool zombie) {
  if (zombie == qenMarkedForDeletion()) return;
  if (watched()) hasNotificationActiveIs(!zombie);
  qenMarkedForDeletionIs(zombie);
}

}  // namespace Dot1x::Frame
