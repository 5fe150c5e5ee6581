#include "support/ByName.h"
#include "support/Connection.h"
#include "support/Records.h"
#include "support/Shadow.h"

#include <Dot1x/frame/replication/FlowOut.h>

#include <optional>
#include <utility>

namespace Dot1x::Test {
namespace {

using Access = Qen::Link::Access;

/// One entity of each kind of scalar, each published by itself.
struct Scalars {
  Qen::Ptr<Dot1xIntfConfig> config = dot1xIntfConfigFactory(port(1));
  Qen::Ptr<Dot1xStats> stats = dot1xStatsFactory();
  Qen::Ptr<Dot1xIntfSupplicantStatus> supplicant =
      dot1xIntfSupplicantStatusFactory(port(2), "eth2");

  /// Gives every value kind a value of its own that depends on `n`.
  void changeAll(U32 n) const {
    config->dot1xEnabledIs(n % 2 == 1);
    config->hostModeIs(HostMode(n % 3));
    config->reauthPeriodIs(n + 0.25);
    config->maxReauthReqIs(U16(1000 + n));
    config->guestVlanIs(Bridging::VlanIdOrNone(U16(n % 4000)));
    stats->rxStartIs(70000 + n);
    stats->rxVersionIs(U8(n));
    stats->lastRxSrcMacIs(mac(n));
    EapKey key;
    key.dot1xType = Dot1xType(n % 3);
    key.masterSessionKey = Qen::String8(std::string(n % 100, 'k'));
    key.peerMacAddr = mac(n + 1);
    supplicant->eapKeyIs(key);
    supplicant->identityIs(Qen::concat("user", std::to_string(n)));
  }

  std::vector<Qen::Entity*> all() const { return {config.get(), stats.get(), supplicant.get()}; }
};

/// How each entity of one end differs from its counterpart at the other; empty if in none.
std::string difference(Scalars const& copies, Scalars const& sources) {
  std::string found;
  for (std::size_t at = 0; at < 3; ++at)
    found += Shadow(*copies.all()[at]).differenceFrom(Shadow(*sources.all()[at]));
  return found;
}

TEST(Scalar, EveryValueKindCrossesBothWaysWithoutEcho) {
  Scalars const source;
  source.changeAll(1);
  Connection link;
  Scalars copy;
  copy.config = link.replicate(source.config, Access::writable);
  copy.stats = link.replicate(source.stats, Access::writable);
  copy.supplicant = link.replicate(source.supplicant, Access::writable);
  ASSERT_TRUE(copy.config && copy.stats && copy.supplicant);
  EXPECT_EQ(difference(copy, source), "");

  // Each change crosses once, and the end that applies it sends nothing back.
  auto const exchange = [](Qen::Link& from, Qen::Link& to) {
    Tap forth;
    Tap back;
    while (carry(from, to, &forth) + carry(to, from, &back) != 0) {
    }
    EXPECT_THAT(forth.records, testing::SizeIs(10));
    EXPECT_THAT(back.records, testing::IsEmpty());
  };
  for (U32 n : {2U, 4U}) {
    source.changeAll(n);
    exchange(link.source, link.copy);
    EXPECT_EQ(difference(copy, source), "") << "to the copy, round " << n;
    copy.changeAll(n + 1);
    exchange(link.copy, link.source);
    EXPECT_EQ(difference(source, copy), "") << "from the copy, round " << n;
  }
  EXPECT_THAT(link.sourceRefusals, testing::IsEmpty());
  EXPECT_THAT(link.copyRefusals, testing::IsEmpty());
}

TEST(Scalar, RecordsDeclareTheirWidthByTypeAndNotBySize) {
  auto const config = dot1xIntfConfigFactory(port(1));
  Connection link;
  Tap down(true);
  link.source.publish(config, Access::readOnly);
  config->dot1xEnabledIs(true);
  config->maxReauthReqIs(7);
  config->hostModeIs(HostMode::singleHost);
  config->guestVlanIs(Bridging::VlanIdOrNone(10));
  carry(link.source, link.copy, &down);

  struct Expected {
    Qen::AttributeId id;
    bool flag;
    U8 width;
    std::size_t bodySize;
  };
  for (auto const [id, flag, width, bodySize] :
       {Expected{259, false, 1, 1}, {272, false, 2, 2}, {262, true, 0, 4}, {275, true, 0, 2}}) {
    auto const records = down.about(id);
    ASSERT_FALSE(records.empty()) << id;
    EXPECT_EQ(records.back().header.flag, flag) << id;
    EXPECT_EQ(records.back().header.width, width) << id;
    EXPECT_EQ(records.back().body.size(), bodySize) << id;
  }
}

// Unknown enumerators are stored and counted but not inside a key.
TEST(Scalar, UnknownEnumeratorsCountedButNotInsideAKey) {
  auto const config = dot1xIntfConfigFactory(port(1));
  auto const supplicant = dot1xIntfSupplicantStatusFactory(port(2), "eth2");
  Connection link;
  auto const copy = link.replicate(config);
  auto const copySupplicant = link.replicate(supplicant);

  config->hostModeIs(HostMode(7));
  supplicant->wpaSupplicantStatusIs(WpaSupplicantStatus(9));
  // No setter takes such a key, but a peer may send one.
  EapKey key;
  key.dot1xType = Dot1xType(3);
  forge(link.source, {idOn(link.source, *supplicant), Dot1xIntfSupplicantStatus::Attr::eapKey},
        key);
  supplicant->loggingIs(true);
  link.drain();

  EXPECT_EQ(U32(copy->hostMode()), 7U);
  EXPECT_EQ(U32(copySupplicant->wpaSupplicantStatus()), 9U);
  EXPECT_EQ(link.copy.unknownEnums(), 2U);
  // The key is refused whole, and the record behind it still applies.
  EXPECT_EQ(copySupplicant->eapKey(), EapKey());
  EXPECT_THAT(link.copyRefusals, testing::ElementsAre(testing::HasSubstr("Dot1xType")));
  EXPECT_TRUE(copySupplicant->logging());
}

/// A number, and whether the attribute takes it.
struct Written {
  long long number;
  bool taken;
};

/// How a value reaches an attribute.
enum class Side { setter, byNameText, byNameTyped, reader };
/// The end that writes it: the agent's root, or the monitor's writable copy of it.
enum class Writer { root, copy };

/// A guest VLAN of a number, which the type refuses above 4094.
struct Vlan {
  using Entity = Dot1xIntfConfig;
  static constexpr Qen::AttributeId id = Entity::Attr::guestVlan;
  static constexpr char const* refusal = "VlanIdOrNone::value > 4094 not allowed";

