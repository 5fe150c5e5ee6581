#include <Dot1x/frame/values/Value.h>

#include <algorithm>

namespace Dot1x::Frame {
namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// Longer than any field's name of a value type, with room for a misspelling.
constexpr std::size_t longestQuotedName = 24;

/// Could be a misspelt field's name: a letter, then letters and digits, and short.
bool isPlainName(std::string_view name) {
  return !name.empty() && name.size() <= longestQuotedName && isLetter(name.front()) &&
         std::ranges::all_of(name, [](char c) { return isLetter(c) || isDigit(c); });
}

}  // namespace

void parseFields(Qen::TextIterator& it, Qen::TextIterator end, std::string_view typeName,
                 std::function<bool(std::string_view)> const& readField) {
  Qen::needString(it, end, Qen::concat(" Value ( 'Dot1x::", typeName, "' , ** {"));
  for (bool first = true;; first = false) {
    Qen::needString(it, end, " ");
    if (it == end) Qen::throwRangeException(Qen::concat("premature end of value type ", typeName));
    if (*it == '}') return Qen::needString(it, end, "} ) ");
    if (!first) Qen::needString(it, end, ", ");

    Qen::String8 const name = Qen::sequenceToValue(it, end, static_cast<Qen::String8*>(nullptr));
    Qen::needString(it, end, " : ");
    // A name read from a text that holds a key, where a quote in the key was not escaped, may be
    // part of the key; only one that could be a misspelt attribute is worth quoting.
    if (!readField(name.view())) {
      Qen::throwRangeException(Qen::concat(
          typeName, " has no such attribute: ",
          isPlainName(name.view()) ? name.view()
                                   : std::string_view("the name is not an attribute's")));
    }
  }
}

}  // namespace Dot1x::Frame
