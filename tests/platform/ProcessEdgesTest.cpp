// Models at the edges of a process's life: destroyed as the process or one of its threads ends,
// and made again in a child of `fork()` while other threads of the parent were changing theirs.

#include <support/Model.h>

#include <Qen/core/Memory.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace Dot1x::Test {
namespace {

struct Ended {
  int status = 0;
  std::string errors;
};

// Runs the exit probe with one shape, in an environment of `settings` added to this one, and
// collects what it wrote to its standard error.
Ended probed(std::string const& shape, std::string const& settings = "") {
  std::string const command = settings + " '" DOT1X_EXIT_PROBE "' '" + shape + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> output(popen(command.c_str(), "r"), pclose);
  Ended ended;
  char chunk[4096];
  while (std::size_t const read = std::fread(chunk, 1, sizeof chunk, output.get())) {
    ended.errors.append(chunk, read);
  }
  ended.status = pclose(output.release());
  return ended;
}

// A model held until the process or its thread ends goes without a crash, a sanitizer's report or
// a write into memory that the library no longer owns, and what its tables held goes back.
TEST(ProcessEdges, ModelsHeldToTheEndGoCleanly) {
  for (char const* const shape :
       {"static", "large-static", "large-kept", "thread_local", "handed-between-threads",
        "dir-in-static-destructor", "dir-in-thread_local-destructor", "mapping-meanwhile",
        "thousand-threads"}) {
    Ended const ended = probed(shape);
    EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0)
        << shape << ": status " << ended.status << "\n"
        << ended.errors;
    EXPECT_EQ(ended.errors, "") << shape;
  }
  // The leak check reads the bucket arrays that are mapped, through which a model kept to the end
  // reaches its members: told not to, it reports the probe's ports as leaked.
  if (Qen::Memory::addressSanitizer) {
    Ended const unread = probed("large-kept", "LSAN_OPTIONS=use_root_regions=0");
    EXPECT_NE(unread.status, 0);
    EXPECT_NE(unread.errors.find("byte(s) leaked"), std::string::npos) << unread.errors;
  }
}

// A host table and a store of session identifiers, changed over and over.
void churn(int round) {
  auto const hosts = hostTableFactory("hosts");
  auto const sessions = aaaSessionIdStoreFactory("sessions");
  for (U32 number = 0; number < 300; ++number) {
    hosts->hostEntryIs(HostEntry(mac(number + U32(round)), 1, port(1)));
    sessions->acctSessionIdIs(Qen::String8(std::to_string(number)), "session");
  }
  for (U32 number = 0; number < 300; number += 2) hosts->hostEntryDel(mac(number + U32(round)));
}

// While another thread keeps changing its own model, a child of each fork makes and changes one of
// its own: it never finds a lock of the library held by a thread that it does not have.
TEST(ProcessEdges, AChildOfForkMakesModelsWhateverOtherThreadsHeld) {
  if (Qen::Memory::addressSanitizer || Qen::Memory::threadSanitizer) {
    GTEST_SKIP() << "the sanitizer's own allocator may be held at the fork, and stay held";
  }
  std::atomic<bool> done{false};
  std::thread churner([&done] {
    for (int round = 0; !done.load(std::memory_order_relaxed); ++round) churn(round);
  });
  int hung = 0;
  int failed = 0;
  for (int fork = 0; fork < 200; ++fork) {
    pid_t const child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      // A child that hangs is ended, and counted as such.
      alarm(5);
      churn(0);
      auto const status = statusFactory("child");
      status->dot1xIntfStatusIs(port(1))->portAuthStateIs(PortAuthState::authorized);
      _exit(status->dot1xIntfStatus(port(1))->portAuthState() == PortAuthState::authorized ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    hung += WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
    failed += !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  }
  done = true;
  churner.join();
  EXPECT_EQ(hung, 0);
  EXPECT_EQ(failed, 0);
}

// A model of each kind, of some hundred entries at most, made on one thread and emptied or
// destroyed on another.
struct Models {
  static constexpr U32 most = 300;

  explicit Models(std::mt19937& random) {
    for (U32 number = random() % most; number-- != 0;) {
      hosts->hostEntryIs(HostEntry(mac(number), 1, port(1)));
    }
    for (U32 number = random() % most; number-- != 0;) {
      sessions->acctSessionIdIs(Qen::String8(std::to_string(number)), "session");
    }
    for (U32 number = random() % (most / 10); number-- != 0;) {
      status->dot1xIntfStatusIs(port(int(number)));
    }
  }

  // Removes what `number` named, if it is there.
  void removed(U32 number) const {
    hosts->hostEntryDel(mac(number));
    sessions->acctSessionIdDel(Qen::String8(std::to_string(number)));
    if (number < most / 10) status->dot1xIntfStatusDel(port(int(number)));
  }

  Qen::Ptr<HostTable> hosts = hostTableFactory("hosts");
  Qen::Ptr<AaaSessionIdStore> sessions = aaaSessionIdStoreFactory("sessions");
  Qen::Ptr<Status> status = statusFactory("status");
};

// Threads put the models they make on a shared shelf and take two at random, made by others, which
// they empty entry by entry in turn, or destroy whole. So the free blocks that a thread keeps mix
// those that several others took, and go back to their pools mixed: no thread waits for ever.
TEST(ProcessEdges, ModelsMadeOnOneThreadGoOnAnother) {
  constexpr int threadCount = 8;
  int const rounds = Qen::Memory::threadSanitizer || Qen::Memory::addressSanitizer ? 150 : 1500;
  std::mutex shelfGuard;
  std::vector<std::unique_ptr<Models>> shelf;
  auto const work = [&](unsigned seed) {
    std::mt19937 random(seed);
    for (int round = 0; round < rounds; ++round) {
      auto mine = std::make_unique<Models>(random);
      std::unique_ptr<Models> taken[2];
      {
        std::scoped_lock const locked(shelfGuard);
        shelf.push_back(std::move(mine));
        if (shelf.size() < 2 * threadCount) continue;
        for (auto& one : taken) {
          std::size_t const at = random() % shelf.size();
          one = std::move(shelf[at]);
          shelf[at] = std::move(shelf.back());
          shelf.pop_back();
        }
      }
      if (random() % 4 != 0) {
        for (U32 number = 0; number != Models::most; ++number) {
          for (auto const& one : taken) one->removed(number);
        }
      }
    }
  };
  std::promise<void> done;
  std::thread runner([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) threads.emplace_back(work, std::random_device()() + t);
    for (auto& thread : threads) thread.join();
    done.set_value();
  });
  if (done.get_future().wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
    // The threads cannot be joined: the process ends here, with the failure said.
    std::fprintf(stderr, "threads that give back models hang\n");
    std::_Exit(1);
  }
  runner.join();
  shelf.clear();
}

}  // namespace
}  // namespace Dot1x::Test
