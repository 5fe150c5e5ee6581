#pragma once

// DOT1X_ENUM(HostMode, singleHost, multiHost) declares the enumeration and its functions:
//
//   HostModeInstance   the enumerator of a number or a name, else Qen::RangeException "HostMode"
//   stringValue, <<    the name; for a number that is no enumerator, "HostMode(7)"
//   valueToStrep       the same in single quotes; sequenceToValue reads an enumerator's back
//   _fwkType_HostMode  the type object

#include <Dot1x/frame/declare/ForEach.h>
#include <Dot1x/frame/values/Enumeration.h>

// clang-format off
#define DOT1X_ENUMERATOR_NAME(unused, enumerator) #enumerator,

#define DOT1X_ENUM(E, ...) \
  enum class E : std::uint32_t { __VA_ARGS__ }; \
  DOT1X_EXPORT E E##Instance(unsigned int number); \
  DOT1X_EXPORT E E##Instance(Qen::String8 const& name); \
  DOT1X_EXPORT Qen::String8 stringValue(E value); \
  DOT1X_EXPORT Qen::String8 valueToStrep(E const& value); \
  DOT1X_EXPORT E sequenceToValue(Qen::TextIterator& it, Qen::TextIterator const& end, E*); \
  DOT1X_EXPORT std::ostream& operator<<(std::ostream& stream, E const& value); \
  DOT1X_EXPORT Qen::QenType* _fwkType_##E(); \
  inline Qen::QenType* qenTypeOf(E) { return _fwkType_##E(); } \
  inline constexpr char const* qen##E##Names[] = {DOT1X_FOR_EACH(DOT1X_ENUMERATOR_NAME, , __VA_ARGS__)}; \
  constexpr Frame::Enumeration qenEnumeration(E) { return {#E, qen##E##Names}; }

// The library's side of the above; see startup/ModelFiles.cpp.
#define DOT1X_DEFINE_enumeration(E, registrar) \
  E E##Instance(unsigned int number) { return E{qenEnumeration(E{}).instance(number)}; } \
  E E##Instance(Qen::String8 const& name) { return E{qenEnumeration(E{}).instance(name)}; } \
  Qen::String8 stringValue(E value) { return qenEnumeration(value).stringValue(static_cast<U32>(value)); } \
  Qen::String8 valueToStrep(E const& value) { return Qen::valueToStrep(stringValue(value)); } \
  E sequenceToValue(Qen::TextIterator& it, Qen::TextIterator const& end, E*) { return E##Instance(Qen::sequenceToValue(it, end, static_cast<Qen::String8*>(nullptr))); } \
  std::ostream& operator<<(std::ostream& stream, E const& value) { return stream << stringValue(value); } \
  Qen::QenType* _fwkType_##E() { return Frame::typeObject<Frame::EnumerationType<E>>(registrar); }
// clang-format on
