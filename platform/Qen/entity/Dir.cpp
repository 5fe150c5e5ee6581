#include <Qen/entity/Dir.h>

#include <Qen/core/Exception.h>
#include <Qen/core/Memory.h>

#include <mutex>

namespace Qen {
struct Dir::Labels {
  std::map<Name, Dir*> byLabel;
  unsigned long long duplicates = 0;
};

namespace {

// Guards the labels of every thread: a directory may go on another thread than made it.
Memory::Guard& labelsGuard() {
  static Memory::Guard& guard = *new Memory::Guard;
  return guard;
}

// The labels of the directories made after their thread's labels have gone: in a destructor that
// runs as the thread ends after them, or as the process ends. Never destroyed.
std::shared_ptr<Dir::Labels> const& lateLabels() {
  static auto const* const late = new std::shared_ptr<Dir::Labels>(std::make_shared<Dir::Labels>());
  return *late;
}

// Made as the library loads, while no other thread can be making them as the process forks.
[[maybe_unused]] Memory::Guard const& labelsGuardAtLoad = labelsGuard();
[[maybe_unused]] std::shared_ptr<Dir::Labels> const& lateLabelsAtLoad = lateLabels();

constinit thread_local bool labelsEnded = false;

struct ThreadLabels {
  ThreadLabels() = default;
  ThreadLabels(ThreadLabels const&) = delete;
  ThreadLabels& operator=(ThreadLabels const&) = delete;
  ~ThreadLabels() { labelsEnded = true; }

  std::shared_ptr<Dir::Labels> const labels = std::make_shared<Dir::Labels>();
};

// A path on one thread reaches only what that thread made, so separate models on separate threads
// share no directory through their texts.
std::shared_ptr<Dir::Labels> const& threadsLabels() {
  if (labelsEnded) return lateLabels();
  thread_local ThreadLabels const mine;
  return mine.labels;
}

}  // namespace

Dir::Dir(Name name) : Entity(name), labels_(threadsLabels()), label_(name) {
  std::scoped_lock const lock(labelsGuard());
  while (!labels_->byLabel.emplace(label_, this).second) {
    label_ = concat(name, "#", std::to_string(++labels_->duplicates));
  }
}

Dir::~Dir() {
  for (auto const& [name, entry] : entries_) entry.entity_->qenParentIs(nullptr);
  std::scoped_lock const lock(labelsGuard());
  unlabel();
}

// A look-up takes its reference under the same lock, so it either saves the directory or finds it
// gone: it never hands out one that is being destroyed.
void Dir::zeroReferencesIs(bool) {
  std::scoped_lock const lock(labelsGuard());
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
  // The index has its place first, so that an entry never stands without an entity.
  auto const indexed = byEntity_.emplace(entity.get(), entries_.end()).first;
  try {
    indexed->second = entries_.try_emplace(name).first;
  } catch (...) {
    byEntity_.erase(indexed);
    throw;
  }
  Entry& entry = indexed->second->second;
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
  std::scoped_lock const lock(labelsGuard());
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
