#pragma once

// Generic access, as a caller that knows only names and type objects uses it.

#include <support/Model.h>

namespace Dot1x::Test {

using Handle = Qen::Ptr<Qen::GenericIf>;
using Op = Qen::GenericIf::AttributeOp;

/// A handle on a copy of a value, or on a layout in place.
template <class Value>
Handle boxed(Value const& value, bool isConst = false) {
  return Qen::typeOf<Value>()->genericIf(static_cast<void const*>(&value), isConst);
}

/// A handle on a counted object.
template <class T>
Handle boxed(Qen::Ptr<T> const& object, bool isConst = false) {
  return Qen::QenType::genericIf(object.get(), isConst);
}

inline Handle arguments(Qen::GenericIf::List const& list = {}) {
  return Qen::make<Qen::GenericIf::List_>(list);
}

/// What the type object of `T` makes of these constructor arguments.
template <class T>
Handle constructed(Qen::GenericIf::List const& list) {
  return T::_fwkType()->genericIf(arguments(list).get(), true);
}

inline Handle perform(Handle const& on, char const* name, std::int32_t operation,
                      Handle const& index = nullptr, Handle const& value = nullptr) {
  return on->attributeOp({on->attributeId(name), operation}, index, value);
}

inline Handle get(Handle const& on, char const* name) { return perform(on, name, Op::read); }

template <class Value>
Value get(Handle const& on, char const* name) {
  return get(on, name)->as<Value>();
}

inline void set(Handle const& on, char const* name, Handle const& value) {
  EXPECT_FALSE(perform(on, name, Op::write, nullptr, value));
}

}  // namespace Dot1x::Test
