#pragma once

#include <Dot1x/frame/entity/EntityTable.h>
#include <Qen/generic/GenericIfEntity.h>

namespace Dot1x::Frame {

/// The generic handle of every entity type. It holds its entity, and hears it through a companion.
class EntityHandle final : public WithCompanion<Qen::GenericIfEntity> {
 public:
  /// An object that is not of that type gives a handle without an entity.
  EntityHandle(Qen::QenType* type, EntityTable const& table, Qen::PtrInterface* object,
               bool isConst);

  Qen::QenType* type() const override { return type_; }
  EntityBase* obj() const override;
  void* voidPtrIs(Qen::Ptr<Qen::QenType const> const& wanted) const override;
  Qen::Ptr<GenericIf> clone() const override;

  Qen::Ptr<GenericIf> attributeOp(AttributeOp const& op, Qen::Ptr<GenericIf const> const& index,
                                  Qen::Ptr<GenericIf> const& value) override;
  AttributeIteratorConst attributeIteratorConst(AttributeId id) const override;
  AttributeIteratorConst attributeIteratorKeyConst(
      AttributeId id, Qen::Ptr<GenericIf const> const& key) const override;

  void doNotification(AttributeId id, void const* key) override;
  void handleNotification(Qen::ActivityConfig* activity) override;

 private:
  /// The deferred changes of one collection.
  struct Pending {
    AnyKey lastKey;
    U8 count = 0;
  };

  struct ReadResult {
    TypeFn type = nullptr;
    Qen::Ptr<GenericIf> handle;
    void* value = nullptr;
  };

  EntityBase& entity() const { return static_cast<EntityBase&>(requireEntity()); }
  Qen::Ptr<GenericIf> read(Attribute const& attribute, EntityBase const& source);
  Qen::Ptr<GenericIf> collectionOp(Attribute const& attribute, std::int32_t operation,
                                   GenericIf const* index, GenericIf const* value);
  Qen::Ptr<GenericIf> insert(Attribute const& attribute, GenericIf const* index,
                             GenericIf const* value);
  Pending& pendingOf(Attribute const& attribute);
  void deliverDeferred(Attribute const& attribute, bool whole);

  Qen::QenType* type_;
  EntityTable const& table_;
  std::vector<Pending> pending_;
  ReadResult lastRead_;
};

}  // namespace Dot1x::Frame
