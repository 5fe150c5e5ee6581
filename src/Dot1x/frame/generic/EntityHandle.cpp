#include <Dot1x/frame/generic/EntityHandle.h>

#include <Dot1x/frame/generic/ScalarOp.h>

#include <limits>
#include <new>

namespace Dot1x::Frame {
namespace {

using Qen::GenericIf;
using Iterator = GenericIf::AttributeIteratorConst;

/// Stands on one entry, which it keeps alive, and finds the next by its key.
class Position final : public Iterator::State {
 public:
  Position(EntityBase const& owner, CollectionAccess const& collection, Qen::HashNode& node,
           bool isConst)
      : owner_(&owner), collection_(collection), node_(&node), isConst_(isConst) {}

  static std::shared_ptr<State const> on(EntityBase const& owner,
                                         CollectionAccess const& collection, Qen::HashNode* node,
                                         bool isConst) {
    return node ? std::make_shared<Position>(owner, collection, *node, isConst) : nullptr;
  }

  Qen::Ptr<GenericIf> key() const override { return collection_.keyOf(*node_).handle(true); }
  Qen::Ptr<GenericIf> object() const override { return collection_.handle(node_.get(), isConst_); }
  std::shared_ptr<State const> next() const override {
    AnyKey const key = collection_.keyOf(*node_);
    return on(*owner_, collection_, collection_.after(*owner_, &key), isConst_);
  }

