#pragma once

#include <Qen/entity/Entity.h>

#include <map>
#include <memory>
#include <unordered_map>

namespace Qen {

/// Holds entities by name. What a live directory holds can be reached by its text form.
class QEN_EXPORT Dir final : public Entity {
 public:
  class Entry {
   public:
    enum class Mode : U8 { local = 0, arriving = 2, synced = 3 };

    Ptr<Entity> const& entity() const { return entity_; }
    /// Whether the entity is a copy, and if so whether its latest first state has all arrived.
    Mode mode() const { return mode_; }
    void modeIs(Mode mode) { mode_ = mode; }
    /// Of a root: what the links that pass on parts of it keep here, so that it outlives the link
    /// that feeds it, if it is a copy.
    Ptr<PtrInterface> const& relays() const { return relays_; }
    void relaysIs(Ptr<PtrInterface> relays) { relays_ = std::move(relays); }

   private:
    friend Dir;
    Ptr<Entity> entity_;
    Ptr<PtrInterface> relays_;
    Mode mode_ = Mode::local;
  };

  explicit Dir(Name name);
  ~Dir() override;
  /// Leaves its thread's labels once the last reference has gone, unless a look-up saves it.
  void zeroReferencesIs(bool last) override;

  static QenType* _fwkType();
  QenType* fwkType() const override { return _fwkType(); }

  /// The entity under that name, or null if there is none or it is no `T`.
  template <class T = Entity>
  Ptr<T> entity(Name const& name) const {
    auto const found = entries_.find(name);
    return found == entries_.end() ? nullptr : ptrCast<T>(found->second.entity_);
  }
  /// Enters an entity that has no parent, in place of whatever had the name.
  Entry& entityIs(Name const& name, Ptr<Entity> const& entity);
  Entry& entityIs(Ptr<Entity> const& entity) { return entityIs(validPtr(entity)->name(), entity); }
  /// The removed entity, or null.
  Ptr<Entity> entityDel(Name const& name);

  Entry* entry(Name const& name);
  /// The entry that holds `entity`, or null; without a walk of the others.
  Entry* entryOf(Entity const& entity);
  /// The name that holds `entity`, or its own name if none does.
  Name nameOf(Entity const& entity) const;

  /// The first step of the paths below this directory: its name, with a number added if another
  /// live directory of the thread that made it had that name first. Each thread labels its own.
  Name const& label() const { return label_; }
  /// The live directory that the calling thread made with that label, or null. Never one whose
  /// last reference has gone.
  static Ptr<Dir> labelled(Name const& label);

  /// The labels of the directories that one thread has made.
  struct Labels;

  Entity* qenFollow(std::span<String8 const>& path) const override;

 private:
  /// Under the lock of its labels.
  void unlabel();

  // Kept while the directory lives, though the thread that made it may have ended.
  std::shared_ptr<Labels> labels_;
  Name label_;
  std::map<Name, Entry> entries_;
  // The same entries by entity: an entity has one parent, so it is held under one name at most.
  std::unordered_map<Entity const*, std::map<Name, Entry>::iterator> byEntity_;
};

QEN_EXPORT Ptr<Dir> dirFactory(Name name);

}  // namespace Qen
