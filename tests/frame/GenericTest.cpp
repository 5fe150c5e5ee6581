// Generic access to an entity: by name or identifier, through handles that its type object makes.

#include <support/FailingHeap.h>
#include <support/Listener.h>

#include <functional>
#include <new>

namespace Dot1x::Test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Drives entities through type-erased handles and checks that each generic result agrees with the
// entity's typed interface. A test boxes an entity into a handle, or has a type object make one
// from a pointer, a text or an argument list, then passes an attribute identifier, an operation
// and an optional index and value to attributeOp. Results are compared with typed getters, access
// and modification counts, reference counts and the entity's list of reactors. Handles also
// observe: a companion reactor on the entity's list reports changes to the handle's observer, at
// once or when an activity runs. The last two tests repeat one change while a later allocation
// fails each time, until a run needs no more.
constexpr Qen::AttributeId singleHostModeSupported = 258;

// The cast is unchecked, so the handle must be non-null and made for an entity type. It gives
// access to members that the tests use only on entity handles, such as obj, activityIs and
// pendingAttribute.
Qen::GenericIfEntity& asEntityHandle(Handle const& handle) {
  return static_cast<Qen::GenericIfEntity&>(*handle);
}

// Takes a raw identifier rather than a name, so that a test can also pass one that no attribute
// has, such as 999, and can combine an operation with an index or value that does not suit it.
Handle perform(Handle const& on, Qen::AttributeId id, std::int32_t operation,
               Handle const& index = nullptr, Handle const& value = nullptr) {
  return on->attributeOp({id, operation}, index, value);
}

TEST(Generic, ReadsAndWritesByNameAndByIdentifier) {
  auto const entity = hwStatusFactory("hw");
  Handle const handle = boxed(entity);
  EXPECT_EQ(handle->type(), HwStatus::_fwkType());
  EXPECT_EQ(handle->attributeId("singleHostModeSupported"), singleHostModeSupported);
  EXPECT_THAT([&] { handle->attributeId("noSuchAttribute"); }, Raises("noSuchAttribute"));

  set(handle, "singleHostModeSupported", boxed(true));
  EXPECT_TRUE(entity->singleHostModeSupported());
  // Taken after the typed getter above, so that the difference checked below measures the generic
  // read alone: one read adds exactly one access.
  U32 const accesses = entity->accessCount();
  Handle const read = perform(handle, singleHostModeSupported, Op::read);
  EXPECT_TRUE(read->as<bool>());
  EXPECT_EQ(read->type(), Qen::Builtin<bool>::_fwkType());
  EXPECT_EQ(entity->accessCount(), accesses + 1);
  EXPECT_EQ(get<Qen::Name>(handle, "name"), "hw") << "the framework's own attributes";

  auto const config = dot1xIntfConfigFactory(port(1));
  Handle const configHandle = boxed(config);
  U32 const configAccesses = config->accessCount();
  EXPECT_EQ(get<double>(configHandle, "defaultReauthPeriod"), 3600.0);
  EXPECT_EQ(config->accessCount(), configAccesses) << "a constant does not touch the entity";
  // The key is read only after the access counts were compared, so whatever this read counts
  // cannot disturb that check.
  EXPECT_EQ(get<Ovrix::IntfId>(configHandle, "intfId"), port(1));
}

/// An operation that is refused, and the text of its error.
struct Refusal {
  char const* label;
  Handle on;
  Qen::AttributeId id;
  std::int32_t operation;
  Handle index;
  Handle value;
  std::string text;
};

