// Two builds of the model that declare a type differently cannot read each other's records of it.
// A link tells them apart at the first announcement, and gives the peer up.
//
// Here both builds live in one process: each declares its own types in a namespace of its own, and
// both enter them under the same qualified names. The link that receives finds the types that were
// entered last, the older build's, and the link that sends announces those of the build that made
// its root.

#include "support/Connection.h"

#include <Dot1x/frame/table/EntityType.h>
#include <Dot1x/frame/table/Table.h>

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

// A peer that declares a type otherwise is refused once, at its announcement, by the name of the
// first type that differs, whether or not anyone hears refusals; `receive` raises as for a broken
// stream, nothing lands, the link is never synced and says nothing more. A peer whose declarations
// differ in their names alone is taken.
TEST(OtherModel, APeerThatDeclaresATypeOtherwiseIsGivenUpAtOnce) {
  std::vector<Build> const builds{
      build<Older::Gauge, Older::Probe>("the same build", nullptr),
      build<Renamed::Meter, Renamed::Probe>("a build whose classes have other names", nullptr),
      build<NewerProbe::Gauge, NewerProbe::Probe>("an attribute added to the root", probeName),
      build<NewerGauge::Gauge, NewerGauge::Probe>("an attribute added to a member", gaugeName),
  };
  for (Build const& peer : builds) {
    for (bool const heard : {true, false}) {
      SCOPED_TRACE(peer.what + (heard ? ", heard" : ", unheard"));
      std::vector<std::string> refusals;
      auto const dir = Qen::dirFactory("copies");
      Qen::Link source({.peerName = "monitor"});
      Qen::Link copy({.peerName = "agent",
                      .mounts = dir,
                      .onRefused = heard ? Connection::noteIn(refusals) : nullptr});
      auto const probe = peer.publish(source);

      auto const bytes = source.output();
      if (!peer.differs) {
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
          Qen::concat("peer built from another model: its declaration of '", peer.differs,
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

// The digest of a declaration is its text, hashed without a seed: the same in every process and
// from every compiler, so builds of the same model from either read each other.
TEST(OtherModel, ADeclarationsDigestIsTheSameInEveryBuild) {
  EXPECT_EQ(HwStatus::_fwkType()->declarationDigest(), 0x6e179c34bd763de7U);
}

}  // namespace
}  // namespace Dot1x::Test
