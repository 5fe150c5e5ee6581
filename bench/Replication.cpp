// Replication between two processes, beside two processes that only pass records and store them,
// and beside the same state shipped as protocol buffers.

#include "Bench.h"
#include "Messages.pb.h"
#include "Peer.h"

#include <Qen/Link.h>
#include <google/protobuf/io/zero_copy_stream_impl.h>
#include <google/protobuf/util/delimited_message_util.h>

namespace Dot1x::Bench {
namespace {

using Access = Qen::Link::Access;

constexpr int portCount = 512;
constexpr std::size_t changeCount = 8'000'000;

struct PlainRecord {
  std::uint64_t slot;
  std::array<std::uint64_t, 3> payload;
};
using PlainChunk = std::array<PlainRecord, Socket::chunkSize / sizeof(PlainRecord)>;

void storePlainRecords(Socket const& socket) {
  PlainChunk chunk;
  std::array<PlainRecord, portCount> stored{};
  auto const buffer = std::as_writable_bytes(std::span(chunk));
  std::size_t held = 0;
  socket.sendNumber(0);
  while (std::size_t const got = socket.receive(buffer.subspan(held)).size()) {
    std::size_t const whole = (held + got) / sizeof(PlainRecord);
    for (auto const& record : std::span(chunk).first(whole)) stored[record.slot] = record;
    benchmark::DoNotOptimize(stored);
    held = (held + got) % sizeof(PlainRecord);
    std::memmove(buffer.data(), buffer.data() + whole * sizeof(PlainRecord), held);
  }
  socket.sendNumber(0);
}

/// The time for one 32-byte record.
double plainRecord() {
  Peer const peer(storePlainRecords);
  peer.socket().receiveNumber();
  return nanosecondsEach(changeCount, [&peer] {
    PlainChunk chunk;
    for (std::uint64_t sent = 0; sent < changeCount;) {
      for (PlainRecord& record : chunk) {
        record = {sent % portCount, {sent, sent, sent}};
        ++sent;
      }
      peer.socket().send(std::as_bytes(std::span(chunk)));
    }
    peer.socket().finish();
    peer.socket().receiveNumber();
  });
}

void sendAll(Qen::Link& link, Socket const& socket) {
  for (auto bytes = link.output(); !bytes.empty(); bytes = link.output()) {
    bytes = bytes.first(std::min(bytes.size(), Socket::chunkSize));
    socket.send(bytes);
    link.outputTaken(bytes.size());
  }
}

/// Keeps a copy. Reports when it is ready; when it is synced; and at the end the modifications of
/// all the counters and the allocations since it was synced.
void keepCopy(Socket const& socket) {
  auto const dir = Qen::dirFactory("copies");
  Qen::Link link({.mounts = dir});
  std::array<std::byte, Socket::chunkSize> buffer;
  socket.sendNumber(0);
  while (!link.synced()) link.receive(socket.receive(buffer));
  socket.sendNumber(0);

  std::uint64_t const before = allocations();
  for (auto got = socket.receive(buffer); !got.empty(); got = socket.receive(buffer)) {
    link.receive(got);
  }
  auto const allocated = static_cast<double>(allocations() - before);
  double applied = 0;
  for (auto const& intf : dir->entity<Status>("status")->dot1xIntfStatusRange()) {
    if (intf->stats()) applied += intf->stats()->modificationCount();
  }
  socket.sendNumber(applied);
  socket.sendNumber(allocated);
  _exit(0);
}

struct CounterRun {
  double nanoseconds;
  double allocations;
};

CounterRun counterChanges() {
  Peer const peer(keepCopy);
  auto const status = populatedStatus(portCount, 0, false);
  std::vector<Qen::Ptr<Dot1xStats>> stats;
  for (auto const& intf : status->dot1xIntfStatusRange()) stats.push_back(intf->statsIs());
  Qen::Link link({});
  link.publish(status, Access::readOnly);
  peer.socket().receiveNumber();
  sendAll(link, peer.socket());
  peer.socket().receiveNumber();

  std::uint64_t const before = allocations();
  double applied = 0;
  double const nanoseconds = nanosecondsEach(changeCount, [&] {
    for (std::size_t round = 1; round <= changeCount / portCount; ++round) {
      for (auto const& counters : stats) counters->rxStartInc(1);
      // Six rounds all but fill one write.
      if (round % 6 == 0) sendAll(link, peer.socket());
    }
    sendAll(link, peer.socket());
    peer.socket().finish();
    applied = peer.socket().receiveNumber();
  });
  auto const allocated = static_cast<double>(allocations() - before);
  if (applied != changeCount) throw std::runtime_error("changes were lost or coalesced");
  return {nanoseconds, allocated + peer.socket().receiveNumber()};
}

/// Whether the kernel has yet to map the pages that a copy takes, as in a new process.
enum class Heap { fresh, mapped };
constexpr std::size_t supplicantBytes = 512;

/// What it takes a new process to get the memory for one supplicant, and nothing else.
double freshMemory(int supplicants) {
  Peer const process([supplicants](Socket const& result) {
    result.sendNumber(
        nanosecondsEach(supplicants, [=] { mapHeap(supplicants * supplicantBytes); }));
  });
  return process.socket().receiveNumber();
}

/// The time for each supplicant, from the first byte sent until the other process holds them all.
/// `keep` runs in that process, and reports once it does; `sending` makes the supplicants in the
/// source's process and returns what sends them. The source has a process of its own too, so that
/// each sample starts with an unused heap.
template <class Keep, class Sending>
double firstCopyBy(int supplicants, Heap heap, Keep keep, Sending sending) {
  Peer const source([=](Socket const& result) {
    auto const prepare = [=] {
      if (heap == Heap::mapped) mapHeap(supplicants * supplicantBytes);
    };
    Peer const peer([&](Socket const& socket) {
      prepare();
      keep(socket);
    });
    auto const send = sending(supplicants, peer.socket());
    prepare();
    peer.socket().receiveNumber();
    result.sendNumber(nanosecondsEach(supplicants, [&] {
      send();
      peer.socket().receiveNumber();
    }));
  });
  return source.socket().receiveNumber();
}

/// From publishing until the other process is synced.
double firstCopy(int supplicants, Heap heap) {
  return firstCopyBy(supplicants, heap, keepCopy, [](int made, Socket const& socket) {
    auto const status = populatedStatus(200, made / 200, true);
    auto const link = std::make_shared<Qen::Link>(Qen::Link::Options{});
    return [status, link, &socket] {
      link->publish(status, Access::readOnly);
      sendAll(*link, socket);
    };
  });
}

/// The supplicants of `populatedStatus`, as messages of protocol buffers, one for each port.
std::vector<messages::IntfStatus> populatedMessages(int ports, int each) {
  std::vector<messages::IntfStatus> made(static_cast<std::size_t>(ports));
  std::uint64_t serial = 0;
  for (int number = 0; number < ports; ++number) {
    messages::IntfStatus& intf = made[static_cast<std::size_t>(number)];
    intf.set_intfid(std::string(port(number).name()));
    for (int supplicant = 0; supplicant < each; ++supplicant) {
      messages::Supplicant& added = *intf.add_supplicant();
      auto const address = mac(++serial).bytes();
      added.set_mac(address.data(), address.size());
      added.set_identity("user" + std::to_string(serial) + "@example.com");
    }
  }
  return made;
}

/// Takes messages, each after its length, as a user of protocol buffers would stream them, until
/// the stream ends; then reports.
void keepMessages(Socket const& socket) {
  std::vector<messages::IntfStatus> copy;
  google::protobuf::io::FileInputStream in(socket.descriptor(), Socket::chunkSize);
  socket.sendNumber(0);
  for (bool ended = false; !ended;) {
    if (!google::protobuf::util::ParseDelimitedFromZeroCopyStream(&copy.emplace_back(), &in,
                                                                  &ended)) {
      copy.pop_back();
      break;
    }
  }
  std::size_t supplicants = 0;
  for (messages::IntfStatus const& intf : copy) supplicants += intf.supplicant_size();
  socket.sendNumber(static_cast<double>(supplicants));
}

/// The same supplicants encoded, sent and decoded as protocol buffers.
double firstCopyOfMessages(int supplicants, Heap heap) {
  return firstCopyBy(supplicants, heap, keepMessages, [](int made, Socket const& socket) {
    auto const ports =
        std::make_shared<std::vector<messages::IntfStatus>>(populatedMessages(200, made / 200));
    return [ports, &socket] {
      google::protobuf::io::FileOutputStream out(socket.descriptor(), Socket::chunkSize);
      for (messages::IntfStatus const& intf : *ports) {
        google::protobuf::util::SerializeDelimitedToZeroCopyStream(intf, &out);
      }
      out.Flush();
      socket.finish();
    };
  });
}

/// The bytes that a first copy sends for each supplicant, through a link or as messages.
double firstCopyBytes(bool asMessages) {
  constexpr int supplicants = 100'000;
  std::size_t bytes = 0;
  if (asMessages) {
    for (messages::IntfStatus const& intf : populatedMessages(200, supplicants / 200)) {
      std::size_t const size = intf.ByteSizeLong();
      bytes += google::protobuf::io::CodedOutputStream::VarintSize64(size) + size;
    }
  } else {
    Qen::Link source({});
    Qen::Link copy({.mounts = Qen::dirFactory("c")});
    source.publish(populatedStatus(200, supplicants / 200, true), Access::readOnly);
    bytes = carry(source, copy);
  }
  return static_cast<double>(bytes) / supplicants;
}

/// One change, flushed and applied, while all the other supplicants are idle.
Sample oneChangeAmong(int supplicants) {
  auto const status = populatedStatus(200, supplicants / 200, true);
  auto const source = std::make_shared<Qen::Link>(Qen::Link::Options{});
  auto const copy = std::make_shared<Qen::Link>(Qen::Link::Options{.mounts = Qen::dirFactory("c")});
  source->publish(status, Access::readOnly);
  carry(*source, *copy);
  return [source, copy, changing = status->dot1xIntfStatus(port(0))->supplicant(mac(1))] {
    constexpr std::size_t batch = 50'000;
    return nanosecondsEach(batch, [&] {
      for (std::size_t done = 0; done < batch; ++done) {
        changing->supplicantTimeoutCounterInc(1);
        carry(*source, *copy);
      }
    });
  };
}

/// Heap bytes of each supplicant with its identity and one drained link, at one end.
double linkedBytes(bool atCopy) {
  constexpr int supplicants = 100'000;
  auto source = std::make_unique<Qen::Link>(Qen::Link::Options{});
  auto copy = std::make_unique<Qen::Link>(Qen::Link::Options{.mounts = Qen::dirFactory("c")});
  source->publish(populatedStatus(200, supplicants / 200, true), Access::readOnly);
  carry(*source, *copy);
  double const before = heapBytes();
  (atCopy ? copy : source).reset();
  return (before - heapBytes()) / supplicants;
}

/// What `write` writes into the link's output, which holds nothing else, taken from it.
template <class Write>
std::shared_ptr<std::vector<std::byte> const> written(Qen::Link& link, Write write) {
  Qen::NboAttrLog::Out& out = *link.demuxer().out();
  write(out);
  auto const bytes = out.pending();
  auto taken = std::make_shared<std::vector<std::byte> const>(bytes.begin(), bytes.end());
  out.taken(bytes.size());
  return taken;
}

/// Receives `bytes` at `link` over and over; the time of each.
double receivedEach(Qen::Link& link, std::vector<std::byte> const& bytes, std::size_t batch) {
  return nanosecondsEach(batch, [&] {
    for (std::size_t done = 0; done < batch; ++done) link.receive(bytes);
  });
}

/// A store of `identifiers` session identifiers published to a copy, which has all of it.
struct CopiedSessions {
  explicit CopiedSessions(int identifiers) {
    for (int made = 0; made < identifiers; ++made) {
      std::string const key = "session" + std::to_string(made);
      store->acctSessionIdIs(key, "user" + std::to_string(made) + "@example.com");
    }
    source->publish(store, Access::readOnly);
    carry(*source, *copy);
    id = store->qenNboAttrLogSa(source->demuxer().out())->entityId();
  }

