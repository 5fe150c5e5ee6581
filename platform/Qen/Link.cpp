#include <Qen/Link.h>

namespace Qen {

using NboAttrLog::Demuxer;

Link::Link(Options options) : demuxer_(make<Demuxer>(std::move(options))) {}

Link::Link(Link&& other) noexcept : demuxer_(std::move(other.demuxer_)) {}

Link& Link::operator=(Link&& other) noexcept {
  if (this == &other) return *this;
  // Taken first: closing may run callers' code, which must find this link whole.
  Ptr<Demuxer> const old = std::exchange(demuxer_, std::move(other.demuxer_));
  if (old) old->close();
  return *this;
}

Link::~Link() {
  if (demuxer_) demuxer_->close();
}

void Link::publish(Ptr<Entity> const& root, Access access) {
  Ptr<Demuxer>(demuxer_)->publish(root, access == Access::writable);
}

std::span<std::byte const> Link::output() {
  Ptr<Demuxer> const demuxer = demuxer_;
  demuxer->flush();
  if (demuxer->state() == Demuxer::State::closed) return {};
  return demuxer->out()->pending();
}

void Link::outputTaken(std::size_t count) {
  Ptr<Demuxer> const demuxer = demuxer_;
  demuxer->out()->taken(count);
  // What has been waiting gets the new room first; fresh changes could otherwise starve it.
  demuxer->flush();
}

void Link::receive(std::span<std::byte const> bytes) { Ptr<Demuxer>(demuxer_)->receive(bytes); }

}  // namespace Qen