// The first test that applies decides: constant, not own, index, operation.
TEST(Generic, RefusesOperationsInTheOrderOfItsChecks) {
  auto const entity = hwStatusFactory("hw");
  auto const config = dot1xIntfConfigFactory(port(1));
  Handle const writable = boxed(entity);
  // Shares its entity with the writable handle, so the value and modification count checked at the
  // end cover the rows of both.
  Handle const constant = boxed(entity, true);
  Handle const constantConfig = boxed(config, true);
  // Serves twice: as an index where none is allowed, and in the last row as a value of the wrong
  // type, a U32 offered to a bool attribute.
  Handle const index = boxed<U32>(1);
  Handle const value = boxed(true);
  auto const configId = [&](char const* name) { return constantConfig->attributeId(name); };
  std::string const constError = "attempting to modify a const instance";

  // Several rows break two rules at once, and the expected text shows which test comes first. A
  // constant written with an index reports the constant, not the index; a size request with an
  // index reports the bad index, not the unsupported operation. Reads pass the constant test, so a
  // read with an index through the constant handle reaches the index test.
  std::vector<Refusal> const refusals{
      {"const write", constant, singleHostModeSupported, Op::write, nullptr, value, constError},
      {"const write with an index", constant, singleHostModeSupported, Op::write, index, value,
       constError},
      {"const delete", constant, singleHostModeSupported, Op::erase, nullptr, nullptr, constError},
      {"const write of a framework attribute", constant, Qen::FrameworkId::name, Op::write, nullptr,
       value, constError},
      {"const write of the marker", constant, Qen::FrameworkId::qenHasAttrLogInterface, Op::write,
       nullptr, value, constError},
      {"const write of an unknown identifier", constant, 999, Op::write, nullptr, value,
       constError},
      {"const write of a key", constantConfig, configId("intfId"), Op::write, nullptr,
       boxed(port(2)), constError},
      {"const write of a constant", constantConfig, configId("defaultReauthPeriod"), Op::write,
       nullptr, boxed(1.0), constError},
      {"index on a read", constant, singleHostModeSupported, Op::read, index, nullptr,
       "bad index: singleHostModeSupported"},
      {"index on an unsupported operation", writable, singleHostModeSupported, Op::size, index,
       nullptr, "bad index: singleHostModeSupported"},
      {"size", writable, singleHostModeSupported, Op::size, nullptr, nullptr,
       "cannot count the entries of singleHostModeSupported (operation 1)"},
      {"version", writable, singleHostModeSupported, Op::version, nullptr, nullptr,
       "cannot give the change count of singleHostModeSupported (operation 2)"},
      {"contains", writable, singleHostModeSupported, Op::contains, nullptr, nullptr,
       "cannot look up a key in singleHostModeSupported (operation 3)"},
      {"delete", writable, singleHostModeSupported, Op::erase, nullptr, nullptr,
       "cannot erase from singleHostModeSupported (operation 129)"},
      {"write of a key", boxed(config), configId("intfId"), Op::write, nullptr, boxed(port(2)),
       "cannot write intfId (operation 128)"},
      {"write of a constant", boxed(config), configId("defaultReauthPeriod"), Op::write, nullptr,
       boxed(1.0), "cannot write defaultReauthPeriod (operation 128)"},
      {"write without a value", writable, singleHostModeSupported, Op::write, nullptr, nullptr,
       "type error: singleHostModeSupported"},
      {"write of another type", writable, singleHostModeSupported, Op::write, nullptr, index,
       "type error: " + std::string(index->type()->name().view())},
  };
  for (Refusal const& refusal : refusals) {
    SCOPED_TRACE(refusal.label);
    EXPECT_THAT(
        [&] { perform(refusal.on, refusal.id, refusal.operation, refusal.index, refusal.value); },
        Raises(refusal.text));
  }
  // A refusal must come before any effect. Many rows offer true for an attribute that starts as
  // false, so a write that slipped through would show in the value as well as in the count.
  EXPECT_FALSE(entity->singleHostModeSupported());
  EXPECT_EQ(entity->modificationCount(), 0U);
  EXPECT_EQ(config->modificationCount(), 0U);
}

TEST(Generic, AHandleHearsEveryChangeItsOwnWritesToo) {
  auto const entity = hwStatusFactory("hw");
  Heard heard(boxed(entity));
  set(heard.handle, "singleHostModeSupported", boxed(false));
  EXPECT_THAT(heard.ids, IsEmpty()) << "the value was stored already";
  set(heard.handle, "singleHostModeSupported", boxed(true));
  entity->singleHostModeSupportedIs(false);
  EXPECT_THAT(heard.ids, ElementsAre(singleHostModeSupported, singleHostModeSupported));
  // Three writes were made but two counted: false over the stored false changes nothing, then true
  // through the handle and false through the entity are one change each. The count therefore
  // matches the two identifiers heard.
  EXPECT_EQ(entity->modificationCount(), 2U);
}

TEST(Generic, GivesTheEntityForItsTypeAndItsBases) {
  auto const entity = hwStatusFactory("hw");
  Handle const handle = boxed(entity, true);
  for (Qen::QenType* const type :
       {HwStatus::_fwkType(), Qen::Entity::_fwkType(), Qen::PtrInterface::_fwkType()}) {
    // The same address is expected for the type itself and for both bases, so a caller may ask by
    // whichever of these types it knows. The handle is constant, which does not prevent this.
    EXPECT_EQ(handle->voidPtrIs(type), entity.get());
  }
  // The error names the type of the handle's entity, not the unrelated type that was asked for.
  EXPECT_THAT([&] { handle->voidPtrIs(Dot1xStats::_fwkType()); }, Raises("type error: HwStatus"));
  EXPECT_EQ(asEntityHandle(handle).obj(), entity.get());

  // A clone refers to the same entity instead of copying it, and keeps the constness of its
  // source, as the writable handle cloned below shows too.
  Handle const copy = handle->clone();
  EXPECT_TRUE(copy->isConst());
  EXPECT_EQ(copy->voidPtrIs(HwStatus::_fwkType()), entity.get());
  EXPECT_FALSE(boxed(entity)->clone()->isConst());
}

