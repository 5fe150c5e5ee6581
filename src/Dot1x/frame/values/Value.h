#pragma once

// What every value type does, written over its `qenVisit`: that calls a visitor with the kind, the
// name and the value of each attribute, in declaration order.

#include <Dot1x/frame/values/Enumeration.h>
#include <Qen/stream/Out.h>

#include <functional>

namespace Dot1x::Frame {

/// The type as which a stored field is shown to callers, texts and streams.
template <class Stored>
struct Presentation {
  using Type = Stored;
};
template <class Stored>
requires requires { typename Stored::Presented; }
struct Presentation<Stored> {
  using Type = typename Stored::Presented;
};
template <class Stored>
using Presented = typename Presentation<std::remove_cvref_t<Stored>>::Type;

/// A type whose text form is just its one number.
template <class V>
concept BareNumber = V::qenBareNumber;

/// Calls `use(name, field)` for each stored attribute.
template <class V, class Use>
void forEachField(V& value, Use use) {
  V::qenVisit(value, [&use]<class Field>(AttributeKind, char const* name, Field&& field) {
    // A constant arrives as a temporary.
    if constexpr (std::is_lvalue_reference_v<Field>) use(name, field);
  });
}

/// A type that DOT1X_VALUE declares.
struct AnyVisit {
  template <class Field>
  void operator()(AttributeKind, char const*, Field&&) const {}
};
template <class V>
concept ValueWithFields = requires(V& value) {
  V::qenVisit(value, AnyVisit{});
};

/// Raises what the stream reader of `V` raises for a value that it refuses: a field that holds no
/// enumerator, as only a value written in place can. Whatever stores a value calls it first, so
/// that a source holds nothing that its copies refuse. Other types check as they are made, if at
/// all, and the range test of `checkRange` is no part of it, since a reader takes any number.
template <class V>
void checkReadable(V const& value) {
  if constexpr (ValueWithFields<V>) {
    forEachField(value, []<class Field>(char const*, Field const& field) {
      if constexpr (std::is_enum_v<Field>) qenEnumeration(field).instance(U32(field));
    });
  }
}

/// Applies the type's range test, if it has one.
template <class V>
void checkRange(V const& value) {
  if constexpr (requires { value.qenCheckRange(); }) value.qenCheckRange();
}

template <class V>
void readValue(V& value, Qen::NboAttrLog::In& in) {
  forEachField(value, [&in]<class Field>(char const*, Field& field) {
    if constexpr (std::is_enum_v<Field>) {
      field = Field{qenEnumeration(field).instance(in.nextU32())};
    } else {
      field = in.next<Presented<Field>>();
    }
  });
}

template <class V>
Qen::NboAttrLog::Out& writeValue(Qen::NboAttrLog::Out& out, V const& value) {
  forEachField(value, [&out]<class Field>(char const*, Field const& field) {
    out << static_cast<Presented<Field> const&>(field);
  });
  return out;
}

template <class V>
Qen::String8 printValue(V const& value) {
  std::string fields;
  forEachField(value, [&fields]<class Field>(char const* name, Field const& field) {
    using Qen::valueToStrep;
    if (!BareNumber<V>) fields += Qen::concat(fields.empty() ? "'" : ", '", name, "': ");
    fields += valueToStrep(static_cast<Presented<Field> const&>(field)).view();
  });
  if (BareNumber<V> || fields.empty()) return fields;
  return Qen::concat("Value('Dot1x::", V::qenName, "', ** {", fields, "})");
}

/// Reads the text form with fields. `readField` reads the value of the field that it is given the
/// name of, or answers false if there is none.
void parseFields(Qen::TextIterator& it, Qen::TextIterator end, std::string_view typeName,
                 std::function<bool(std::string_view)> const& readField);

template <class V>
void parseValue(V& value, Qen::TextIterator& it, Qen::TextIterator end) {
  auto const read = [&]<class Field>(char const* name, Field& field) {
    field = Qen::deserializeAttr<Presented<Field>>(it, end, name);
  };
  if constexpr (BareNumber<V>) {
    forEachField(value, read);
  } else {
    parseFields(it, end, V::qenName, [&](std::string_view wanted) {
      bool found = false;
      forEachField(value, [&](char const* name, auto& field) {
        if (name != wanted) return;
        read(name, field);
        found = true;
      });
      return found;
    });
  }
  checkRange(value);
}

}  // namespace Dot1x::Frame
