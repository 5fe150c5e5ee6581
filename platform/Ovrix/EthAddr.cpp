/*
 * Converts a MAC address to and from text and registers its runtime type. `stringValue` makes the
 * plain form that `operator<<` prints; `valueToStrep` passes it through the string version, and
 * `sequenceToValue` undoes that before it checks the digits.
 */
#include <Ovrix/EthAddr.h>

#include <Qen/generic/ValueHandle.h>

#include <charconv>

namespace Ovrix {

Qen::QenType* EthAddr::_fwkType() {
  static Qen::QenType* const type = Qen::newPlatformType<Qen::ValueType<EthAddr>>("Ovrix::EthAddr");
  return type;
}

Qen::String8 stringValue(EthAddr const& address) {
  EthAddr::Bytes const& b = address.bytes();
  return Qen::format("%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
}

Qen::String8 valueToStrep(EthAddr const& address) {
  return Qen::valueToStrep(stringValue(address));
}

EthAddr sequenceToValue(Qen::TextIterator& it, Qen::TextIterator const& end, EthAddr*) {
  Qen::String8 const text = Qen::sequenceToValue(it, end, static_cast<Qen::String8*>(nullptr));
  EthAddr::Bytes bytes{};
  // Six pairs and five colons make 6 * 3 - 1 = 17 characters. Checking this first keeps every read
  // below inside the text.
  bool wellFormed = text.size() == bytes.size() * 3 - 1;
  for (std::size_t index = 0; wellFormed && index < bytes.size(); ++index) {
    char const* const pair = text.begin() + index * 3;
    // `from_chars` stops at the first character that is no hexadecimal digit, so a pair such as
    // "2:" ends early and fails. The last pair starts at 15 and ends at 17, the end of the text,
    // so no colon is looked for there.
    wellFormed = std::from_chars(pair, pair + 2, bytes[index], 16).ptr == pair + 2 &&
                 (pair + 2 == text.end() || pair[2] == ':');
  }
  if (!wellFormed) Qen::throwParseException("expected a MAC address");
  return EthAddr(bytes);
}

std::ostream& operator<<(std::ostream& stream, EthAddr const& address) {
  return stream << stringValue(address);
}

}  // namespace Ovrix
