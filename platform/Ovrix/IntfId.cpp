/*
 * Keeps one table entry for each distinct interface name, so that an id is a single pointer and
 * equality compares pointers. The constructor looks a name up and adds it if new, while `find`
 * only looks; both hold the table's lock. Reading a name or hash through an id takes no lock,
 * because an entry neither changes nor moves once made. Text input goes through the constructor,
 * so parsing a new name adds it.
 */
#include <Ovrix/IntfId.h>

#include <Qen/core/Hash.h>
#include <Qen/core/Memory.h>
#include <Qen/generic/ValueHandle.h>

#include <deque>
#include <mutex>
#include <unordered_map>

namespace Ovrix {
namespace {

struct NameHash {
  std::size_t operator()(std::string_view name) const { return Qen::hashBytes(name); }
};

}  // namespace

struct IntfId::Names {
  Qen::Memory::Guard& mutex = *new Qen::Memory::Guard;
  // A deque leaves its elements in place as it grows at the end; ids and the keys of `byName`
  // point into them.
  std::deque<Entry> entries;
  std::unordered_map<std::string_view, Entry const*, NameHash> byName;

  static Names& shared() {
    // Never destroyed, so ids held by other static objects stay valid while the process exits.
    static Names& names = *new Names;
    return names;
  }
  static Names const& atLoad;
  /// Requires the lock.
  Entry const* held(std::string_view name) const {
    auto const known = byName.find(name);
    return known == byName.end() ? nullptr : known->second;
  }
};

// Made as the library loads, while no other thread can be making it as the process forks.
IntfId::Names const& IntfId::Names::atLoad = shared();

IntfId::IntfId(std::string_view name) {
  // The empty name has no entry: its null pointer equals that of a default id.
  if (name.empty()) return;
  if (name.size() > maxNameSize) Qen::throwRangeException("IntfId: name longer than 63 bytes");

  Names& names = Names::shared();
  std::scoped_lock const lock(names.mutex);
  // Look-up and insertion share one lock; otherwise two threads could add the same name twice, and
  // their ids would differ.
  entry_ = names.held(name);
  if (entry_) return;
  // Tested only for a new name, so names already held still work when the table is full.
  if (names.entries.size() == maxNames) Qen::throwRangeException("IntfId: too many names");
  entry_ = &names.entries.emplace_back(Entry{std::string(name), Qen::hashBytes(name)});
  // The key must view the entry's own string, as the caller's `name` may not outlive this call.
  names.byName.emplace(entry_->name, entry_);
}

std::optional<IntfId> IntfId::find(std::string_view name) {
  IntfId id;
  if (name.empty()) return id;
  if (name.size() > maxNameSize) return std::nullopt;

  Names& names = Names::shared();
  std::scoped_lock const lock(names.mutex);
  id.entry_ = names.held(name);
  return id.entry_ ? std::optional(id) : std::nullopt;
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