  static Qen::Ptr<Entity> root() { return dot1xIntfConfigFactory(port(1)); }
  static Bridging::VlanIdOrNone value(long long number) { return number; }
  static void set(Entity& entity, long long number) { entity.guestVlanIs(number); }
  static void setByName(Handle const& entity, Handle const& value) {
    Test::set(entity, "guestVlan", value);
  }
  static Bridging::VlanIdOrNone held(Entity const& entity) { return entity.guestVlan(); }
  static std::string text(long long number) { return std::to_string(number); }
  /// Writes what a peer sends for it, if the number fits.
  static bool forge(Qen::Link& link, Entity const& entity, long long number) {
    if (!std::in_range<U16>(number)) return false;
    Test::forge(link, {idOn(link, entity), id}, U16(number));
    return true;
  }
};

/// A key whose `dot1xType` is a number, which a reader refuses when it names no enumerator.
struct KeyValue {
  static constexpr char const* refusal = "Dot1xType";

  static EapKey value(long long number) {
    EapKey key;
    key.dot1xType = Dot1xType(number);
    key.eapSessionId = "sid";
    return key;
  }
  static std::string text(long long number) {
    return std::string(valueToStrep(value(number)).view());
  }
};

/// The key of a port's own supplicant.
struct Key : KeyValue {
  using Entity = Dot1xIntfSupplicantStatus;
  static constexpr Qen::AttributeId id = Entity::Attr::eapKey;

