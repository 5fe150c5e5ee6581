// A collection's sweep, and the dirty keys that follow it, under a stalled or failing output.

#include <support/Connection.h>
#include <support/Records.h>
#include <support/Shadow.h>

#include <map>

namespace Dot1x::Test {
namespace {

using Qen::NboAttrLog::Demuxer;

/// A publishing end whose identifiers can run out for a while.
class Rationed final : public Demuxer {
 public:
  using Demuxer::Demuxer;

  /// Raises `failure` in place of the identifiers that are asked for `first` and after, `times`
  /// times over.
  void failureIs(std::exception_ptr failure, int first, int times) {
    failure_ = std::move(failure);
    requestsLeft_ = first;
    failuresLeft_ = times;
  }

  Qen::EntityId newEntityId() override {
    if (failuresLeft_ != 0 && --requestsLeft_ <= 0) {
      --failuresLeft_;
      std::rethrow_exception(failure_);
    }
    return Demuxer::newEntityId();
  }

 private:
  std::exception_ptr failure_;
  int requestsLeft_ = 0;
  int failuresLeft_ = 0;
};

Qen::Ptr<Status> statusOfPorts(int ports) {
  auto const status = statusFactory("status");
  for (int number = 1; number <= ports; ++number) {
    status->dot1xIntfStatusIs(port(number))->vlanIdIs(Bridging::VlanIdOrNone(number));
  }
  return status;
}

std::string differenceOfCopy(Qen::Dir& dir, Qen::Entity& source) {
  Qen::Ptr<Qen::Entity> const copy = dir.entity(source.name());
  return copy ? differenceOf(*copy, source) : "no copy";
}

// The failure strikes each member of the sweep in turn.
TEST(Sweep, AMemberNotYetNameableIsSentLaterNotSkipped) {
  constexpr int ports = 4;
  for (int failing = 1; failing <= ports; ++failing) {
    auto const status = statusOfPorts(ports);
    ConnectionTo<Rationed> connection;
    connection.source->publish(status, false);
    connection.source->failureIs(
        std::make_exception_ptr(Qen::EntityIdUnavailableException("no identifier left")), failing,
        1);
    connection.drain();

    EXPECT_EQ(differenceOfCopy(*connection.dir, *status), "") << "failing at " << failing;
    EXPECT_TRUE(connection.copy.synced());
    EXPECT_THAT(connection.sourceRefusals, testing::IsEmpty());
  }
}

// A broken attach is tried again a few times at once, and then reported; the member stays owed.
TEST(Sweep, AFailingAttachIsReportedAndSentOnceItWorks) {
  auto const status = statusOfPorts(2);
  ConnectionTo<Rationed> connection;
  connection.source->publish(status, false);
  connection.drain();

  connection.source->failureIs(
      std::make_exception_ptr(Qen::AttrLogRecordException("record in disorder")), 1, 1000);
  status->dot1xIntfStatusIs(port(3));
  EXPECT_THAT(connection.sourceRefusals,
              testing::ElementsAre(testing::HasSubstr("record in disorder")));

  connection.source->failureIs(nullptr, 0, 0);
  connection.drain();
  EXPECT_EQ(differenceOfCopy(*connection.dir, *status), "");
}

// A first sweep that pauses while the table empties to a few entries and fills again, over and
// over, so that its buckets halve and double under the saved position, sends each entry that
// stays throughout exactly once, and the copy ends equal to the source.
TEST(Sweep, APausedSweepSendsWhatStaysOnceWhileTheTableShrinksAndGrows) {
  // The most that the link keeps for the peer before it sweeps again: the entries held, and 64.
  constexpr U32 kept = 30;
  constexpr U32 churned = kept + 64;
  constexpr Qen::AttributeId collection = HostTable::Attr::hostEntry;
  auto const hosts = hostTableFactory("hosts");
  auto const churn = [&hosts](bool in) {
    for (U32 number = kept; number < kept + churned; ++number) {
      if (in) {
        hosts->hostEntryIs(HostEntry(mac(number), 1, port(1)));
      } else {
        hosts->hostEntryDel(mac(number));
      }
    }
  };
  for (U32 number = 0; number < kept; ++number) {
    hosts->hostEntryIs(HostEntry(mac(number), 1, port(1)));
  }
  churn(true);

  Connection connection;
  connection.source.publish(hosts, Qen::Link::Access::readOnly);
  Tap down(true);
  {
    Throttle throttle(connection.source, connection.copy, 0, &down);
    auto const ended = [&down] {
      return std::ranges::any_of(down.about(collection), [](Record const& record) {
        return record.id() != collection && record.marker().second == Marker::end;
      });
    };
    // Each change takes what room the output has, so the sweep goes on in the carry after.
    // A sweep that lost its place might never end.
    constexpr int mostPauses = 100'000;
    int pauses = 0;
    for (bool in = false; !ended() && pauses != mostPauses; in = !in, ++pauses) {
      throttle.carry();
      throttle.carry();
      churn(in);
    }
    ASSERT_LT(pauses, mostPauses) << "the sweep did not end";
  }
  connection.drain();

  std::map<Ovrix::EthAddr, int> sent;
  int sweeps = 0;
  for (Record const& record : down.about(collection)) {
    if (record.id() != collection) {
      sweeps += record.marker().second == Marker::begin;
      continue;
    }
    ASSERT_GE(record.body.size(), 6U);
    Ovrix::EthAddr::Bytes key;
    std::memcpy(key.data(), record.body.data(), key.size());
    if (sweeps == 1) ++sent[Ovrix::EthAddr(key)];
  }
  EXPECT_EQ(sweeps, 1) << "the sweep began again, and proves nothing";
  for (U32 number = 0; number < kept; ++number) EXPECT_EQ(sent[mac(number)], 1) << number;
  Qen::Ptr<HostTable> const copy = connection.dir->entity<HostTable>("hosts");
  ASSERT_TRUE(copy);
  EXPECT_EQ(differenceOf(*copy, *hosts), "");
}

Qen::Name profile(U32 number) { return Qen::Name("profile" + std::to_string(number)); }

// Gives each collection the entries of one round, in place of those of the round before.
void changeAll(Config& config, U32 entries, U32 round) {
  for (U32 number = round * entries + 1; number <= (round + 1) * entries; ++number) {
    if (round != 0) {
      config.dot1xIntfConfigDel(port(int(number - entries)));
      config.supplicantProfileDel(profile(number - entries));
      config.supplicantIntfConfigDel(port(int(number - entries)));
    }
    config.dot1xIntfConfigIs(port(int(number)))->txPeriodIs(number);
    config.supplicantProfileIs(profile(number))->identityIs("alice");
    config.supplicantIntfConfigIs(port(int(number)))->profileNameIs("profile1");
  }
}

// While the peer sweeps one collection, the others go on from where each of them stands: in the
// first sweep, and in the passes over dirty keys after it.
TEST(Sweep, EachCollectionOfAnOwnerResumesAtItsOwnPlace) {
  constexpr U32 entries = 6;
  for (bool const afterSync : {false, true}) {
    for (std::size_t before = 1; before < 40; ++before) {
      auto const config = configFactory("config");
      changeAll(*config, entries, 0);
      Connection connection;
      connection.source.publish(config, Qen::Link::Access::writable);
      if (afterSync) connection.drain();
      Qen::AttributeId const held = attributeId(*config->fwkType(), "dot1xIntfConfig");
      {
        Throttle throttle(connection.source, connection.copy, 0);
        if (afterSync) changeAll(*config, entries, 1);
        for (std::size_t carried = 0; carried < before; ++carried) throttle.carry();
        Qen::Ptr<Config> const copy = connection.dir->entity<Config>("config");
        ASSERT_TRUE(copy);
        Qen::EntityId const copyId = idOn(connection.copy, *copy);
        forgeMarker(connection.copy, copyId, held, Marker::begin);
        carry(connection.copy, connection.source);
        if (afterSync) changeAll(*config, entries, 2);
        connection.drain(throttle);
        forgeMarker(connection.copy, copyId, held, Marker::abort);
        carry(connection.copy, connection.source);
        connection.drain(throttle);
      }
      connection.drain();
      EXPECT_EQ(differenceOfCopy(*connection.dir, *config), "")
          << (afterSync ? "changed" : "swept") << ", held after " << before << " records";
      EXPECT_THAT(connection.sourceRefusals, testing::IsEmpty());
      EXPECT_THAT(connection.copyRefusals, testing::IsEmpty());
    }
  }
}

}  // namespace
}  // namespace Dot1x::Test
