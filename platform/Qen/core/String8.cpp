/*
 * Each non-empty text is one heap block, a `Data` header with the bytes straight after it, shared
 * by copies through the count in the header. `make` builds the block and `destroy` frees it whole.
 * `format` measures its text first, then writes it.
 */
#include <Qen/core/String8.h>

#include <Qen/core/Exception.h>
#include <Qen/core/Hash.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>

namespace Qen {

String8::Data* String8::Data::make(std::string_view text) {
  if (text.size() > std::numeric_limits<U32>::max()) throwRangeException("text of 4 GiB or more");
  auto* memory = static_cast<char*>(::operator new(sizeof(Data) + text.size()));
  std::memcpy(memory + sizeof(Data), text.data(), text.size());
  return new (memory) Data(static_cast<U32>(text.size()));
}

String8 String8::forever(std::string_view text) {
  String8 kept(text);
  if (kept.data_) kept.data_->keepIs();
  return kept;
}

void String8::Data::destroy() { ::operator delete(this); }

// A hash of 0 reads as unknown, so such a text is hashed again at each call.
U32 String8::Data::computeHash() const {
  U32 const hash = hashBytes(view());
  hash_.store(hash, std::memory_order_relaxed);
  return hash;
}

std::ostream& operator<<(std::ostream& stream, String8 const& text) {
  return stream.write(text.begin(), static_cast<std::streamsize>(text.size()));
}

String8 format(char const* pattern, ...) {
  std::va_list arguments;
  va_start(arguments, pattern);
  int const size = std::vsnprintf(nullptr, 0, pattern, arguments);
  va_end(arguments);
  if (size < 0) throwRangeException("text cannot be formatted");

  std::string text(static_cast<std::size_t>(size), '\0');
  // The first pass used up the list. For "%d" with 42, `size` is 2 and this pass may write 3
  // bytes, the last being the NUL.
  va_start(arguments, pattern);
  std::vsnprintf(text.data(), text.size() + 1, pattern, arguments);
  va_end(arguments);
  return text;
}

}  // namespace Qen
