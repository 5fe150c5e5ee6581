/*
 * Gives each plain value type, and both text types, a single type object, made at the first
 * request and returned by every later one.
 */
#include <Qen/generic/ValueHandle.h>

namespace Qen {
namespace {

template <class Value>
QenType* builtinType(char const* name) {
  // There is one static for each `Value`, not for each name: a second name for the same `Value`
  // would get the first type object.
  static QenType* const type = newPlatformType<ValueType<Value>>(name);
  return type;
}

}  // namespace

template <>
QenType* Builtin<bool>::_fwkType() {
  return builtinType<bool>("bool");
}

template <>
QenType* Builtin<U8>::_fwkType() {
  return builtinType<U8>("U8");
}

template <>
QenType* Builtin<U16>::_fwkType() {
  return builtinType<U16>("U16");
}

template <>
QenType* Builtin<U32>::_fwkType() {
  return builtinType<U32>("U32");
}

template <>
QenType* Builtin<double>::_fwkType() {
  return builtinType<double>("double");
}

template <>
QenType* Builtin<String8>::_fwkType() {
  return builtinType<String8>("Qen::String8");
}

template <>
QenType* Builtin<void*>::_fwkType() {
  // Made without a `ValueType`, unlike the others.
  static QenType* const type = newPlatformType("void*");
  return type;
}

QenType* Name::_fwkType() { return builtinType<Name>("Qen::Name"); }

}  // namespace Qen
