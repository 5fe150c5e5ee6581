// Loads the library into a process that has not loaded it yet, and writes what the library
// records in the introspection while it loads, one line per event, for SchemaTest.
//
//   dot1x_schema_probe MODE LIBRARY QUALIFIED-NAME...
//
// MODE is how the introspection stands while the library loads: "ready"; "disabled" (a handler
// that is switched off); "absent" (no handler); or "readyFromFirstName", disabled until the
// library names its first type in the type tree, which the probe hears by standing in for the
// framework's naming. After loading, the probe enables a handler in any case, calls the
// type-object function of each named type, and writes what it returned and the types derived
// from each framework base, in the order of their building.

#include <Qen/type/IntrospectionReactor.h>

#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace {

using Qen::QenAttr;
using Qen::QenType;

class Recorder final : public Qen::IntrospectionHandler {
 public:
  void onNameSpace(std::string_view name) override {
    std::printf("namespace %.*s\n", static_cast<int>(name.size()), name.data());
  }
  void onType(QenType const& type, QenType const* base) override {
    std::printf("type %s %s\n", text(type.name()).c_str(),
                base ? text(base->qualifiedName()).c_str() : "-");
  }
  void onAttr(QenAttr const& attr) override {
    std::printf("attr %s %d\n", text(attr.name()).c_str(), static_cast<int>(attr.id()));
  }
  void onScopeExit() override { std::printf("end\n"); }

 private:
  static std::string text(Qen::Name const& name) { return std::string(name.view()); }
};

Qen::Ptr<Recorder> const recorder = Qen::make<Recorder>();
bool enableOnFirstName = false;

using TypeFunction = QenType* (*)();

/// The exported type-object function of "Dot1x::Name": a member of a class, or, for an
/// enumeration, a free function.
TypeFunction typeFunction(void* library, std::string_view qualified) {
  std::string const name(qualified.substr(qualified.rfind(':') + 1));
  std::string const free = "_fwkType_" + name;
  std::string const member = "_ZN5Dot1x" + std::to_string(name.size()) + name + "8_fwkTypeEv";
  std::string const function = "_ZN5Dot1x" + std::to_string(free.size()) + free + "Ev";
  void* const found = dlsym(library, member.c_str());
  return reinterpret_cast<TypeFunction>(found ? found : dlsym(library, function.c_str()));
}

}  // namespace

// Takes the place of the framework's own, which it calls.
void Qen::QenType::typeNodeIs(QenType* type, Name const& qualifiedName) {
  using Naming = void (*)(QenType*, Name const&);
  static auto const framework =
      reinterpret_cast<Naming>(dlsym(RTLD_NEXT, "_ZN3Qen7QenType10typeNodeIsEPS0_RKNS_4NameE"));
  framework(type, qualifiedName);
  if (qualifiedName.view().starts_with("Dot1x::") && std::exchange(enableOnFirstName, false)) {
    recorder->enabledIs(true);
  }
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string_view const mode = argv[1];
  auto const reactor = Qen::IntrospectionReactor::global();
  auto const references = reactor->references();
  recorder->enabledIs(mode == "ready");
  enableOnFirstName = mode == "readyFromFirstName";
  reactor->handlerIs(mode == "absent" ? nullptr : recorder);

  void* const library = dlopen(argv[2], RTLD_NOW);
  if (!library) {
    std::printf("cannot load: %s\n", dlerror());
    return 1;
  }
  std::printf("loaded, reactor references %s\n",
              reactor->references() == references ? "as before" : "changed");

  recorder->enabledIs(true);
  reactor->handlerIs(recorder);
  for (int arg = 3; arg < argc; ++arg) {
    std::string_view const qualified = argv[arg];
    TypeFunction const function = typeFunction(library, qualified);
    QenType* const type = function ? function() : nullptr;
    bool const named = type && type == QenType::typeNode(qualified) && type == function();
    std::printf("%s %s, %zu attributes\n", argv[arg], named ? "named" : "unnamed",
                type ? type->attributeQ().size() : 0);
  }
  for (char const* base : {"Qen::Entity", "Qen::NrcPtrInterface", "Qen::PtrInterface"}) {
    std::printf("derived from %s:", base);
    for (auto const& type : QenType::typeNode(base)->derivedTypeQ()) {
      std::printf(" %s", std::string(type->name().view()).c_str());
    }
    std::printf("\n");
  }
  return 0;
}
