#pragma once

// An input of the value fuzzer is one byte that chooses a `Target`, then the bytes that it is fed:
// a text and a stream record for an enumeration or a value type, a packet for a holder.

#include <support/ByName.h>
#include <support/Secrets.h>

#include <iostream>

namespace Dot1x::Test {

inline void require(bool holds, std::string_view fault) {
  if (holds) return;
  std::cerr << "fault: " << fault << std::endl;
  std::abort();
}

/// Runs `attempt`, which may refuse its input with a `Qen::Exception` and with nothing else.
template <class Attempt>
void refusable(Attempt attempt) {
  try {
    attempt();
  } catch (Qen::Exception const&) {
  }
}

/// A text that parses prints as a text that parses to the same value.
template <class V>
void parseText(std::string_view input) {
  refusable([&] {
    V const value = Qen::strepToValue<V>(Qen::String8(input));
    if constexpr (std::same_as<V, Dot1xConstants>) return;  // Its text form is empty.
    Qen::String8 const text = valueToStrep(value);
    require(Qen::strepToValue<V>(text) == value, Qen::concat("printed as ", text));
    require(Qen::typeOf<V>()->genericIf(text, true)->strRep() == text, "a handle's text");
  });
}

/// A record that reads writes as a record that reads as the same value.
template <class V>
void readRecord(std::span<std::byte const> input) {
  refusable([&] {
    Qen::NboAttrLog::In in(input);
    V const value(&in, Qen::StreamBogon{});
    Qen::NboAttrLog::Out out;
    out << value;
    Qen::NboAttrLog::In again(out.pending());
    require(V(&again, Qen::StreamBogon{}) == value && again.remaining() == 0, "a record");
  });
}

/// Whatever a holder or a layout handle does by name, it does within the packet's data.
inline void exerciseByName(Handle const& handle, Ovrix::Pkt::Buffer const& buffer) {
  for (Qen::AttributeId id = Qen::firstObjectAttributeId;; ++id) {
    Handle read;
    try {
      read = handle->attributeOp({id, Op::read}, nullptr, nullptr);
    } catch (Qen::UnknownAttrException const&) {
      break;
    } catch (Qen::Exception const&) {
      continue;
    }
    if (!read) continue;
    refusable([&] { handle->attributeOp({id, Op::write}, nullptr, read); });
    refusable([&] {
      handle->attributeOp({id, Op::write}, nullptr, read->type()->genericIf(nullptr, false));
    });
  }
  auto const data = buffer.data();
  std::span<std::byte const> const padding(data.data() + data.size(), Ovrix::Pkt::paddingSize);
  require(std::ranges::all_of(padding, [](std::byte b) { return b == std::byte{}; }),
          "a write by name went beyond the data");
}

/// The first byte of the input says where in the packet the holder's pointer is moved to; the rest
/// is the packet.
template <class H, void (H::*moveTo)(typename H::QenLayout*)>
void holdPacket(std::span<std::byte const> input) {
  if (input.empty()) return;
  auto const pkt = Ovrix::pktFactory(input.subspan(1));
  Ovrix::Pkt::Buffer const first = pkt->buffer();
  Qen::Ptr<H> const holder = Qen::make<H>(pkt);
  // The padding keeps a typed read over a short packet within bounds.
  for (Frame::LayoutField const& field : H::QenLayout::qenFields) {
    field.read(holder->qenPlacement().address + field.offset, true);
  }

  Handle const byName = boxed(holder);
  Handle const layoutByName = get(byName, H::qenPointerName);
  exerciseByName(byName, first);
  exerciseByName(layoutByName, first);

  std::size_t const offset =
      std::to_integer<std::size_t>(input[0]) % (first.data().size() + Ovrix::Pkt::paddingSize);
  (*holder.*moveTo)(reinterpret_cast<typename H::QenLayout*>(first.data().data() + offset));
  exerciseByName(byName, first);
  exerciseByName(get(byName, H::qenPointerName), first);
  pkt->dataIs(input);
  exerciseByName(byName, first);
  exerciseByName(layoutByName, first);
  perform(byName, "handlePkt", Op::read, arguments());
  exerciseByName(byName, pkt->buffer());
  exerciseByName(get(byName, H::qenPointerName), pkt->buffer());

  // A holder's text names an object in a directory.
  std::string_view const text(reinterpret_cast<char const*>(input.data()), input.size());
  refusable([&] { H::_fwkType()->genericIf(Qen::String8(text), false); });
}

/// The first byte of the input picks a text that holds a secret, and each two bytes after it spoil
/// that text at one place. Whatever the parser makes of it, its error gives none of the secret
/// away.
inline void spoilSecret(std::span<std::byte const> input) {
  static EapKey const key = [] {
    EapKey made;
    made.masterSessionKey = std::string("s3cr', 'Zq#9!xK': {\x01\xff\\", 22);
    made.eapSessionId = "Wv%7', 'Rt&4'}";
    return made;
  }();
  static std::vector<Qen::String8> const secrets{key.masterSessionKey, key.eapSessionId};
  static std::string const texts[] = {
      std::string(valueToStrep(key).view()),
      Qen::concat("Value('Dot1x::EapKey', ** {'masterSessionKey': '", key.masterSessionKey,
                  "', 'eapSessionId': '", key.eapSessionId, "'})"),
      std::string(Qen::valueToStrep(key.masterSessionKey).view())};
  if (input.empty()) return;
  std::size_t const chosen = std::to_integer<std::size_t>(input[0]) % std::size(texts);
  std::string text = texts[chosen];
  for (std::size_t at = 1; at + 1 < input.size(); at += 2) {
    spoil(text, std::to_integer<std::size_t>(input[at]),
          std::to_integer<std::size_t>(input[at + 1]));
  }
  std::optional<std::string> const error = errorOf([&] {
    if (chosen == 2) return void(Qen::typeOf<Qen::String8>()->genericIf(Qen::String8(text), false));
    Qen::strepToValue<EapKey>(text);
  });
  if (error) require(!givesAway(*error, secrets), "an error gave a secret away: " + *error);
}

struct Target {
  char const* name;
  void (*feed)(std::span<std::byte const> input);
};

template <class V>
void feedValue(std::span<std::byte const> input) {
  parseText<V>({reinterpret_cast<char const*>(input.data()), input.size()});
  readRecord<V>(input);
}

/// An enumeration has no record of its own: it travels as a 32-bit number.
template <class E>
void feedEnumeration(std::span<std::byte const> input) {
  parseText<E>({reinterpret_cast<char const*>(input.data()), input.size()});
  refusable([&] {
    Qen::NboAttrLog::In in(input);
    E const value{in.nextU32()};
    require(Qen::typeOf<E>()->genericIf(&value, false)->strRep() == valueToStrep(value),
            "a handle's text");
  });
}

inline std::vector<Target> const& targets() {
  static std::vector<Target> const all{
      {"Dot1xType", feedEnumeration<Dot1xType>},
      {"EapMethod", feedEnumeration<EapMethod>},
      {"WpaSupplicantStatus", feedEnumeration<WpaSupplicantStatus>},
      {"ReauthOpts", feedEnumeration<ReauthOpts>},
      {"ReauthBehavior", feedEnumeration<ReauthBehavior>},
      {"PktSendBehavior", feedEnumeration<PktSendBehavior>},
      {"HostMode", feedEnumeration<HostMode>},
      {"PortCtrlSetting", feedEnumeration<PortCtrlSetting>},
      {"PortAuthState", feedEnumeration<PortAuthState>},
      {"SuppAuthStage", feedEnumeration<SuppAuthStage>},
      {"Policy", feedEnumeration<Policy>},
      {"EapKey", feedValue<EapKey>},
      {"HostEntry", feedValue<HostEntry>},
      {"EapHeader", feedValue<EapHeader>},
      {"Dot1xConstants", feedValue<Dot1xConstants>},
      {"EapCode", feedValue<EapCode>},
      {"EapType", feedValue<EapType>},
      {"EapolType", feedValue<EapolType>},
      {"EapWrapper", holdPacket<EapWrapper, &EapWrapper::eapPktIs>},
      {"EapolWrapper", holdPacket<EapolWrapper, &EapolWrapper::eapolPktIs>},
      {"SpoiltSecret", spoilSecret},
  };
  return all;
}

}  // namespace Dot1x::Test
