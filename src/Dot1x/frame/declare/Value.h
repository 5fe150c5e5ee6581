#pragma once

// DOT1X_VALUE(Type, rows...) makes a class a value type, and DOT1X_VALUE_FUNCTIONS(Type) follows
// the class. The rows, in the order of their identifiers:
//
//   (field,    name, Type)           a public field
//   (key,      name, Type)           the same, but a constructor argument and read-only by name
//   (number,   name, Type, initial)  the type's only field, read by `name()`; also its whole text
//   (constant, name, Type, value)    `static constexpr Type name()`
//
// Each kind of row gives its members and its line of `qenVisit`.

#include <Dot1x/frame/declare/ForEach.h>
#include <Dot1x/frame/values/Value.h>

// clang-format off
#define DOT1X_VALUE_field(PICK, name, Type) PICK( \
  (Type name{};), \
  (visit(Frame::AttributeKind::field, #name, self.name);))

#define DOT1X_VALUE_key(PICK, name, Type) PICK( \
  (Type name{};), \
  (visit(Frame::AttributeKind::key, #name, self.name);))

#define DOT1X_VALUE_number(PICK, name, Type, initial) PICK( \
  (static constexpr bool qenBareNumber = true; \
   constexpr Type name() const { return name##_; } \
   private: Type name##_ = initial; public:), \
  (visit(Frame::AttributeKind::key, #name, self.name##_);))

#define DOT1X_VALUE_constant(PICK, name, Type, value) PICK( \
  (static constexpr Type name() { return value; }), \
  (visit(Frame::AttributeKind::constant, #name, name());))

#define DOT1X_PICK_VALUE_MEMBERS(members, visits) DOT1X_UNWRAP members
#define DOT1X_PICK_VALUE_VISITS(members, visits) DOT1X_UNWRAP visits

#define DOT1X_VALUE(V, ...) \
 public: \
  DOT1X_FOR_EACH(DOT1X_ROW, (DOT1X_VALUE_, DOT1X_PICK_VALUE_MEMBERS), __VA_ARGS__) \
  V() = default; \
  V(Qen::TextIterator& it, Qen::TextIterator const& end); \
  V(Qen::NboAttrLog::In* in, Qen::StreamBogon); \
  bool operator==(V const&) const = default; \
  static Qen::QenType* _fwkType(); \
  Qen::QenType* fwkType() const { return _fwkType(); } \
  static constexpr char const* qenName = #V; \
  template <class Self, class Visit> \
  static void qenVisit([[maybe_unused]] Self& self, Visit visit) { \
    DOT1X_FOR_EACH(DOT1X_ROW, (DOT1X_VALUE_, DOT1X_PICK_VALUE_VISITS), __VA_ARGS__) \
  }

#define DOT1X_VALUE_FUNCTIONS(V) \
  DOT1X_EXPORT Qen::String8 valueToStrep(V const& value); \
  DOT1X_EXPORT std::ostream& operator<<(std::ostream& stream, V const& value); \
  DOT1X_EXPORT Qen::NboAttrLog::Out& operator<<(Qen::NboAttrLog::Out& out, V const& value);

// The library's side of the above; see startup/ModelFiles.cpp.
#define DOT1X_DEFINE_value(V, registrar) \
  V::V(Qen::TextIterator& it, Qen::TextIterator const& end) { Frame::parseValue(*this, it, end); } \
  V::V(Qen::NboAttrLog::In* in, Qen::StreamBogon) { Frame::readValue(*this, *in); } \
  Qen::QenType* V::_fwkType() { return Frame::typeObject<Frame::ValueType<V>>(registrar); } \
  Qen::String8 valueToStrep(V const& value) { return Frame::printValue(value); } \
  std::ostream& operator<<(std::ostream& stream, V const& value) { return stream << valueToStrep(value); } \
  Qen::NboAttrLog::Out& operator<<(Qen::NboAttrLog::Out& out, V const& value) { return Frame::writeValue(out, value); }
// clang-format on
