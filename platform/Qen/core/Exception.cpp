#include <Qen/core/Exception.h>

namespace Qen {

void throwRangeException(std::string_view text) { throw RangeException(std::string(text)); }

void throwParseException(std::string_view text) { throw ParseException(std::string(text)); }

void throwInternalException(std::string_view text) { throw InternalException(std::string(text)); }

}  // namespace Qen