// A handle may be made on nothing, or on an object of another type, and then reaches nothing.
TEST(Generic, AHandleWithoutAnEntityRaisesTheTypeError) {
  auto const stats = dot1xStatsFactory();
  Qen::QenType const& type = *HwStatus::_fwkType();
  // Three ways to a handle that reaches nothing: a null pointer, the address of an entity of
  // another type, and the text of a null reference. Making such a handle raises nothing; the error
  // comes when it is used.
  std::vector<Handle> const handles{type.genericIf_(nullptr, false),
                                    type.genericIf_(stats.get(), false),
                                    type.genericIf(Qen::referenceToStrep(nullptr), false)};
  for (Handle const& handle : handles) {
    EXPECT_EQ(asEntityHandle(handle).obj(), nullptr);
    // Asking for the pointer gives null quietly, while the typed access below raises, so callers
    // of voidPtrIs have to test its result.
    EXPECT_EQ(handle->voidPtrIs(HwStatus::_fwkType()), nullptr);
    EXPECT_THAT([&] { handle->as<HwStatus>(); },
                Raises<Qen::TypeException>("type error: HwStatus"));
    EXPECT_THAT([&] { handle->as<Qen::Entity>(); },
                Raises<Qen::TypeException>("type error: HwStatus"));
    for (std::int32_t const operation : {Op::read, Op::write}) {
      for (Qen::AttributeId const id : {singleHostModeSupported, Qen::FrameworkId::name}) {
        // The error names the handle's type even where a bool is written to the name, which would
        // be a type error of its own: the missing entity is noticed before the value is looked at.
        EXPECT_THAT([&] { perform(handle, id, operation, nullptr, boxed(true)); },
                    Raises("type error: HwStatus"));
      }
    }
    EXPECT_THAT([&] { perform(handle->clone(), singleHostModeSupported, Op::read); },
                Raises("type error: HwStatus"));
  }
  // The handles are still alive here, so a count of 1, the local pointer's own, shows that the
  // handle made on this object took no reference to it.
  EXPECT_EQ(stats->references(), 1U);
  // The constant test comes even before the test for a missing entity: the same write through a
  // handle that is not constant raises the type error above.
  EXPECT_THAT(
      [&] { perform(type.genericIf_(nullptr, true), 258, Op::write, nullptr, boxed(true)); },
      Raises("attempting to modify a const instance"));
}

TEST(Generic, AHandleFromATextReachesOnlyALiveEntityOfItsType) {
  auto dir = Qen::dirFactory("roots");
  auto const entity = hwStatusFactory("hw");
  auto const config = configFactory("config");
  dir->entityIs(entity);
  dir->entityIs(config);
  Qen::QenType const& type = *HwStatus::_fwkType();
  // Taken while the entity is in the directory, and used again after its removal to show that a
  // text is followed anew each time a handle is made.
  Qen::String8 const text = Qen::referenceToStrep(entity.get());

  EXPECT_EQ(type.genericIf(text, true)->voidPtrIs(&type), entity.get());
  EXPECT_TRUE(type.genericIf(text, true)->isConst());
  // A text that leads to a live entity of another type raises at once. This differs from a pointer
  // to such an entity, which gives an empty handle.
  EXPECT_THAT([&] { type.genericIf(Qen::referenceToStrep(config.get()), false); },
              Raises("cannot convert Config to HwStatus"));
  // Columns count from 0, so the expected column, text.size(), is that of the first character
  // after the complete reference.
  std::string const junk = std::string(text.view()) + " x";
  EXPECT_THAT(
      [&] { type.genericIf(Qen::String8(junk), false); },
      Raises<Qen::RangeException>(std::string(
          Qen::format("junk at column %zu deserializing %s", text.size(), junk.c_str()).view())));

  // The local pointer still holds the entity, so it is alive but no longer found by its path.
  // Being alive is not enough for a text to reach it.
  dir->entityDel("hw");
  EXPECT_EQ(asEntityHandle(type.genericIf(text, false)).obj(), nullptr) << "no longer reachable";
  // This has to come before the directory is released, since the text is the path through that
  // directory.
  Qen::String8 const configText = Qen::referenceToStrep(config.get());
  dir = nullptr;
  EXPECT_EQ(asEntityHandle(Config::_fwkType()->genericIf(configText, false)).obj(), nullptr)
      << "nor once its directory has gone";
}

// Checks the round trip from entity to text and back to the same address. The type object is that
// of T, so the argument's static type has to be the entity's own type or one that it converts to.
template <class T>
void expectReachedByItsText(Qen::Ptr<T> const& entity) {
  Qen::String8 const text = Qen::referenceToStrep(entity.get());
  SCOPED_TRACE(text.view());
  EXPECT_EQ(T::_fwkType()->genericIf(text, false)->voidPtrIs(T::_fwkType()), entity.get());
}

/// The directory "roots" with a status root that holds port swp1.
struct Roots {
  Roots() { dir->entityIs(status); }

  Qen::Ptr<Qen::Dir> dir = Qen::dirFactory("roots");
  Qen::Ptr<Status> status = statusFactory("status");
  // Made from status, so it must stay declared after it: members are initialised in the order of
  // their declaration, and the constructor's body, which puts the root in the directory, runs
  // after all of them.
  Qen::Ptr<Dot1xIntfStatus> intf = status->dot1xIntfStatusIs(port(1));
};

