#pragma once

#include <Qen/entity/Entity.h>
#include <Qen/generic/GenericIf.h>

#include <functional>

namespace Qen {

class GenericIfEntity;

/// Collects the handles that have deferred notifications, until the caller has time for them.
class QEN_EXPORT ActivityConfig final : public PtrInterface {
 public:
  /// Delivers what is due. Whatever the observers change meanwhile is left for the next run.
  void run();

 private:
  friend GenericIfEntity;
  // Has room for all the handles that it serves, so that a change is deferred without allocating.
  std::vector<GenericIfEntity*> due_;
  std::size_t served_ = 0;
};

/// A handle on an entity, which also reports the entity's changes by attribute identifier.
class QEN_EXPORT GenericIfEntity : public GenericIf {
 public:
  /// `key` is that of the entry that changed; it is null for a scalar, and for a collection of
  /// which anything may have changed.
  using Observer = std::function<void(AttributeId id, Ptr<GenericIf> const& key)>;

  // What `pendingAttribute` holds when it is not the identifier of the one attribute that changed.
  static constexpr AttributeId nothingPending = 0;
  /// Every scalar, and each collection as far as it has changed.
  static constexpr AttributeId severalPending = -1;
  /// Every attribute, whole.
  static constexpr AttributeId allPending = -2;

  ~GenericIfEntity() override;

  /// Null for a handle that has no entity.
  virtual Entity* obj() const = 0;

  void observerIs(Observer observer);
  /// With an activity, changes are folded together and reported when it runs; without, at once.
  void activityIs(Ptr<ActivityConfig> const& activity);

  AttributeId pendingAttribute() const { return pending_; }
  void pendingAttributeIs(AttributeId id);
  /// Reports what has been deferred.
  virtual void handleNotification(ActivityConfig* activity);

  /// Answers for the attributes that the framework gives every entity.
  Ptr<GenericIf> attributeOp(AttributeOp const& op, Ptr<GenericIf const> const& index,
                             Ptr<GenericIf> const& value) override;
  String8 strRep() const override;

 protected:
  using GenericIf::GenericIf;

  /// Raises the type error if the handle has no entity.
  Entity& requireEntity() const {
    Entity* const entity = obj();
    if (!entity) throwOnNothing();
    return *entity;
  }

  /// Whether the change is deferred. If so it is added to `count`, which saturates.
  bool qenOnAttribute(AttributeId id, U8* count);
  void onAttribute(AttributeId id, Ptr<GenericIf> const& key = nullptr);
  bool observed() const { return observer_ != nullptr; }

 private:
  AttributeId pending_ = nothingPending;
  // Shared, so that an observer can replace itself.
  std::shared_ptr<Observer const> observer_;
  Ptr<ActivityConfig> activity_;
};

}  // namespace Qen
