#pragma once

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <span>
#include <system_error>

namespace Dot1x::Bench {

/// One end of a blocking Unix socket.
class Socket {
 public:
  static constexpr std::size_t chunkSize = 64 * 1024;

  explicit Socket(int descriptor) : descriptor_(descriptor) {}
  Socket(Socket const&) = delete;
  Socket& operator=(Socket const&) = delete;
  ~Socket() { close(descriptor_); }

  void send(std::span<std::byte const> bytes) const {
    while (!bytes.empty()) {
      bytes = bytes.subspan(checked(write(descriptor_, bytes.data(), bytes.size())));
    }
  }
  /// Empty once the other end has finished.
  std::span<std::byte> receive(std::span<std::byte> buffer) const {
    return buffer.first(checked(read(descriptor_, buffer.data(), buffer.size())));
  }
  void finish() const { shutdown(descriptor_, SHUT_WR); }
  /// For a library that reads and writes the socket itself.
  int descriptor() const { return descriptor_; }

  void sendNumber(double number) const { send(std::as_bytes(std::span(&number, 1))); }
  double receiveNumber() const {
    double number = 0;
    if (receive(std::as_writable_bytes(std::span(&number, 1))).size() != sizeof number) {
      throw std::runtime_error("the peer has gone");
    }
    return number;
  }

  static std::size_t checked(ssize_t result) {
    if (result < 0) throw std::system_error(errno, std::generic_category());
    return static_cast<std::size_t>(result);
  }

 private:
  int descriptor_;
};

/// A second process, which runs `work` on the other end of `socket()` and then exits.
class Peer {
 public:
  template <class Work>
  explicit Peer(Work work) : ends_(socketPair()), socket_(ends_[0]), child_(fork()) {
    Socket::checked(child_);
    Socket const theirs(ends_[1]);
    if (child_ != 0) return;
    work(theirs);
    _exit(0);
  }
  ~Peer() {
    socket_.finish();
    waitpid(child_, nullptr, 0);
  }

  Socket const& socket() const { return socket_; }

 private:
  static std::array<int, 2> socketPair() {
    std::array<int, 2> ends{};
    Socket::checked(socketpair(AF_UNIX, SOCK_STREAM, 0, ends.data()));
    return ends;
  }

  std::array<int, 2> ends_;
  Socket socket_;
  pid_t child_;
};

}  // namespace Dot1x::Bench
