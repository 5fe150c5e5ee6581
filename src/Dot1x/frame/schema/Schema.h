#pragma once

#include <Dot1x/frame/Export.h>
#include <Qen/generic/GenericIf.h>

#include <span>
#include <vector>

namespace Dot1x {

using Qen::U16;
using Qen::U32;
using Qen::U8;

namespace Frame {

using Qen::AttributeId;

/// Fetches a type object. Tables hold these, as type objects do not exist at compile time.
using TypeFn = Qen::QenType* (*)();

// The numbers of these two are in the digests of declarations that announcements carry: a new
// kind goes at the end.
enum class TypeKind { enumeration, value, layout, holder, entity };

enum class AttributeKind : U8 {
  settable,
  constant,
  key,
  referenceKey,
  field,
  layoutField,
  derivedField,
  layoutPointer,
  handler,
  valueCollection,
  memberKeyedValueCollection,
  entityCollection,
  singleChild,
  marker,
  keyAlias,
  enumerator,
};

/// A constructor argument.
struct ArgumentSchema {
  char const* name;
  Qen::Name typeName;
};

struct AttributeSchema {
  char const* name;
  AttributeKind kind;
  AttributeId id;
  /// Of a collection: the type of its members or values.
  TypeFn type;
  TypeFn keyType = nullptr;
  /// The member's or the value's attribute that is the key.
  char const* keyName = nullptr;
  std::vector<ArgumentSchema> memberArguments{};
  /// A settable that also increments.
  bool counter = false;
};

/// What the registrar records of a type.
struct TypeSchema {
  TypeKind kind;
  U32 size;
  std::vector<ArgumentSchema> arguments{};
  std::vector<AttributeSchema> attributes{};
};

}  // namespace Frame
}  // namespace Dot1x
