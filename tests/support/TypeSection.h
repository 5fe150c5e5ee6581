#pragma once

// The names that a loaded library lists in its .qen.type section, read from its file.

#include <Dot1x/startup/HwStatus.h>
#include <support/ElfSection.h>

#include <dlfcn.h>

namespace Dot1x::Test {

/// The qualified type names of libDot1x, in the order of the section.
inline std::vector<std::string> typeSection() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&HwStatus::_fwkType), &info) || !info.dli_fname) {
    throw std::runtime_error("libDot1x is not loaded from a file");
  }
  return sectionStrings(info.dli_fname, ".qen.type");
}

}  // namespace Dot1x::Test
