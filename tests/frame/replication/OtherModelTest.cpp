// Two builds of the model that declare a type differently cannot read each other's records of it.
// A link tells them apart at the first announcement, and gives the peer up.
//
// Here both builds live in one process: each declares its own types in a namespace of its own, and
// both enter them under the same qualified names. The link that receives finds the types that were
// entered last, the older build's, and the link that sends announces those of the build that made
// its root.

#include "support/Connection.h"
#include "support/Slot.h"

#include <Dot1x/frame/table/EntityType.h>
#include <Dot1x/frame/table/Table.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>

namespace Dot1x::Test {
namespace {

void noRegistrar() {}

}  // namespace

// clang-format off
#define PROBES(Gauge, Probe, gaugeRows, probeRows) \
  class Gauge final : public Frame::EntityFrame<Gauge> { \
    DOT1X_ENTITY(Gauge, (), DOT1X_UNWRAP gaugeRows) \
   public: \
    Gauge() = default; \
  }; \
  class Probe final : public Frame::EntityFrame<Probe> { \
    DOT1X_ENTITY(Probe, (.named = true, .root = true), DOT1X_UNWRAP probeRows) \
   public: \
    explicit Probe(Qen::Name name) : EntityFrame(std::move(name)) {} \
  }; \
  DOT1X_DEFINE_entity(Gauge, &noRegistrar) \
  DOT1X_DEFINE_entity(Probe, &noRegistrar)

namespace Older {
PROBES(Gauge, Probe,
       ((settable, level, Level, U32)),
       ((settable, label, Label, U32), (child, gauge, Gauge, Gauge)))
}  // namespace Older

// The same declarations under other names.
namespace Renamed {
PROBES(Meter, Probe,
       ((settable, level, Level, U32)),
       ((settable, label, Label, U32), (child, gauge, Gauge, Meter)))
}  // namespace Renamed

// One attribute more in the probe.
namespace NewerProbe {
PROBES(Gauge, Probe,
       ((settable, level, Level, U32)),
       ((settable, label, Label, U32), (child, gauge, Gauge, Gauge), (settable, extra, Extra, U32)))
}  // namespace NewerProbe

// One attribute more in the gauge, a member that is never announced.
namespace NewerGauge {
PROBES(Gauge, Probe,
       ((settable, level, Level, U32), (settable, peak, Peak, U32)),
       ((settable, label, Label, U32), (child, gauge, Gauge, Gauge)))
}  // namespace NewerGauge
// clang-format on

namespace {

constexpr char const* probeName = "Test::Probe";
constexpr char const* gaugeName = "Test::Gauge";

template <class Gauge, class Probe>
void enter() {
  Qen::QenType::typeNodeIs(Probe::_fwkType(), probeName);
  Qen::QenType::typeNodeIs(Gauge::_fwkType(), gaugeName);
}

/// Enters the types of every build once, those of the older build last, for the receiving end to
/// find.
void enterBuilds() {
  static bool const entered = [] {
    enter<Renamed::Meter, Renamed::Probe>();
    enter<NewerProbe::Gauge, NewerProbe::Probe>();
    enter<NewerGauge::Gauge, NewerGauge::Probe>();
    enter<Older::Gauge, Older::Probe>();
    return true;
  }();
  (void)entered;
}

struct Build {
  std::string what;
  /// Publishes a probe of the build's own on the link, and gives it.
  std::function<Qen::Ptr<Qen::Entity>(Qen::Link&)> publish;
  /// The type that the refusal names, or null if the link takes the probe.
  char const* differs;
};

template <class Gauge, class Probe>
Build build(std::string what, char const* differs) {
  return {std::move(what),
          [](Qen::Link& link) -> Qen::Ptr<Qen::Entity> {
            enterBuilds();
            auto const probe = Qen::make<Probe>("probe");
            probe->labelIs(7);
            auto const gauge = probe->gaugeIs();
            gauge->levelIs(9);
            link.publish(probe, Qen::Link::Access::readOnly);
            return probe;
          },
          differs};
}

/// The stream with its first record, an announcement, cut down to its first declaration.
std::vector<std::byte> declaringTheRootAlone(std::span<std::byte const> stream) {
  auto const number = [&](std::size_t at, int size) {
    std::size_t value = 0;
    for (int n = 0; n < size; ++n)
      value = value << 8 | std::to_integer<std::size_t>(stream[at + n]);
    return value;
  };
  std::size_t const record = Qen::NboAttrLog::streamOpening.size();
  std::size_t const body = record + Qen::NboAttrLog::MsgHeader::size;
  std::size_t const declarations = body + 1 + 4 + number(body + 1, 4);
  std::size_t const first = declarations + 1 + 2;
  std::size_t const rest = first + 4 + number(first, 4) + 8;
  std::size_t end = first;
  for (std::size_t count = number(declarations + 1, 2); count > 0; --count) {
    end += 4 + number(end, 4) + 8;
  }
  std::vector<std::byte> cut(stream.begin(), stream.begin() + static_cast<long>(rest));
  cut.insert(cut.end(), stream.begin() + static_cast<long>(end), stream.end());
  cut[declarations + 1] = std::byte{0};
  cut[declarations + 2] = std::byte{1};
  std::size_t const length = number(record, 4) - (end - rest);
  for (int n = 0; n < 4; ++n) cut[record + n] = std::byte(length >> (24 - 8 * n) & 0xFF);
  return cut;
}

// A peer that declares a type otherwise is refused once, at its announcement, by the name of the
// deepest type that differs, whether or not anyone hears refusals; `receive` raises as for a broken
// stream, nothing lands, the link is never synced and says nothing more. A peer whose declarations
// differ in their names alone is taken. A peer cannot pass by leaving the types below the root out
// of its announcement, as the root's digest covers them: it is then named by the root.
TEST(OtherModel, APeerThatDeclaresATypeOtherwiseIsGivenUpAtOnce) {
  std::vector<Build> const builds{
      build<Older::Gauge, Older::Probe>("the same build", nullptr),
      build<Renamed::Meter, Renamed::Probe>("a build whose classes have other names", nullptr),
      build<NewerProbe::Gauge, NewerProbe::Probe>("an attribute added to the root", probeName),
      build<NewerGauge::Gauge, NewerGauge::Probe>("an attribute added to a member", gaugeName),
  };
  for (Build const& peer : builds) {
    for (auto const& [heard, whole] : {std::pair{true, true}, {false, true}, {true, false}}) {
      SCOPED_TRACE(peer.what + (heard ? ", heard" : ", unheard") +
                   (whole ? "" : ", declaring the root alone"));
      char const* const differs = !peer.differs || whole ? peer.differs : probeName;
      std::vector<std::string> refusals;
      auto const dir = Qen::dirFactory("copies");
      Qen::Link source({.peerName = "monitor"});
      Qen::Link copy({.peerName = "agent",
                      .mounts = dir,
                      .onRefused = heard ? Connection::noteIn(refusals) : nullptr});
      auto const probe = peer.publish(source);

      auto const sent = source.output();
      std::vector<std::byte> const bytes =
          whole ? std::vector<std::byte>(sent.begin(), sent.end()) : declaringTheRootAlone(sent);
      if (!differs) {
        copy.receive(bytes);
        EXPECT_TRUE(copy.synced());
        EXPECT_THAT(refusals, testing::IsEmpty());
        auto const copied = dir->entity<Older::Probe>("probe");
        ASSERT_TRUE(copied && copied->gauge());
        EXPECT_EQ(copied->label(), 7U);
        EXPECT_EQ(copied->gauge()->level(), 9U);
        continue;
      }
      std::string const refusal =
          Qen::concat("peer built from another model: its declaration of '", differs,
                      "' differs from this one's, peerName: agent");
      EXPECT_THAT([&] { copy.receive(bytes); }, Raises<Qen::OtherModelException>(refusal));
      EXPECT_EQ(refusals, heard ? std::vector{refusal} : std::vector<std::string>());
      EXPECT_FALSE(copy.synced());
      EXPECT_FALSE(dir->entity("probe"));
      EXPECT_THAT([&] { copy.receive({}); },
                  Raises<Qen::BrokenStreamException>("the link takes no more"));
      EXPECT_TRUE(copy.output().empty());
    }
  }
}

/// One declaration of a forged announcement: a qualified name, and a digest unless it is this
/// build's own.
struct Declared {
  char const* type;
  bool right = true;
};

/// An announcement of a `Dot1x::HwStatus` named "hw" that says it is of type `announced`, with
/// these declarations, and how an end must take it.
struct Checked {
  std::string what;
  char const* announced;
  std::vector<Declared> declarations;
  /// The refusal's text in part.
  std::string refusal;
  bool givenUp;
};

void forgeDeclaring(Qen::Link& link, Checked const& checked) {
  using Section = Qen::NboAttrLog::PayloadSection;
  Qen::NboAttrLog::Out body;
  body << Section::type << Qen::String8(checked.announced) << Section::declarations
       << static_cast<Qen::U16>(checked.declarations.size());
  for (Declared const& declared : checked.declarations) {
    Qen::QenType const* const known = Qen::QenType::typeNode(Qen::String8(declared.type));
    std::uint64_t const digest = known ? known->declarationDigest() : 0;
    body << Qen::String8(declared.type) << (declared.right ? digest : digest + 1);
  }
  body << Section::arguments << Qen::String8("hw") << Section::entityId << Qen::EntityId::own(999);
  Qen::NboAttrLog::Out& out = *link.demuxer().out();
  std::byte* const header = out.extend(Qen::NboAttrLog::MsgHeader::size);
  Qen::NboAttrLog::storeBigEndian(header, static_cast<Qen::U32>(body.pendingSize()));
  Qen::NboAttrLog::MsgHeader{.entityId = Qen::NboAttrLog::announcer,
                             .attributeId = Qen::FrameworkId::announcement}
      .store(header);
  out.write(body.pending());
}

// The checks of an announcement come in one order, and the first that fails decides: a type
// unknown here, or a first declaration that is none of the announced type, has the announcement
// refused and the link goes on; only then does a declaration that is unknown or differs give the
// peer up, named by the last that fails.
TEST(OtherModel, AnAnnouncementsChecksComeInOneOrder) {
  constexpr char const* hw = "Dot1x::HwStatus";
  constexpr char const* status = "Dot1x::Status";
  constexpr char const* missing = "Dot1x::Missing";
  std::string const unknownType = "announcement refused: unknown type name 'Dot1x::Missing'";
  std::string const malformed = "announcement refused: it is malformed";
  auto const differs = [](char const* type) {
    return Qen::concat("its declaration of '", type, "' differs from this one's");
  };
  std::vector<Checked> const cases{
      {"an unknown type", missing, {{missing}}, unknownType, false},
      {"an unknown type that declares a known one otherwise",
       missing,
       {{hw, false}},
       unknownType,
       false},
      {"no declarations", hw, {}, malformed, false},
      {"a first declaration of another type", hw, {{status}, {hw}}, malformed, false},
      {"a first declaration of an unknown type", hw, {{missing}, {hw, false}}, malformed, false},
      {"the announced type otherwise", hw, {{hw, false}}, differs(hw), true},
      {"an unknown type below",
       hw,
       {{hw}, {missing}},
       "its declaration of 'Dot1x::Missing' is unknown here",
       true},
      {"a known type below otherwise", hw, {{hw}, {status, false}}, differs(status), true},
      {"the announced type otherwise, and a type below alike",
       hw,
       {{hw, false}, {status}},
       differs(hw),
       true},
      {"several that fail", hw, {{hw, false}, {missing}, {status, false}}, differs(status), true},
  };
  for (Checked const& checked : cases) {
    SCOPED_TRACE(checked.what);
    Connection link;
    forgeDeclaring(link.source, checked);
    if (checked.givenUp) {
      EXPECT_THAT([&] { carry(link.source, link.copy); },
                  Raises<Qen::OtherModelException>(checked.refusal));
      EXPECT_TRUE(link.copy.closed());
    } else {
      carry(link.source, link.copy);
      EXPECT_FALSE(link.copy.closed());
      // The link goes on, and takes the next root.
      link.replicate(hwStatusFactory("hw"));
      EXPECT_TRUE(link.copy.synced());
    }
    EXPECT_THAT(link.copyRefusals, testing::ElementsAre(testing::HasSubstr(checked.refusal)));
  }
}

/// A type as docs/model.md gives it.
struct Documented {
  bool entity = false;
  bool value = false;
  std::vector<std::pair<std::string, std::string>> arguments;
  struct Row {
    std::string id, name, kind, type, key;
  };
  std::vector<Row> rows;
};

std::map<std::string, Documented> readModelReference() {
  std::ifstream file(DOT1X_SOURCE_DIR "/docs/model.md");
  std::map<std::string, Documented> types;
  Documented* type = nullptr;
  std::regex const argument("`(\\w+)` \\(([^)]+)\\)");
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with("## Dot1x::")) {
      type = &types[line.substr(3)];
    } else if (type && (line.starts_with("entity") || line.starts_with("value."))) {
      type->entity = line.starts_with("entity");
      type->value = !type->entity;
      for (std::sregex_iterator it(line.begin(), line.end(), argument), end; it != end; ++it) {
        type->arguments.emplace_back((*it)[1], (*it)[2]);
      }
    } else if (type && line.starts_with("| ") && std::isdigit(line[2])) {
      std::vector<std::string> cells;
      for (std::size_t at = 1, next; cells.size() < 5; at = next + 1) {
        next = line.find('|', at);
        std::string cell = line.substr(at + 1, next - at - 2);
        std::erase(cell, '`');
        cells.push_back(cell);
      }
      type->rows.push_back({cells[0], cells[1], cells[2], cells[3], cells[4]});
    }
  }
  return types;
}

