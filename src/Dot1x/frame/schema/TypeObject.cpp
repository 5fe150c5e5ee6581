#include <Dot1x/frame/schema/TypeObject.h>

#include <string>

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

bool travels(AttributeKind kind) {
  switch (kind) {
    case AttributeKind::settable:
    case AttributeKind::key:
    case AttributeKind::field:
    case AttributeKind::valueCollection:
    case AttributeKind::memberKeyedValueCollection:
    case AttributeKind::entityCollection:
    case AttributeKind::singleChild: return true;
    default: return false;
  }
}

TypeObject const* declared(Qen::QenType const* type) {
  auto const* const object = dynamic_cast<TypeObject const*>(type);
  if (!object) return nullptr;
  TypeKind const kind = object->schema().kind;
  return kind == TypeKind::entity || kind == TypeKind::value ? object : nullptr;
}

namespace {

// FNV-1a: it needs no seed, so every process and every build gets the same value.
class Digest {
 public:
  Digest& operator<<(std::string_view text) {
    for (char const byte : text) mix(static_cast<unsigned char>(byte));
    // Each part ends, so that no two lists of parts run together into the same bytes.
    mix(0);
    return *this;
  }
  Digest& operator<<(std::uint64_t number) {
    return *this << std::string_view(std::to_string(number));
  }
  Digest& operator<<(TypeFn type) {
    return *this << (type ? type()->qualifiedName().view() : std::string_view());
  }

  std::uint64_t value() const { return value_; }
  /// Sixteen lower-case hexadecimal digits.
  static std::string hex(std::uint64_t number) {
    std::string digits(16, '0');
    for (auto digit = digits.rbegin(); digit != digits.rend(); ++digit, number >>= 4) {
      *digit = "0123456789abcdef"[number & 0xF];
    }
    return digits;
  }

 private:
  void mix(unsigned char byte) { value_ = (value_ ^ byte) * 0x100000001b3; }

  std::uint64_t value_ = 0xcbf29ce484222325;
};

}  // namespace

std::uint64_t TypeObject::declarationDigest() const {
  if (std::uint64_t const known = digest_.load(std::memory_order_relaxed)) return known;
  TypeSchema const own = schema();
  Digest digest;
  digest << static_cast<std::uint64_t>(own.kind);
  for (ArgumentSchema const& argument : own.arguments)
    digest << argument.name << argument.typeName.view();
  for (AttributeSchema const& attribute : own.attributes) {
    if (!travels(attribute.kind)) continue;
    digest << static_cast<std::uint64_t>(attribute.kind) << static_cast<std::uint64_t>(attribute.id)
           << attribute.name << attribute.type << attribute.keyType
           << (attribute.keyName ? attribute.keyName : "");
    // A peer that leaves a type below out of its declarations is told apart all the same.
    for (TypeFn const type : {attribute.type, attribute.keyType}) {
      if (TypeObject const* const below = type ? declared(type()) : nullptr) {
        digest << std::string_view(Digest::hex(below->declarationDigest()));
      }
    }
  }
  // A digest of 0 would be taken for one not yet asked for, and asked for again: no harm.
  digest_.store(digest.value(), std::memory_order_relaxed);
  return digest.value();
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