  /// What `write` writes, received at the copy over and over; the time of each, `batch` at a time.
  template <class Write>
  static Sample receivedAtCopy(int identifiers, std::size_t batch, Write write) {
    auto const sessions = std::make_shared<CopiedSessions>(identifiers);
    auto const record =
        written(*sessions->source, [&](Qen::NboAttrLog::Out& out) { write(out, sessions->id); });
    return [sessions, record, batch] { return receivedEach(*sessions->copy, *record, batch); };
  }

  Qen::Ptr<AaaSessionIdStore> store = aaaSessionIdStoreFactory("sessions");
  std::shared_ptr<Qen::Link> source = std::make_shared<Qen::Link>(Qen::Link::Options{});
  std::shared_ptr<Qen::Link> copy =
      std::make_shared<Qen::Link>(Qen::Link::Options{.mounts = Qen::dirFactory("c")});
  Qen::EntityId id;
};

constexpr Qen::AttributeId sessionIds = AaaSessionIdStore::Attr::acctSessionId;

/// A begin marker and an abort of the collection of a copy that holds `identifiers` session
/// identifiers: a sweep that the source begins and gives up.
Sample beginAndAbortAmong(int identifiers) {
  return CopiedSessions::receivedAtCopy(
      identifiers, 200, [](Qen::NboAttrLog::Out& out, Qen::EntityId id) {
        using Type = Qen::StreamAdapter::AttrTransactionType;
        for (Type const type : {Type::begin, Type::abort}) {
          out.record({id, Qen::FrameworkId::transactionMarker}, sessionIds, type, Qen::U32{0});
        }
      });
}

/// What a record costs that changes nothing, at a copy of `identifiers` session identifiers.
enum class Idle : std::uint8_t { sameValue, endMarker, syncMode };

/// A record of `idle` kind, received over and over at a copy that holds `identifiers` session
/// identifiers and has no sweep under way: the same value of an entry, an end marker of the
/// collection, or the word that the root is synced.
Sample idleRecordAmong(int identifiers, Idle idle) {
  return CopiedSessions::receivedAtCopy(
      identifiers, 2000, [idle](Qen::NboAttrLog::Out& out, Qen::EntityId id) {
        switch (idle) {
          case Idle::sameValue:
            out.record({id, sessionIds}, Qen::String8("session0"),
                       Qen::NboAttrLog::TextPiece{"user0@example.com", true});
            break;
          case Idle::endMarker:
            out.record({id, Qen::FrameworkId::transactionMarker}, sessionIds,
                       Qen::StreamAdapter::AttrTransactionType::end, Qen::U32{0});
            break;
          case Idle::syncMode:
            out.record({id, Qen::FrameworkId::syncMode},
                       static_cast<Qen::U32>(Qen::StreamAdapter::SyncMode::synced));
            break;
        }
      });
}

/// A status root of `ports` ports and its copy, and the announcement of the root as its source
/// wrote it.
struct CopiedStatus {
  explicit CopiedStatus(int ports, Access access = Access::readOnly)
      : status(populatedStatus(ports, 0, false)) {
    source->publish(status, access);
    // The announcement is the first record after the opening.
    auto const pending =
        source->demuxer().out()->pending().subspan(Qen::NboAttrLog::streamOpening.size());
    std::size_t const length =
        Qen::NboAttrLog::MsgHeader::size + Qen::NboAttrLog::loadBigEndian<Qen::U32>(pending.data());
    announcement.assign(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(length));
    carry(*source, *copy);
  }