 private:
  Qen::Ptr<EntityBase const> owner_;
  CollectionAccess const& collection_;
  Qen::Ptr<Qen::HashNode> node_;
  bool isConst_;
};

// The key that an operation's index gives; the single child has none.
AnyKey keyFrom(Attribute const& attribute, GenericIf const* index) {
  return attribute.key ? attribute.key->of(index, attribute.indexName) : AnyKey();
}

}  // namespace

EntityHandle::EntityHandle(Qen::QenType* type, EntityTable const& table, Qen::PtrInterface* object,
                           bool isConst)
    : WithCompanion(type, isConst), type_(type), table_(table) {
  notifierIs(object);
}

EntityBase* EntityHandle::obj() const {
  return static_cast<EntityBase*>(const_cast<Qen::PtrInterface*>(qenNotifier()));
}

void* EntityHandle::voidPtrIs(Qen::Ptr<Qen::QenType const> const& wanted) const {
  if (!type_->isA(wanted.get())) throwTypeException(table_.name);
  return obj();
}

Qen::Ptr<GenericIf> EntityHandle::clone() const { return type_->genericIf_(obj(), isConst()); }

Qen::Ptr<GenericIf> EntityHandle::attributeOp(AttributeOp const& op,
                                              Qen::Ptr<GenericIf const> const& index,
                                              Qen::Ptr<GenericIf> const& value) {
  checkAllowed(op);
  Attribute const* const attribute = table_.attribute(op.attributeId);
  if (!attribute) return GenericIfEntity::attributeOp(op, index, value);
  EntityBase& target = entity();
  if (attribute->collection)
    return collectionOp(*attribute, op.operation, index.get(), value.get());

  ScalarAccess const& scalar = attribute->scalar;
  return scalarOp(
      attribute->name, scalar.write != nullptr, op.operation, index.get(), value.get(),
      [&] { return read(*attribute, target); },
      [&](GenericIf const& given) { scalar.write(target, given.voidPtrIs(attribute->type())); });
}

// Most callers let go of one result before they ask for the next, which can then reuse its handle.
inline Qen::Ptr<GenericIf> EntityHandle::read(Attribute const& attribute,
                                              EntityBase const& source) {
  if (lastRead_.type != attribute.type || lastRead_.handle->references() != 1) {
    Qen::Ptr<GenericIf> const fresh = attribute.type()->genericIf(nullptr, isConst());
    lastRead_ = {attribute.type, fresh, fresh->voidPtrIs(attribute.type())};
  }
  attribute.scalar.read(source, lastRead_.value);
  return lastRead_.handle;
}

Qen::Ptr<GenericIf> EntityHandle::collectionOp(Attribute const& attribute, std::int32_t operation,
                                               GenericIf const* index, GenericIf const* value) {
  CollectionAccess const& collection = *attribute.collection;
  EntityBase& owner = entity();
  // A reactor may let go of this handle.
  bool const constant = isConst();
  if (index && !attribute.key) throwBadIndexAttrException(attribute.name);

  switch (operation) {
    case AttributeOp::read: {
      Qen::HashNode* const node = collection.find(owner, keyFrom(attribute, index));
      owner.qenCountAccess();
      return collection.handle(node, constant);
    }
    case AttributeOp::write: return insert(attribute, index, value);
    case AttributeOp::erase:
      return collection.handle(collection.erase(owner, keyFrom(attribute, index)).get(), constant);
    default: break;
  }
  if (attribute.key) {
    switch (operation) {
      case AttributeOp::size: return handleOn(collection.size(owner), constant);
      case AttributeOp::version:
        // By name, the count is the 32-bit word that callers know: its low half.
        return handleOn(static_cast<U32>(collection.version(owner)), constant);
      case AttributeOp::contains:
        return handleOn(collection.find(owner, keyFrom(attribute, index)) != nullptr, constant);
      default: break;
    }
  }
  throwOpNotSupportedException(attribute.name, operation);
}

Qen::Ptr<GenericIf> EntityHandle::insert(Attribute const& attribute, GenericIf const* index,
                                         GenericIf const* value) {
  bool const takesIndex = attribute.kind == AttributeKind::valueCollection;
  if (index && !takesIndex) throwBadIndexAttrException(attribute.name);

  if (attribute.holdsMembers()) {
    Arguments const arguments = attribute.memberTable->argumentsOf(value, attribute.name);
    // Had before the member is made, which every reactor hears: the caller then gets the member
    // it made, or an error and no member.
    Qen::Ptr<GenericIf> const result = attribute.type()->genericIf_(nullptr, false);
    auto const member = attribute.collection->findOrCreate(entity(), arguments, {});
    result->notifierIs(member);
    return result;
  }
  AnyKey const key = takesIndex ? keyFrom(attribute, index) : AnyKey();
  attribute.collection->set(entity(), key, required(value, attribute.type(), attribute.name));
  return nullptr;
}

Iterator EntityHandle::attributeIteratorConst(AttributeId id) const {
  Attribute const* const attribute = table_.attribute(id);
  if (!attribute || !attribute->key) return GenericIf::attributeIteratorConst(id);
  CollectionAccess const& collection = *attribute->collection;
  return Iterator(
      Position::on(entity(), collection, collection.after(entity(), nullptr), isConst()));
}

Iterator EntityHandle::attributeIteratorKeyConst(AttributeId id,
                                                 Qen::Ptr<GenericIf const> const& key) const {
  Attribute const* const attribute = table_.attribute(id);
  if (!attribute || !attribute->key) return GenericIf::attributeIteratorConst(id);
  EntityBase const& owner = entity();
  Qen::HashNode* const node = attribute->collection->find(owner, keyFrom(*attribute, key.get()));
  return Iterator(Position::on(owner, *attribute->collection, node, isConst()));
}

void EntityHandle::doNotification(AttributeId id, void const* key) {
  Attribute const* const attribute = table_.attribute(id);
  if (!attribute || !observed()) return;
  if (!attribute->key || !key) {
    if (!qenOnAttribute(id, nullptr)) onAttribute(id);
    return;
  }
  // The change has been made, so it is told: as one of anything in the collection if its key
  // cannot be packaged, which needs nothing more.
  Pending* pending = nullptr;
  Qen::Ptr<GenericIf> told;
  try {
    pending = &pendingOf(*attribute);
    pending->lastKey = attribute->key->at(key);
    if (qenOnAttribute(id, &pending->count)) return;
    told = pending->lastKey.handle(isConst());
  } catch (std::bad_alloc const&) {
    if (qenOnAttribute(id, nullptr)) {
      // Deferred: reported whole, as after several changes; every attribute, without the room.
      if (!pending) return pendingAttributeIs(allPending);
      pending->count = std::numeric_limits<U8>::max();
      return;
    }
  }
  onAttribute(id, told);
}

void EntityHandle::handleNotification(Qen::ActivityConfig* activity) {
  Qen::Ptr<EntityHandle> const self(this);
  AttributeId const due = pendingAttribute();
  GenericIfEntity::handleNotification(activity);
  for (Attribute const& attribute : table_.attributes) {
    bool const notifies = attribute.bit != 0;
    if (notifies && (due == attribute.id || due == severalPending || due == allPending)) {
      deliverDeferred(attribute, due == allPending);
    }
  }
}

void EntityHandle::deliverDeferred(Attribute const& attribute, bool whole) {
  if (!attribute.key) return onAttribute(attribute.id);
  Pending const pending = std::exchange(pendingOf(attribute), {});
  if (whole || pending.count > 1) {
    onAttribute(attribute.id);
  } else if (pending.count == 1) {
    onAttribute(attribute.id, pending.lastKey.handle(isConst()));
  }
}

EntityHandle::Pending& EntityHandle::pendingOf(Attribute const& attribute) {
  pending_.resize(table_.attributes.size());
  return pending_[static_cast<std::size_t>(attribute.id - Qen::firstEntityAttributeId)];
}

}  // namespace Dot1x::Frame
