/*
 * A table pairs the raw bytes of Ethernet frames, as hex text, with the values that decoding them
 * must give, and a helper turns such text into bytes. The values are written out in each row
 * instead of being computed from its hex, so a parser can be held against numbers it had no part
 * in.
 */
#pragma once

// The frames of two real EAP-MD5 authentications, one of which fails, each with an independent
// dissector's reading of it.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Dot1x::Test {

struct CapturedFrame {
  char const* hex;
  char const* src;
  unsigned version;
  unsigned eapolType;
  // Counts the bytes behind the four of the EAPOL header: `0200000a` reads as version 2, type 0,
  // length 10. In the rows that carry EAP it equals `eapLen`.
  unsigned eapolLen;
  // Empty where the frame has no such field.
  std::optional<unsigned> eapCode{};
  std::optional<unsigned> eapId{};
  std::optional<unsigned> eapLen{};
  // Codes 3 and 4 end after four bytes of EAP, so their rows stop before this field.
  std::optional<unsigned> eapType{};
};

// clang-format off
inline constexpr CapturedFrame capturedFrames[] = {
  {"0180c2000003020000000a02888e02010000",
   "02:00:00:00:0a:02", 2, 1, 0},
  {"0180c2000003020000000a01888e020000050138000501",
   "02:00:00:00:0a:01", 2, 0, 5, 1, 56, 5, 1},
  {"0180c2000003020000000a02888e0200000a0238000a01616c696365",
   "02:00:00:00:0a:02", 2, 0, 10, 2, 56, 10, 1},
  {"0180c2000003020000000a01888e02000016013900160410ec9c5e2b4e0702add017a83dc3a922d5",
   "02:00:00:00:0a:01", 2, 0, 22, 1, 57, 22, 4},
  {"0180c2000003020000000a02888e0200001602390016041017ecda0a2c6938a89be558ee9fb346f4",
   "02:00:00:00:0a:02", 2, 0, 22, 2, 57, 22, 4},
  {"0180c2000003020000000a01888e0200000403390004",
   "02:00:00:00:0a:01", 2, 0, 4, 3, 57, 4},
  {"0180c2000003020000000a02888e02020000",
   "02:00:00:00:0a:02", 2, 2, 0},
  {"0180c2000003020000000a01888e0200000501f4000501",
   "02:00:00:00:0a:01", 2, 0, 5, 1, 244, 5, 1},
  {"0180c2000003020000000b02888e02010000",
   "02:00:00:00:0b:02", 2, 1, 0},
  {"0180c2000003020000000b01888e020000050121000501",
   "02:00:00:00:0b:01", 2, 0, 5, 1, 33, 5, 1},
  {"0180c2000003020000000b02888e0200000a0221000a01616c696365",
   "02:00:00:00:0b:02", 2, 0, 10, 2, 33, 10, 1},
  {"0180c2000003020000000b01888e020000160122001604107b43fad187575909f7c9c6f9e7e89b30",
   "02:00:00:00:0b:01", 2, 0, 22, 1, 34, 22, 4},
  {"0180c2000003020000000b02888e02000016022200160410c04cc1f0f895949e4d0e3e5b76ad585a",
   "02:00:00:00:0b:02", 2, 0, 22, 2, 34, 22, 4},
  {"0180c2000003020000000b01888e0200000404220004",
   "02:00:00:00:0b:01", 2, 0, 4, 4, 34, 4},
};
// clang-format on

inline std::vector<std::byte> fromHex(std::string const& hex) {
  std::vector<std::byte> bytes;
  for (std::size_t at = 0; at < hex.size(); at += 2) {
    // Two digits make one byte, so the text needs an even length. A pair without a digit, such as
    // `zz`, raises `std::invalid_argument`.
    bytes.push_back(static_cast<std::byte>(std::stoi(hex.substr(at, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace Dot1x::Test
