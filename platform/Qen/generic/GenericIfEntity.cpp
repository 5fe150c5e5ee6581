/*
 * Folds the changes of an entity into one pending identifier per handle, and lists the handle with
 * its activity until a run clears it. The pending state is changed through `pendingAttributeIs`
 * alone, so a handle stands in `due_` once at most, and only while it has both an activity and
 * something pending.
 */
#include <Qen/generic/GenericIfEntity.h>

#include <Qen/entity/Path.h>

#include <limits>

namespace Qen {

void ActivityConfig::run() {
  Ptr<ActivityConfig> const self(this);
  // A held copy, since clearing a handle's pending state erases it from `due_` in the middle of
  // the loop, and an observer may release handles.
  std::vector<Ptr<GenericIfEntity>> const handles(due_.begin(), due_.end());
  for (auto const& handle : handles) handle->handleNotification(this);
}

GenericIfEntity::~GenericIfEntity() {
  // `due_` holds bare pointers, so the handle must be off it before it goes.
  pendingAttributeIs(nothingPending);
  if (activity_) --activity_->served_;
}

void GenericIfEntity::observerIs(Observer observer) {
  observer_ = observer ? std::make_shared<Observer const>(std::move(observer)) : nullptr;
}

void GenericIfEntity::activityIs(Ptr<ActivityConfig> const& activity) {
  // Raises before anything has changed.
  if (activity) activity->due_.reserve(activity->served_ + 1);
  AttributeId const pending = pending_;
  // Takes the handle off the old activity's list; setting the identifier again after the switch
  // lists it with the new one. Without a new activity it stays pending but unlisted.
  pendingAttributeIs(nothingPending);
  if (activity_) --activity_->served_;
  activity_ = activity;
  if (activity_) ++activity_->served_;
  pendingAttributeIs(pending);
}

void GenericIfEntity::pendingAttributeIs(AttributeId id) {
  bool const wasDue = std::exchange(pending_, id) != nothingPending;
  bool const isDue = id != nothingPending;
  // Going from one pending identifier to another leaves the list as it is.
  if (!activity_ || wasDue == isDue) return;
  if (isDue) {
    activity_->due_.push_back(this);
  } else {
    std::erase(activity_->due_, this);
  }
}

void GenericIfEntity::handleNotification(ActivityConfig*) { pendingAttributeIs(nothingPending); }

bool GenericIfEntity::qenOnAttribute(AttributeId id, U8* count) {
  if (!activity_) return false;
  if (count && *count < std::numeric_limits<U8>::max()) ++*count;
  // Attribute 7 changing twice stays 7; a change of 9 after it makes `severalPending`.
  // `allPending` already covers both and is kept.
  if (pending_ == nothingPending) {
    pendingAttributeIs(id);
  } else if (pending_ != id && pending_ != allPending) {
    pendingAttributeIs(severalPending);
  }
  return true;
}

void GenericIfEntity::onAttribute(AttributeId id, Ptr<GenericIf> const& key) {
  // The observer may release the last other reference to this handle.
  Ptr<GenericIfEntity> const self(this);
  if (auto const observer = observer_) (*observer)(id, key);
}

Ptr<GenericIf> GenericIfEntity::attributeOp(AttributeOp const& op,
                                            Ptr<GenericIf const> const& index,
                                            Ptr<GenericIf> const& value) {
  checkAllowed(op);
  Entity const& entity = requireEntity();
  QenAttr const* const attr = type()->attrById(op.attributeId);
  if (attr && index) throwBadIndexAttrException(attr->name().view());
  if (attr && op.operation == AttributeOp::read) {
    switch (op.attributeId) {
      case FrameworkId::fwkKey:
        // The key is read as the entity's first attribute, through the virtual call, so a derived
        // class can answer.
        return attributeOp({firstEntityAttributeId, AttributeOp::read}, nullptr, nullptr);
      case FrameworkId::name: {
        Name const name = entity.name();
        return Name::_fwkType()->genericIf(&name, isConst());
      }
      case FrameworkId::qenHasAttrLogInterface: {
        bool const has = entity.qenHasAttrLogInterface();
        return Builtin<bool>::_fwkType()->genericIf(&has, isConst());
      }
      default: break;
    }
  }
  return GenericIf::attributeOp(op, index, value);
}

String8 GenericIfEntity::strRep() const { return referenceToStrep(obj()); }

}  // namespace Qen