TEST(Generic, ATextReachesMembersAndNamesOfAnyBytes) {
  Roots const roots;
  // The name holds a slash, a backslash, a quote and a blank. The first separates the steps of a
  // path and the quote ends its text, so the round trip works only if the writer escapes them and
  // the reader undoes it.
  auto const odd = hwStatusFactory("a/b\\c'd e");
  roots.dir->entityIs(odd);

  expectReachedByItsText(odd);
  expectReachedByItsText(roots.intf);
  expectReachedByItsText(roots.intf->statsIs());
  expectReachedByItsText(roots.intf->supplicantIs(mac(1)));
}

// A path is text that may come from anywhere, and interface names live in a process-wide table that
// never shrinks: following a path to a port that is not there reaches nothing and adds no name.
TEST(Generic, APathToAnAbsentPortAddsNoName) {
  Roots const roots;
  roots.intf->statsIs();
  roots.intf->supplicantIs(mac(1));
  auto const supplicants = supplicantStatusFactory("supplicant");
  roots.dir->entityIs(supplicants);
  // With the stats and the supplicant made above, this gives each collection in the table a
  // member, which the present key of each case needs.
  supplicants->supplicantIntfStatusIs(port(1), "eth1");

  struct Case {
    Qen::QenType const* type;
    std::string collection;  // the path up to the key
    std::string present;
    std::string absent;
  };
  // One character more than an interface name may have. No key can be made of it, yet following
  // such a path is expected to reach nothing rather than to raise.
  std::string const overlong(Ovrix::IntfId::maxNameSize + 1, 'x');
  std::vector<Case> const cases{
      {Dot1xIntfStatus::_fwkType(), "/roots/status/dot1xIntfStatus/", "swp1", "neverHeld1"},
      {Dot1xIntfStatus::_fwkType(), "/roots/status/dot1xIntfStatus/", "swp1", overlong},
      {Dot1xStats::_fwkType(), "/roots/status/dot1xIntfStatus/", "swp1/stats", "neverHeld2/stats"},
      {Dot1xIntfSupplicantStatus::_fwkType(), "/roots/supplicant/supplicantIntfStatus/", "swp1",
       "neverHeld3"},
      {Dot1xSupplicant::_fwkType(), "/roots/status/dot1xIntfStatus/swp1/supplicant/",
       "02:00:00:00:00:01", "02:00:00:00:00:02"},
  };
  for (Case const& each : cases) {
    SCOPED_TRACE(each.collection + each.absent);
    // Builds the text from a plain path, leaving the quoting to valueToStrep, since a path without
    // its quotes is refused as malformed.
    auto const reached = [&](std::string const& key) {
      Qen::String8 const text = Qen::valueToStrep(Qen::String8(each.collection + key));
      return asEntityHandle(each.type->genericIf(text, true)).obj();
    };
    // The present key is the control: it proves that the collection's path and the type are right,
    // so that a null for the absent key can only be due to the key.
    EXPECT_NE(reached(each.present), nullptr);
    EXPECT_EQ(reached(each.absent), nullptr);
    // Read as an entity, a handle on nothing raises what its other operations raise.
    Handle const nothing =
        each.type->genericIf(Qen::valueToStrep(Qen::String8(each.collection + each.absent)), true);
    std::string const error = "type error: " + std::string(each.type->name().view());
    EXPECT_THAT([&] { nothing->as<Qen::Entity>(); }, Raises<Qen::TypeException>(error));
    EXPECT_THAT([&] { perform(nothing, Qen::FrameworkId::name, Op::read); },
                Raises<Qen::TypeException>(error));
    // Cuts off a member after the key: "neverHeld2/stats" gives "neverHeld2". Without a slash,
    // find gives npos and the whole text is kept.
    std::string const name = each.absent.substr(0, each.absent.find('/'));
    // The lookup itself adds nothing. As the table lasts for the whole process, the absent names
    // must be ones that no other test in it uses, or this fails for a reason that has nothing to
    // do with paths.
    EXPECT_FALSE(Ovrix::IntfId::find(name));
  }
  EXPECT_THAT(
      [] {
        Dot1xIntfStatus::_fwkType()
            ->genericIf("'/roots/status/dot1xIntfStatus/absent'", false)
            ->as<Dot1xIntfStatus>();
      },
      Raises<Qen::TypeException>("type error: Dot1xIntfStatus"));
}

