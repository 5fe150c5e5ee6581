#include <Qen/entity/Dir.h>

#include <Qen/core/Exception.h>

#include <mutex>

namespace Qen {
struct Dir::Labels {
  std::mutex mutex;
  std::map<Name, Dir*> byLabel;
  unsigned long long duplicates = 0;
};

namespace {

// A path on one thread reaches only what that thread made, so separate models on separate threads
// share no directory through their texts.
std::shared_ptr<Dir::Labels> const& threadsLabels() {
  thread_local std::shared_ptr<Dir::Labels> const labels = std::make_shared<Dir::Labels>();
  return labels;
}

}  // namespace

Dir::Dir(Name name) : Entity(name), labels_(threadsLabels()), label_(name) {
  std::scoped_lock const lock(labels_->mutex);
  while (!labels_->byLabel.emplace(label_, this).second) {
    label_ = concat(name, "#", std::to_string(++labels_->duplicates));
  }
}

Dir::~Dir() {
  for (auto const& [name, entry] : entries_) entry.entity_->qenParentIs(nullptr);
  std::scoped_lock const lock(labels_->mutex);
  unlabel();
}

// A look-up takes its reference under the same lock, so it either saves the directory or finds it
// gone: it never hands out one that is being destroyed.
void Dir::zeroReferencesIs(bool) {
  std::scoped_lock const lock(labels_->mutex);
  if (references() == 0) unlabel();
}

void Dir::unlabel() {
  auto const found = labels_->byLabel.find(label_);
  if (found != labels_->byLabel.end() && found->second == this) labels_->byLabel.erase(found);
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
  auto const placed = entries_.try_emplace(name).first;
  byEntity_.emplace(entity.get(), placed);
  Entry& entry = placed->second;
  entry.entity_ = entity;
  entity->parentAttrIdIs(FrameworkId::announcement);
  entity->qenParentIs(this);
  return entry;
}

Ptr<Entity> Dir::entityDel(Name const& name) {
  auto removed = entries_.extract(name);
  if (!removed) return nullptr;
  byEntity_.erase(removed.mapped().entity_.get());
  removed.mapped().entity_->qenParentIs(nullptr);
  return removed.mapped().entity_;
}

Dir::Entry* Dir::entry(Name const& name) {
  auto const found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

Dir::Entry* Dir::entryOf(Entity const& entity) {
  auto const found = byEntity_.find(&entity);
  return found == byEntity_.end() ? nullptr : &found->second->second;
}

Name Dir::nameOf(Entity const& entity) const {
  auto const found = byEntity_.find(&entity);
  return found == byEntity_.end() ? entity.name() : found->second->first;
}

Ptr<Dir> Dir::labelled(Name const& label) {
  Labels& labels = *threadsLabels();
  std::scoped_lock const lock(labels.mutex);
  auto const found = labels.byLabel.find(label);
  return found == labels.byLabel.end() ? nullptr : found->second;
}

Entity* Dir::qenFollow(std::span<String8 const>& path) const {
  Entity* const found = entity(path.front()).get();
  path = path.subspan(1);
  return found;
}

Ptr<Dir> dirFactory(Name name) { return make<Dir>(std::move(name)); }

}  // namespace Qen
