#pragma once

// What the agent and the monitor share: a link on a Unix socket, and a way to print.

#include <Dot1x/Dot1x.h>
#include <Qen/Link.h>

#include <functional>
#include <iostream>
#include <sstream>
#include <string>

namespace Demo {

/// A link whose bytes go over a connected socket, which it owns. The link does no I/O of its own:
/// this moves its output to the socket as the socket takes it, and what the socket brings to it.
class Connection {
 public:
  Connection(int socket, Qen::Link::Options options);
  Connection(Connection const&) = delete;
  Connection& operator=(Connection const&) = delete;
  /// Closes the socket; the peer sees the connection drop.
  ~Connection();

  Qen::Link& link() { return link_; }

  /// Moves bytes both ways until `done()` holds. Raises if the peer goes first.
  void until(std::function<bool()> const& done);
  /// Moves bytes both ways until the peer closes the connection.
  void untilClosed();
  /// Writes as much of the link's output as the socket takes at once.
  void send();

 private:
  /// Waits for the socket and moves bytes both ways; false once the peer has gone. Raises if the
  /// peer is silent for too long, since each step of the demo answers within milliseconds.
  bool exchange();
  bool receive();

  int socket_;
  Qen::Link link_;
  std::string peerName_;
};

/// A socket that listens at `path`, which must not exist.
int listenOn(std::string const& path);
/// A socket connected to the one that listens at `path`.
int connectTo(std::string const& path);
/// The next connection to a listening socket.
int acceptFrom(int listener);

/// Runs the agent on connections from `listener`, until its monitor has come, gone, come back and
/// gone again.
void runAgent(int listener);
/// Runs the monitor against the agent at `path`.
void runMonitor(std::string const& path);

/// Prints one line. Each line goes out at once, since the two processes share the output.
template <class... Parts>
void say(char const* who, Parts const&... parts) {
  std::ostringstream line;
  (line << ... << parts);
  std::cout << who << ": " << line.str() << std::endl;
}

/// A reactor of class `R` on `entity`.
template <class R, class... Args>
Qen::Ptr<R> watch(Qen::Ptr<Qen::PtrInterface const> const& entity, Args&&... args) {
  Qen::Ptr<R> reactor = Qen::make<R>(std::forward<Args>(args)...);
  reactor->notifierIs(entity);
  reactor->isRegisteredNotifieeIs(true);
  return reactor;
}

}  // namespace Demo
