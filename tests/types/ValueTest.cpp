// The value types: equality, text forms, stream records and generic handles.

#include <support/ByName.h>
#include <support/Secrets.h>
#include <types/CapturedFrames.h>

#include <functional>
#include <random>
#include <sstream>

namespace Dot1x::Test {
namespace {

using Bytes = std::vector<std::byte>;
using namespace std::string_literals;

/// A key of every kind of byte, the quote and the backslash among them.
std::string const secret = "k\0'\\\x7f\xff"s;

EapKey eapKey(Dot1xType type, std::string const& masterSessionKey, std::string const& sessionId) {
  EapKey key;
  key.dot1xType = type;
  key.masterSessionKey = masterSessionKey;
  key.eapSessionId = sessionId;
  key.myMacAddr = mac(0x0a01);
  key.peerMacAddr = mac(0x0a02);
  return key;
}

HostEntry hostEntry(U16 vlan, bool mabHost) {
  HostEntry entry(mac(0x0b01), vlan, port(1));
  entry.mabHost = mabHost;
  return entry;
}

template <class V>
Bytes streamOf(V const& value) {
  Qen::NboAttrLog::Out out;
  out << value;
  std::span<std::byte const> const written = out.pending();
  return {written.begin(), written.end()};
}

template <class V>
V readBack(Bytes const& bytes) {
  Qen::NboAttrLog::In in(bytes);
  V const value(&in, Qen::StreamBogon{});
  EXPECT_EQ(in.remaining(), 0U);
  return value;
}

/// One value with its text form and its stream record, each of which gives the value back.
struct Form {
  std::function<void()> check;
  template <class V>
  Form(V const& value, std::string const& text, std::string const& hex)
      : check([=] {
          SCOPED_TRACE(text);
          EXPECT_EQ(valueToStrep(value).view(), text);
          std::ostringstream printed;
          printed << value;
          EXPECT_EQ(printed.str(), text);
          EXPECT_EQ(boxed(value)->strRep().view(), text);
          EXPECT_EQ(streamOf(value), fromHex(hex));
          EXPECT_EQ(readBack<V>(fromHex(hex)), value);
          for (std::size_t size = 0; size < hex.size() / 2; ++size) {
            Bytes const cut(fromHex(hex.substr(0, 2 * size)));
            EXPECT_THROW(readBack<V>(cut), Qen::AttrLogRecordException) << size;
          }
          if constexpr (!std::is_same_v<V, Dot1xConstants>) {
            EXPECT_EQ(Qen::strepToValue<V>(text), value);
            EXPECT_EQ(V::_fwkType()->genericIf(text, true)->template as<V>(), value);
          }
        }) {}
};

// Each value has a text form and a stream record that give it back.
TEST(ValueTest, TextAndStreamRecordGiveEachValueBack) {
  Form const forms[] = {
      {EapKey(),
       "Value('Dot1x::EapKey', ** {'dot1xType': 'authenticator', 'masterSessionKey': '', "
       "'eapSessionId': '', 'myMacAddr': '00:00:00:00:00:00', 'peerMacAddr': "
       "'00:00:00:00:00:00'})",
       "00000000"
       "00000000"
       "00000000"
       "000000000000"
       "000000000000"},
      {eapKey(Dot1xType::disabled, secret, "sid"),
       "Value('Dot1x::EapKey', ** {'dot1xType': 'disabled', 'masterSessionKey': "
       "'k\\x00\\'\\\\\\x7f\\xff', 'eapSessionId': 'sid', 'myMacAddr': '02:00:00:00:0a:01', "
       "'peerMacAddr': '02:00:00:00:0a:02'})",
       "00000002"
       "000000066b00275c7fff"
       "00000003736964"
       "020000000a01"
       "020000000a02"},
      {hostEntry(4095, true),
       "Value('Dot1x::HostEntry', ** {'macAddr': '02:00:00:00:0b:01', 'vlanId': 4095, "
       "'intfId': 'swp1', 'mabHost': True})",
       "020000000b01"
       "0fff"
       "0000000473777031"
       "01"},
      {HostEntry({}, 1, Ovrix::IntfId("a'\0\n"s)),
       "Value('Dot1x::HostEntry', ** {'macAddr': '00:00:00:00:00:00', 'vlanId': 1, "
       "'intfId': 'a\\'\\x00\\x0a', 'mabHost': False})",
       "000000000000"
       "0001"
       "000000046127000a"
       "00"},
      {HostEntry(),
       "Value('Dot1x::HostEntry', ** {'macAddr': '00:00:00:00:00:00', 'vlanId': 0, "
       "'intfId': '', 'mabHost': False})",
       "000000000000"
       "0000"
       "00000000"
       "00"},
      {eapHeader(1, 7, 300),
       "Value('Dot1x::EapHeader', ** {'code': 1, 'identifier': 7, 'length': 300})", "0107012c"},
      {Dot1xConstants(), "", ""},
      {EapCode(EapCode::success()), "3", "03"},
      {EapType(EapType::expandedNak()), "254", "fe"},
      {EapolType(EapolType::logoff()), "2", "0002"},
  };
  for (Form const& form : forms) form.check();
}

TEST(ValueTest, AnEapHeaderHoldsItsBytesAsOnTheWire) {
  EapHeader const made = eapHeader(1, 7, 5);
  static_assert(sizeof(EapHeader) == 4);
  EXPECT_EQ(Bytes(reinterpret_cast<std::byte const*>(&made),
                  reinterpret_cast<std::byte const*>(&made) + 4),
            fromHex("01070005"));

  Handle const handle = boxed(made);
  set(handle, "length", boxed<U16>(300));
  EXPECT_EQ(get<U16>(handle, "length"), 300);
  EXPECT_EQ(handle->as<EapHeader>(), eapHeader(1, 7, 300));
  EXPECT_EQ(std::memcmp(&handle->as<EapHeader>(), fromHex("0107012c").data(), 4), 0);
}

/// Values of each type, each of which differs from the others in one attribute.
template <class V>
void expectAllDifferent(std::vector<V> const& values) {
  for (std::size_t a = 0; a < values.size(); ++a) {
    for (std::size_t b = 0; b < values.size(); ++b) {
      EXPECT_EQ(values[a] == values[b], a == b)
          << valueToStrep(values[a]) << valueToStrep(values[b]);
      EXPECT_EQ(values[a] != values[b], a != b);
      Handle const equal =
          boxed(values[a], true)->attributeOp({0, Op::equals}, boxed(values[b]), nullptr);
      EXPECT_EQ(equal->as<bool>(), a == b);
      EXPECT_TRUE(equal->isConst());
    }
  }
}

TEST(ValueTest, ValuesAreEqualWhenEveryStoredAttributeIs) {
  EapKey const key = eapKey(Dot1xType::supplicant, "msk", "sid");
  std::vector<EapKey> keys(6, key);
  keys[1].dot1xType = Dot1xType::authenticator;
  keys[2].masterSessionKey = "msK";
  keys[3].eapSessionId = "sid\0"s;
  keys[4].myMacAddr = mac(1);
  keys[5].peerMacAddr = mac(1);
  expectAllDifferent(keys);

  std::vector<HostEntry> entries(5, hostEntry(10, false));
  entries[1].macAddr = mac(1);
  entries[2].vlanId = 11;
  entries[3].intfId = port(2);
  entries[4].mabHost = true;
  expectAllDifferent(entries);

  expectAllDifferent(std::vector{eapHeader(1, 2, 3), eapHeader(0, 2, 3), eapHeader(1, 0, 3),
                                 eapHeader(1, 2, 0x103)});
  expectAllDifferent(std::vector{EapCode(), EapCode(2)});
  expectAllDifferent(std::vector{EapType(), EapType(1)});
  expectAllDifferent(std::vector{EapolType(), EapolType(0x100)});
  expectAllDifferent(std::vector{Dot1xConstants()});
}

template <class V>
std::function<V()> parsing(std::string const& text) {
  return [text] { return Qen::strepToValue<V>(text); };
}

// The parser takes fields in any order and white space anywhere.
TEST(ValueTest, TheParserTakesFieldsInAnyOrderAndSpacing) {
  EapKey const key = eapKey(Dot1xType::supplicant, "msk", "sid");
  std::string const fields =
      "'peerMacAddr': '02:00:00:00:0a:02', 'myMacAddr': '02:00:00:00:0a:01', "
      "'eapSessionId': 'sid', 'masterSessionKey': 'msk', 'dot1xType': 'supplicant'";
  EXPECT_EQ(parsing<EapKey>("Value('Dot1x::EapKey', ** {" + fields + "})")(), key);
  EXPECT_EQ(
      parsing<EapKey>("Value('Dot1x::EapKey', ** {'dot1xType': 'disabled', " + fields + "})")(),
      key);
  EXPECT_EQ(parsing<EapKey>("Value('Dot1x::EapKey', ** {})")(), EapKey());
  EXPECT_EQ(parsing<EapKey>(" Value ( 'Dot1x::EapKey' , ** { } ) \n\t")(), EapKey());
  EXPECT_EQ(parsing<HostEntry>("\tValue ('Dot1x::HostEntry',**{ 'mabHost' :true,'vlanId':4095 , "
                               "'intfId':'swp1','macAddr':'02:00:00:00:0B:01'\n})")(),
            hostEntry(4095, true));
  EXPECT_EQ(parsing<EapHeader>("Value('Dot1x::EapHeader', ** {'length': 65535})")(),
            eapHeader(0, 0, 65535));
  EXPECT_EQ(parsing<Dot1xConstants>(" Value ( 'Dot1x::Dot1xConstants' , ** { } ) ")(),
            Dot1xConstants());
  EXPECT_EQ(parsing<EapCode>(" 4")(), EapCode(4));
  EXPECT_EQ(parsing<EapType>("0")(), EapType(0));
  EXPECT_EQ(parsing<EapolType>("005")(), EapolType(5));
}

/// A text that does not parse, and what the error says.
struct Refusal {
  std::function<void()> parse;
  std::string error;
  template <class V>
  Refusal(std::function<V()> const& parse, std::string error)
      : parse([parse] { parse(); }), error(std::move(error)) {}
};

// A malformed text raises the range error and quotes no key.
TEST(ValueTest, AMalformedTextRaisesAndQuotesNoKey) {
  std::string const key = "Value('Dot1x::EapKey', ** {'masterSessionKey': 'k\\x00'";
  Refusal const refusals[] = {
      {parsing<EapKey>("Value('Dot1x::EapKey', ** {'dot1xType': 'supplicant'"),
       "premature end of value type EapKey"},
      {parsing<EapKey>("Value('Dot1x::EapKey', ** {'DOT1XTYPE': 'supplicant'})"),
       "EapKey has no such attribute: DOT1XTYPE"},
      {parsing<EapKey>("Value('Dot1x::EapKey', ** {'mac': 1})"),
       "EapKey has no such attribute: mac"},
      {parsing<EapKey>("Value('Dot1x::EapKey', ** {})x"), "junk at column 29 deserializing ..."},
      {parsing<EapKey>("Value('Dot1x::EapKey', ** {'dot1xType': 'Supplicant'})"),
       "dot1xType: Dot1xType"},
      {parsing<EapKey>("Value('Dot1x::EapKey', ** {'myMacAddr': '02:00:00:00:0a'})"), "myMacAddr"},
      {parsing<EapKey>(key + "})x"), "junk at column 56 deserializing ..."},
      // The value read holds no key, but the text does.
      {parsing<EapKey>(key + ", 'masterSessionKey': ''})x"), "junk at column 80 deserializing ..."},
      {parsing<EapKey>(key + ", 'eapSessionId': 7})"), "eapSessionId"},
      {parsing<EapKey>(key + ", 'x': ''})"), "EapKey has no such attribute: x"},
      {parsing<EapKey>("Value('Dot1x::EapKey', ** {'k\\x00': ''})"),
       "EapKey has no such attribute: the name is not an attribute's"},
      // The longest name that is quoted; a longer one may be a key's bytes.
      {parsing<EapKey>("Value('Dot1x::EapKey', ** {'" + std::string(24, 'k') + "': ''})"),
       "EapKey has no such attribute: " + std::string(24, 'k')},
      {parsing<EapKey>("Value('Dot1x::EapKey', ** {'k" + std::string(32, '0') + "': ''})"),
       "EapKey has no such attribute: the name is not an attribute's"},
      {parsing<Qen::String8>("'k\\x00' x"), "junk at column 7 deserializing ..."},
      {parsing<EapKey>(key + ",})"), "expected"},
      {parsing<EapKey>(key), "premature end of value type EapKey"},
      {parsing<EapKey>("Value('Dot1x::EapKey', ** {, 'dot1xType': 'supplicant'})"), "expected"},
      {parsing<EapKey>("Value('Dot1x::HostEntry', ** {})"), "expected"},
      {parsing<HostEntry>("Value('Dot1x::HostEntry', ** {'vlanId': 70000})"), "vlanId"},
      {parsing<HostEntry>("Value('Dot1x::HostEntry', ** {'vlanId': -1})"), "vlanId"},
      {parsing<HostEntry>("Value('Dot1x::HostEntry', ** {'mabHostDefault': False})"),
       "HostEntry has no such attribute: mabHostDefault"},
      {parsing<HostEntry>("Value('Dot1x::HostEntry', ** {'mabHost': 1})"), "mabHost"},
      {parsing<HostEntry>("Value('Dot1x::HostEntry', ** {'intfId': '" + std::string(64, 'x') +
                          "'})"),
       "intfId"},
      {parsing<HostEntry>("Value('Dot1x::HostEntry', ** {"),
       "premature end of value type HostEntry"},
      {parsing<EapHeader>("Value('Dot1x::EapHeader', ** {'code': 256})"), "code"},
      {parsing<EapHeader>("Value('Dot1x::EapHeader', ** {'identifier': -1})"), "identifier"},
      {parsing<EapHeader>("Value('Dot1x::EapHeader', ** {'length': 65536})"), "length"},
      {parsing<EapHeader>("Value('Dot1x::EapHeader', ** {'length': 99999999999999999999})"),
       "length"},
      {parsing<EapHeader>("Value('Dot1x::EapHeader', ** {'type': 1})"),
       "EapHeader has no such attribute: type"},
      {parsing<Dot1xConstants>(""), "expected"},
      {parsing<Dot1xConstants>("Value('Dot1x::Dot1xConstants', ** {'version2004': 2})"),
       "Dot1xConstants has no such attribute: version2004"},
      {parsing<Dot1xConstants>("Value('Dot1x::Dot1xConstants', ** {"),
       "premature end of value type Dot1xConstants"},
      {parsing<EapCode>("0"), "EapCode::code < 1 or > 4 not allowed"},
      {parsing<EapCode>("5"), "EapCode::code < 1 or > 4 not allowed"},
      {parsing<EapCode>("257"), "code"},
      {parsing<EapCode>("-255"), "code"},
      {parsing<EapCode>("3x"), "junk at column 1 deserializing 3x"},
      {parsing<EapCode>("'3'"), "code"},
      {parsing<EapType>("256"), "type"},
      {parsing<EapolType>("6"), "EapolType::type < 0 or > 5 not allowed"},
      {parsing<EapolType>("65541"), "type"},
      {parsing<EapolType>(""), "type"},
  };
  for (Refusal const& refusal : refusals) {
    SCOPED_TRACE(refusal.error);
    EXPECT_THAT(refusal.parse, Raises<Qen::RangeException>(refusal.error));
    try {
      refusal.parse();
    } catch (Qen::Exception const& error) {
      EXPECT_THAT(error.what(), testing::Not(testing::HasSubstr("k\\x00")));
    }
  }
}

// However a text that holds a key or a password is spoilt, no error that its parser raises gives
// any of it away: an attribute name is quoted only if it is a plain identifier, and the text that
// is left over not at all.
TEST(ValueTest, NoErrorOfASpoiltTextGivesASecretAway) {
  std::mt19937_64 random(11);
  std::string anyByte;
  for (int byte = 0; byte < 256; ++byte) anyByte += static_cast<char>(byte);
  std::string const printable = anyByte.substr(' ', '~' - ' ' + 1);
  std::string const separated = "',: {}#!%&9ZqRt";
  auto const randomText = [&](std::size_t size, std::string_view alphabet) {
    std::string text;
    while (text.size() < size) text += alphabet[random() % alphabet.size()];
    return text;
  };
  struct Secret {
    std::string text;
    std::vector<Qen::String8> secrets;
    std::function<void(std::string const&)> parse;
  };
  std::vector<Secret> cases;
  auto const parseKey = [](std::string const& text) { Qen::strepToValue<EapKey>(text); };
  for (EapKey const& key :
       {eapKey(Dot1xType::supplicant, randomText(32, anyByte), randomText(16, anyByte)),
        eapKey(Dot1xType::supplicant, randomText(24, printable), randomText(12, printable)),
        eapKey(Dot1xType::disabled, "s3cr', 'Zq#9!xK': {", "Wv%7', 'Rt&4'}"),
        eapKey(Dot1xType::disabled, randomText(40, separated), randomText(20, separated))}) {
    std::vector<Qen::String8> const secrets{key.masterSessionKey, key.eapSessionId};
    cases.push_back({std::string(valueToStrep(key).view()), secrets, parseKey});
    // As a caller might put it together, with the quotes in the key left as they are.
    cases.push_back(
        {Qen::concat("Value('Dot1x::EapKey', ** {'masterSessionKey': '", key.masterSessionKey,
                     "', 'eapSessionId': '", key.eapSessionId, "'})"),
         secrets, parseKey});
  }
  // As a caller writes a password by name, from a text.
  auto const parseText = [](std::string const& text) {
    Qen::typeOf<Qen::String8>()->genericIf(Qen::String8(text), false);
  };
  for (std::string const& password :
       {std::string("hunter2"), randomText(16, printable), randomText(16, anyByte)}) {
    cases.push_back({std::string(Qen::valueToStrep(password).view()), {password}, parseText});
  }

  for (Secret const& secret : cases) {
    SCOPED_TRACE(secret.text);
    std::size_t spoilt = 0;
    std::vector<std::string> leaks;
    for (int count = 0; count < 2000; ++count) {
      std::string text = secret.text;
      for (std::size_t changes = 1 + random() % 3; changes > 0; --changes) {
        spoil(text, random(), random());
      }
      std::optional<std::string> const error = errorOf([&] { secret.parse(text); });
      spoilt += error ? 1 : 0;
      if (error && givesAway(*error, secret.secrets)) leaks.push_back(*error);
    }
    EXPECT_GT(spoilt, 1000U);
    EXPECT_THAT(leaks, testing::IsEmpty()) << leaks.size() << " of " << spoilt << " errors";
  }
}

// A stream record is read as written but for an unknown Dot1xType.
TEST(ValueTest, ARecordIsReadAsWrittenButAnUnknownDot1xType) {
  EXPECT_THAT(
      [] {
        readBack<EapKey>(
            fromHex("00000003"
                    "00000000"));
      },
      Raises<Qen::RangeException>("Dot1xType"));
  for (U8 code : {0, 9}) EXPECT_EQ(readBack<EapCode>({std::byte{code}}).code(), code);
  EXPECT_EQ(readBack<EapolType>(fromHex("0006")).type(), 6);
  HostEntry any({}, 65535, {});
  any.mabHost = true;
  EXPECT_EQ(readBack<HostEntry>(fromHex("000000000000"
                                        "ffff"
                                        "00000000"
                                        "07")),
            any);
}

/// An attribute of a value, what a read of it gives, and a value to write if it is writable.
struct Attribute {
  char const* name;
  Qen::QenType* type;
  std::string read;
  Handle write = nullptr;
};

/// Checks each attribute by name and identifier through a handle on `value`.
template <class V>
void expectAttributes(V const& value, std::vector<Attribute> const& attributes) {
  Handle const handle = boxed(value);
  Handle const constant = boxed(value, true);
  // No value type has a field of this type.
  Handle const foreign = boxed(Policy::passthrough);
  Qen::AttributeId id = 2;
  for (Attribute const& attribute : attributes) {
    char const* const name = attribute.name;
    SCOPED_TRACE(name);
    EXPECT_EQ(handle->attributeId(name), id++);
    Handle const read = get(handle, name);
    EXPECT_EQ(read->type(), attribute.type);
    EXPECT_EQ(read->strRep().view(), attribute.read);
    EXPECT_FALSE(read->isConst());
    EXPECT_TRUE(get(constant, name)->isConst());

    Handle const written = attribute.write ? attribute.write : read;
    EXPECT_THAT([&] { perform(handle, name, Op::read, read); },
                Raises<Qen::BadIndexException>(name));
    EXPECT_THAT([&] { perform(handle, name, Op::erase); },
                Raises<Qen::OpNotSupportedException>(name));
    for (Handle const& index : {Handle(), read}) {
      EXPECT_THAT([&] { perform(constant, name, Op::write, index, written); },
                  Raises<Qen::ConstException>("attempting to modify a const instance"));
    }
    if (!attribute.write) {
      EXPECT_THAT([&] { set(handle, name, read); }, Raises<Qen::OpNotSupportedException>(name));
      continue;
    }
    EXPECT_THAT([&] { set(handle, name, nullptr); }, Raises<Qen::TypeException>(name));
    EXPECT_THAT([&] { set(handle, name, foreign); }, Raises<Qen::TypeException>("Policy"));
    EXPECT_EQ(get(handle, name)->strRep(), read->strRep());
    set(handle, name, written);
    EXPECT_EQ(get(handle, name)->strRep(), written->strRep());
  }
  EXPECT_EQ(constant->as<V>(), value);
  EXPECT_THAT(
      [&] {
        handle->attributeOp({1, Op::read}, nullptr, nullptr);
      },
      Raises<Qen::Exception>(""));
  EXPECT_THROW(handle->attributeOp({id, Op::read}, nullptr, nullptr), Qen::UnknownAttrException);
  EXPECT_THAT(
      [&] {
        handle->attributeOp({0, Op::equals}, nullptr, nullptr);
      },
      Raises<Qen::TypeException>("qenOpArg"));
  EXPECT_THAT(
      [&] {
        handle->attributeOp({0, Op::equals}, foreign, nullptr);
      },
      Raises<Qen::TypeException>("Policy"));
  EXPECT_THAT([&] { handle->voidPtrIs(foreign->type()); }, Raises<Qen::TypeException>(V::qenName));
}

template <class T>
Qen::QenType* typeOf() {
  return Qen::typeOf<T>();
}

/// Attributes of one number type that can only be read.
template <class Number>
std::vector<Attribute> readOnly(std::vector<std::pair<char const*, unsigned>> const& numbers) {
  std::vector<Attribute> attributes;
  for (auto const& [name, number] : numbers) {
    attributes.push_back({name, typeOf<Number>(), std::to_string(number)});
  }
  return attributes;
}

// A handle reads every attribute and writes only the fields.
TEST(ValueTest, AHandleReadsEachAttributeWritesOnlyFields) {
  expectAttributes(
      eapKey(Dot1xType::supplicant, "msk", "sid"),
      {{"dot1xType", typeOf<Dot1xType>(), "'supplicant'", boxed(Dot1xType{7})},
       {"masterSessionKey", typeOf<Qen::String8>(), "'msk'", boxed(Qen::String8(secret))},
       {"eapSessionId", typeOf<Qen::String8>(), "'sid'", boxed(Qen::String8())},
       {"myMacAddr", typeOf<Ovrix::EthAddr>(), "'02:00:00:00:0a:01'", boxed(mac(7))},
       {"peerMacAddr", typeOf<Ovrix::EthAddr>(), "'02:00:00:00:0a:02'", boxed(mac(8))}});
  expectAttributes(hostEntry(4095, false),
                   {{"macAddr", typeOf<Ovrix::EthAddr>(), "'02:00:00:00:0b:01'"},
                    {"vlanId", typeOf<U16>(), "4095"},
                    {"intfId", typeOf<Ovrix::IntfId>(), "'swp1'"},
                    {"mabHost", typeOf<bool>(), "False", boxed(true)},
                    {"mabHostDefault", typeOf<bool>(), "False"}});
  expectAttributes(eapHeader(1, 7, 5), {{"code", typeOf<U8>(), "1", boxed<U8>(255)},
                                        {"identifier", typeOf<U8>(), "7", boxed<U8>(0)},
                                        {"length", typeOf<U16>(), "5", boxed<U16>(300)}});
  expectAttributes(Dot1xConstants(), {{"version2004", typeOf<U8>(), "2"},
                                      {"eapMinSize", typeOf<U32>(), "4"},
                                      {"eapolMinSize", typeOf<U32>(), "18"},
                                      {"eapolEthType", typeOf<U16>(), "34958"},
                                      {"dot1qEthType", typeOf<U16>(), "33024"},
                                      {"dot1qTagSize", typeOf<U8>(), "4"},
                                      {"eapRespMinLen", typeOf<U16>(), "5"}});
  expectAttributes(
      EapCode(3),
      readOnly<U8>({{"code", 3}, {"request", 1}, {"response", 2}, {"success", 3}, {"failure", 4}}));
  expectAttributes(EapType(254), readOnly<U8>({{"type", 254},
                                               {"identity", 1},
                                               {"legacyNak", 3},
                                               {"md5Challenge", 4},
                                               {"expandedNak", 254}}));
  expectAttributes(
      EapolType(5),
      readOnly<U16>({{"type", 5}, {"eapPacket", 0}, {"start", 1}, {"logoff", 2}, {"mka", 5}}));
}

TEST(ValueTest, AHandleIsMadeFromTheKeysByPosition) {
  using List = Qen::GenericIf::List;
  EXPECT_EQ(constructed<EapKey>({})->as<EapKey>(), EapKey());
  EXPECT_FALSE(constructed<EapKey>({})->isConst());
  EXPECT_EQ(constructed<HostEntry>({})->as<HostEntry>(), HostEntry());
  HostEntry const entry = hostEntry(4095, false);
  EXPECT_EQ(constructed<HostEntry>({boxed(entry.macAddr), boxed(entry.vlanId), boxed(entry.intfId)})
                ->as<HostEntry>(),
            entry);
  EXPECT_EQ(constructed<EapCode>({})->as<EapCode>(), EapCode(1));
  EXPECT_EQ(constructed<EapCode>({boxed<U8>(4)})->as<EapCode>(), EapCode(4));
  EXPECT_EQ(constructed<EapType>({})->as<EapType>(), EapType(0));
  EXPECT_EQ(constructed<EapolType>({boxed<U16>(5)})->as<EapolType>(), EapolType(5));
  EXPECT_EQ(EapCode::_fwkType()->genericIf(nullptr, false)->as<EapCode>(), EapCode(1));

  struct Refused {
    std::function<void()> make;
    std::string error;
  };
  auto const from = []<class V>(V*, List const& list) { return [list] { constructed<V>(list); }; };
  Handle const one = boxed<U8>(1);
  Refused const refusals[] = {
      {[] { EapKey::_fwkType()->genericIf(boxed(true).get(), false); }, "Qen::GenericIf::List_"},
      {[] { HostEntry::_fwkType()->genericIf(static_cast<Qen::GenericIf const*>(nullptr), false); },
       "Qen::GenericIf::List_"},
      {from(static_cast<EapKey*>(nullptr), {one}), "EapKey"},
      {from(static_cast<EapHeader*>(nullptr), {one}), "EapHeader"},
      {from(static_cast<Dot1xConstants*>(nullptr), {one}), "Dot1xConstants"},
      {from(static_cast<HostEntry*>(nullptr), {boxed(mac(1))}), "vlanId"},
      {from(static_cast<HostEntry*>(nullptr), {nullptr, boxed(U16{1}), boxed(port(1))}), "macAddr"},
      {from(static_cast<HostEntry*>(nullptr), {boxed(mac(1)), boxed(U16{1}), boxed(U16{1})}),
       "type error: U16"},
      {from(static_cast<HostEntry*>(nullptr),
            {boxed(mac(1)), boxed(U16{1}), boxed(port(1)), boxed(true)}),
       "HostEntry"},
      {from(static_cast<EapCode*>(nullptr), {boxed<U8>(0)}),
       "EapCode::code < 1 or > 4 not allowed"},
      {from(static_cast<EapCode*>(nullptr), {one, one}), "EapCode"},
      {from(static_cast<EapCode*>(nullptr), {nullptr}), "code"},
      {from(static_cast<EapType*>(nullptr), {boxed<U16>(1)}), "type error: U16"},
      {from(static_cast<EapolType*>(nullptr), {boxed<U16>(6)}),
       "EapolType::type < 0 or > 5 not allowed"},
  };
  for (Refused const& refused : refusals) {
    EXPECT_THAT(refused.make, Raises(refused.error));
  }
}

}  // namespace
}  // namespace Dot1x::Test
