// Two processes on a Unix socket: an 802.1X agent, which publishes the status of its port, and a
// monitor, which mounts it, prints what it hears, asks for the statistics to be cleared, and loses
// and regains the connection meanwhile.
//
// The agent listens and forks the monitor. Each runs its own poll loop; the demo ends once the
// monitor is in sync again after the drop.

#include "Demo.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

/// Runs `part`, telling of any error; 0 if it succeeds.
template <class Part>
int guarded(char const* who, Part const& part) {
  try {
    part();
    return 0;
  } catch (std::exception const& error) {
    std::cerr << who << ": " << error.what() << std::endl;
    return 1;
  }
}

}  // namespace

int main() {
  std::string const path = std::filesystem::temp_directory_path() /
                           ("dot1x-demo-" + std::to_string(::getpid()) + ".socket");
  int listener = -1;
  if (guarded("agent", [&] { listener = Demo::listenOn(path); }) != 0) return 1;

  pid_t const monitor = ::fork();
  if (monitor < 0) std::perror("fork");
  if (monitor == 0) {
    ::close(listener);
    std::exit(guarded("monitor", [&] { Demo::runMonitor(path); }));
  }
  int failed = monitor < 0 || guarded("agent", [&] { Demo::runAgent(listener); });
  ::close(listener);
  std::filesystem::remove(path);

  if (monitor > 0) {
    if (failed) ::kill(monitor, SIGTERM);
    int status = 0;
    ::waitpid(monitor, &status, 0);
    failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  }
  if (!failed) Demo::say("agent", "the monitor has finished; so has the agent");
  return failed;
}
