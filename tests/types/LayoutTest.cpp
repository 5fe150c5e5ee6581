// The frame layouts and their packet holders.

#include <support/ByName.h>
#include <types/CapturedFrames.h>

namespace Dot1x::Test {
namespace {

using Bytes = std::vector<std::byte>;

static_assert(sizeof(Eap) == 5 && alignof(Eap) == 1);
static_assert(sizeof(Eapol) == 23 && alignof(Eapol) == 1);

Bytes copyOf(std::span<std::byte const> bytes) { return {bytes.begin(), bytes.end()}; }

template <class Layout>
Bytes bytesOf(Layout const& layout) {
  return copyOf(std::as_bytes(std::span(&layout, 1)));
}

Qen::Ptr<Ovrix::Pkt> packet(std::string const& hex) { return Ovrix::pktFactory(fromHex(hex)); }

/// A field, with a value for it and that value's bytes on the wire.
struct Field {
  char const* name;
  /// Null if the holder does not have it.
  char const* inHolder;
  std::size_t offset;
  Handle value;
  char const* hex;

  std::size_t end() const { return offset + fromHex(hex).size(); }
  Handle zero() const { return value->type()->genericIf(nullptr, false); }
  Bytes writtenTo(Bytes bytes, std::size_t start = 0) const {
    std::ranges::copy(fromHex(hex), bytes.data() + start + offset);
    return bytes;
  }
};

struct EapCase {
  using Layout = Eap;
  using Holder = EapWrapper;
  static constexpr char const* pointer = "eapPkt";
  static constexpr auto factory = eapWrapperFactory;

  static std::vector<Field> fields() {
    return {{"eapHeader", nullptr, 0, boxed(eapHeader(1, 9, 300)), "0109012c"},
            {"code", "code", 0, boxed<U8>(2), "02"},
            {"identifier", "identifier", 1, boxed<U8>(200), "c8"},
            {"length", "length", 2, boxed<U16>(0x1234), "1234"},
            {"type", "type", 4, boxed<U8>(254), "fe"}};
  }
};

struct EapolCase {
  using Layout = Eapol;
  using Holder = EapolWrapper;
  static constexpr char const* pointer = "eapolPkt";
  static constexpr auto factory = eapolWrapperFactory;

