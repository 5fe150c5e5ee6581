#include <Dot1x/frame/values/Value.h>

namespace Dot1x::Frame {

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
    if (!readField(name.view())) {
      Qen::throwRangeException(Qen::concat(typeName, " has no such attribute: ", name));
    }
  }
}

}  // namespace Dot1x::Frame