/// The digests of docs/byte-form.md, from the types of docs/model.md.
class DocumentedDigests {
 public:
  explicit DocumentedDigests(std::map<std::string, Documented> types) : types_(std::move(types)) {}

  bool declared(std::string const& name) const {
    auto const found = types_.find(name);
    return found != types_.end() && (found->second.entity || found->second.value);
  }

  /// -1 for an attribute that does not travel.
  static int kindOf(std::string const& kind) {
    static std::map<std::string, int> const kinds{{"settable", 0},
                                                  {"counter", 0},
                                                  {"text", 0},
                                                  {"key", 2},
                                                  {"argument", 2},
                                                  {"field", 4},
                                                  {"value collection", 9},
                                                  {"self-keyed value collection", 10},
                                                  {"entity collection", 11},
                                                  {"child", 12}};
    auto const found = kinds.find(kind);
    return found == kinds.end() ? -1 : found->second;
  }

  /// The announced type, then each type below it, each once, before those below it in turn.
  void declare(std::string const& name, std::vector<std::string>& list) const {
    if (!declared(name) || std::ranges::find(list, name) != list.end()) return;
    list.push_back(name);
    for (Documented::Row const& row : types_.at(name).rows) {
      if (kindOf(row.kind) >= 0) declare(row.type, list);
    }
  }

