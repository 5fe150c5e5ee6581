// What loading the library does. This program does not link the library: each test loads it in a
// process of its own, after setting up the introspection handler that the library will find.

#include <Qen/entity/Entity.h>
#include <Qen/generic/GenericIf.h>
#include <Qen/type/IntrospectionReactor.h>
#include <support/ElfSection.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <set>

namespace {

using Qen::IntrospectionReactor;
using Qen::QenType;

/// Notes what is recorded, one line per call.
class Recorder final : public Qen::IntrospectionHandler {
 public:
  std::vector<std::string> lines;

  void onNameSpace(std::string_view name) override {
    lines.push_back("namespace " + std::string(name));
  }
  void onType(QenType const& type, QenType const* base) override {
    lines.push_back("type " + std::string(type.name().view()) + (base ? " : base" : ""));
  }
  void onAttr(Qen::QenAttr const& attr) override {
    lines.push_back("attr " + std::string(attr.name().view()) + " " + std::to_string(attr.id()));
  }
  void onScopeExit() override { lines.push_back("end"); }
};

/// Per model file, how many of the recorded attributes the library keeps a description of: for an
/// entity type all but the base's "name", for a frame layout or packet holder every one, for a
/// value type or an enumeration none.
std::vector<int> describedPerFile(std::vector<std::string> const& lines) {
  std::vector<int> counts;
  bool hasBase = false;
  int heard = 0;
  bool isEntity = false;
  for (std::string const& line : lines) {
    if (line.starts_with("namespace ")) counts.push_back(0);
    if (line.starts_with("type ")) {
      hasBase = line.ends_with(" : base");
      heard = 0;
      isEntity = false;
    }
    if (line.starts_with("attr ")) ++heard;
    if (line == "attr qenHasAttrLogInterface 154") isEntity = true;
    if (line == "end" && heard != 0 && hasBase) {
      counts.back() += isEntity ? heard - 1 : heard;
      heard = 0;
    }
  }
  return counts;
}

/// Collects the failures of a test that runs in a child process, and ends that process.
struct Child {
  void check(bool ok, std::string const& what) {
    if (ok) return;
    std::cerr << "failed: " << what << '\n';
    failed = true;
  }
  [[noreturn]] void end() const { std::exit(failed ? 1 : 0); }
  bool failed = false;
};

/// Loads the library with `recorder` as the handler, `enabled` or not, and checks what every load
/// must give: each type that the section names has its type object in the type tree.
Child load(Qen::Ptr<Recorder> const& recorder, bool enabled) {
  Child child;
  recorder->enabledIs(enabled);
  Qen::Ptr<IntrospectionReactor> const reactor = IntrospectionReactor::global();
  reactor->handlerIs(recorder);
  Qen::U32 const references = reactor->references();
  child.check(dlopen(DOT1X_LIBRARY, RTLD_NOW) != nullptr, "the library loads");
  child.check(reactor->references() == references, "no reference to the reactor is kept");

  std::vector<std::string> const names =
      Dot1x::Test::stringSection(DOT1X_LIBRARY, ".qen.type").strings;
  child.check(names.size() == 38, "the section names 38 types");
  child.check(std::set(names.begin(), names.end()).size() == names.size(), "each once");
  for (std::string const& name : names) {
    QenType const* const type = QenType::typeNode(name);
    child.check(type != nullptr, name + " has its type object");
    child.check(type && "Dot1x::" + std::string(type->name().view()) == name,
                name + " carries its short name");
  }
  return child;
}

/// Uses a HwStatus as a caller would after loading, when every type object is in its cache.
void useAnEntity(Child& child) {
  QenType const* const type = QenType::typeNode("Dot1x::HwStatus");
  Qen::Ptr<Qen::Entity> const entity = type->newEntity("hw", nullptr);
  child.check(entity->fwkType() == type, "the entity has the type's one type object");
  Qen::Ptr<Qen::GenericIf> const handle = type->genericIf_(entity.get(), true);
  child.check(handle->type() == type, "so has its handle");
}

[[noreturn]] void loadReady() {
  auto const recorder = Qen::make<Recorder>();
  Child child = load(recorder, true);
  auto const& lines = recorder->lines;
  child.check(std::ranges::count(lines, "namespace Dot1x") == 3, "one namespace per file");
  auto const isType = [](std::string const& line) { return line.starts_with("type "); };
  child.check(std::ranges::count_if(lines, isType) == 38, "38 types");
  child.check(std::ranges::count(lines, "end") == 38 + 3, "each scope closed");

  std::vector<std::string> const hwStatus{"type HwStatus : base",
                                          "attr name 130",
                                          "attr qenNboAttrLogSaForMsgChannel 153",
                                          "attr qenHasAttrLogInterface 154",
                                          "attr singleHostModeSupported 258",
                                          "end"};
  child.check(
      std::search(lines.begin(), lines.end(), hwStatus.begin(), hwStatus.end()) != lines.end(),
      "HwStatus: the base's attributes, the marker, its own attribute");
  child.check(describedPerFile(lines) == std::vector<int>{0, 27, 152},
              "the descriptions that replication names in its refusals");

  std::size_t const recorded = lines.size();
  useAnEntity(child);
  child.check(lines.size() == recorded, "nothing is recorded again");
  child.end();
}

TEST(Loading, RecordsEveryTypeOnceWhenIntrospectionIsReady) {
  EXPECT_EXIT(loadReady(), testing::ExitedWithCode(0), "");
}

[[noreturn]] void loadNotReady() {
  auto const recorder = Qen::make<Recorder>();
  Child child = load(recorder, false);
  QenType const* const type = QenType::typeNode("Dot1x::HwStatus");
  child.check(type && !type->attr("singleHostModeSupported"), "no schema was recorded");
  child.check(type && type->base() == Qen::Entity::_fwkType(), "the type has its base");

  recorder->enabledIs(true);
  useAnEntity(child);
  child.check(recorder->lines.empty(), "a registration missed while loading is never made");
  child.end();
}

TEST(Loading, BuildsEveryTypeButRecordsNothingWhenIntrospectionIsNotReady) {
  EXPECT_EXIT(loadNotReady(), testing::ExitedWithCode(0), "");
}

}  // namespace
