// The attributes of the configuration types as generic access reaches them: names, identifiers,
// initial values, and what each kind of attribute allows.

#include <support/ByName.h>

namespace Dot1x::Test {
namespace {

enum class Kind { key, constant, settable, collection };

struct Row {
  char const* name;
  Kind kind;
  /// The value that a new entity reads; null for a collection.
  Handle initial;
  /// Of a settable attribute: another value of its type.
  Handle other = nullptr;
};

struct TypeCase {
  char const* type;
  std::function<Qen::Ptr<Qen::Entity>()> make;
  bool hasFwkKey;
  std::vector<Row> rows;
};

std::vector<TypeCase> typeCases() {
  using Bridging::VlanIdOrNone;
  auto const forceAuth = boxed(PortCtrlSetting::forceAuth);
  return {
      {"Config",
       [] { return configFactory("config"); },
       false,
       {{"dot1xEnabled", Kind::settable, boxed(false), boxed(true)},
        {"dot1xIntfConfig", Kind::collection, nullptr},
        {"supplicantProfile", Kind::collection, nullptr},
        {"supplicantIntfConfig", Kind::collection, nullptr},
        {"supplicantLoggingEnabled", Kind::settable, boxed(false), boxed(true)}}},
      {"ConfigReq",
       [] { return configReqFactory("requests"); },
       false,
       {{"dot1xIntfConfigReq", Kind::collection, nullptr}}},
      {"Dot1xIntfConfigReq",
       [] { return dot1xIntfConfigReqFactory(port(1)); },
       true,
       {{"intfId", Kind::key, boxed(port(1))},
        {"clearStatsRequestTime", Kind::settable, boxed(0.0), boxed(12.5)},
        {"portCtrlSettingDefault", Kind::constant, forceAuth},
        {"lastPortCtrlSetting", Kind::settable, forceAuth, boxed(PortCtrlSetting::forceUnauth)},
        {"manualReauthRequestTime", Kind::settable, boxed(0.0), boxed(-1.0)}}},
      {"Dot1xIntfConfig",
       [] { return dot1xIntfConfigFactory(port(1)); },
       true,
       {{"intfId", Kind::key, boxed(port(1))},
        {"dot1xEnabled", Kind::settable, boxed(false), boxed(true)},
        {"portCtrlSettingDefault", Kind::constant, forceAuth},
        {"portCtrlSetting", Kind::settable, forceAuth, boxed(PortCtrlSetting::controlled)},
        {"hostMode", Kind::settable, boxed(HostMode::multiHost), boxed(HostMode::singleHost)},
        {"reauth", Kind::settable, boxed(false), boxed(true)},
        {"reauthOpts", Kind::settable, boxed(ReauthOpts::useSetTimeout), boxed(ReauthOpts(7))},
        {"defaultReauthPeriod", Kind::constant, boxed(3600.0)},
        {"reauthPeriod", Kind::settable, boxed(3600.0), boxed(1e9)},
        {"defaultQuietPeriod", Kind::constant, boxed(60.0)},
        {"quietPeriod", Kind::settable, boxed(60.0), boxed(0.0)},
        {"defaultTxPeriod", Kind::constant, boxed(5.0)},
        {"txPeriod", Kind::settable, boxed(5.0), boxed(-5.0)},
        {"defaultMaxReauthReq", Kind::constant, boxed(U16{2})},
        {"maxReauthReq", Kind::settable, boxed(U16{2}), boxed(U16{0})},
        {"slowPeriod", Kind::settable, boxed(U16{60}), boxed(U16{65535})},
        {"slowPeriodDefault", Kind::constant, boxed(U16{60})},
        {"guestVlan", Kind::settable, boxed(VlanIdOrNone()), boxed(VlanIdOrNone(4094))},
        {"authFailVlan", Kind::settable, boxed(VlanIdOrNone()), boxed(VlanIdOrNone(1))},
        {"defaultAuthFailMaxAttempt", Kind::constant, boxed(U16{3})},
        {"authFailMaxAttempt", Kind::settable, boxed(U16{3}), boxed(U16{1})},
        {"reauthTimeoutIgnore", Kind::settable, boxed(false), boxed(true)},
        {"mabEnabled", Kind::settable, boxed(false), boxed(true)},
        {"mabEnabledDefault", Kind::constant, boxed(false)}}},
      {"SupplicantProfile",
       [] { return supplicantProfileFactory("profile"); },
       false,
       {{"eapMethod", Kind::settable, boxed(EapMethod::unset), boxed(EapMethod(7))},
        {"eapMethodDefault", Kind::constant, boxed(EapMethod::unset)},
        {"identity", Kind::settable, boxed(Qen::String8()), boxed(Qen::String8("alice"))},
        {"encryptedPassword", Kind::settable, boxed(Qen::String8()),
         boxed(Qen::String8(std::string_view("\0x", 2)))},
        {"intf", Kind::collection, nullptr}}},
      {"Dot1xIntfSupplicantConfig",
       [] { return dot1xIntfSupplicantConfigFactory(port(1)); },
       false,
       {{"intfId", Kind::key, boxed(port(1))},
        {"profileName", Kind::settable, boxed(Qen::String8()), boxed(Qen::String8("eap"))}}},
  };
}

std::string textOf(Handle const& value) { return std::string(value->strRep().view()); }

class Attributes : public testing::TestWithParam<TypeCase> {};

// Each attribute has its name and identifier in declaration order.
TEST_P(Attributes, NamesAndIdsInOrder) {
  TypeCase const& c = GetParam();
  auto const entity = c.make();
  Handle const handle = boxed(entity);
  EXPECT_EQ(entity->fwkType()->name(), c.type);
  Qen::AttributeId id = Qen::firstEntityAttributeId;
  for (Row const& row : c.rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(handle->attributeId(row.name), id);
    EXPECT_EQ(entity->attributeString(id), row.name);
    ++id;
  }
  for (Qen::AttributeId const other :
       {Qen::AttributeId(0), Qen::AttributeId(154), id, Qen::firstEntityAttributeId - 1}) {
    EXPECT_EQ(entity->attributeString(other), entity->Qen::Entity::attributeString(other));
  }
  EXPECT_EQ(entity->fwkType()->attr("fwkKey") != nullptr, c.hasFwkKey);

  // The handle gives its entity as what it is and as what that derives from, and nothing else.
  for (Qen::QenType* const as :
       {entity->fwkType(), Qen::Entity::_fwkType(), Qen::PtrInterface::_fwkType()}) {
    EXPECT_EQ(handle->voidPtrIs(as), static_cast<void*>(entity.get()));
  }
  Qen::QenType* const other =
      c.type == std::string("Config") ? ConfigReq::_fwkType() : Config::_fwkType();
  EXPECT_THAT([&] { handle->voidPtrIs(other); }, Raises("type error: " + std::string(c.type)));
}

// A new entity reads its initial values and only stored ones count an access.
TEST_P(Attributes, InitialValues) {
  TypeCase const& c = GetParam();
  auto const entity = c.make();
  for (bool const constant : {false, true}) {
    Handle const handle = boxed(entity, constant);
    for (Row const& row : c.rows) {
      if (row.kind == Kind::collection) continue;
      SCOPED_TRACE(row.name);
      U32 const accesses = entity->accessCount();
      Handle const read = get(handle, row.name);
      EXPECT_EQ(read->type(), row.initial->type());
      EXPECT_EQ(textOf(read), textOf(row.initial));
      EXPECT_EQ(read->isConst(), constant);
      EXPECT_EQ(entity->accessCount() - accesses, row.kind == Kind::constant ? 0U : 1U);
    }
  }
  EXPECT_EQ(entity->modificationCount(), 0U);
}

/// Records the identifiers that a handle reports.
struct Reports {
  explicit Reports(Handle const& on)
      : handle(Qen::Ptr<Qen::GenericIfEntity>(dynamic_cast<Qen::GenericIfEntity*>(on.get()))) {
    handle->observerIs([this](Qen::AttributeId id, Handle const&) { heard.push_back(id); });
  }
  ~Reports() { handle->observerIs(nullptr); }