  std::uint64_t digest(std::string const& name) const {
    Documented const& type = types_.at(name);
    std::vector<std::string> texts{type.entity ? "4" : "1"};
    for (auto const& [argument, typeName] : type.arguments) {
      texts.insert(texts.end(), {argument, typeName});
    }
    for (Documented::Row const& row : type.rows) {
      int const kind = kindOf(row.kind);
      if (kind < 0) continue;
      texts.insert(texts.end(),
                   {std::to_string(kind), row.id, row.name, row.type, row.key, keyName(row)});
      if (declared(row.type)) texts.push_back(hex(digest(row.type)));
    }
    std::uint64_t hash = 0xcbf29ce484222325;
    for (std::string const& text : texts) {
      for (char const byte : text + '\0')
        hash = (hash ^ static_cast<unsigned char>(byte)) * 0x100000001b3;
    }
    return hash;
  }

 private:
  // Of an entity collection, its members' first constructor argument; of a collection kept under
  // a field of its values, that field.
  std::string keyName(Documented::Row const& row) const {
    int const kind = kindOf(row.kind);
    if (kind == 11) return types_.at(row.type).arguments.at(0).first;
    if (kind != 10) return "";
    for (Documented::Row const& below : types_.at(row.type).rows) {
      if (below.type == row.key) return below.name;
    }
    return "?";
  }

