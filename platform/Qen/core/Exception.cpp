/*
 * Shortens long text for error messages and keeps the throw expressions out of line, behind calls
 * that never return.
 */
#include <Qen/core/Exception.h>

namespace Qen {

std::string quoted(std::string_view text) {
  if (text.size() <= quotedBytes) return std::string(text);
  std::string cut(text.substr(0, quotedBytes));
  // A 100-byte name becomes its first 64 bytes followed by "... (100 bytes)", so the result can
  // exceed 64 bytes.
  cut += "... (";
  cut += std::to_string(text.size());
  cut += " bytes)";
  return cut;
}

void throwRangeException(std::string_view text) { throw RangeException(std::string(text)); }

void throwParseException(std::string_view text) { throw ParseException(std::string(text)); }

void throwInternalException(std::string_view text) { throw InternalException(std::string(text)); }

}  // namespace Qen
