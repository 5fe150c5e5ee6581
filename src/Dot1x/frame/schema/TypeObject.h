#pragma once

#include <Dot1x/frame/schema/Schema.h>

#include <atomic>

namespace Dot1x::Frame {

/// The base of this library's type objects.
class DOT1X_EXPORT TypeObject : public Qen::QenType {
 public:
  using QenType::QenType;

  virtual TypeSchema schema() const = 0;

  /// Of the schema, once it is asked for: a 64-bit FNV-1a hash of its arguments and of its
  /// attributes that travel, each by kind, identifier, name and the qualified names of its types,
  /// and by the digest of its type if that is declared too. So it covers every type below.
  std::uint64_t declarationDigest() const final;

  /// Looks up and keeps the framework's descriptions of the attributes. Called once, at load.
  void keepDescriptions();
  /// The kept description of an own attribute; null if the schema was not recorded.
  Qen::QenAttr const* description(AttributeId id) const;

 private:
  std::vector<Qen::QenAttr const*> descriptions_;
  // 0 until it is first asked for; any thread may ask.
  mutable std::atomic<std::uint64_t> digest_ = 0;
};

/// Whether an attribute of that kind has records of its own, or is read from them (a key, or a
/// field of a value type). Its declaration is then a part of the byte form.
bool travels(AttributeKind kind);

/// The type object of `type` if its declaration is a part of the byte form: an entity or value
/// type of this library. Null for any other, and for an enumeration, whose reader takes any number.
TypeObject const* declared(Qen::QenType const* type);

/// The body of every `_fwkType()` for the first call. `registrar` may call that function again.
DOT1X_EXPORT Qen::QenType* buildTypeObject(Qen::QenType*& cache, void (*registrar)(),
                                           TypeObject* (*build)());

/// The one type object of class `Type`, built on first use.
template <class Type>
Qen::QenType* typeObject(void (*registrar)()) {
  static Qen::QenType* cache = nullptr;
  if (cache) [[likely]] {
    return cache;
  }
  return buildTypeObject(cache, registrar, []() -> TypeObject* { return new Type; });
}

}  // namespace Dot1x::Frame