  static std::vector<Field> fields() {
    return {{"dst", "dst", 0, boxed(mac(0x01020304)), "020001020304"},
            {"src", "src", 6, boxed(mac(0x05060708)), "020005060708"},
            {"ethType", "ethType", 12, boxed<U16>(0x888e), "888e"},
            {"version", "version", 14, boxed<U8>(3), "03"},
            {"eapolType", "eapolType", 15, boxed<U8>(5), "05"},
            {"bodyLen", "eapolLen", 16, boxed<U16>(0x0104), "0104"},
            {"eapPkt", nullptr, 18, boxed(eapHeader(1, 9, 300)), "0109012c"},
            {"eapCode", "eapCode", 18, boxed<U8>(2), "02"},
            {"eapId", "eapId", 19, boxed<U8>(200), "c8"},
            {"eapLen", "eapLen", 20, boxed<U16>(0x1234), "1234"},
            {"eapType", "eapType", 22, boxed<U8>(254), "fe"}};
  }
};

constexpr std::byte filler{0xaa};

/// Writes and reads one field through `handle`, whose layout starts `start` bytes into `data`.
void expectBounded(Handle const& handle, char const* name, Field const& field,
                   std::span<std::byte> data, std::size_t start = 0) {
  SCOPED_TRACE(Qen::concat(name, " in ", std::to_string(data.size()), " bytes"));
  std::ranges::fill(data, filler);
  Bytes const before = copyOf(data);
  if (start + field.end() <= data.size()) {
    set(handle, name, field.value);
    EXPECT_EQ(copyOf(data), field.writtenTo(before, start));
    EXPECT_EQ(get(handle, name)->strRep(), field.value->strRep());
  } else {
    EXPECT_THAT([&] { set(handle, name, field.value); }, Raises<Qen::RangeException>(name));
    EXPECT_EQ(copyOf(data), before);
    EXPECT_EQ(get(handle, name)->strRep(), field.zero()->strRep());
  }
}

template <class Case>
class FrameTest : public testing::Test {};
using Cases = testing::Types<EapCase, EapolCase>;
TYPED_TEST_SUITE(FrameTest, Cases);

// Each field of a layout is its own bytes at an odd address.
TYPED_TEST(FrameTest, EachLayoutFieldIsItsOwnBytesAtAnOddAddress) {
  using Layout = typename TypeParam::Layout;
  Bytes frame(1 + sizeof(Layout));
  Handle const handle = Layout::_fwkType()->genericIf(frame.data() + 1, false);
  EXPECT_EQ(handle->voidPtrIs(Layout::_fwkType()), frame.data() + 1);

  Qen::AttributeId id = 130;
  for (Field const& field : TypeParam::fields()) {
    EXPECT_EQ(handle->attributeId(field.name), id++);
    expectBounded(handle, field.name, field, frame, 1);
  }
  EXPECT_THROW(handle->attributeOp({id, Op::read}, nullptr, nullptr), Qen::UnknownAttrException);
  EXPECT_FALSE(Layout::_fwkType()->genericIf(nullptr, false));
}

// A holder and its layout handles stay within a packet of any length.
TYPED_TEST(FrameTest, ByNameStaysWithinAPacketOfAnyLength) {
  for (std::size_t size = 0; size <= sizeof(typename TypeParam::Layout) + 1; ++size) {
    auto const pkt = Ovrix::pktFactory(Bytes(size));
    Handle const holder = boxed(TypeParam::factory(pkt));
    Handle const layout = get(holder, TypeParam::pointer);

    Qen::AttributeId id = 133;
    for (Field const& field : TypeParam::fields()) {
      expectBounded(layout, field.name, field, pkt->data());
      expectBounded(layout->clone(), field.name, field, pkt->data());
      if (!field.inHolder) continue;
      EXPECT_EQ(holder->attributeId(field.inHolder), id++);
      expectBounded(holder, field.inHolder, field, pkt->data());
    }
    EXPECT_THROW(holder->attributeOp({id, Op::read}, nullptr, nullptr), Qen::UnknownAttrException);
    EXPECT_EQ(copyOf({pkt->data().data() + size, 64}), Bytes(64));
  }
}

// Refused operations name the field and change nothing.
TYPED_TEST(FrameTest, RefusalsNameTheFieldAndChangeNothing) {
  Bytes const before(30, filler);
  auto const pkt = Ovrix::pktFactory(before);
  auto const expectRefusals = [](Handle const& handle, Handle const& constant, char const* name,
                                 Handle const& value) {
    EXPECT_THAT([&] { perform(constant, name, Op::write, value, value); },
                Raises("attempting to modify a const instance"));
    EXPECT_THAT([&] { perform(handle, name, Op::erase, value); },
                Raises<Qen::BadIndexException>(name));
    EXPECT_THAT([&] { perform(handle, name, Op::erase); },
                Raises<Qen::OpNotSupportedException>(name));
    EXPECT_THAT([&] { set(handle, name, nullptr); }, Raises<Qen::TypeException>(name));
    EXPECT_THAT([&] { set(handle, name, boxed(true)); }, Raises<Qen::TypeException>("bool"));
    EXPECT_TRUE(get(constant, name)->isConst());
    EXPECT_FALSE(get(handle, name)->isConst());
  };

  Handle const holder = boxed(TypeParam::factory(pkt));
  Handle const constant = boxed(TypeParam::factory(pkt), true)->clone();
  for (Field const& field : TypeParam::fields()) {
    expectRefusals(get(holder, TypeParam::pointer), get(constant, TypeParam::pointer)->clone(),
                   field.name, field.value);
    if (field.inHolder) expectRefusals(holder, constant, field.inHolder, field.value);
  }
  for (char const* name : {"pkt", TypeParam::pointer}) {
    EXPECT_THAT([&] { set(holder, name, get(holder, name)); },
                Raises<Qen::OpNotSupportedException>(name));
    EXPECT_THAT([&] { perform(holder, name, Op::read, holder); },
                Raises<Qen::BadIndexException>(name));
  }
  EXPECT_EQ(copyOf(pkt->data()), before);
}

TYPED_TEST(FrameTest, AHolderIsMadeFromExactlyOnePacket) {
  using Holder = typename TypeParam::Holder;
  auto const pkt = packet("01");
  Handle const made = constructed<Holder>({boxed(pkt)});
  EXPECT_FALSE(made->isConst());
  EXPECT_EQ(made->as<Holder>().pkt(), pkt);
  EXPECT_EQ(&get(made, "pkt")->template as<Ovrix::Pkt>(), pkt.get());
  EXPECT_EQ(&made->clone()->as<Qen::PtrInterface>(), &made->as<Holder>());

  std::string const name(Holder::_fwkType()->name().view());
  auto const from = [](Qen::GenericIf::List const& list) {
    return [list] { constructed<Holder>(list); };
  };
  EXPECT_THAT(from({}), Raises<Qen::TypeException>("pkt"));
  EXPECT_THAT(from({nullptr}), Raises<Qen::TypeException>("pkt"));
  EXPECT_THAT(from({Ovrix::Pkt::_fwkType()->genericIf_(nullptr, false)}),
              Raises<Qen::TypeException>("pkt"));
  EXPECT_THAT(from({boxed(true)}), Raises<Qen::TypeException>("bool"));
  EXPECT_THAT(from({boxed(pkt), boxed(pkt)}), Raises<Qen::UnknownArgException>(name));
  EXPECT_THAT([&] { made->as<typename TypeParam::Layout>(); }, Raises<Qen::TypeException>(name));
  EXPECT_THAT([] { TypeParam::factory(nullptr); }, Raises("null ValidPtr"));
}

TYPED_TEST(FrameTest, AHandleWithoutAHolderRaisesTheTypeError) {
  Qen::QenType const* const type = TypeParam::Holder::_fwkType();
  for (Handle const& empty :
       {type->genericIf_(nullptr, false), type->genericIf_(packet("01").get(), false),
        type->genericIf("'/nowhere'", false)}) {
    EXPECT_EQ(empty->voidPtrIs(type), nullptr);
    EXPECT_THAT([&] { get(empty->clone(), "pkt"); },
                Raises<Qen::TypeException>(std::string(type->name().view())));
    EXPECT_THAT([&] { empty->as<typename TypeParam::Holder>(); },
                Raises<Qen::TypeException>(std::string(type->name().view())));
  }

  auto const dir = Qen::dirFactory("frames");
  EXPECT_THAT([&] { type->genericIf("'/frames'", false); }, Raises("cannot convert"));
  EXPECT_THAT([&] { type->genericIf("''x", false); }, Raises("junk at column 2"));
}

TEST(LayoutTest, IsRegisteredWithItsSizeRoundedUpToAnEvenOne) {
  EXPECT_EQ(Eap::_fwkType()->size(), 6U);
  EXPECT_EQ(Eapol::_fwkType()->size(), 24U);
  EXPECT_EQ(Eapol::_fwkType()->qualifiedName().view(), "Dot1x::Eapol");
}

TEST(LayoutTest, StartsAsATemplateAndTheSettersFillItIn) {
  Eapol eapol;
  EXPECT_EQ(bytesOf(eapol), fromHex("0180c2000003000000000000888e020000000000000000"));
  eapol.srcIs(mac(0x0a01));
  eapol.eapolTypeIs(1);
  eapol.bodyLenIs(300);
  eapol.eapPktIs(eapHeader(1, 56, 300));
  eapol.eapTypeIs(4);
  EXPECT_EQ(bytesOf(eapol), fromHex("0180c2000003020000000a01888e0201012c0138012c04"));

  Eap eap;
  EXPECT_EQ(bytesOf(eap), Bytes(5));
  eap.eapHeaderIs(eapol.eapPkt());
  eap.typeIs(3);
  EXPECT_EQ(bytesOf(eap), fromHex("0138012c03"));
}

TEST(HolderTest, ReadsCapturedFramesAsTheDissectorDoes) {
  for (CapturedFrame const& frame : capturedFrames) {
    SCOPED_TRACE(frame.hex);
    Qen::Ptr<EapolWrapper const> const holder = eapolWrapperFactory(packet(frame.hex));
    Eapol const& eapol = *holder->qeneapolPktConst();
    EXPECT_EQ(eapol.dst(), Eapol().dst());
    EXPECT_EQ(stringValue(eapol.src()), frame.src);
    EXPECT_EQ(eapol.ethType(), 0x888e);
    EXPECT_EQ(eapol.version(), frame.version);
    EXPECT_EQ(eapol.eapolType(), frame.eapolType);
    EXPECT_EQ(eapol.bodyLen(), frame.eapolLen);

    auto const body = eapWrapperFactory(Ovrix::pktFactory(holder->pkt()->data().subspan(18)));
    Eap const& eap = *body->eapPkt();
    Handle const byName = boxed(body);
    using testing::Each;
    using Readings = std::vector<unsigned>;
    EXPECT_THAT((Readings{eapol.eapCode(), eap.code(), get<U8>(byName, "code")}),
                Each(frame.eapCode.value_or(0)));
    EXPECT_THAT((Readings{eapol.eapId(), eap.identifier(), get<U8>(byName, "identifier")}),
                Each(frame.eapId.value_or(0)));
    EXPECT_THAT((Readings{eapol.eapLen(), eap.length(), get<U16>(byName, "length")}),
                Each(frame.eapLen.value_or(0)));
    EXPECT_THAT((Readings{eapol.eapType(), eap.type(), get<U8>(byName, "type")}),
                Each(frame.eapType.value_or(0)));
  }
}

// A moved pointer is checked in the packet and trusted elsewhere.
TEST(HolderTest, AMovedPointerIsCheckedOnlyInThePacket) {
  auto const pkt = packet("00");
  auto const holder = eapWrapperFactory(pkt);
  Handle const handle = boxed(holder);
  auto const expectLaidOver = [&](std::span<std::byte> data, std::size_t start) {
    holder->eapPktIs(reinterpret_cast<Eap*>(data.data() + start));
    for (Field const& field : EapCase::fields()) {
      expectBounded(get(handle, "eapPkt"), field.name, field, data, start);
      if (field.inHolder) expectBounded(handle, field.inHolder, field, data, start);
    }
  };

  // The holder has not been told of this data.
  pkt->dataIs(Bytes(22));
  std::span<std::byte> const data = pkt->data();
  for (std::size_t start : {18, 21, 22, 85}) expectLaidOver(data, start);
  Bytes foreign(5);
  expectLaidOver(foreign, 0);
  // Now only the holder has it.
  pkt->dataIs({});
  expectLaidOver(data, 18);
}

// A null pointer reads as zero until handlePkt is called.
TEST(HolderTest, ANullPointerReadsZeroUntilHandlePkt) {
  auto const holder = eapWrapperFactory(packet("0107000501"));
  Handle const handle = boxed(holder);
  holder->eapPktIs(nullptr);
  EXPECT_FALSE(get(handle, "eapPkt"));
  for (Field const& field : EapCase::fields()) {
    if (field.inHolder) expectBounded(handle, field.inHolder, field, {});
  }

  EXPECT_THAT([&] { get(handle, "handlePkt"); },
              Raises<Qen::TypeException>("Qen::GenericIf::List_"));
  EXPECT_THAT([&] { perform(handle, "handlePkt", Op::read, arguments({handle})); },
              Raises<Qen::UnknownArgException>("handlePkt"));
  EXPECT_THAT([&] { perform(handle, "handlePkt", Op::write, arguments()); },
              Raises<Qen::OpNotSupportedException>("handlePkt"));
  EXPECT_EQ(holder->eapPkt(), nullptr);

  EXPECT_FALSE(perform(boxed(holder, true), "handlePkt", Op::read, arguments()));
  EXPECT_EQ(get<U8>(handle, "identifier"), 7);
}

// Holders and layout handles keep the bytes that they point at.
TEST(HolderTest, HandlesKeepTheBytesThatTheyPointAt) {
  auto pkt = packet("0107000501");
  auto holder = eapWrapperFactory(pkt);
  pkt->dataIs(fromHex("03080004"));
  EXPECT_EQ(holder->eapPkt()->identifier(), 7);
  EXPECT_EQ(get<U8>(boxed(holder), "type"), 1);

  Handle const old = get(boxed(holder), "eapPkt")->clone();
  holder->handlePkt();
  Handle const current = get(boxed(holder), "eapPkt");
  holder = nullptr;
  EXPECT_EQ(pkt->references(), 1);
  pkt = nullptr;
  EXPECT_EQ(get<EapHeader>(old, "eapHeader"), eapHeader(1, 7, 5));
  EXPECT_EQ(get<EapHeader>(current, "eapHeader"), eapHeader(3, 8, 4));
}

}  // namespace
}  // namespace Dot1x::Test
