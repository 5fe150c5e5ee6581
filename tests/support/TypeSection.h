#pragma once

// The names that a loaded library lists in its .qen.type section, read from its file.

#include <Dot1x/startup/HwStatus.h>
#include <support/ElfSection.h>

#include <dlfcn.h>

#include <stdexcept>

namespace Dot1x::Test {

struct TypeSection {
  /// In the order of the section.
  std::vector<std::string> names;
  bool writable = false;
};

/// The section of the libDot1x that is loaded.
inline TypeSection readTypeSection() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&HwStatus::_fwkType), &info) || !info.dli_fname) {
    throw std::runtime_error("libDot1x is not loaded from a file");
  }
  StringSection const section = stringSection(info.dli_fname, ".qen.type");
  return {section.strings, section.writable};
}

/// The qualified type names of libDot1x, in the order of the section.
inline std::vector<std::string> typeSection() { return readTypeSection().names; }

}  // namespace Dot1x::Test
