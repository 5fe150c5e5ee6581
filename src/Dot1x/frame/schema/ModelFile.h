#pragma once

#include <Dot1x/frame/schema/Schema.h>

namespace Dot1x::Frame {

/// A group of types that is registered with the framework as one.
class ModelFile {
 public:
  struct Type {
    char const* name;
    /// Gives a `TypeObject`.
    TypeFn object;
  };

  /// `types` is in declaration order.
  constexpr explicit ModelFile(std::span<Type const> types) : types_(types) {}

  /// The registrar: records the schema, once, and only if introspection is ready. It builds the
  /// type objects first, each of which enters it again.
  void registerSchema();
  /// The load-time initialiser: builds and names the type objects, whether introspection is ready
  /// or not, and keeps their attribute descriptions.
  void initialise();

 private:
  std::span<Type const> types_;
  bool registered_ = false;
};

}  // namespace Dot1x::Frame
