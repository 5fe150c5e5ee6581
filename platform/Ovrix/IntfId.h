#pragma once

#include <Ovrix/Export.h>
#include <Qen/stream/Out.h>
#include <Qen/text/Text.h>

#include <optional>

namespace Ovrix {

/// An interface, by name. It is a pointer into a table of names that all threads share and that
/// never shrinks; text and streams carry the name itself. The default is the empty name.
class OVRIX_EXPORT IntfId {
 public:
  static constexpr std::size_t maxNameSize = 63;
  /// How many different names a process can use.
  static constexpr std::size_t maxNames = 1 << 18;

  constexpr IntfId() = default;
  /// Adds the name to the table if it is new. Raises `Qen::RangeException` if the name is too
  /// long, or new and the table full.
  explicit IntfId(std::string_view name);
  IntfId(Qen::NboAttrLog::In* in, Qen::StreamBogon) : IntfId(in->nextStringView()) {}

  /// The interface of that name if the table holds the name. It adds nothing, so look-ups and
  /// removals use it: a name that the table does not hold cannot be a key that is held.
  static std::optional<IntfId> find(std::string_view name);

  static Qen::QenType* _fwkType();

  std::string_view name() const { return entry_ ? entry_->name : std::string_view(""); }
  Qen::U32 hash() const { return entry_ ? entry_->hash : 0; }

  bool operator==(IntfId const&) const = default;
  std::strong_ordering operator<=>(IntfId const& other) const { return name() <=> other.name(); }

 private:
  struct Entry {
    std::string name;
    Qen::U32 hash;
  };
  struct Names;

  Entry const* entry_ = nullptr;
};

/// The name. The text form is the same in single quotes.
OVRIX_EXPORT Qen::String8 stringValue(IntfId const& id);
OVRIX_EXPORT Qen::String8 valueToStrep(IntfId const& id);
OVRIX_EXPORT IntfId sequenceToValue(Qen::TextIterator& it, Qen::TextIterator const& end, IntfId*);
OVRIX_EXPORT std::ostream& operator<<(std::ostream& stream, IntfId const& id);

inline Qen::NboAttrLog::Out& operator<<(Qen::NboAttrLog::Out& out, IntfId const& id) {
  return out << id.name();
}

}  // namespace Ovrix

template <>
struct std::hash<Ovrix::IntfId> {
  std::size_t operator()(Ovrix::IntfId const& id) const noexcept { return id.hash(); }
};