  static Qen::Ptr<Entity> root() { return dot1xIntfSupplicantStatusFactory(port(2), "eth2"); }
  static void set(Entity& entity, long long number) { entity.eapKeyIs(value(number)); }
  static void setByName(Handle const& entity, Handle const& value) {
    Test::set(entity, "eapKey", value);
  }
  static EapKey held(Entity const& entity) { return entity.eapKey(); }
  static bool forge(Qen::Link& link, Entity const& entity, long long number) {
    Test::forge(link, {idOn(link, entity), id}, value(number));
    return true;
  }
};

/// The entry of one port in the store of keys.
struct KeyEntry : KeyValue {
  using Entity = EapKeyStatus;
  static constexpr Qen::AttributeId id = Entity::Attr::key;

  static Qen::Ptr<Entity> root() { return eapKeyStatusFactory("keys"); }
  static void set(Entity& entity, long long number) { entity.keyIs(port(1), value(number)); }
  static void setByName(Handle const& entity, Handle const& value) {
    EXPECT_FALSE(perform(entity, "key", Op::write, boxed(port(1)), value));
  }
  static EapKey held(Entity const& entity) { return entity.key(port(1)); }
  static bool forge(Qen::Link& link, Entity const& entity, long long number) {
    Test::forge(link, {idOn(link, entity), id}, port(1), value(number));
    return true;
  }
};

/// Writes `number` into the attribute from each side and at each end: what the writing end
/// refuses it stores nothing of and sends nothing of, and what it takes the other end takes.
/// A record from the peer is refused by the end that reads it, with the same error.
template <class Kind>
void expectRefusedWhereWritten(std::vector<Written> const& numbers) {
  for (Written const& written : numbers) {
    long long const number = written.number;
    bool const taken = written.taken;
    for (Side const side : {Side::setter, Side::byNameText, Side::byNameTyped, Side::reader}) {
      for (Writer const writer : {Writer::root, Writer::copy}) {
        SCOPED_TRACE(testing::Message() << Kind::id << " of " << number << " side " << int(side)
                                        << " writer " << int(writer));
        auto const root = Kind::root();
        Connection link;
        auto const copy = link.replicate(root, Access::writable);
        ASSERT_TRUE(copy);
        bool const atRoot = writer == Writer::root;
        auto const& writing = atRoot ? root : copy;
        auto const& reading = atRoot ? copy : root;
        Qen::Link& out = atRoot ? link.source : link.copy;
        Qen::Link& in = atRoot ? link.copy : link.source;
        auto const& readerRefusals = atRoot ? link.copyRefusals : link.sourceRefusals;
        auto const before = Kind::held(*writing);
        U32 const modifications = writing->modificationCount();

        Handle const handle = boxed(writing);
        using Value = decltype(Kind::held(*writing));
        auto const write = [&] {
          switch (side) {
            case Side::setter: return Kind::set(*writing, number);
            case Side::byNameText:
              return Kind::setByName(
                  handle, Qen::typeOf<Value>()->genericIf(Qen::String8(Kind::text(number)), false));
            case Side::byNameTyped: return Kind::setByName(handle, boxed(Kind::value(number)));
            case Side::reader: return;  // Forged below.
          }
        };
        Tap sent;
        if (side == Side::reader) {
          // As a peer that checks nothing sends it, if it fits in a record.
          if (!Kind::forge(out, *writing, number)) continue;
        } else if (taken) {
          write();
        } else {
          EXPECT_THAT(write, Raises<Qen::RangeException>(Kind::refusal));
        }
        carry(out, in, &sent);
        link.drain();

        if (side == Side::reader) {
          EXPECT_EQ(Kind::held(*reading), taken ? Kind::value(number) : before);
          using Refusals = testing::Matcher<std::vector<std::string> const&>;
          EXPECT_THAT(readerRefusals,
                      taken ? Refusals(testing::IsEmpty())
                            : Refusals(testing::ElementsAre(testing::HasSubstr(Kind::refusal))));
        } else {
          auto const expected = taken ? Kind::value(number) : before;
          bool const changed = !(expected == before);
          EXPECT_EQ(Kind::held(*writing), expected);
          EXPECT_EQ(Kind::held(*reading), expected);
          EXPECT_EQ(writing->modificationCount() - modifications, changed ? 1U : 0U);
          EXPECT_THAT(sent.about(Kind::id), testing::SizeIs(changed ? 1 : 0));
          EXPECT_THAT(link.sourceRefusals, testing::IsEmpty());
          EXPECT_THAT(link.copyRefusals, testing::IsEmpty());
        }
        // What comes after still crosses.
        Kind::set(*writing, 1);
        link.drain();
        EXPECT_EQ(Kind::held(*reading), Kind::value(1));
      }
    }
  }
}

TEST(Scalar, AValueThatACopyRefusesIsRefusedWhereItIsWritten) {
  // A number too wide for a record is still refused, and not cut to 16 bits.
  expectRefusedWhereWritten<Vlan>({{0, true},
                                   {100, true},
                                   {4094, true},
                                   {4095, false},
                                   {5000, false},
                                   {8188, false},
                                   {65535, false},
                                   {65536 + 100, false},
                                   {-1, false}});
  std::vector<Written> const types{{0, true}, {2, true}, {3, false}, {0xffffffff, false}};
  expectRefusedWhereWritten<Key>(types);
  expectRefusedWhereWritten<KeyEntry>(types);
}

// A copy's reactor may let go of the adapter that is applying the record it hears: by closing the
// link, or by taking the copy off it. The change stays, and nothing more arrives.
TEST(Scalar, AReactorMayDropTheAdapterThatApplies) {
  enum class Drop { closeLink, remount };
  for (Drop const drop : {Drop::closeLink, Drop::remount}) {
    auto const stats = dot1xStatsFactory();
    Connection link;
    Qen::Ptr<Dot1xStats> const copy = link.replicate(stats);
    Shadow::Listener const dropping = [&](Slot const&) {
      if (drop == Drop::closeLink) return link.copy.demuxer().close();
      for (auto const& adapter : copy->qenAdapters()) adapter->doRemountSelf(nullptr);
    };
    Shadow const watching(*copy, &dropping);

    stats->rxStartIs(7);
    stats->rxLogoffIs(8);
    carry(link.source, link.copy);
    EXPECT_TRUE(copy->qenAdapters().empty());
    EXPECT_EQ(copy->rxStart(), 7U);
    EXPECT_EQ(copy->rxLogoff(), 0U);
    EXPECT_THAT(link.copyRefusals, testing::IsEmpty());
  }
}

TEST(Scalar, ALocalChangeToAReadOnlyCopyStaysAndIsRefused) {
  auto const config = dot1xIntfConfigFactory(port(1));
  Connection link;
  auto const copy = link.replicate(config);

  copy->reauthPeriodIs(1.5);
  EXPECT_EQ(copy->reauthPeriod(), 1.5);
  EXPECT_THAT(link.copyRefusals,
              testing::ElementsAre(testing::AllOf(testing::HasSubstr("read-only copy"),
                                                  testing::HasSubstr("reauthPeriod"))));
  Tap up;
  carry(link.copy, link.source, &up);
  EXPECT_THAT(up.about(266), testing::IsEmpty());
  EXPECT_EQ(config->reauthPeriod(), Dot1xIntfConfig::defaultReauthPeriod());

  // The source still writes it.
  config->reauthPeriodIs(2.5);
  link.drain();
  EXPECT_EQ(copy->reauthPeriod(), 2.5);
}

// The output stays at its size and the flow owes bits, not values: only the last one is sent.
TEST(Scalar, AMillionChangesAgainstAStalledPeerEndWithTheLast) {
  auto const stats = dot1xStatsFactory();
  Connection link;
  auto const copy = link.replicate(stats);
  auto const& out = *link.source.demuxer().out();

  std::size_t most = 0;
  for (U32 n = 1; n <= 1'000'000; ++n) {
    stats->rxStartIs(n);
    stats->lastRxSrcMacIs(mac(n));
    if (n % 1000 == 0) most = std::max(most, link.source.output().size());
  }
  EXPECT_LE(most, Qen::NboAttrLog::Out::minBufferSize);
  EXPECT_LE(out.pendingSize(), Qen::NboAttrLog::Out::minBufferSize);

  std::size_t carried = 0;
  while (std::size_t const step = carry(link.source, link.copy)) carried += step;
  EXPECT_LE(carried, 2 * Qen::NboAttrLog::Out::minBufferSize);
  EXPECT_EQ(copy->rxStart(), 1'000'000U);
  EXPECT_EQ(copy->lastRxSrcMac(), mac(1'000'000));
}

TEST(Scalar, DirectModeMeansNoFlowOut) {
  auto const stats = dot1xStatsFactory();
  Connection link;
  link.replicate(stats);
  auto const adapter = stats->qenNboAttrLogSa(link.source.demuxer().out());
  auto const direct = [&adapter] {
    EXPECT_EQ(adapter->flag(Qen::AdapterFlag::direct), adapter->flowOut() == nullptr);
    return adapter->flowOut() == nullptr;
  };
  EXPECT_TRUE(direct());

  stats->rxStartInc(1);
  EXPECT_TRUE(direct()) << "a change with room is written at once";

  // Fill the output until a change must wait.
  while (link.source.demuxer().out()->hasSufficientBuffer()) stats->rxLogoffInc(1);
  stats->rxStartInc(1);
  EXPECT_FALSE(direct());
  auto& driver = link.source.demuxer().flushDriver();
  EXPECT_EQ(&driver.createFlowOut(*adapter, 0), adapter->flowOut()) << "it is idempotent";

  link.drain();
  EXPECT_TRUE(direct()) << "a drained flow is freed";
  EXPECT_EQ(link.dir->entity<Dot1xStats>("Dot1xStats")->rxStart(), 2U);
}

// A flow resumes at the attribute returned; from a constant or past the last there is nothing.
TEST(Scalar, AFlushFromAConstantOrPastTheEndSendsNothing) {
  auto const config = dot1xIntfConfigFactory(port(1));
  Connection link;
  link.replicate(config);
  auto const adapter = config->qenNboAttrLogSa(link.source.demuxer().out());
  // It owes txPeriod and the replicated attributes after it.
  link.source.demuxer().flushDriver().createFlowOut(*adapter, 270);
  auto const& out = *link.source.demuxer().out();

  for (Qen::AttributeId const from : {265, 281, 300}) {
    std::size_t const before = out.pendingSize();
    EXPECT_EQ(adapter->handleAttrFlowOut(from), 0) << from;
    EXPECT_EQ(out.pendingSize(), before) << from;
  }
  Tap down;
  carry(link.source, link.copy, &down);
  std::vector<Qen::AttributeId> sent;
  for (Record const& record : down.records) sent.push_back(record.id());
  EXPECT_THAT(sent, testing::ElementsAre(270, 272, 273, 275, 276, 278, 279, 280));
}

// A new flow owes every replicated attribute from its start on. The bits follow the attributes'
// places among the replicated ones; a collection's bit says that it has synced, so it is set only
// for a collection below the start.
TEST(Scalar, ANewFlowOwesFromItsStart) {
  struct Case {
    Qen::Ptr<Qen::Entity> entity;
    Qen::AttributeId first;
    U32 word;
  };
  auto const profile = supplicantProfileFactory("corp");
  auto const config = dot1xIntfConfigFactory(port(1));
  auto const supplicant = dot1xSupplicantFactory(mac(1));
  auto const status = dot1xIntfSupplicantStatusFactory(port(2), "eth2");
  auto const stats = dot1xStatsFactory();
  std::vector<Case> const cases{
      {profile, 0, 0xe},     {profile, 258, 0xe},  {profile, 261, 0x8},
      {profile, 262, 0},     {profile, 263, 0x10}, {profile, 0x7fffffff, 0x10},
      {config, 266, 0xffc0}, {config, 281, 0},     {supplicant, 266, 0x3f00},
      {status, 265, 0xfe0},  {status, 0, 0xffe},   {stats, 262, 0x3e0},
  };
  Connection link;
  for (Case const& each : cases) {
    link.source.publish(each.entity, Access::readOnly);
    auto const flow =
        each.entity->qenNboAttrLogSa(link.source.demuxer().out())->flowOutIs(each.first);
    auto const& owed = static_cast<Frame::FlowOut const&>(*flow);
    EXPECT_EQ(owed.dirtyWord(), each.word)
        << each.entity->fwkType()->name() << " from " << each.first;
    EXPECT_EQ(owed.hasDirtyAttributes(), (each.word ^ (each.entity == profile ? 0x10 : 0)) != 0);
  }
}

}  // namespace
}  // namespace Dot1x::Test
