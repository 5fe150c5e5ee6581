/*
 * Writes strings, bools and doubles as text and reads them back, along with whole numbers. The
 * readers share one iterator with their caller: they move it past what they accept and leave the
 * rest, so `strepToValue` can tell the column where reading stopped. The functions at the end
 * build errors that name an attribute, a column or a type.
 */
#include <Qen/text/Text.h>

#include <array>
#include <charconv>

namespace Qen {
namespace {

void skipSpace(TextIterator& it, TextIterator end) {
  while (it != end && (*it == ' ' || (*it >= '\t' && *it <= '\r'))) ++it;
}

bool consume(TextIterator& it, TextIterator end, std::string_view word) {
  if (!std::string_view(it, end).starts_with(word)) return false;
  it += word.size();
  return true;
}

// Reads what follows a backslash.
char readEscape(TextIterator& it, TextIterator end) {
  if (consume(it, end, "\\")) return '\\';
  if (consume(it, end, "'")) return '\'';
  U8 byte = 0;
  // The length test comes before `it + 2` is formed. Comparing the end pointer demands two hex
  // digits: `\x4g` stops after the 4 and is refused.
  if (!consume(it, end, "x") || end - it < 2 ||
      std::from_chars(it, it + 2, byte, 16).ptr != it + 2) {
    throwParseException("bad escape in a string");
  }
  it += 2;
  return static_cast<char>(byte);
}

template <class Number>
Number readNumber(TextIterator& it, TextIterator end) {
  // `std::from_chars` skips no white space itself.
  skipSpace(it, end);
  Number number{};
  auto const [behind, error] = std::from_chars(it, end, number);
  if (error == std::errc::result_out_of_range) throwRangeException("number out of range");
  if (error != std::errc()) throwParseException("expected a number");
  it = behind;
  return number;
}

}  // namespace

String8 valueToStrep(String8 const& value) {
  constexpr std::string_view hexDigits = "0123456789abcdef";
  std::string text = "'";
  for (char const c : value) {
    if (c == '\'' || c == '\\') {
      text += {'\\', c};
    } else if (c >= ' ' && c <= '~') {
      text += c;
    } else {
      // The cast keeps a byte above 0x7f from becoming a negative index. Byte 0xe9 is 233, which
      // gives 14 and 9, so `\xe9`.
      text += {'\\', 'x', hexDigits[U8(c) / 16], hexDigits[U8(c) % 16]};
    }
  }
  return text += '\'';
}

String8 valueToStrep(bool value) { return value ? "True" : "False"; }

String8 valueToStrep(double value) {
  // The shortest form that reads back as the same double takes at most 24 characters, so the
  // result is not checked.
  std::array<char, 32> digits{};
  return std::string_view(digits.data(), std::to_chars(digits.begin(), digits.end(), value).ptr);
}

void needString(TextIterator& it, TextIterator const& end, std::string_view pattern) {
  for (char const c : pattern) {
    if (c == ' ') {
      skipSpace(it, end);
    } else if (!consume(it, end, {&c, 1})) {
      // What matched before stays consumed, so the column points at the first character that did
      // not fit.
      throwParseException(concat("expected \"", pattern, "\""));
    }
  }
}

String8 sequenceToValue(TextIterator& it, TextIterator const& end, String8*) {
  needString(it, end, " '");
  std::string text;
  while (it != end) {
    char const c = *it++;
    if (c == '\'') return text;
    text += c == '\\' ? readEscape(it, end) : c;
  }
  throwParseException("unterminated string");
}

bool sequenceToValue(TextIterator& it, TextIterator const& end, bool*) {
  skipSpace(it, end);
  // Only a prefix is compared: "Trueish" yields true and leaves "ish", which `strepToValue`
  // reports as junk at column 4.
  if (consume(it, end, "True") || consume(it, end, "true")) return true;
  if (consume(it, end, "False") || consume(it, end, "false")) return false;
  throwParseException("expected True or False");
}

double sequenceToValue(TextIterator& it, TextIterator const& end, double*) {
  return readNumber<double>(it, end);
}

long long sequenceToValue(TextIterator& it, TextIterator const& end, long long*) {
  // Reading "1.5" yields 1 and stops at the point.
  return readNumber<long long>(it, end);
}

void rethrowFromDeserializeAttr(RangeException const& error, std::string_view attribute) {
  std::string text = concat(quoted(attribute), ": ", error.what());
  // Keeps the derived class, because `strepToValue` catches only `ParseException` to add the
  // column and type.
  if (dynamic_cast<ParseException const*>(&error)) throw ParseException(text);
  throw RangeException(text);
}

void rethrowFromStrepToValue(ParseException const& error, std::ptrdiff_t column,
                             QenType const& type) {
  throw ParseException(concat(error.what(), " at column ", std::to_string(column),
                              " deserializing ", type.qualifiedName()));
}

void throwJunk(std::ptrdiff_t column, std::string_view text) {
  throwRangeException(format("junk at column %lld deserializing %s", static_cast<long long>(column),
                             quoted(text).c_str())
                          .view());
}

}  // namespace Qen