  Qen::Ptr<Qen::GenericIfEntity> handle;
  std::vector<Qen::AttributeId> heard;
};

// Only settable attributes can be written and none takes an index.
TEST_P(Attributes, OnlySettablesWrite) {
  TypeCase const& c = GetParam();
  auto const entity = c.make();
  Handle const handle = boxed(entity);
  Reports reports(handle);
  Handle const reader = boxed(entity, true);
  for (Row const& row : c.rows) {
    if (row.kind == Kind::collection) continue;
    SCOPED_TRACE(row.name);
    std::string const name = row.name;
    Handle const value = row.other ? row.other : row.initial;
    U32 const modifications = entity->modificationCount();

    EXPECT_THAT([&] { perform(reader, row.name, Op::write, nullptr, value); },
                Raises("attempting to modify a const instance"));
    EXPECT_THAT([&] { perform(handle, row.name, Op::read, boxed(port(1))); },
                Raises("bad index: " + name));
    EXPECT_THAT([&] { perform(handle, row.name, Op::erase); },
                Raises("cannot erase from " + name + " (operation 129)"));
    if (row.kind != Kind::settable) {
      EXPECT_THAT([&] { perform(handle, row.name, Op::write, nullptr, value); },
                  Raises("cannot write " + name + " (operation 128)"));
      continue;
    }
    EXPECT_THAT([&] { perform(handle, row.name, Op::write); }, Raises("type error: " + name));
    EXPECT_THAT([&] { perform(handle, row.name, Op::write, nullptr, boxed(port(2))); },
                Raises("type error: IntfId"))
        << "the value's own error";
    EXPECT_EQ(entity->modificationCount(), modifications);

    reports.heard.clear();
    set(handle, row.name, row.initial);
    EXPECT_EQ(entity->modificationCount(), modifications);
    set(handle, row.name, row.other);
    set(handle, row.name, row.other);
    EXPECT_EQ(textOf(get(handle, row.name)), textOf(row.other));
    EXPECT_EQ(entity->modificationCount(), modifications + 1);
    EXPECT_THAT(reports.heard, testing::ElementsAre(handle->attributeId(row.name)));

    // A number that is no number is never equal to what is stored.
    if (row.initial->type() != Qen::typeOf<double>()) continue;
    set(handle, row.name, boxed(std::nan("")));
    set(handle, row.name, boxed(std::nan("")));
    EXPECT_EQ(entity->modificationCount(), modifications + 3);
    EXPECT_EQ(reports.heard.size(), 3U);
  }
}

// A deferred request for everything reports each settable attribute in order.
TEST_P(Attributes, DeferredAllInOrder) {
  TypeCase const& c = GetParam();
  auto const entity = c.make();
  Reports reports(boxed(entity));
  auto const activity = Qen::make<Qen::ActivityConfig>();
  reports.handle->activityIs(activity);

  std::vector<Qen::AttributeId> settable;
  for (Row const& row : c.rows) {
    if (row.kind == Kind::settable) settable.push_back(reports.handle->attributeId(row.name));
  }
  reports.handle->pendingAttributeIs(Qen::GenericIfEntity::severalPending);
  activity->run();
  EXPECT_EQ(reports.heard, settable);

  // A constant or a key never changes, and is left to the framework.
  for (Row const& row : c.rows) {
    if (row.kind != Kind::constant && row.kind != Kind::key) continue;
    reports.heard.clear();
    reports.handle->pendingAttributeIs(reports.handle->attributeId(row.name));
    activity->run();
    EXPECT_THAT(reports.heard, testing::IsEmpty()) << row.name;
  }
}

INSTANTIATE_TEST_SUITE_P(, Attributes, testing::ValuesIn(typeCases()),
                         [](auto const& info) { return std::string(info.param.type); });

}  // namespace
}  // namespace Dot1x::Test
