#include <Dot1x/frame/schema/TypeObject.h>

namespace Dot1x::Frame {

void TypeObject::keepDescriptions() {
  TypeSchema const own = schema();
  if (own.kind == TypeKind::enumeration || own.kind == TypeKind::value) return;
  if (own.kind == TypeKind::entity) descriptions_.push_back(attr("qenNboAttrLogSaForMsgChannel"));
  for (AttributeSchema const& attribute : own.attributes) {
    descriptions_.push_back(attr(attribute.name));
  }
}

Qen::QenAttr const* TypeObject::description(AttributeId id) const {
  for (Qen::QenAttr const* kept : descriptions_) {
    if (kept && kept->id() == id) return kept;
  }
  return nullptr;
}

Qen::QenType* buildTypeObject(Qen::QenType*& cache, void (*registrar)(), TypeObject* (*build)()) {
  registrar();
  if (cache) return cache;
  cache = build();
  cache->referencesLeak();
  if (cache->base()) cache->base()->derivedTypeQEnq(cache);
  return cache;
}

}  // namespace Dot1x::Frame
