// The eleven enumerations: numbers, names, text forms and generic handles.

#include <support/ByName.h>

#include <iomanip>
#include <set>
#include <sstream>

namespace Dot1x::Test {
namespace {

using testing::StrEq;

/// Matches a callable that raises an `Error` whose text is exactly `text`.
template <class Error = Qen::RangeException>
auto RaisesExactly(std::string const& text) {
  // Compares the whole of `what()`, so a message with anything added before or behind `text` fails
  // too.
  return testing::ThrowsMessage<Error>(StrEq(text));
}

// Each enumeration's type object, by the enumeration.
template <class E>
Qen::QenType* _fwkType_() {
  // The library puts the enumeration into the function's name, as in `_fwkType_HostMode()`; a
  // template needs to get there from the type alone.
  return Qen::typeOf<E>();
}

// Prints with a width and a fill set, to show that the output operator ignores both: `unset` must
// come out bare, not behind 15 asterisks.
template <class E>
std::string printed(E value) {
  std::ostringstream stream;
  stream << std::setw(20) << std::setfill('*') << value;
  return stream.str();
}

/// Checks every conversion of `E` against its short name and its enumerators, in order.
template <class E>
void expectEnumeration(E (*fromNumber)(unsigned), E (*fromName)(Qen::String8 const&),
                       std::string const& shortName, std::vector<std::string> const& names) {
  // The same checks run for each enumeration, so a failure has to say which one it belongs to.
  SCOPED_TRACE(shortName);
  Qen::QenType* const type = _fwkType_<E>();
  EXPECT_EQ(type->name().view(), shortName);
  EXPECT_EQ(type->qualifiedName().view(), "Dot1x::" + shortName);
  EXPECT_EQ(type->size(), 4U);

  // The position in `names` is the number expected of the enumerator, so the order of the list
  // matters as much as its spelling.
  for (unsigned number = 0; number < names.size(); ++number) {
    std::string const& name = names[number];
    std::string const text = "'" + name + "'";
    E const value{number};
    EXPECT_EQ(fromNumber(number), value);
    EXPECT_EQ(fromName(name), value);
    EXPECT_EQ(stringValue(value).view(), name);
    EXPECT_EQ(valueToStrep(value).view(), text);
    EXPECT_EQ(printed(value), name);
    EXPECT_EQ(Qen::strepToValue<E>(text), value);
    // The text reader skips a leading blank, whereas `fromName` refuses one below.
    EXPECT_EQ(Qen::strepToValue<E>(" " + text), value);
    EXPECT_EQ(type->genericIf(text, false)->template as<E>(), value);
    EXPECT_EQ(boxed(value)->strRep().view(), text);
  }
  // Without a text to read, the handle starts at number 0, the first enumerator.
  EXPECT_EQ(type->genericIf(nullptr, false)->strRep().view(), "'" + names.front() + "'");

  // The first number without a name. For three enumerators it is 3, which prints as `HostMode(3)`.
  auto const outside = static_cast<unsigned>(names.size());
  std::string const fallback = shortName + "(" + std::to_string(outside) + ")";
  EXPECT_EQ(stringValue(E{outside}).view(), fallback);
  // The fallback shows the number as signed, so the largest unsigned one appears as -1.
  EXPECT_EQ(stringValue(E{~0U}).view(), shortName + "(-1)");
  EXPECT_EQ(valueToStrep(E{outside}).view(), "'" + fallback + "'");
  EXPECT_EQ(printed(E{outside}), fallback);
  EXPECT_EQ(boxed(E{outside}, true)->strRep().view(), "'" + fallback + "'");

  std::string const& first = names.front();
  // Numbers without a name can be printed but not converted: the one just past the end, its
  // successor and the largest are refused, with the bare type name as the message.
  for (unsigned number : {outside, outside + 1, ~0U}) {
    EXPECT_THAT([&] { fromNumber(number); }, RaisesExactly(shortName));
  }
  // Near misses of a valid name. The fallback shows that printed output is not accepted back, the
  // added null byte that the comparison does not stop at a terminator, and the shortened name that
  // a prefix is not enough.
  for (std::string const& name :
       {fallback, std::string(), "'" + first + "'", " " + first, first + " ", first + '\0',
        std::string(first).erase(first.size() - 1), std::string("0")}) {
    EXPECT_THAT([&] { fromName(name); }, RaisesExactly(shortName));
  }
  EXPECT_THAT([&] { Qen::strepToValue<E>("'" + fallback + "'"); }, RaisesExactly(shortName));
  EXPECT_THAT([&] { type->genericIf("'" + fallback + "'", false); }, RaisesExactly(shortName));
}

TEST(EnumerationTest, EachConvertsItsNumbersNamesAndTexts) {
  // Both arguments name one overloaded function; the parameter types of `expectEnumeration` pick
  // the overload for a number and the one for a name.
  expectEnumeration(Dot1xTypeInstance, Dot1xTypeInstance, "Dot1xType",
                    {"authenticator", "supplicant", "disabled"});
  expectEnumeration(EapMethodInstance, EapMethodInstance, "EapMethod", {"unset", "fast"});
  expectEnumeration(WpaSupplicantStatusInstance, WpaSupplicantStatusInstance, "WpaSupplicantStatus",
                    {"unused", "down", "connecting", "failed", "success"});
  expectEnumeration(ReauthOptsInstance, ReauthOptsInstance, "ReauthOpts",
                    {"useSetTimeout", "useAuthSrvrSettings"});
  expectEnumeration(ReauthBehaviorInstance, ReauthBehaviorInstance, "ReauthBehavior",
                    {"doNotReauth", "reauth", "dropThenReauth"});
  expectEnumeration(PktSendBehaviorInstance, PktSendBehaviorInstance, "PktSendBehavior",
                    {"newPacket", "resentPacket", "noRespNeeded"});
  expectEnumeration(HostModeInstance, HostModeInstance, "HostMode",
                    {"singleHost", "multiHost", "restrictedHost"});
  expectEnumeration(PortCtrlSettingInstance, PortCtrlSettingInstance, "PortCtrlSetting",
                    {"controlled", "forceAuth", "forceUnauth"});
  expectEnumeration(PortAuthStateInstance, PortAuthStateInstance, "PortAuthState",
                    {"blocked", "authorized", "guestVlan", "restrictedVlan"});
  expectEnumeration(SuppAuthStageInstance, SuppAuthStageInstance, "SuppAuthStage",
                    {"idle", "authWaitForSupplicant", "authWaitForAuthServer",
                     "reAuthWaitForSupplicant", "reAuthWaitForAuthServer", "successfulAuth",
                     "supplicantTimeout", "authServerTimeout", "failedAuth", "failedDynVlan"});
  // With a single enumerator, 1 is already outside.
  expectEnumeration(PolicyInstance, PolicyInstance, "Policy", {"passthrough"});
}

TEST(EnumerationTest, EachHasItsOwnTypeObject) {
  // Two enumerations that shared a type object would collapse into one element and make the set
  // smaller than eleven.
  std::set<Qen::QenType*> const types{
      _fwkType_Dot1xType(),     _fwkType_EapMethod(),       _fwkType_WpaSupplicantStatus(),
      _fwkType_ReauthOpts(),    _fwkType_ReauthBehavior(),  _fwkType_PktSendBehavior(),
      _fwkType_HostMode(),      _fwkType_PortCtrlSetting(), _fwkType_PortAuthState(),
      _fwkType_SuppAuthStage(), _fwkType_Policy()};
  EXPECT_EQ(types.size(), 11U);
  EXPECT_EQ(_fwkType_HostMode(), _fwkType_HostMode());
}

TEST(EnumerationTest, AWholeTextIsOneQuotedNameAndNothingElse) {
  using Qen::strepToValue;
  EXPECT_EQ(strepToValue<HostMode>("'restrictedHost'"), HostMode::restrictedHost);
  // Columns count from 0: the quoted name takes 14 letters and two quotes, so the `x` stands at
  // 16.
  EXPECT_THAT([] { strepToValue<HostMode>("'restrictedHost'x"); },
              RaisesExactly("junk at column 16 deserializing 'restrictedHost'x"));
  // Well quoted but wrong in case, so the refusal comes from the name lookup and carries the type
  // name.
  EXPECT_THAT([] { strepToValue<HostMode>("'multihost'"); }, RaisesExactly("HostMode"));
  for (char const* text : {"", "multiHost", "'multiHost", "1"}) {
    EXPECT_THROW(strepToValue<HostMode>(text), Qen::RangeException) << text;
  }

  // The reader stops behind the string, even when the name is refused.
  Qen::String8 const text = "'guestvlan' 'guestVlan'";
  Qen::TextIterator it = text.begin();
  // The null pointer only selects the overload by its type; the value comes back as the result.
  EXPECT_THROW(sequenceToValue(it, text.end(), static_cast<PortAuthState*>(nullptr)),
               Qen::RangeException);
  // `'guestvlan'` is nine letters and two quotes. Since the iterator has moved past them, the next
  // call can go on from the blank and read the second string.
  EXPECT_EQ(it - text.begin(), 11);
  EXPECT_EQ(sequenceToValue(it, text.end(), static_cast<PortAuthState*>(nullptr)),
            PortAuthState::guestVlan);
  EXPECT_EQ(it, text.end());
}

// A handle answers every operation on value with a copy.
TEST(EnumerationTest, AHandleAnswersEachOperationWithACopy) {
  Handle const constant = boxed(PortCtrlSetting::forceAuth, true);
  // This id is used as a plain 1 in the operations below.
  EXPECT_EQ(constant->attributeId("value"), 1);
  EXPECT_THAT([&] { constant->attributeId("Value"); },
              Raises<Qen::UnknownAttrException>("PortCtrlSetting::Value"));
  // The enumerators are attributes of the type, but not of the handle.
  EXPECT_EQ(constant->attributeId("forceAuth"), 1);
  // `forceAuth` shares id 1 with `value`, so another enumerator has to show the refusal.
  EXPECT_THROW(
      constant->attributeOp({constant->attributeId("forceUnauth"), Op::read}, nullptr, nullptr),
      Qen::UnknownAttrException);

  // The operation, the key and the value passed along make no difference: even a write of
  // `controlled` or an erase gives back `forceAuth`.
  for (std::int32_t operation : {Op::read, Op::size, Op::equals, Op::write, Op::erase}) {
    Handle const copy =
        constant->attributeOp({1, operation}, constant, boxed(PortCtrlSetting::controlled));
    EXPECT_FALSE(copy->isConst());
    EXPECT_EQ(copy->as<PortCtrlSetting>(), PortCtrlSetting::forceAuth);
    // Changes the copy through its own handle. Were the storage shared, the next round and the
    // check behind the loop would find `forceUnauth`.
    copy->as<PortCtrlSetting>() = PortCtrlSetting::forceUnauth;
  }
  EXPECT_EQ(constant->as<PortCtrlSetting>(), PortCtrlSetting::forceAuth);
  // The ids on either side of the valid one. With no attribute name to report, the message is the
  // type name alone.
  for (Qen::AttributeId id : {0, 2}) {
    EXPECT_THAT(
        [&] {
          constant->attributeOp({id, Op::read}, nullptr, nullptr);
        },
        Raises<Qen::UnknownAttrException>("PortCtrlSetting"));
  }
}

// A handle holds any number and answers only to its own type.
TEST(EnumerationTest, AHandleHoldsAnyNumberOfItsOwnType) {
  // Far past the last enumerator, 2, so the handle must take the number as it is, without the
  // range check that `HostModeInstance` makes.
  HostMode const seven{7};
  Handle const handle = _fwkType_HostMode()->genericIf(&seven, true);
  EXPECT_TRUE(handle->isConst());
  EXPECT_EQ(handle->strRep().view(), "'HostMode(7)'");
  // A clone keeps the const mark, unlike the copies that `attributeOp` returns.
  EXPECT_TRUE(handle->clone()->isConst());
  EXPECT_EQ(handle->clone()->strRep().view(), "'HostMode(7)'");

  // The message names the type that the handle holds, not the one asked for.
  EXPECT_THAT([&] { handle->voidPtrIs(_fwkType_PortCtrlSetting()); },
              Raises<Qen::TypeException>("HostMode"));
  // Points into the handle's own storage, so the assignment below shows in its text even though
  // the handle is marked const.
  auto* const held = static_cast<HostMode*>(handle->voidPtrIs(_fwkType_HostMode()));
  EXPECT_EQ(*held, seven);
  *held = HostMode{9};
  EXPECT_EQ(handle->strRep().view(), "'HostMode(9)'");
  // The handle copied the number when it was made, so the local one stays 7.
  EXPECT_EQ(seven, HostMode{7});
}

}  // namespace
}  // namespace Dot1x::Test
