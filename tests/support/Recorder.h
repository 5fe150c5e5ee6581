#pragma once

// Reactors that write down what they hear, and the generic-access views that tests compare.

#include <support/ByName.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace Dot1x::Test {

/// A key as a reactor writes it down.
template <class Key>
std::string textOf(Key const& key) {
  std::ostringstream text;
  text << key;
  return text.str();
}

/// A reactor that notes each callback that a test overrides in `heard`. After each note it runs
/// `then`, which may act on the entity from inside the delivery.
template <class Base>
class Recorder : public Base {
 public:
  std::vector<std::string> heard;
  /// The identifiers that `onNotificationException` was given.
  std::vector<Qen::AttributeId> failed;
  std::function<void(std::string const&)> then;

 protected:
  void note(std::string what) {
    heard.push_back(what);
    if (then) then(what);
  }
  void onNotificationException(Qen::AttributeId id) override { failed.push_back(id); }
};

/// A reactor of class `R` that does not keep `entity` alive, so that it hears its destruction.
template <class R>
Qen::Ptr<R> watchWeakly(Qen::Ptr<Qen::PtrInterface const> const& entity) {
  Qen::Ptr<R> reactor = watch<R>(entity);
  reactor->isWeakReferenceIs(true);
  return reactor;
}

/// What a generic handle on `entity` reports, as "id" or "id key", in order. The handle keeps the
/// entity alive.
class Observed {
 public:
  explicit Observed(Qen::PtrInterface* entity,
                    Qen::Ptr<Qen::ActivityConfig> const& activity = nullptr)
      : handle_(Qen::QenType::genericIf(entity, false)) {
    auto& observed = static_cast<Qen::GenericIfEntity&>(*handle_);
    observed.activityIs(activity);
    observed.observerIs([this](Qen::AttributeId id, Handle const& key) {
      reports.push_back(key ? Qen::concat(std::to_string(id), " ", key->strRep().view())
                            : std::to_string(id));
    });
  }

  Handle const& handle() const { return handle_; }
  std::vector<std::string> reports;

 private:
  Handle handle_;
};

/// Matches a callable that raises an `Error` whose text is exactly `text`.
template <class Error>
auto RaisesExactly(std::string const& text) {
  return testing::ThrowsMessage<Error>(testing::StrEq(text));
}

/// That the root type `Root` is made from a name alone, parentless, and refuses other arguments.
template <class Root>
void expectMadeFromANameAlone() {
  Handle const made = constructed<Root>({boxed(Qen::Name("made"))});
  EXPECT_FALSE(made->isConst());
  EXPECT_EQ(made->template as<Root>().name(), "made");
  EXPECT_EQ(made->template as<Root>().parent(), nullptr);
  auto const byName = Root::_fwkType()->newEntity(Qen::Name("copy"), nullptr);
  EXPECT_EQ(byName->name(), "copy");
  EXPECT_EQ(byName->parent(), nullptr);

  EXPECT_THAT([] { constructed<Root>({}); }, RaisesExactly<Qen::TypeException>("type error: name"));
  EXPECT_THAT(
      [] {
        constructed<Root>({boxed(Qen::Name("a")), boxed(Qen::Name("b"))});
      },
      RaisesExactly<Qen::UnknownArgException>(Qen::concat("unknown argument: ", Root::qenName)));
}

}  // namespace Dot1x::Test
