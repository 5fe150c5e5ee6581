// Models at the edges of a process's life: destroyed as the process or one of its threads ends,
// and made again in a child of `fork()` while other threads of the parent were changing theirs.

#include <support/Model.h>

#include <Qen/core/Memory.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace Dot1x::Test {
namespace {

struct Ended {
  int status = 0;
  std::string errors;
};

// Runs the exit probe with one shape, and collects what it wrote to its standard error.
Ended probed(std::string const& shape) {
  std::string const command = "'" DOT1X_EXIT_PROBE "' '" + shape + "' 2>&1";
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
       {"static", "thread_local", "handed-between-threads", "dir-in-static-destructor",
        "dir-in-thread_local-destructor", "mapping-meanwhile", "thousand-threads"}) {
    Ended const ended = probed(shape);
    EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0)
        << shape << ": status " << ended.status << "\n"
        << ended.errors;
    EXPECT_EQ(ended.errors, "") << shape;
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

}  // namespace
}  // namespace Dot1x::Test
