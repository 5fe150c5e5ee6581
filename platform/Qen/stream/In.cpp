/*
 * Skips forward in a record's body and raises the short-read error.
 */
#include <Qen/stream/In.h>

namespace Qen::NboAttrLog {

void In::skipTo(std::size_t position) {
  // Otherwise the unsigned difference would wrap and be reported as a short record.
  if (position < position_) throw AttrLogRecordException("offset in a record points backwards");
  nextBytes(position - position_);
}

void In::throwShortRecord() { throw AttrLogRecordException("record ends before its value does"); }

}  // namespace Qen::NboAttrLog
