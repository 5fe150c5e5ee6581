#pragma once

// The frames that swp1 saw of one EAP-MD5 authentication, and of the supplicant's leaving. Each is
// written as its fields: the Ethernet header (the group address of port access entities, the
// source, 888e), the EAPOL header (version, packet type, body length) and, in an EAP packet, the
// EAP header (code, identifier, length), its type and its data.

#include <Ovrix/EthAddr.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Demo {

/// The address of swp1 itself, from which the frames that it sends come.
inline constexpr Ovrix::EthAddr swp1Address({0x02, 0x00, 0x00, 0x00, 0x0a, 0x01});

// clang-format off
inline constexpr std::string_view authentication[] = {
  // EAPOL-Start, from the supplicant.
  "0180c2000003 020000000a02 888e  02 01 0000",
  // EAP Request/Identity.
  "0180c2000003 020000000a01 888e  02 00 0005  01 38 0005 01",
  // EAP Response/Identity: "alice".
  "0180c2000003 020000000a02 888e  02 00 000a  02 38 000a 01 616c696365",
  // EAP Request/MD5-Challenge, with a challenge of 16 bytes.
  "0180c2000003 020000000a01 888e  02 00 0016  01 39 0016 04 10ec9c5e2b4e0702add017a83dc3a922d5",
  // EAP Response/MD5-Challenge.
  "0180c2000003 020000000a02 888e  02 00 0016  02 39 0016 04 1017ecda0a2c6938a89be558ee9fb346f4",
  // EAP Success.
  "0180c2000003 020000000a01 888e  02 00 0004  03 39 0004",
};

// EAPOL-Logoff, from the supplicant.
inline constexpr std::string_view logoff = "0180c2000003 020000000a02 888e  02 02 0000";
// clang-format on

/// The bytes that `hex` spells, spaces aside.
inline std::vector<std::byte> bytesOf(std::string_view hex) {
  std::string digits;
  std::ranges::remove_copy(hex, std::back_inserter(digits), ' ');
  if (digits.size() % 2 != 0) throw std::invalid_argument("odd number of hex digits");
  std::vector<std::byte> bytes;
  for (char const* at = digits.data(); at != digits.data() + digits.size(); at += 2) {
    unsigned char byte = 0;
    auto const read = std::from_chars(at, at + 2, byte, 16);
    if (read.ec != std::errc() || read.ptr != at + 2) throw std::invalid_argument("not hex");
    bytes.push_back(std::byte{byte});
  }
  return bytes;
}

}  // namespace Demo