  static std::string hex(std::uint64_t number) {
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(number));
    return digits;
  }

  std::map<std::string, Documented> types_;
};

// A reader written from docs/byte-form.md and docs/model.md alone gives every type that an
// announcement declares the digest that this build gives it, and declares the same types in the
// same order.
TEST(OtherModel, TheWrittenRecipeGivesEveryDigest) {
  DocumentedDigests const documented(readModelReference());
  std::set<std::string> checked;
  for (Qen::QenType const* const root : rootTypes()) {
    std::vector<std::string> expected;
    documented.declare(std::string(root->qualifiedName().view()), expected);
    std::vector<std::string> declared;
    for (Qen::QenType const* const type :
         static_cast<Frame::EntityType const*>(root)->declaredTypes()) {
      declared.emplace_back(type->qualifiedName().view());
      SCOPED_TRACE(declared.back());
      EXPECT_EQ(documented.digest(declared.back()), type->declarationDigest());
      checked.insert(declared.back());
    }
    EXPECT_EQ(declared, expected);
  }
  EXPECT_EQ(checked.size(), 18U);
}

// The digest of a declaration is its text, hashed without a seed: the same in every process and
// from every compiler, so builds of the same model from either read each other.
TEST(OtherModel, ADeclarationsDigestIsTheSameInEveryBuild) {
  EXPECT_EQ(HwStatus::_fwkType()->declarationDigest(), 0x6e179c34bd763de7U);
}

}  // namespace
}  // namespace Dot1x::Test
