#pragma once

// Spoilt texts that hold a secret, and whether an error text gives any of it away.

#include <Dot1x/Dot1x.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Dot1x::Test {

/// Changes `text` at one place, which `position` chooses: drops a byte or a backslash, or puts a
/// quote, a backslash, a separator or a blank in, or in place of a byte. `change` chooses which.
inline void spoil(std::string& text, std::size_t position, std::size_t change) {
  constexpr std::string_view marks = "'\\,:{} ";
  constexpr std::size_t changes = 2 + 2 * marks.size();
  std::size_t const at = position % (text.size() + 1);
  change %= changes;
  if (change == 0) {
    if (at < text.size()) text.erase(at, 1);
  } else if (change == 1) {
    if (std::size_t const slash = text.find('\\', at); slash != std::string::npos) {
      text.erase(slash, 1);
    }
  } else if (change < 2 + marks.size()) {
    text.insert(at, 1, marks[change - 2]);
  } else if (at < text.size()) {
    text[at] = marks[change - 2 - marks.size()];
  }
}

/// Whether `text` holds `run` bytes in a row of any of the secrets, as they are or in their text
/// form.
inline bool givesAway(std::string_view text, std::vector<Qen::String8> const& secrets,
                      std::size_t run = 6) {
  for (Qen::String8 const& secret : secrets) {
    std::string const printed(Qen::valueToStrep(secret).view());
    for (std::string_view const form : {secret.view(), std::string_view(printed).substr(1)}) {
      for (std::size_t at = 0; at + run <= form.size(); ++at) {
        if (text.find(form.substr(at, run)) != std::string_view::npos) return true;
      }
    }
  }
  return false;
}

/// The error text of `parse` if it raises one, else nothing.
template <class Parse>
std::optional<std::string> errorOf(Parse parse) {
  try {
    parse();
  } catch (Qen::Exception const& error) {
    return error.what();
  }
  return std::nullopt;
}

}  // namespace Dot1x::Test
