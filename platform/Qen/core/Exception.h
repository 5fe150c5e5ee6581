#pragma once

#include <Qen/Export.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Qen {

/// The root of every failure that the framework and the models on it report.
class QEN_EXPORT Exception : public std::runtime_error {
 public:
  explicit Exception(std::string const& text) : std::runtime_error(text) {}
};

/// A value or a text that its type does not have.
class QEN_EXPORT RangeException : public Exception {
  using Exception::Exception;
};

/// A text that is not in the form that its reader expects.
class QEN_EXPORT ParseException : public RangeException {
  using RangeException::RangeException;
};

/// An operation that the object's present state forbids.
class QEN_EXPORT InternalException : public Exception {
  using Exception::Exception;
};

/// How an error text quotes a name, a key or any text that it did not choose: whole up to
/// `quotedBytes`, and past that its first `quotedBytes`, an ellipsis and its length in bytes. So an
/// error costs the same however long the name.
inline constexpr std::size_t quotedBytes = 64;
QEN_EXPORT std::string quoted(std::string_view text);

[[noreturn]] QEN_EXPORT void throwRangeException(std::string_view text);
[[noreturn]] QEN_EXPORT void throwParseException(std::string_view text);
[[noreturn]] QEN_EXPORT void throwInternalException(std::string_view text);

}  // namespace Qen
