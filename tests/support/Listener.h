#pragma once

// A reactor on a HwStatus that notes what it hears, in order, in a log that it shares with others.

#include <support/ByName.h>

#include <functional>

namespace Dot1x::Test {

using Log = std::vector<std::string>;

/// What a listener on any entity type notes. `Watched::Notifiee` is its base.
template <class Watched>
class Noting : public Watched::Notifiee {
 public:
  Noting(std::string name, Log& log) : name_(std::move(name)), log_(log) {}
  ~Noting() override {
    log_.push_back(name_ + " destroyed");
    if (onDestroy) onDestroy();
  }

  /// Each runs after the note of its callback, or of the destruction.
  std::function<void()> onChange;
  std::function<void(Qen::AttributeId)> onError;
  std::function<void()> onZero;
  std::function<void()> onDestroy;

  void onNotificationException(Qen::AttributeId id) override {
    log_.push_back(name_ + " failed " + std::to_string(id));
    if (onError) onError(id);
  }
  void onZeroReferences() override {
    log_.push_back(name_ + " zero");
    if (onZero) onZero();
  }

 protected:
  void heard() {
    log_.push_back(name_);
    if (onChange) onChange();
  }

 private:
  std::string name_;
  Log& log_;
};

/// Hears `singleHostModeSupported`.
class Listener : public Noting<HwStatus> {
 public:
  using Noting::Noting;
  void onSingleHostModeSupported() override { heard(); }
};

/// Hears the ports of a `Status`.
class PortListener : public Noting<Status> {
 public:
  using Noting::Noting;
  void onDot1xIntfStatus(Ovrix::IntfId) override { heard(); }
};

/// A listener called `name`, registered on `entity`.
inline Qen::Ptr<Listener> listen(Qen::Ptr<HwStatus> const& entity, std::string name, Log& log) {
  return watch<Listener>(entity, std::move(name), log);
}

/// A generic handle that notes the identifiers of the changes that it hears, in `log` as well.
struct Heard {
  explicit Heard(Handle on, Log* log = nullptr) : handle(std::move(on)) {
    static_cast<Qen::GenericIfEntity&>(*handle).observerIs(
        [this, log](Qen::AttributeId id, Handle const&) {
          ids.push_back(id);
          if (log) log->push_back("handle " + std::to_string(id));
        });
  }
  Heard(Heard const&) = delete;
  Heard& operator=(Heard const&) = delete;

  Handle handle;
  std::vector<Qen::AttributeId> ids;
};

/// The reactors that `entity` would call now, from the first.
inline std::vector<Qen::PtrInterface::NotifieeConst const*> notifiees(
    Frame::EntityBase const& entity) {
  std::vector<Qen::PtrInterface::NotifieeConst const*> linked;
  auto const& list = entity.notifiees();
  for (auto const* reactor = list.head(); reactor; reactor = list.next(*reactor)) {
    linked.push_back(reactor);
  }
  return linked;
}

}  // namespace Dot1x::Test