// A caller who writes a reference or a key by name, in a text that is not in its form, learns
// what was expected, at which column, and of which type.
TEST(Generic, AMalformedKeySaysWhereAndOfWhichType) {
  struct Malformed {
    Qen::QenType* type;
    std::string text;
    std::string error;
  };
  // Columns count from 0 over the whole text, leading blanks included. " '/roots/pkt" has 12
  // characters, so its missing quote is reported at 12, just past the end. For the backslash in
  // 's3cr\et' it is column 6, the character after it. An error inside a value names the field
  // first and still counts from the start of the text, which puts swp1 at 40.
  std::vector<Malformed> const cases{
      {HwStatus::_fwkType(), "/roots/hw", R"(expected " '" at column 0 deserializing Qen::Entity)"},
      {EapolWrapper::_fwkType(), " '/roots/pkt",
       "unterminated string at column 12 deserializing Dot1x::EapolWrapper"},
      {Ovrix::IntfId::_fwkType(), "  swp1",
       R"(expected " '" at column 2 deserializing Ovrix::IntfId)"},
      {Ovrix::EthAddr::_fwkType(), "'02:00:00:00:00'",
       "expected a MAC address at column 16 deserializing Ovrix::EthAddr"},
      {Qen::Name::_fwkType(), "corp", R"(expected " '" at column 0 deserializing Qen::Name)"},
      {Qen::typeOf<Qen::String8>(), R"('s3cr\et')",
       "bad escape in a string at column 6 deserializing Qen::String8"},
      {HostEntry::_fwkType(), "Value('Dot1x::HostEntry', ** {'intfId': swp1})",
       R"(intfId: expected " '" at column 40 deserializing Dot1x::HostEntry)"},
  };
  for (Malformed const& malformed : cases) {
    SCOPED_TRACE(malformed.text);
    // Compares the whole message and asks for ParseException itself, so a change of wording,
    // column or type name fails here.
    EXPECT_THAT([&] { malformed.type->genericIf(Qen::String8(malformed.text), false); },
                testing::ThrowsMessage<Qen::ParseException>(testing::StrEq(malformed.error)));
  }
}

TEST(Generic, ConstructsFromPositionalArguments) {
  using List = Qen::GenericIf::List;
  Handle const made = constructed<HwStatus>({boxed(Qen::Name("hw"))});
  EXPECT_FALSE(made->isConst()) << "whatever was asked";
  auto const& entity = made->as<HwStatus>();
  EXPECT_EQ(entity.name(), "hw");
  EXPECT_EQ(entity.parent(), nullptr);
  EXPECT_EQ(made->references(), 1U);

  Qen::QenType const& type = *HwStatus::_fwkType();
  // The cast picks the overload that takes a handle. Null here, and a handle on a bool below, are
  // both refused as not being a list of arguments.
  EXPECT_THAT([&] { type.genericIf(static_cast<Qen::GenericIf const*>(nullptr), false); },
              Raises("type error: Qen::GenericIf::List_"));
  EXPECT_THAT([&] { type.genericIf(boxed(true).get(), false); },
              Raises("type error: Qen::GenericIf::List_"));
  EXPECT_THAT([&] { constructed<HwStatus>({}); }, Raises("type error: name"));
  // A null argument counts as a missing one: both name the parameter that has no value.
  EXPECT_THAT([&] { constructed<HwStatus>({nullptr}); }, Raises("type error: name"));
  EXPECT_THAT(
      [&] {
        constructed<HwStatus>({boxed(Qen::Name("a")), boxed(Qen::Name("b"))});
      },
      Raises("unknown argument: HwStatus"));
  std::string const stringType(Qen::Builtin<Qen::String8>::_fwkType()->name().view());
  // A text is not converted to a name, although its characters would do. The error names the type
  // of the argument given, unlike a missing argument, whose error names the parameter.
  EXPECT_THAT([&] { constructed<HwStatus>({boxed(Qen::String8("hw"))}); },
              Raises("type error: " + stringType))
      << "the argument's own error";

  Qen::String8 const device("wlan0");
  auto const pair = constructed<Dot1xIntfSupplicantStatus>(List{boxed(port(3)), boxed(device)});
  EXPECT_EQ(pair->as<Dot1xIntfSupplicantStatus>().intfId(), port(3));
  EXPECT_EQ(pair->as<Dot1xIntfSupplicantStatus>().deviceIntfId(), device);
  EXPECT_THAT(
      [&] {
        constructed<Dot1xIntfSupplicantStatus>(List{boxed(device), boxed(port(3))});
      },
      Raises("type error"))
      << "by position, not by type";
  EXPECT_THAT([&] { constructed<Dot1xIntfSupplicantStatus>(List{boxed(port(3))}); },
              Raises("type error: deviceIntfId"));
}

TEST(Generic, SwitchingEitherOffTakesTheCompanionOffTheList) {
  auto const entity = hwStatusFactory("hw");
  auto const other = watch<HwStatus::Notifiee>(entity);
  Heard heard(boxed(entity));
  // The other reactor was registered first, so the companion of the handle is the last on the
  // list.
  auto const* const companion = notifiees(*entity).back();
  EXPECT_EQ(companion->qenRawReactor(), heard.handle.get());

  heard.handle->hasNotificationActiveIs(false);
  EXPECT_FALSE(companion->hasNotificationActive());
  EXPECT_THAT(notifiees(*entity), ElementsAre(other.get()));
  // A real change while the handle is off. Nothing is kept for later: the identifiers are still
  // empty at the end, although the handle is switched on again in between.
  entity->singleHostModeSupportedIs(true);
  heard.handle->hasNotificationActiveIs(true);
  EXPECT_THAT(notifiees(*entity), ElementsAre(other.get(), companion));

  // The list gives pointers to const, hence the cast. Switching off works from either side: the
  // handle follows its companion, as the companion followed the handle above.
  const_cast<Qen::PtrInterface::NotifieeConst*>(companion)->hasNotificationActiveIs(false);
  EXPECT_FALSE(heard.handle->hasNotificationActive());
  heard.handle->hasNotificationActiveIs(true);
  EXPECT_TRUE(companion->hasNotificationActive());

  // Tells the reactors that the last reference has gone without letting it go, so that the entity
  // can still be examined. The handle switches off and its companion leaves, while the ordinary
  // reactor stays.
  entity->zeroReferencesIs(true);
  EXPECT_FALSE(heard.handle->hasNotificationActive());
  EXPECT_THAT(notifiees(*entity), ElementsAre(other.get()));
  entity->singleHostModeSupportedIs(false);
  EXPECT_THAT(heard.ids, IsEmpty());
}

// Marking for deletion switches both off and unmarking only the companion.
TEST(Generic, MarkingSwitchesBothOffUnmarkingOnlyTheCompanion) {
  auto const entity = hwStatusFactory("hw");
  Heard heard(boxed(entity));
  auto const* const companion = notifiees(*entity).front();

  // The second round marks what is marked already, and must change nothing.
  for (int time = 0; time < 2; ++time) {
    heard.handle->qenDoZombieReactors(true);
    EXPECT_TRUE(heard.handle->qenMarkedForDeletion());
    EXPECT_TRUE(companion->qenMarkedForDeletion());
    EXPECT_FALSE(heard.handle->hasNotificationActive());
    EXPECT_THAT(notifiees(*entity), IsEmpty());
  }
  heard.handle->qenDoZombieReactors(false);
  EXPECT_FALSE(heard.handle->qenMarkedForDeletion());
  EXPECT_THAT(notifiees(*entity), ElementsAre(companion));
  EXPECT_FALSE(heard.handle->hasNotificationActive()) << "until it is switched on itself";
  // The companion is what stands on the entity's list, so the observer hears this change although
  // the handle still says that it is off.
  entity->singleHostModeSupportedIs(true);
  EXPECT_THAT(heard.ids, ElementsAre(singleHostModeSupported));

  heard.handle->qenDoZombieReactors(true);
  // The list's version would move if the companion were taken off a second time, so it is noted
  // after the marking and compared once the handle is destroyed.
  U32 const version = entity->notifiees().version();
  heard.handle = nullptr;
  EXPECT_EQ(entity->notifiees().version(), version) << "a marked companion has left already";
  EXPECT_EQ(entity->references(), 1U);
}

TEST(Generic, DestroyingAHandleTakesItsCompanionOffTheList) {
  auto const entity = hwStatusFactory("hw");
  Handle handle = boxed(entity);
  Handle const constant = boxed(entity, true);
  EXPECT_EQ(notifiees(*entity).size(), 2U);
  // Three references are the local pointer and the two handles. Constness makes no difference to
  // holding the entity.
  EXPECT_EQ(entity->references(), 3U) << "each handle holds it; companions do not";
  handle = nullptr;
  EXPECT_EQ(notifiees(*entity).size(), 1U);
  EXPECT_EQ(entity->references(), 2U);
}

// A handle and its companion are one allocation, which must outlast a delivery that still has the
// companion ahead when the handle goes.
TEST(Generic, AHandleReleasedDuringADeliveryIsSkipped) {
  Log log;
  auto const entity = hwStatusFactory("hw");
  auto const first = listen(entity, "first", log);
  // Registered between first and last, and held by a pointer so that the callback of first can
  // destroy it while the delivery has yet to reach it.
  auto heard = std::make_unique<Heard>(boxed(entity), &log);
  auto const last = listen(entity, "last", log);
  first->onChange = [&] { heard.reset(); };
  entity->singleHostModeSupportedIs(true);
  EXPECT_THAT(log, ElementsAre("first", "last"));
  EXPECT_EQ(notifiees(*entity).size(), 2U);
  entity->singleHostModeSupportedIs(false);
  EXPECT_THAT(log, ElementsAre("first", "last", "first", "last"));
}

// With an activity, a handle reports its changes when the activity runs.
TEST(Generic, DeferredChangesAreReportedWhenTheActivityRuns) {
  auto const entity = hwStatusFactory("hw");
  Heard heard(boxed(entity));
  Qen::GenericIfEntity& handle = asEntityHandle(heard.handle);
  auto const activity = Qen::make<Qen::ActivityConfig>();
  handle.activityIs(activity);

  // Two changes that leave the value where it began are still reported, once: what is kept until
  // the run is the attribute's identifier, not its value or the number of changes.
  entity->singleHostModeSupportedIs(true);
  entity->singleHostModeSupportedIs(false);
  EXPECT_THAT(heard.ids, IsEmpty());
  EXPECT_EQ(handle.pendingAttribute(), singleHostModeSupported);
  activity->run();
  EXPECT_THAT(heard.ids, ElementsAre(singleHostModeSupported));
  EXPECT_EQ(handle.pendingAttribute(), Qen::GenericIfEntity::nothingPending);
  // The first run cleared what was pending, so a run without a new change reports nothing and the
  // size stays at 1.
  activity->run();
  EXPECT_EQ(heard.ids.size(), 1U);

  for (Qen::AttributeId const pending :
       {Qen::GenericIfEntity::severalPending, Qen::GenericIfEntity::allPending}) {
    heard.ids.clear();
    // Sets the markers by hand, since this entity reports a single attribute and its changes alone
    // would leave just that identifier pending. With either marker, the run reports that one
    // attribute.
    handle.pendingAttributeIs(pending);
    activity->run();
    EXPECT_THAT(heard.ids, ElementsAre(singleHostModeSupported)) << "every notifying attribute";
    EXPECT_EQ(handle.pendingAttribute(), Qen::GenericIfEntity::nothingPending);
  }
}

/// What a handle's observer is told, noted without allocating while it is told.
Handle byName(Handle const& on, char const* name, std::int32_t operation, Handle const& index,
              Handle const& value = nullptr) {
  // The qualified name finds the overload that takes an attribute's name. An unqualified call
  // would find the one above first, which is in the unnamed namespace and takes an identifier.
  return Dot1x::Test::perform(on, name, operation, index, value);
}

struct Told {
  explicit Told(Handle on, Qen::Ptr<Qen::ActivityConfig> const& activity = nullptr)
      : handle(std::move(on)) {
    // Room for a report of every attribute, whole.
    heard.reserve(256);
    auto& entity = asEntityHandle(handle);
    entity.observerIs([this](Qen::AttributeId id, Handle const& key) {
      EXPECT_LT(heard.size(), heard.capacity());
      // Growing the vector here would allocate inside the change under test, and so shift which
      // allocation is the nth or raise from the observer. A full vector drops the note instead,
      // and the expectation above reports it.
      if (heard.size() < heard.capacity()) heard.emplace_back(id, key);
    });
    if (activity) entity.activityIs(activity);
  }
  // The observer captures this object's address, so a copy would leave the notes going to the
  // original.
  Told(Told const&) = delete;
  Told& operator=(Told const&) = delete;

  /// That it was told of `id` with just these keys, or with some of them and of anything in it,
  /// which covers the rest; then it forgets what it was told.
  void expectTold(Qen::AttributeId id, std::vector<std::string> const& keys) {
    std::vector<std::string> told;
    bool anything = false;
    for (auto const& [changed, key] : heard) {
      if (changed != id) continue;
      if (key) {
        told.emplace_back(key->strRep().view());
      } else {
        anything = true;
      }
    }
    // Cleared before either way out, so that the next call sees only what was told since this one.
    heard.clear();
    if (!anything) {
      // Without a note of the whole attribute, keys, order and number must match exactly: a key
      // told twice fails, and so does one left out.
      EXPECT_EQ(told, keys);
      return;
    }
    EXPECT_FALSE(keys.empty()) << "told of nothing that changed";
    // A note of the whole attribute covers keys that were not told one by one. With swp1 and swp2
    // expected, swp1 and such a note pass, but a key that is neither fails.
    for (std::string const& key : told) EXPECT_THAT(keys, testing::Contains(key));
  }

  Handle handle;
  std::vector<std::pair<Qen::AttributeId, Handle>> heard;
};

/// Whether `change` raised `std::bad_alloc` while the `nth` allocation failed, and whether that
/// allocation was made at all.
template <class Change>
std::pair<bool, bool> withFailing(std::size_t nth, Change const& change) {
  // Lives until the function returns, so the change should hold only what is being tested. Its
  // result is read in each return, before it is destroyed.
  FailingAllocation const failing(nth);
  try {
    change();
  } catch (std::bad_alloc const&) {
    return {true, failing.failed()};
  }
  // May still say that the allocation failed, when the change coped with it and went through.
  // Callers therefore end their loops on the second value, not on the first.
  return {false, failing.failed()};
}

// A member added by name, at whichever allocation fails, is either made, given to the caller and
// told to everyone who observes its owner, at once or later, or raised having changed nothing.
TEST(Generic, AMemberAddedByNameIsMadeWholeOrNotAtAll) {
  if (!FailingAllocation::available()) GTEST_SKIP() << "allocations cannot be made to fail";
  struct Case {
    char const* attribute;
    Qen::Ptr<Qen::Entity> owner;
    Handle key;
  };
  Case const cases[] = {
      {"dot1xIntfStatus", statusFactory("status"), boxed(port(1))},
      {"supplicant", dot1xIntfStatusFactory(port(1)), boxed(mac(1))},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.attribute);
    Handle const owner = boxed(c.owner);
    Qen::AttributeId const id = owner->attributeId(c.attribute);
    std::string const key(c.key->strRep().view());
    Told atOnce(boxed(c.owner));
    // Once first, so that the types that this path makes once per process are had.
    byName(owner, c.attribute, Op::write, nullptr, arguments({c.key}));
    byName(owner, c.attribute, Op::erase, c.key);
    // Drops what the trial addition and removal above told, which is not part of any run.
    atOnce.heard.clear();
    // Each turn fails one allocation later. If the addition makes five, turns 1 to 5 each fail one
    // of them, and turn 6 meets no failure, checks the plain success and ends the loop.
    for (std::size_t nth = 1;; ++nth) {
      SCOPED_TRACE(nth);
      // New each time, so that it has no room yet for the handles that become due.
      auto const activity = Qen::make<Qen::ActivityConfig>();
      Told later(boxed(c.owner), activity);
      Handle made;
      auto const [raised, failed] = withFailing(
          nth, [&] { made = byName(owner, c.attribute, Op::write, nullptr, arguments({c.key})); });
      // Runs after the failing allocation has gone out of scope: only the change itself is under
      // test, and its deferred report may allocate.
      activity->run();
      Handle const member = byName(owner, c.attribute, Op::read, c.key);
      std::vector<std::string> const told =
          raised ? std::vector<std::string>{} : std::vector<std::string>{key};
      EXPECT_EQ(member == nullptr, raised);
      if (!raised) {
        // Asserted rather than expected, as the next line dereferences it.
        ASSERT_TRUE(made);
        EXPECT_EQ(asEntityHandle(made).obj(), asEntityHandle(member).obj());
      }
      for (Told* observer : {&atOnce, &later}) {
        SCOPED_TRACE(observer == &later ? "later" : "at once");
        observer->expectTold(id, told);
      }
      if (!failed) break;
      // Puts the owner back to having no such member, whether this turn made one or not. What the
      // removal tells is dropped below, and the deferred observer is destroyed with the turn.
      byName(owner, c.attribute, Op::erase, c.key);
      atOnce.heard.clear();
    }
  }
}

/// Adds a port by name, or as its type does, when it first hears of one.
class Nesting : public Status::Notifiee {
 public:
  std::function<void()> nested;
  void onDot1xIntfStatus(Ovrix::IntfId) override {
    // The action is emptied before it is called. The port that it adds calls this method again,
    // which then finds nothing to do, so the nesting ends after one level.
    if (auto const add = std::exchange(nested, nullptr)) add();
  }
};

// A change that observers of its owner hear of by name, and one made from a reactor's callback
// as they hear it, at whichever allocation fails: each is either made and told to them, at once or
// later, or raised having changed nothing and told to none.
TEST(Generic, AnObservedChangeIsToldOrNotMadeNestedToo) {
  if (!FailingAllocation::available()) GTEST_SKIP() << "allocations cannot be made to fail";
  auto const root = statusFactory("status");
  Handle const handle = boxed(root);
  Qen::AttributeId const id = handle->attributeId("dot1xIntfStatus");
  // Registered before the nesting reactor, so it hears of the first port before that reactor adds
  // the second. The keys are compared in this order.
  Told atOnce(boxed(root));
  auto const nesting = watch<Nesting>(root);
  // The texts of both keys are made here, ahead of the loop, so that making them is not among the
  // allocations that fail.
  std::string const first(boxed(port(1))->strRep().view());
  std::string const second(boxed(port(2))->strRep().view());

  struct Case {
    char const* what;
    std::function<void()> nested;
  };
  Case const cases[] = {
      {"as its type does", [&] { root->dot1xIntfStatusIs(port(2)); }},
      {"by name",
       [&] { byName(handle, "dot1xIntfStatus", Op::write, nullptr, arguments({boxed(port(2))})); }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::size_t nth = 1;; ++nth) {
      SCOPED_TRACE(nth);
      // Clearing at the start of a turn undoes whatever the one before left: both ports, the first
      // alone, or neither. The deletions are told too, hence the clear that follows.
      root->dot1xIntfStatusDel(port(1));
      root->dot1xIntfStatusDel(port(2));
      atOnce.heard.clear();
      // New each time, so that it has no room yet for the handles that become due.
      auto const activity = Qen::make<Qen::ActivityConfig>();
      Told later(boxed(root), activity);
      // Set again on each turn, because the callback empties it when it runs.
      nesting->nested = c.nested;
      auto const [raised, failed] = withFailing(nth, [&] { root->dot1xIntfStatusIs(port(1)); });
      activity->run();
      // What was made is read from the root, as the outer result does not tell of the nested
      // change: that one may be refused while the first port stands. Then only swp1 is expected to
      // be told, and nothing at all if the first was refused.
      bool const madeFirst = root->dot1xIntfStatus(port(1)) != nullptr;
      bool const madeSecond = root->dot1xIntfStatus(port(2)) != nullptr;
      EXPECT_EQ(madeFirst, !raised);
      std::vector<std::string> told;
      if (madeFirst) told.push_back(first);
      if (madeSecond) told.push_back(second);
      for (Told* observer : {&atOnce, &later}) {
        SCOPED_TRACE(observer == &later ? "later" : "at once");
        observer->expectTold(id, told);
      }
      if (!failed) break;
    }
  }
}

}  // namespace
}  // namespace Dot1x::Test
