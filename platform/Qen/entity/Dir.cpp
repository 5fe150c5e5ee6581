#include <Qen/entity/Dir.h>

#include <Qen/core/Exception.h>

#include <mutex>

namespace Qen {
namespace {

struct LiveDirs {
  std::mutex mutex;
  std::map<Name, Dir*> byLabel;
  unsigned long long duplicates = 0;
};

LiveDirs& liveDirs() {
  static auto* const dirs = new LiveDirs;
  return *dirs;
}

}  // namespace

Dir::Dir(Name name) : Entity(name), label_(name) {
  LiveDirs& live = liveDirs();
  std::scoped_lock const lock(live.mutex);
  while (!live.byLabel.emplace(label_, this).second) {
    label_ = concat(name, "#", std::to_string(++live.duplicates));
  }
}

Dir::~Dir() {
  for (auto const& [name, entry] : entries_) entry.entity_->qenParentIs(nullptr);
  std::scoped_lock const lock(liveDirs().mutex);
  liveDirs().byLabel.erase(label_);
}

QenType* Dir::_fwkType() {
  static QenType* const type = newPlatformType("Qen::Dir", Entity::_fwkType());
  return type;
}

Dir::Entry& Dir::entityIs(Name const& name, Ptr<Entity> const& entity) {
  if (validPtr(entity) == this->entity(name)) return entries_[name];
  for (Entity const* above = this; above; above = above->parent()) {
    if (above == entity.get()) throwInternalException("a directory cannot hold itself");
  }
  if (entity->parent()) throwInternalException("the entity has a parent already");

  // Destroying an entity runs its reactors, which may fill the name again.
  while (entityDel(name)) {
  }
  Entry& entry = entries_[name];
  entry.entity_ = entity;
  entity->parentAttrIdIs(FrameworkId::announcement);
  entity->qenParentIs(this);
  return entry;
}

Ptr<Entity> Dir::entityDel(Name const& name) {
  auto removed = entries_.extract(name);
  if (!removed) return nullptr;
  removed.mapped().entity_->qenParentIs(nullptr);
  return removed.mapped().entity_;
}

Dir::Entry* Dir::entry(Name const& name) {
  auto const found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

Name Dir::nameOf(Entity const& entity) const {
  for (auto const& [name, entry] : entries_) {
    if (entry.entity_ == &entity) return name;
  }
  return entity.name();
}

Ptr<Dir> Dir::labelled(Name const& label) {
  std::scoped_lock const lock(liveDirs().mutex);
  auto const found = liveDirs().byLabel.find(label);
  return found == liveDirs().byLabel.end() ? nullptr : found->second;
}

Entity* Dir::qenFollow(std::span<String8 const>& path) const {
  Entity* const found = entity(path.front()).get();
  path = path.subspan(1);
  return found;
}

Ptr<Dir> dirFactory(Name name) { return make<Dir>(std::move(name)); }

}  // namespace Qen
