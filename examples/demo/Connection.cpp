#include "Demo.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace Demo {
namespace {

constexpr int patienceMs = 10'000;

[[noreturn]] void fail(char const* call) {
  throw std::system_error(errno, std::generic_category(), call);
}

sockaddr_un addressOf(std::string const& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) throw std::length_error("socket path too long");
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

}  // namespace

int listenOn(std::string const& path) {
  int const listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) fail("socket");
  sockaddr_un const address = addressOf(path);
  if (::bind(listener, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0) {
    ::close(listener);
    fail("listen");
  }
  return listener;
}

int connectTo(std::string const& path) {
  int const socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) fail("socket");
  sockaddr_un const address = addressOf(path);
  if (::connect(socket, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) {
    ::close(socket);
    fail("connect");
  }
  return socket;
}

int acceptFrom(int listener) {
  int const socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (socket < 0) fail("accept");
  return socket;
}

Connection::Connection(int socket, Qen::Link::Options options)
    : socket_(socket), link_(options), peerName_(options.peerName.view()) {}

Connection::~Connection() { ::close(socket_); }

void Connection::until(std::function<bool()> const& done) {
  while (!done()) {
    if (!exchange()) throw std::runtime_error(peerName_ + " has gone too soon");
  }
}

void Connection::untilClosed() {
  while (exchange()) {
  }
}

void Connection::send() {
  for (auto bytes = link_.output(); !bytes.empty(); bytes = link_.output()) {
    ssize_t const sent = ::send(socket_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) {
      link_.outputTaken(static_cast<std::size_t>(sent));
    } else if (errno == EAGAIN || errno == EPIPE || errno == ECONNRESET) {
      return;  // the socket is full, or the peer has gone, which the next read tells
    } else if (errno != EINTR) {
      fail("send");
    }
  }
}

bool Connection::exchange() {
  pollfd ready{.fd = socket_, .events = POLLIN, .revents = 0};
  if (!link_.output().empty()) ready.events |= POLLOUT;
  int const count = ::poll(&ready, 1, patienceMs);
  if (count < 0 && errno != EINTR) fail("poll");
  if (count == 0) throw std::runtime_error(peerName_ + " has said nothing for 10 s");
  if (ready.revents & POLLOUT) send();
  return !(ready.revents & (POLLIN | POLLHUP | POLLERR)) || receive();
}

bool Connection::receive() {
  std::array<std::byte, 64 * 1024> buffer;
  ssize_t const count = ::recv(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (count == 0 || (count < 0 && errno == ECONNRESET)) return false;
  if (count < 0) {
    if (errno != EAGAIN && errno != EINTR) fail("recv");
    return true;
  }
  link_.receive(std::span(buffer).first(static_cast<std::size_t>(count)));
  // What the peer sent may have moved reactors to change something.
  send();
  return true;
}

}  // namespace Demo