  Qen::Ptr<Status> status;
  std::shared_ptr<Qen::Link> source = std::make_shared<Qen::Link>(Qen::Link::Options{});
  Qen::Ptr<Qen::Dir> dir = Qen::dirFactory("c");
  std::shared_ptr<Qen::Link> copy = std::make_shared<Qen::Link>(Qen::Link::Options{.mounts = dir});
  std::vector<std::byte> announcement;
};

/// The announcement of a copied root of `ports` ports, received again and again at its copy.
Sample repeatedAnnouncementAmong(int ports) {
  auto const copied = std::make_shared<CopiedStatus>(ports);
  return [copied] { return receivedEach(*copied->copy, copied->announcement, 2000); };
}

/// `count` roots, each named for its number.
std::shared_ptr<std::vector<Qen::Ptr<HwStatus>> const> manyRoots(int count) {
  auto roots = std::make_shared<std::vector<Qen::Ptr<HwStatus>>>();
  for (int made = 0; made < count; ++made) {
    roots->push_back(hwStatusFactory(Qen::Name("hw" + std::to_string(made))));
    roots->back()->singleHostModeSupportedIs(made % 2 == 0);
  }
  return roots;
}

/// The word that a root is synced, received again and again at a copy of `count` roots: of the
/// root whose name the directory holds last.
Sample syncedRecordAmong(int count) {
  auto const roots = manyRoots(count);
  auto const source = std::make_shared<Qen::Link>(Qen::Link::Options{});
  auto const copy = std::make_shared<Qen::Link>(Qen::Link::Options{.mounts = Qen::dirFactory("c")});
  for (auto const& root : *roots) source->publish(root, Access::readOnly);
  carry(*source, *copy);
  auto const& last = *std::ranges::max_element(
      *roots, {}, [](Qen::Ptr<HwStatus> const& root) { return root->name().view(); });
  Qen::EntityId const id = last->qenNboAttrLogSa(source->demuxer().out())->entityId();
  auto const record = written(*source, [id](Qen::NboAttrLog::Out& out) {
    out.record({id, Qen::FrameworkId::syncMode},
               static_cast<Qen::U32>(Qen::StreamAdapter::SyncMode::synced));
  });
  return [roots, source, copy, record] { return receivedEach(*copy, *record, 2000); };
}

/// The time for each root, from publishing `count` roots on a new link until its peer is synced,
/// the peer asking after each piece of output that it takes.
Sample firstCopyOfRoots(int count) {
  auto const roots = manyRoots(count);
  return [roots] {
    Qen::Link source({});
    Qen::Link copy({.mounts = Qen::dirFactory("c")});
    return nanosecondsEach(roots->size(), [&] {
      for (auto const& root : *roots) source.publish(root, Access::readOnly);
      while (!copy.synced()) {
        auto const bytes = source.output();
        copy.receive(bytes);
        source.outputTaken(bytes.size());
      }
    });
  };
}

/// The time for each member, as a relay publishes every port of its copy of `ports` ports by
/// itself on one new link, and the link's output is taken after each.
Sample membersPublishedAlone(int ports) {
  auto const status = populatedStatus(ports, 0, false);
  auto const upper = std::make_shared<Qen::Link>(Qen::Link::Options{});
  auto const dir = Qen::dirFactory("relay");
  auto const copy = std::make_shared<Qen::Link>(Qen::Link::Options{.mounts = dir});
  upper->publish(status, Access::readOnly);
  carry(*upper, *copy);
  auto const relayed = dir->entity<Status>("status");
  if (!relayed || !copy->synced()) throw std::runtime_error("the relay has no copy");
  return [status, upper, copy, relayed, ports] {
    Qen::Link lower({});
    return nanosecondsEach(ports, [&] {
      for (auto const& member : relayed->dot1xIntfStatusRange()) {
        lower.publish(member, Access::readOnly);
        lower.outputTaken(lower.output().size());
      }
    });
  };
}

/// What a source leaves unfinished on every one of many profiles of a copy.
enum class Unfinished : std::uint8_t { skippedTexts, openSweeps, longPieces, shortPieces };

/// The heap that a copy of 20,000 supplicant profiles holds, as a multiple of its link's text
/// budget, once the source has left `unfinished` on each of them.
double heldAgainstBudget(Unfinished unfinished) {
  constexpr int profiles = 20'000;
  std::size_t const budget =
      unfinished == Unfinished::longPieces || unfinished == Unfinished::shortPieces ? 1 << 20
                                                                                    : 64 << 10;
  auto const config = configFactory("config");
  for (int made = 0; made < profiles; ++made) {
    config->supplicantProfileIs(Qen::Name("profile" + std::to_string(made)));
  }
  Qen::Link source(Qen::Link::Options{});
  Qen::Link copy(Qen::Link::Options{.mounts = Qen::dirFactory("c"), .maxValueSize = budget});
  source.publish(config, Access::readOnly);
  carry(source, copy);
  std::string const piece(unfinished == Unfinished::skippedTexts ? 60'000
                          : unfinished == Unfinished::longPieces ? 64
                                                                 : 1,
                          'i');
  double const before = heapBytes();
  for (auto const& profile : config->supplicantProfileRange()) {
    Qen::EntityId const id = profile->qenNboAttrLogSa(source.demuxer().out())->entityId();
    Qen::NboAttrLog::Out& out = *source.demuxer().out();
    if (unfinished == Unfinished::openSweeps) {
      out.record({id, Qen::FrameworkId::transactionMarker}, SupplicantProfile::Attr::intf,
                 Qen::StreamAdapter::AttrTransactionType::begin, Qen::U32{0});
    } else {
      out.record({id, SupplicantProfile::Attr::identity}, Qen::NboAttrLog::TextPiece{piece, false});
    }
    auto const bytes = out.pending();
    out.taken(bytes.size());
    // A link that has no room left to note what it skips gives the peer up.
    try {
      copy.receive(bytes);
    } catch (Qen::BrokenStreamException const&) {
      break;
    }
  }
  return (heapBytes() - before) / static_cast<double>(budget);
}

/// A record from a peer with a read-only copy, refused, for a profile whose name has `length`
/// bytes; with `onRefused` set if `heard`.
Sample refusedRecord(std::size_t length, bool heard) {
  auto const profile = supplicantProfileFactory(Qen::Name(std::string(length, 'p')));
  auto const refusals = std::make_shared<std::size_t>(0);
  auto const source = std::make_shared<Qen::Link>(Qen::Link::Options{
      .peerName = "monitor",
      .onRefused = heard ? std::function([refusals](Qen::Exception const&) { ++*refusals; })
                         : std::function<void(Qen::Exception const&)>()});
  auto const dir = Qen::dirFactory("c");
  auto const copy = std::make_shared<Qen::Link>(Qen::Link::Options{.mounts = dir});
  source->publish(profile, Access::readOnly);
  carry(*source, *copy);
  carry(*copy, *source);
  auto const mounted = dir->entity<SupplicantProfile>(profile->name());
  Qen::EntityId const id = mounted->qenNboAttrLogSa(copy->demuxer().out())->entityId();
  auto const record = written(*copy, [id](Qen::NboAttrLog::Out& out) {
    out.record({id, SupplicantProfile::Attr::identity}, Qen::NboAttrLog::TextPiece{"x", true});
  });
  return [source, copy, profile, record] { return receivedEach(*source, *record, 2000); };
}

/// Where the instructions of a phase are counted: the only code that the counting run collects.
[[gnu::noinline]] void counted(std::function<void()> const& work) { work(); }

/// A fence and the word "synced" after it, received again and again at a writable copy of `ports`
/// ports that owes its source a change of every port: a flapping upstream seen from behind a relay.
Sample fenceOwing(int ports) {
  auto const copied = std::make_shared<CopiedStatus>(ports, Access::writable);
  Qen::NboAttrLog::Out& out = *copied->copy->demuxer().out();
  // With no room in the output, each change waits in its port's flow.
  out.extend(out.freeSpace());
  Qen::Ptr<Status> const copy = copied->dir->entity<Status>("status");
  for (auto const& intf : copy->dot1xIntfStatusRange()) {
    intf->vlanIdIs(Bridging::VlanIdOrNone(2));
  }
  Qen::EntityId const id =
      copied->status->qenNboAttrLogSa(copied->source->demuxer().out())->entityId();
  auto const records = written(*copied->source, [id](Qen::NboAttrLog::Out& source) {
    source.record(
        {.entityId = id, .attributeId = Qen::FrameworkId::fence, .flag = false, .width = 4},
        Qen::U32{1});
    source.record({id, Qen::FrameworkId::syncMode},
                  static_cast<Qen::U32>(Qen::StreamAdapter::SyncMode::synced));
  });
  return [copied, records] { return receivedEach(*copied->copy, *records, 2000); };
}

Setup just(Sample const& sample) {
  return [sample] { return sample; };
}

}  // namespace

int countFirstCopy(std::string_view phase) {
  constexpr int supplicants = 100'000;
  bool const making = phase == "make";
  bool const sending = phase == "send";
  if (!making && !sending && phase != "receive") return 2;
  Qen::Ptr<Status> status;
  auto const make = [&] { status = populatedStatus(200, supplicants / 200, true); };
  making ? counted(make) : make();

  Qen::Link source({});
  std::vector<std::byte> sent;
  sent.reserve(std::size_t{64} << 20);
  // What the receiving phase receives is kept aside; the sending phase counts no copy of it.
  auto const send = [&source, &status, &sent, keep = !sending] {
    source.publish(status, Access::readOnly);
    for (auto bytes = source.output(); !bytes.empty(); bytes = source.output()) {
      bytes = bytes.first(std::min(bytes.size(), Socket::chunkSize));
      if (keep) sent.insert(sent.end(), bytes.begin(), bytes.end());
      source.outputTaken(bytes.size());
    }
  };
  if (!making) sending ? counted(send) : send();

  Qen::Link copy({.mounts = Qen::dirFactory("c")});
  auto const receive = [&] {
    for (std::size_t at = 0; at < sent.size(); at += Socket::chunkSize) {
      copy.receive(std::span(sent).subspan(at, std::min(Socket::chunkSize, sent.size() - at)));
    }
  };
  if (!making && !sending) counted(receive);
  if (making || sending) return 0;
  std::printf("%.2f bytes a supplicant\n", static_cast<double>(sent.size()) / supplicants);
  return copy.synced() ? 0 : 1;
}

void addReplicationCases() {
  compare("counter change", 2, 15, just([] { return counterChanges().nanoseconds; }),
          just(plainRecord));
  count("counter change/allocations", 0, [] { return counterChanges().allocations; });
  // Eight million records for a hundred thousand supplicants are eighty for each.
  Setup const eightyRecords = just([] { return 80 * plainRecord(); });
  compare("fresh memory alone/100000", 1, 9, just([] { return freshMemory(100'000); }),
          eightyRecords);
  for (Heap const heap : {Heap::fresh, Heap::mapped}) {
    std::string const name = heap == Heap::fresh ? "first copy/fresh" : "first copy/mapped";
    Setup const hundredThousand = just([heap] { return firstCopy(100'000, heap); });
    compare(name + "/100000", 1.2, 15, hundredThousand, eightyRecords);
    compare(name + "/100000 against protobuf", 1, 15, hundredThousand,
            just([heap] { return firstCopyOfMessages(100'000, heap); }));
    compare(name + "/1000000 against 100000", 1.5, 3,
            just([heap] { return firstCopy(1'000'000, heap); }), hundredThousand);
  }
  count("first copy/bytes sent against protobuf", 11,
        [] { return firstCopyBytes(false) / firstCopyBytes(true); });
  compare(
      "one change/among 1000000 against 1000", 1.5, 51, [] { return oneChangeAmong(1'000'000); },
      [] { return oneChangeAmong(1000); });
  compare(
      "begin and abort/among 100000 against 1000", 1.5, 9,
      [] { return beginAndAbortAmong(100'000); }, [] { return beginAndAbortAmong(1000); });
  Setup const sameValue = [] { return idleRecordAmong(100'000, Idle::sameValue); };
  compare(
      "lone end marker/among 100000 against the same value", 2, 9,
      [] { return idleRecordAmong(100'000, Idle::endMarker); }, sameValue);
  compare(
      "sync-mode record/among 100000 against the same value", 2, 9,
      [] { return idleRecordAmong(100'000, Idle::syncMode); }, sameValue);
  compare(
      "repeated announcement/among 16000 members against 1000", 1.5, 9,
      [] { return repeatedAnnouncementAmong(16'000); },
      [] { return repeatedAnnouncementAmong(1000); });
  compare(
      "fence/owing 10000 members against 100", 1.5, 9, [] { return fenceOwing(10'000); },
      [] { return fenceOwing(100); });
  compare(
      "synced record/among 16000 roots against 1000", 1.5, 9,
      [] { return syncedRecordAmong(16'000); }, [] { return syncedRecordAmong(1000); });
  compare(
      "first copy of roots/each of 16000 against 1000", 1.5, 9,
      [] { return firstCopyOfRoots(16'000); }, [] { return firstCopyOfRoots(1000); });
  compare(
      "members published by themselves/each of 8000 against 1000", 1.5, 9,
      [] { return membersPublishedAlone(8000); }, [] { return membersPublishedAlone(1000); });
  for (bool const heard : {false, true}) {
    std::string const name = heard ? "refused record/heard/" : "refused record/unheard/";
    for (std::size_t const length : {std::size_t{1} << 20, std::size_t{4} << 20}) {
      compare(
          name + "name of " + std::to_string(length) + " B against 16 B", 1.5, 9,
          [=] { return refusedRecord(length, heard); }, [=] { return refusedRecord(16, heard); });
    }
  }
  for (auto const& [name, unfinished] :
       {std::pair{"texts skipped", Unfinished::skippedTexts},
        std::pair{"sweeps open", Unfinished::openSweeps},
        std::pair{"texts of a 64-byte piece", Unfinished::longPieces},
        std::pair{"texts of a 1-byte piece", Unfinished::shortPieces}}) {
    count(Qen::concat("text budget/heap held per budget/20000 ", name), 2,
          [unfinished] { return heldAgainstBudget(unfinished); });
  }
  count("linked supplicants/bytes each/source", 512, [] { return linkedBytes(false); });
  count("linked supplicants/bytes each/copy", 512, [] { return linkedBytes(true); });
}

}  // namespace Dot1x::Bench
