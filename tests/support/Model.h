#pragma once

// Small things that most tests need.

#include <Dot1x/Dot1x.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace Dot1x::Test {

/// The locally administered address that ends in `number`.
inline Ovrix::EthAddr mac(std::uint32_t number) {
  return Ovrix::EthAddr({2, 0, U8(number >> 24), U8(number >> 16), U8(number >> 8), U8(number)});
}

inline EapHeader eapHeader(U8 code, U8 identifier, U16 length) {
  EapHeader header;
  header.code = code;
  header.identifier = identifier;
  header.length = length;
  return header;
}

/// "swp1" and so on.
inline Ovrix::IntfId port(int number) { return Ovrix::IntfId("swp" + std::to_string(number)); }

/// A reactor of class `R`, registered on `entity`.
template <class R, class... Args>
Qen::Ptr<R> watch(Qen::Ptr<Qen::PtrInterface const> const& entity, Args&&... args) {
  Qen::Ptr<R> reactor = Qen::make<R>(std::forward<Args>(args)...);
  reactor->notifierIs(entity);
  reactor->isRegisteredNotifieeIs(true);
  return reactor;
}

/// Matches a callable that raises an `Error` whose text contains `text`.
template <class Error = Qen::Exception>
auto Raises(std::string const& text) {
  return testing::ThrowsMessage<Error>(testing::HasSubstr(text));
}

}  // namespace Dot1x::Test
