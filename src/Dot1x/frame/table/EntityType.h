#pragma once

#include <Dot1x/frame/entity/EntityTable.h>
#include <Dot1x/frame/schema/TypeObject.h>

#include <mutex>

namespace Dot1x::Frame {

/// The type object of an entity type.
class DOT1X_EXPORT EntityType : public TypeObject {
 public:
  explicit EntityType(EntityTable const& table)
      : TypeObject(table.name, Qen::Entity::_fwkType()), table_(table) {}

  TypeSchema schema() const final;
  /// This type, then each entity or value type that its records and those of its members depend
  /// on, each once: the types that its announcement declares.
  std::span<Qen::QenType const* const> declaredTypes() const;

  Qen::Ptr<Qen::Entity> newEntity(Qen::Name const& name, Qen::Dir* dir) const final;
  Qen::Ptr<Qen::Entity> newEntity(Qen::Ptr<Qen::NboAttrLog::In> const& in,
                                  NotifieeConst::Qen_BitSet, U32, PtrInterface*) const final;
  void childAttrLogIs(Qen::Ptr<Qen::QenAttr const> const& attr, Qen::Ptr<PtrInterface> const& child,
                      Qen::Ptr<Qen::NboAttrLog::Out> const& out) const final;

  using QenType::genericIf;
  Qen::Ptr<Qen::GenericIf> genericIf(Qen::GenericIf const* arguments, bool) const final;
  Qen::Ptr<Qen::GenericIf> genericIf(Qen::String8 const& text, bool isConst) const final;
  Qen::Ptr<Qen::GenericIf> genericIf_(PtrInterface* object, bool isConst) const final;

 private:
  EntityTable const& table_;
  mutable std::once_flag declaring_;
  mutable std::vector<Qen::QenType const*> declared_;
};

/// That of one type, for `typeObject`.
template <EntityTable const& table>
class EntityTypeOf final : public EntityType {
 public:
  EntityTypeOf() : EntityType(table) {}
};

}  // namespace Dot1x::Frame
