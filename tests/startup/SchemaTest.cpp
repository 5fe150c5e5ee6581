// What the library records of its 38 types when it loads, read back through the type objects and,
// in a process of its own, as the introspection hears it.

#include <startup/ExpectedSchema.h>
#include <support/Connection.h>
#include <support/TypeSection.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

namespace Dot1x::Test {
namespace {

using Qen::QenAttr;
using Qen::QenType;
using testing::ElementsAre;
using testing::ElementsAreArray;
using TypeFunction = QenType* (*)();

std::string qualified(std::string_view name) { return "Dot1x::" + std::string(name); }

QenType* typeNamed(std::string_view qualifiedName) { return QenType::typeNode(qualifiedName); }

std::string nameOf(QenType const* type) {
  return type ? std::string(type->qualifiedName().view()) : "-";
}

std::vector<TypeRow> allTypes() {
  std::vector<TypeRow> types;
  for (ModelFileRow const& file : modelFiles()) {
    types.insert(types.end(), file.types.begin(), file.types.end());
  }
  return types;
}

std::vector<std::string> qualifiedNames() {
  std::vector<std::string> names;
  for (TypeRow const& type : allTypes()) names.push_back(qualified(type.name));
  return names;
}

/// The exported type-object function of every type.
std::map<std::string, TypeFunction> const typeFunctions{
    {"AaaSessionIdStore", &AaaSessionIdStore::_fwkType},
    {"Config", &Config::_fwkType},
    {"ConfigReq", &ConfigReq::_fwkType},
    {"Dot1xConstants", &Dot1xConstants::_fwkType},
    {"Dot1xIntfConfig", &Dot1xIntfConfig::_fwkType},
    {"Dot1xIntfConfigReq", &Dot1xIntfConfigReq::_fwkType},
    {"Dot1xIntfStatus", &Dot1xIntfStatus::_fwkType},
    {"Dot1xIntfSupplicantConfig", &Dot1xIntfSupplicantConfig::_fwkType},
    {"Dot1xIntfSupplicantStatus", &Dot1xIntfSupplicantStatus::_fwkType},
    {"Dot1xStats", &Dot1xStats::_fwkType},
    {"Dot1xSupplicant", &Dot1xSupplicant::_fwkType},
    {"Dot1xType", &_fwkType_Dot1xType},
    {"Eap", &Eap::_fwkType},
    {"EapCode", &EapCode::_fwkType},
    {"EapHeader", &EapHeader::_fwkType},
    {"EapKey", &EapKey::_fwkType},
    {"EapKeyStatus", &EapKeyStatus::_fwkType},
    {"EapMethod", &_fwkType_EapMethod},
    {"EapType", &EapType::_fwkType},
    {"EapWrapper", &EapWrapper::_fwkType},
    {"Eapol", &Eapol::_fwkType},
    {"EapolType", &EapolType::_fwkType},
    {"EapolWrapper", &EapolWrapper::_fwkType},
    {"HostEntry", &HostEntry::_fwkType},
    {"HostMode", &_fwkType_HostMode},
    {"HostTable", &HostTable::_fwkType},
    {"HwStatus", &HwStatus::_fwkType},
    {"PktSendBehavior", &_fwkType_PktSendBehavior},
    {"Policy", &_fwkType_Policy},
    {"PortAuthState", &_fwkType_PortAuthState},
    {"PortCtrlSetting", &_fwkType_PortCtrlSetting},
    {"ReauthBehavior", &_fwkType_ReauthBehavior},
    {"ReauthOpts", &_fwkType_ReauthOpts},
    {"Status", &Status::_fwkType},
    {"SuppAuthStage", &_fwkType_SuppAuthStage},
    {"SupplicantProfile", &SupplicantProfile::_fwkType},
    {"SupplicantStatus", &SupplicantStatus::_fwkType},
    {"WpaSupplicantStatus", &_fwkType_WpaSupplicantStatus},
};

QenType const* baseOf(Sort sort) {
  switch (sort) {
    case Sort::entity: return Qen::Entity::_fwkType();
    case Sort::layout: return Qen::NrcPtrInterface::_fwkType();
    case Sort::holder: return Qen::PtrInterface::_fwkType();
    default: return nullptr;
  }
}

std::string hex(U32 word) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", word);
  return text;
}

std::string describe(std::vector<Argument> const& arguments) {
  std::string text;
  for (Argument const& argument : arguments) {
    text += std::string(text.empty() ? "" : ", ") + argument.name + ": " + argument.type;
  }
  return "(" + text + ")";
}

std::string describe(Qen::ConstructorArgs const& recorded) {
  auto const& names = recorded.constructorArgNameQ();
  auto const& types = recorded.constructorArgTypeQ();
  std::string text;
  for (std::size_t i = 0; i < std::max(names.size(), types.size()); ++i) {
    text += std::string(text.empty() ? "" : ", ") +
            std::string(i < names.size() ? names[i].view() : "?") + ": " +
            std::string(i < types.size() ? types[i].view() : "?");
  }
  return "(" + text + ")";
}

std::string describeKeyAttr(QenAttr const* attr) {
  return attr ? std::string(attr->name().view()) + "@" + std::to_string(attr->id()) : "-";
}

/// Everything that is recorded of one attribute, on one line.
std::string describe(QenAttr const& attr) {
  QenAttr::Settings const& settings = attr.settings();
  std::ostringstream text;
  text << attr.id() << " " << attr.name().view() << " type " << nameOf(attr.type()) << " key "
       << nameOf(settings.keyType) << " flags " << hex(attr.flags().first) << "/"
       << hex(attr.flags().second) << " introspection " << settings.introspectionFlags
       << " key name " << (settings.keyName.view().empty() ? "-" : settings.keyName.view())
       << " key attribute " << describeKeyAttr(settings.keyAttr) << " collection "
       << hex(settings.collectionFlags) << " members "
       << describe(static_cast<Qen::ConstructorArgs const&>(attr));
  return text.str();
}

/// What `describe` must give for a row of `owner`, by the legend of its kind.
std::string describe(Row const& row, QenType const& owner) {
  KindWords const& words = *std::ranges::find(kindWords, row.kind, &KindWords::kind);
  std::ostringstream text;
  text << row.id << " " << row.name << " type "
       << (row.type ? std::string(row.type) : nameOf(&owner)) << " key "
       << (row.keyType ? row.keyType : "-") << " flags " << hex(words.first) << "/"
       << hex(words.second) << " introspection " << words.introspection << " key name "
       << (row.keyName ? row.keyName : "-")
       << " key attribute "
       // The key name is looked up among the owner's attributes, and whatever that finds kept.
       << describeKeyAttr(row.keyName ? owner.attr(row.keyName) : nullptr) << " collection "
       << hex(words.collection) << " members " << describe(row.memberArguments);
  return text.str();
}

// Each type has one type object, which is named in the type tree and never freed.
TEST(TypeObjects, OneEachNamedInTheTypeTreeAndNeverFreed) {
  ASSERT_EQ(allTypes().size(), 38u);
  ASSERT_EQ(typeFunctions.size(), 38u);
  for (TypeRow const& expected : allTypes()) {
    SCOPED_TRACE(expected.name);
    TypeFunction const function = typeFunctions.at(expected.name);
    QenType* const type = function();
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(function(), type);
    EXPECT_EQ(typeNamed(qualified(expected.name)), type);
    EXPECT_EQ(type->name().view(), expected.name);
    EXPECT_EQ(type->qualifiedName().view(), qualified(expected.name));
    // Dropping the last counted reference that a caller took leaves the object in place.
    Qen::Ptr<QenType>{type} = nullptr;
    EXPECT_EQ(type->name().view(), expected.name);
  }
}

// Type objects are enqueued on their base once each, in the order that they were built.
TEST(TypeObjects, AreEnqueuedOnTheirBaseOnceInBuildOrder) {
  auto const derived = [](QenType const* base) {
    std::vector<std::string> names;
    // Tests may build types of their own.
    for (auto const& type : base->derivedTypeQ()) {
      if (type->qualifiedName().view().starts_with("Dot1x::"))
        names.emplace_back(type->name().view());
    }
    return names;
  };
  // Each model file builds its types in the byte order of their names, and the files build in the
  // order Dot1xEapKey, Supplicant, Dot1x.
  EXPECT_THAT(derived(Qen::Entity::_fwkType()),
              ElementsAreArray({"Dot1xIntfSupplicantConfig", "Dot1xIntfSupplicantStatus",
                                "SupplicantProfile", "AaaSessionIdStore", "Config", "ConfigReq",
                                "Dot1xIntfConfig", "Dot1xIntfConfigReq", "Dot1xIntfStatus",
                                "Dot1xStats", "Dot1xSupplicant", "EapKeyStatus", "HostTable",
                                "HwStatus", "Status", "SupplicantStatus"}));
  EXPECT_THAT(derived(Qen::NrcPtrInterface::_fwkType()), ElementsAreArray({"Eap", "Eapol"}));
  EXPECT_THAT(derived(Qen::PtrInterface::_fwkType()),
              ElementsAreArray({"EapWrapper", "EapolWrapper"}));
}

class RecordedSchema : public testing::TestWithParam<TypeRow> {};

TEST_P(RecordedSchema, EqualsTheTable) {
  TypeRow const& expected = GetParam();
  QenType const& type = *typeNamed(qualified(expected.name));
  QenType const* const base = baseOf(expected.sort);

  EXPECT_EQ(type.base(), base);
  EXPECT_EQ(type.size(), expected.size);
  EXPECT_EQ(type.isValue(), expected.sort == Sort::value || expected.sort == Sort::enumeration);
  EXPECT_EQ(type.isEnumType(), expected.sort == Sort::enumeration);
  EXPECT_EQ(type.isEntity(), expected.sort == Sort::entity);
  EXPECT_TRUE(type.hasGenericIfSupport());
  EXPECT_EQ(describe(static_cast<Qen::ConstructorArgs const&>(type)), describe(expected.arguments));

  // The base type's attributes come first, each copied.
  auto const& recorded = type.attributeQ();
  std::size_t const copied = base ? base->attributeQ().size() : 0;
  ASSERT_EQ(recorded.size(), copied + expected.rows.size());
  for (std::size_t i = 0; i < copied; ++i) {
    QenAttr const& original = *base->attributeQ()[i];
    EXPECT_NE(recorded[i].get(), &original);
    EXPECT_EQ(describe(*recorded[i]), describe(original));
    EXPECT_EQ(type.attr(original.name()), recorded[i].get());
  }
  for (std::size_t i = 0; i < expected.rows.size(); ++i) {
    QenAttr const& attr = *recorded[copied + i];
    EXPECT_EQ(describe(attr), describe(expected.rows[i], type));
    EXPECT_EQ(type.attr(attr.name()), &attr) << attr.name().view() << " is not in the table";
  }

  // An enumeration's value attribute is the one that its type object offers.
  QenAttr const* const value = type.attr("value");
  EXPECT_EQ(type.valAttr(), expected.sort == Sort::enumeration ? value : nullptr);
  if (expected.sort == Sort::enumeration) {
    EXPECT_NE(value, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(, RecordedSchema, testing::ValuesIn(allTypes()),
                         [](auto const& info) { return std::string(info.param.name); });

// A change to a read-only copy is refused under the description of its attribute that loading
// kept, which names it.

template <class T>
Qen::Ptr<T> replicated(Connection& connection, Qen::Ptr<T> const& root) {
  Qen::Ptr<T> const copy = connection.replicate(root);
  if (!copy) ADD_FAILURE() << "no copy of " << T::qenName;
  return copy;
}

struct RefusedChange {
  char const* attribute;
  std::function<void(Connection&)> change;
};

// A caller that knows no type at compile time tells the kinds apart through the type object.
TEST(TypeObjects, TellEachKindOfAttributeApart) {
  struct Expected {
    TypeFunction type;
    char const* attribute;
    std::string kinds;
  };
  std::vector<Expected> const cases{
      {&Dot1xIntfStatus::_fwkType, "intfId", "key"},
      {&Dot1xIntfStatus::_fwkType, "portAuthStateDefault", "constant"},
      {&Dot1xIntfStatus::_fwkType, "portAuthState", "settable"},
      {&Dot1xIntfStatus::_fwkType, "vlanChangeCount", "settable counter"},
      {&Dot1xIntfStatus::_fwkType, "supplicant", "collection"},
      {&Dot1xIntfStatus::_fwkType, "authSupplicant", "collection"},
      {&Dot1xIntfStatus::_fwkType, "stats", ""},
      {&Dot1xIntfStatus::_fwkType, "fwkKey", ""},
      {&Dot1xIntfStatus::_fwkType, "qenHasAttrLogInterface", ""},
      {&Dot1xStats::_fwkType, "rxStart", "settable counter"},
      {&HostTable::_fwkType, "hostEntry", "collection"},
      {&SupplicantProfile::_fwkType, "identity", "settable"},
      {&Dot1xIntfConfig::_fwkType, "defaultReauthPeriod", "constant"},
      {&Dot1xSupplicant::_fwkType, "mac", "key"},
      {&EapolWrapper::_fwkType, "pkt", "key"},
  };
  for (Expected const& expected : cases) {
    SCOPED_TRACE(expected.attribute);
    QenAttr const* const attr = expected.type()->attr(expected.attribute);
    ASSERT_TRUE(attr);
    std::string kinds;
    for (auto const& [is, kind] : {std::pair{attr->isKey(), "key"},
                                   {attr->isConstant(), "constant"},
                                   {attr->isSettable(), "settable"},
                                   {attr->isCounter(), "counter"},
                                   {attr->isCollection(), "collection"}}) {
      if (is) kinds += kinds.empty() ? kind : std::string(" ") + kind;
    }
    EXPECT_EQ(kinds, expected.kinds);
  }
}

TEST(KeptDescriptions, NameTheAttributeOfARefusedChange) {
  Ovrix::IntfId const swp1 = port(1);
  RefusedChange const changes[] = {
      {"singleHostModeSupported",
       [](Connection& link) {
         replicated(link, hwStatusFactory("hw"))->singleHostModeSupportedIs(true);
       }},
      {"supplicantLoggingEnabled",
       [](Connection& link) {
         replicated(link, configFactory("config"))->supplicantLoggingEnabledIs(true);
       }},
      {"dot1xIntfConfig",
       [&swp1](Connection& link) {
         replicated(link, configFactory("config"))->dot1xIntfConfigIs(swp1);
       }},
      {"supplicantProfile",
       [](Connection& link) {
         replicated(link, configFactory("config"))->supplicantProfileIs("profile");
       }},
      {"acctSessionId",
       [](Connection& link) {
         replicated(link, aaaSessionIdStoreFactory("sessions"))->acctSessionIdIs("key", "value");
       }},
      {"hostEntry",
       [&swp1](Connection& link) {
         replicated(link, hostTableFactory("hosts"))->hostEntryIs(HostEntry(mac(1), 10, swp1));
       }},
      // A member's own attribute, and its child.
      {"vlanChangeCount",
       [&swp1](Connection& link) {
         auto const status = statusFactory("status");
         status->dot1xIntfStatusIs(swp1);
         replicated(link, status)->dot1xIntfStatus(swp1)->vlanChangeCountIs(3);
       }},
      {"stats",
       [&swp1](Connection& link) {
         auto const status = statusFactory("status");
         status->dot1xIntfStatusIs(swp1);
         replicated(link, status)->dot1xIntfStatus(swp1)->statsIs();
       }},
  };
  for (RefusedChange const& refused : changes) {
    SCOPED_TRACE(refused.attribute);
    Connection link;
    refused.change(link);
    link.drain();
    EXPECT_THAT(link.copyRefusals,
                ElementsAre(testing::EndsWith(std::string(" attribute: ") + refused.attribute)));
  }
}

// The section that lists the library's types, as it stands in the file that was loaded.
TEST(TypeSection, ListsEachNameOnceGroupedByModelFile) {
  TypeSection const section = readTypeSection();
  EXPECT_TRUE(section.writable);

  std::vector<std::string> sorted = section.names;
  std::vector<std::string> expected = qualifiedNames();
  std::ranges::sort(sorted);
  std::ranges::sort(expected);
  EXPECT_EQ(sorted, expected);

  // The order within a group is free, the order of the groups is not.
  std::map<std::string, std::size_t> fileOf;
  for (std::size_t file = 0; file < modelFiles().size(); ++file) {
    for (TypeRow const& type : modelFiles()[file].types) fileOf[qualified(type.name)] = file;
  }
  std::vector<std::size_t> files;
  for (std::string const& listed : section.names) files.push_back(fileOf[listed]);
  EXPECT_TRUE(std::ranges::is_sorted(files)) << testing::PrintToString(section.names);
}

// Loading in a process of its own, where the introspection hears each step.

std::vector<std::string> probe(std::string const& mode) {
  std::string command =
      std::string("'") + DOT1X_SCHEMA_PROBE + "' " + mode + " '" + DOT1X_LIBRARY + "'";
  for (std::string const& name : qualifiedNames()) command += " " + name;
  std::unique_ptr<FILE, int (*)(FILE*)> const output(popen(command.c_str(), "r"), pclose);
  std::string text;
  char buffer[4096];
  while (std::size_t const read = output ? std::fread(buffer, 1, sizeof buffer, output.get()) : 0) {
    text.append(buffer, read);
  }
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

/// What the probe writes after loading: for each type, whether its type-object function gives
/// the object of its name in the type tree, and how many attributes that object has.
/// Then the types derived from each framework base, in the order in which they were built: a
/// registrar that runs builds all its file's types in the byte order of their names, and where none
/// runs, each initialiser builds its file's types in declaration order.
std::vector<std::string> afterLoading(bool recorded) {
  std::vector<std::string> lines{"loaded, reactor references as before"};
  for (TypeRow const& type : allTypes()) {
    QenType const* const base = baseOf(type.sort);
    std::size_t const count =
        recorded ? (base ? base->attributeQ().size() : 0) + type.rows.size() : 0;
    lines.push_back(qualified(type.name) + " named, " + std::to_string(count) + " attributes");
  }
  for (Sort const sort : {Sort::entity, Sort::layout, Sort::holder}) {
    std::string line = "derived from " + nameOf(baseOf(sort)) + ":";
    for (ModelFileRow const& file : modelFiles()) {
      std::vector<std::string> built;
      for (TypeRow const& type : file.types) {
        if (type.sort == sort) built.emplace_back(type.name);
      }
      if (recorded) std::ranges::sort(built);
      for (std::string const& name : built) line += " " + name;
    }
    lines.push_back(line);
  }
  return lines;
}

std::string attrLine(std::string_view name, Qen::AttributeId id) {
  return "attr " + std::string(name) + " " + std::to_string(id);
}

// Loading records each model file once, in the order of the initialisers.
TEST(Loading, RecordsEachModelFileOnceInInitialiserOrder) {
  std::vector<std::string> expected;
  for (ModelFileRow const& file : modelFiles()) {
    expected.push_back("namespace Dot1x");
    for (TypeRow const& type : file.types) {
      QenType const* const base = baseOf(type.sort);
      expected.push_back("type " + std::string(type.name) + " " + nameOf(base));
      if (base) {
        for (auto const& attr : base->attributeQ()) {
          expected.push_back(attrLine(attr->name().view(), attr->id()));
        }
      }
      for (Row const& row : type.rows) expected.push_back(attrLine(row.name, row.id));
      expected.push_back("end");
    }
    expected.push_back("end");
  }
  // Nothing enters a registrar once the library has loaded.
  std::ranges::copy(afterLoading(true), std::back_inserter(expected));
  EXPECT_THAT(probe("ready"), ElementsAreArray(expected));
  // The first entry, for the first type, finds the introspection not ready and leaves the
  // registrar to be run by the next, for the second type of the same file.
  EXPECT_THAT(probe("readyFromFirstName"), ElementsAreArray(expected));
}

// Without ready introspection, loading builds and names every type and never records anything.
TEST(Loading, UnreadyIntrospectionNamesTypesRecordsNothing) {
  for (char const* mode : {"disabled", "absent"}) {
    SCOPED_TRACE(mode);
    EXPECT_THAT(probe(mode), ElementsAreArray(afterLoading(false)));
  }
}

}  // namespace
}  // namespace Dot1x::Test
