/*
 * Handles what `next` cannot hand out in place: the stream's opening, matched byte by byte across
 * calls, and a record that arrives in pieces, collected in `held_`.
 */
#include <Qen/stream/RecordSplitter.h>

#include <Qen/stream/Out.h>

#include <algorithm>

namespace Qen::NboAttrLog {

RecordSplitter::Bytes RecordSplitter::gather(Bytes& bytes) {
  for (; openingSeen_ < streamOpening.size(); ++openingSeen_, bytes = bytes.subspan(1)) {
    if (bytes.empty()) return {};
    if (bytes.front() != std::byte{streamOpening[openingSeen_]}) {
      throwBroken("it does not open with a format version that this end speaks");
    }
  }
  if (between_) {
    held_.clear();
    if (held_.capacity() > Out::minBufferSize) held_.shrink_to_fit();
    if (bytes.empty()) return {};
  }
  // The header comes first because the record's size is read from it. With 10 header bytes held,
  // the next call takes 6 more, then the body.
  between_ = fill(MsgHeader::size, bytes) && fill(recordSize(held_.data()), bytes);
  return between_ ? Bytes(held_) : Bytes();
}

bool RecordSplitter::fill(std::size_t size, Bytes& bytes) {
  // On resuming inside a body `held_` already exceeds the header size, and the subtraction below
  // would wrap.
  if (held_.size() >= size) return true;
  Bytes const part = bytes.first(std::min(size - held_.size(), bytes.size()));
  held_.insert(held_.end(), part.begin(), part.end());
  bytes = bytes.subspan(part.size());
  return held_.size() == size;
}

void RecordSplitter::throwBroken(std::string_view why) {
  throw BrokenStreamException(concat("broken stream: ", why));
}

}  // namespace Qen::NboAttrLog
