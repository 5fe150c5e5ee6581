#pragma once

#include <Dot1x/frame/schema/Schema.h>

namespace Dot1x::Frame {

/// The base of this library's type objects.
class TypeObject : public Qen::QenType {
 public:
  using QenType::QenType;

  virtual TypeSchema schema() const = 0;

  /// Looks up and keeps the framework's descriptions of the attributes. Called once, at load.
  void keepDescriptions();
  /// The kept description of an own attribute; null if the schema was not recorded.
  Qen::QenAttr const* description(AttributeId id) const;

 private:
  std::vector<Qen::QenAttr const*> descriptions_;
};

/// The body of every `_fwkType()` for the first call. `registrar` may call that function again.
Qen::QenType* buildTypeObject(Qen::QenType*& cache, void (*registrar)(), TypeObject* (*build)());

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
