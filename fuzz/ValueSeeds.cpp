// Writes the texts, records and captured frames that the value fuzzer starts from.

#include "ValueTargets.h"

#include <types/CapturedFrames.h>

#include <filesystem>
#include <fstream>

namespace Dot1x::Test {
namespace {

using Input = std::vector<std::byte>;

Input asInput(std::string_view text) {
  auto const bytes = std::as_bytes(std::span(text));
  return {bytes.begin(), bytes.end()};
}

// Adds two seeds, the value's text and its stream record, because a target tries the same bytes
// both ways. The byte that chooses the target is left to `main`.
template <class V>
void addValue(std::vector<Input>& inputs, V const& value) {
  inputs.push_back(asInput(valueToStrep(value).view()));
  Qen::NboAttrLog::Out out;
  out << value;
  std::span<std::byte const> const record = out.pending();
  // The span only views bytes that `out` holds, so they are copied before `out` goes.
  inputs.emplace_back(record.begin(), record.end());
}

// Both ends are included: a `count` of 3 gives the numbers 0 to 3, and so eight seeds.
template <class E>
void addEnumeration(std::vector<Input>& inputs, unsigned count) {
  for (unsigned number = 0; number <= count; ++number) addValue(inputs, E{number});
}

/// The seeds of each target, in the order of `targets()`.
std::vector<std::vector<Input>> seeds() {
  std::vector<std::vector<Input>> all(targets().size());
  // Moves through the lists in step with `targets()`; a target added there needs its seeds at the
  // same place here.
  auto* at = all.data();
  addEnumeration<Dot1xType>(*at++, 3);
  addEnumeration<EapMethod>(*at++, 2);
  addEnumeration<WpaSupplicantStatus>(*at++, 5);
  addEnumeration<ReauthOpts>(*at++, 2);
  addEnumeration<ReauthBehavior>(*at++, 3);
  addEnumeration<PktSendBehavior>(*at++, 3);
  addEnumeration<HostMode>(*at++, 3);
  addEnumeration<PortCtrlSetting>(*at++, 3);
  addEnumeration<PortAuthState>(*at++, 4);
  addEnumeration<SuppAuthStage>(*at++, 10);
  addEnumeration<Policy>(*at++, 1);

  EapKey key;
  key.dot1xType = Dot1xType::supplicant;
  // The length is given because the text has a zero byte after the `k`, where a plain literal
  // would end.
  key.masterSessionKey = std::string("k\0'\\\xff", 5);
  key.eapSessionId = "sid";
  key.peerMacAddr = mac(0x0a02);
  // `at` stays put here, so that the default key and the filled one land in the same list.
  addValue(*at, EapKey());
  addValue(*at++, key);
  HostEntry entry(mac(0x0b01), 4095, port(1));
  entry.mabHost = true;
  addValue(*at, HostEntry());
  addValue(*at++, entry);
  addValue(*at++, eapHeader(1, 7, 300));
  addValue(*at++, Dot1xConstants());
  at->push_back(asInput("Value('Dot1x::Dot1xConstants', ** {})"));
  addValue(*at++, EapCode(EapCode::failure()));
  addValue(*at++, EapType(EapType::expandedNak()));
  addValue(*at++, EapolType(EapolType::mka()));

  for (CapturedFrame const& frame : capturedFrames) {
    Input const bytes = fromHex(frame.hex);
    // The leading byte is the offset to which `holdPacket` moves the pointer. The copy below skips
    // 18 bytes, 14 of Ethernet header and 4 of EAPOL header, so a frame must have at least that
    // many.
    at[0].push_back(Input{std::byte{4}});
    at[0].back().insert(at[0].back().end(), bytes.begin() + 18, bytes.end());
    at[1].push_back(Input{std::byte{18}});
    at[1].back().insert(at[1].back().end(), bytes.begin(), bytes.end());
  }
  // Each text that holds a secret, as it is.
  for (std::uint8_t text = 0; text < 3; ++text) at[2].push_back(Input{std::byte{text}});
  return all;
}

}  // namespace
}  // namespace Dot1x::Test

int main(int argc, char** argv) {
  using namespace Dot1x::Test;
  require(argc == 2, "usage: ValueSeeds FOLDER");
  auto const all = seeds();
  for (std::size_t target = 0; target < all.size(); ++target) {
    for (std::size_t number = 0; number < all[target].size(); ++number) {
      std::ofstream file(std::filesystem::path(argv[1]) /
                         Qen::concat(targets()[target].name, "-", std::to_string(number)));
      // The fuzzer picks its target by this byte, so an `EapWrapper` seed starts with 18, its
      // index, and then the 4 put in above.
      file << char(target);
      file.write(reinterpret_cast<char const*>(all[target][number].data()),
                 static_cast<std::streamsize>(all[target][number].size()));
      // Flushing first brings out errors that buffered writes would hide, such as a full disk.
      require(file.flush().good(), "a seed could not be written");
    }
  }
}
