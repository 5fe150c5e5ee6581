#include <Ovrix/IntfId.h>

#include <Qen/generic/ValueHandle.h>

#include <deque>
#include <mutex>
#include <unordered_map>

namespace Ovrix {

IntfId::IntfId(std::string_view name) {
  if (name.empty()) return;
  if (name.size() > maxNameSize) Qen::throwRangeException("IntfId: name longer than 63 bytes");

  struct Table {
    std::mutex mutex;
    std::deque<Entry> entries;
    std::unordered_map<std::string_view, Entry const*> byName;
  };
  static Table& table = *new Table;

  std::scoped_lock const lock(table.mutex);
  if (auto const known = table.byName.find(name); known != table.byName.end()) {
    entry_ = known->second;
    return;
  }
  if (table.entries.size() == maxNames) Qen::throwRangeException("IntfId: too many names");
  table.entries.push_back({std::string(name), Qen::String8(name).hash()});
  entry_ = &table.entries.back();
  table.byName.emplace(entry_->name, entry_);
}

Qen::QenType* IntfId::_fwkType() {
  static Qen::QenType* const type = Qen::newPlatformType<Qen::ValueType<IntfId>>("Ovrix::IntfId");
  return type;
}

Qen::String8 stringValue(IntfId const& id) { return id.name(); }

Qen::String8 valueToStrep(IntfId const& id) { return Qen::valueToStrep(stringValue(id)); }

IntfId sequenceToValue(Qen::TextIterator& it, Qen::TextIterator const& end, IntfId*) {
  return IntfId(Qen::sequenceToValue(it, end, static_cast<Qen::String8*>(nullptr)).view());
}

std::ostream& operator<<(std::ostream& stream, IntfId const& id) {
  return stream << stringValue(id);
}

}  // namespace Ovrix
