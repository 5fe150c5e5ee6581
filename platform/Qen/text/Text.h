#pragma once

// Text forms. `valueToStrep` writes a value; `sequenceToValue` reads one from an iterator and
// leaves the iterator behind it, its last argument only choosing the type; `strepToValue` reads a
// whole text. A type in another namespace joins by declaring the first two there. Readers raise
// `RangeException`, whose text never quotes a string that was being read, and `ParseException`
// where the text is not in the form that they expect.

#include <Qen/core/Exception.h>
#include <Qen/core/String8.h>
#include <Qen/type/QenType.h>

namespace Qen {

using TextIterator = String8::IteratorConst;

/// In single quotes, with `\'`, `\\` and `\xHH` for what is not printable ASCII.
QEN_EXPORT String8 valueToStrep(String8 const& value);
inline String8 valueToStrep(char const* value) { return valueToStrep(String8(value)); }
/// "True" or "False".
QEN_EXPORT String8 valueToStrep(bool value);
QEN_EXPORT String8 valueToStrep(double value);
template <std::integral Number>
String8 valueToStrep(Number value) {
  return std::to_string(value);
}

/// Consumes `pattern`, in which a blank stands for any run of white space, even an empty one.
QEN_EXPORT void needString(TextIterator& it, TextIterator const& end, std::string_view pattern);

QEN_EXPORT String8 sequenceToValue(TextIterator& it, TextIterator const& end, String8*);
QEN_EXPORT bool sequenceToValue(TextIterator& it, TextIterator const& end, bool*);
QEN_EXPORT double sequenceToValue(TextIterator& it, TextIterator const& end, double*);
QEN_EXPORT long long sequenceToValue(TextIterator& it, TextIterator const& end, long long*);

/// Refuses a number that is negative or too wide for the type.
template <std::unsigned_integral Number>
Number sequenceToValue(TextIterator& it, TextIterator const& end, Number*) {
  long long const number = sequenceToValue(it, end, static_cast<long long*>(nullptr));
  if (!std::in_range<Number>(number)) throwRangeException("number out of range");
  return static_cast<Number>(number);
}

inline Name sequenceToValue(TextIterator& it, TextIterator const& end, Name*) {
  return sequenceToValue(it, end, static_cast<String8*>(nullptr));
}

/// A type that parses itself, in a constructor.
template <std::constructible_from<TextIterator&, TextIterator const&> Value>
Value sequenceToValue(TextIterator& it, TextIterator const& end, Value*) {
  return Value(it, end);
}

/// Raises `error` again, of the same class, with the attribute's name in front.
[[noreturn]] QEN_EXPORT void rethrowFromDeserializeAttr(RangeException const& error,
                                                        std::string_view attribute);

/// Reads the value of an attribute, and names the attribute if that fails.
template <class Value>
Value deserializeAttr(TextIterator& it, TextIterator const& end, std::string_view attribute) {
  try {
    return sequenceToValue(it, end, static_cast<Value*>(nullptr));
  } catch (RangeException const& error) {
    rethrowFromDeserializeAttr(error, attribute);
  }
}

[[noreturn]] QEN_EXPORT void throwJunk(std::ptrdiff_t column, std::string_view text);

/// Raises `error` again, saying at which column the reader stopped and what it was reading.
[[noreturn]] QEN_EXPORT void rethrowFromStrepToValue(ParseException const& error,
                                                     std::ptrdiff_t column, QenType const& type);

/// The type that a parse error names: for a reference, the type that it refers to.
template <class Value>
struct TextType {
  static QenType* of() { return typeOf<Value>(); }
};
template <class T>
struct TextType<Ptr<T>> {
  static QenType* of() { return T::_fwkType(); }
};

/// Parses the whole of `text`. A parse error gets the column and the type, as the error for
/// trailing junk has them; that one quotes no text of a type whose `textHoldsSecret` is true.
template <class Value>
Value strepToValue(String8 const& text, Value* tag = nullptr) {
  TextIterator it = text.begin();
  try {
    Value value = sequenceToValue(it, text.end(), tag);
    if (it == text.end()) return value;
  } catch (ParseException const& error) {
    rethrowFromStrepToValue(error, it - text.begin(), *TextType<Value>::of());
  }
  bool secret = false;
  if constexpr (requires { Value::textHoldsSecret; }) secret = Value::textHoldsSecret;
  throwJunk(it - text.begin(), secret ? "..." : text.view());
}

}  // namespace Qen
