#include <Dot1x/frame/table/EntityType.h>

#include <Dot1x/frame/generic/EntityHandle.h>
#include <Dot1x/frame/replication/Adapter.h>
#include <Qen/entity/Path.h>

namespace Dot1x::Frame {
namespace {

std::vector<ArgumentSchema> argumentsOf(EntityTable const& table) {
  std::vector<ArgumentSchema> arguments;
  for (auto const& [name, key] : table.parameters) {
    bool const isText = key->type() == Qen::typeOf<Qen::String8>();
    arguments.push_back({name, isText ? "Qen::String" : key->type()->qualifiedName()});
  }
  return arguments;
}

// Depth first, so that a type comes before those that only it leads to.
void declare(Qen::QenType const* type, std::vector<Qen::QenType const*>& declaredTypes) {
  TypeObject const* const object = declared(type);
  if (!object || std::ranges::find(declaredTypes, type) != declaredTypes.end()) return;
  declaredTypes.push_back(type);
  for (AttributeSchema const& attribute : object->schema().attributes) {
    if (!travels(attribute.kind)) continue;
    declare(attribute.type(), declaredTypes);
    if (attribute.keyType) declare(attribute.keyType(), declaredTypes);
  }
}

}  // namespace

std::span<Qen::QenType const* const> EntityType::declaredTypes() const {
  std::call_once(declaring_, [this] { declare(this, declared_); });
  return declared_;
}

TypeSchema EntityType::schema() const {
  TypeSchema schema{TypeKind::entity, table_.size, argumentsOf(table_)};
  schema.attributes.push_back({"qenHasAttrLogInterface", AttributeKind::marker,
                               Qen::FrameworkId::qenHasAttrLogInterface, &Qen::typeOf<bool>});
  for (Attribute const& own : table_.attributes) {
    schema.attributes.push_back(
        {own.name, own.kind, own.id, own.type, own.key ? own.key->type : nullptr, own.keyName});
    if (own.memberTable) schema.attributes.back().memberArguments = argumentsOf(*own.memberTable);
    schema.attributes.back().counter = own.counter;
  }
  if (table_.traits.keyAlias) {
    schema.attributes.push_back({"fwkKey", AttributeKind::keyAlias, Qen::FrameworkId::fwkKey,
                                 table_.parameters[0].type->type});
  }
  return schema;
}

Qen::Ptr<Qen::Entity> EntityType::newEntity(Qen::Name const& name, Qen::Dir* dir) const {
  if (!table_.traits.root) return QenType::newEntity(name, dir);
  return table_.construct({name, {}});
}

Qen::Ptr<Qen::Entity> EntityType::newEntity(Qen::Ptr<Qen::NboAttrLog::In> const& in,
                                            NotifieeConst::Qen_BitSet, U32, PtrInterface*) const {
  return table_.construct(table_.readArguments(*Qen::validPtr(in)));
}

void EntityType::childAttrLogIs(Qen::Ptr<Qen::QenAttr const> const& attr,
                                Qen::Ptr<PtrInterface> const& child,
                                Qen::Ptr<Qen::NboAttrLog::Out> const& out) const {
  std::string_view const name = Qen::validPtr(attr)->name().view();
  auto const own = std::ranges::find(table_.attributes, name, &Attribute::name);
  if (own == table_.attributes.end() || !own->holdsMembers()) {
    return base()->childAttrLogIs(attr, child, out);
  }

  auto* const member = dynamic_cast<EntityBase*>(child.get());
  Qen::Entity* const parent = member ? member->parent() : nullptr;
  if (!parent || parent->fwkType() != this || member->parentAttrId() != own->id) {
    Qen::throwInternalException(Qen::concat("the child is no member of ", name));
  }
  auto* const adapter =
      static_cast<Adapter*>(static_cast<EntityBase*>(parent)->qenAdapterOn(*Qen::validPtr(out)));
  if (!adapter || !adapter->streamDemuxer()) {
    Qen::throwInternalException("the child's parent is not attached to that output");
  }
  adapter->memberAdapterIs(own->id, adapter->flags(), *member);
}

Qen::Ptr<Qen::GenericIf> EntityType::genericIf(Qen::GenericIf const* arguments, bool) const {
  return genericIf_(table_.construct(table_.argumentsOf(arguments, table_.name)).get(), false);
}

Qen::Ptr<Qen::GenericIf> EntityType::genericIf(Qen::String8 const& text, bool isConst) const {
  auto const entity = Qen::strepToValue<Qen::Ptr<Qen::Entity>>(text);
  if (entity && entity->fwkType() != this) Qen::cannotConvert(*entity, *this);
  return genericIf_(entity.get(), isConst);
}

Qen::Ptr<Qen::GenericIf> EntityType::genericIf_(PtrInterface* object, bool isConst) const {
  return Qen::make<EntityHandle>(const_cast<EntityType*>(this), table_, object, isConst);
}

}  // namespace Dot1x::Frame
