#pragma once

#include <support/Slot.h>

#include <functional>
#include <map>
#include <memory>

namespace Dot1x::Test {

/// The whole state of an entity and of everything below it, read through generic access.
///
/// Without a listener it is a snapshot. With one it reads a slot again when, and only when, a
/// reactor hears of it; so it stays equal to a new snapshot only if no notification is missing.
class Shadow {
 public:
  /// Hears each change after the shadow has. It may change the entities.
  using Listener = std::function<void(Slot const&)>;

  /// The listener must outlive the shadow.
  explicit Shadow(Qen::Entity& entity, Listener const* listener = nullptr)
      : Shadow(handleOfEntity(&entity), listener) {}

  Shadow(Handle const& handle, Listener const* listener)
      : handle_(static_cast<Qen::GenericIfEntity*>(handle.get())), listener_(listener) {
    Qen::QenType const& type = *handle->type();
    for (Qen::Name const& name : type.constructorArgNameQ()) refresh(Slot::named(handle, name));
    for (Qen::QenAttr const* attr : writableAttrs(type)) {
      for (Slot const& slot : Slot{handle, attr}.all()) refresh(slot);
    }
    if (!listener) return;
    handle_->observerIs([this](Qen::AttributeId id, Handle const& key) {
      Slot const slot{handle_, handle_->type()->attrById(id), key};
      refresh(slot);
      (*listener_)(slot);
    });
  }

  Shadow(Shadow const&) = delete;
  Shadow& operator=(Shadow const&) = delete;
  ~Shadow() { handle_->observerIs(nullptr); }

  /// Appends the entity and those below it, each before its members.
  void listEntities(std::vector<Qen::Ptr<Qen::Entity>>& entities) const {
    entities.emplace_back(handle_->obj());
    for (auto const& [place, content] : contents_) {
      if (content.member) content.member->listEntities(entities);
    }
  }

  /// Where and how this first differs from `expected`; empty if it does not.
  std::string differenceFrom(Shadow const& expected) const {
    auto own = contents_.begin();
    for (auto const& [place, wanted] : expected.contents_) {
      if (own == contents_.end() || place < own->first) return describe(place) + " is missing";
      if (own->first < place) break;
      Content const& found = own++->second;
      if (found.text != wanted.text) {
        return describe(place) + " is " + shortened(found.text) + ", not " + shortened(wanted.text);
      }
      std::string const below = found.member ? found.member->differenceFrom(*wanted.member) : "";
      if (!below.empty()) return describe(place) + "." + below;
    }
    return own == contents_.end() ? "" : describe(own->first) + " should not be there";
  }

 private:
  /// An attribute and the text of a key.
  using Place = std::pair<Qen::AttributeId, Qen::String8>;
  struct Content {
    Qen::String8 text;
    std::unique_ptr<Shadow> member;
  };

  void refresh(Slot const& slot) {
    Place const place{slot.attr->id(), textOf(slot.key)};
    Handle const value = slot.read();
    if (!value) return void(contents_.erase(place));
    Content& content = contents_[place];
    if (!slot.holdsMember()) {
      content.text = textOf(value);
    } else if (!content.member || content.member->handle_->obj() != &entityOf(value)) {
      content.member = std::make_unique<Shadow>(value, listener_);
    }
  }

  std::string describe(Place const& place) const {
    Qen::QenAttr const& attr = *handle_->type()->attrById(place.first);
    if (!attr.settings().keyType) return std::string(attr.name().view());
    return Qen::concat(attr.name(), "[", shortened(place.second), "]");
  }

  static std::string shortened(Qen::String8 const& text) {
    constexpr std::size_t most = 40;
    if (text.size() <= most) return std::string(text.view());
    return Qen::concat(text.view().substr(0, most), "... (", std::to_string(text.size()),
                       " bytes)");
  }

  Qen::Ptr<Qen::GenericIfEntity> handle_;
  Listener const* listener_;
  std::map<Place, Content> contents_;
};

/// Where a copy first differs from its source; empty if it does not.
inline std::string differenceOf(Qen::Entity& copy, Qen::Entity& source) {
  return Shadow(copy).differenceFrom(Shadow(source));
}

}  // namespace Dot1x::Test
